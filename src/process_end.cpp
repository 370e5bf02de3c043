#include "process_end.hpp"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "platform/unix/staging_directory.hpp"

void end_process(int code) {
    std::cout.flush();
    std::fflush(nullptr);
    remove_live_staging_directories();
    ::_exit(code);
}
