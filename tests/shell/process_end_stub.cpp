// Stands in for the host's end_process until the core library provides it.
#include <unistd.h>

#include <cstdio>

#include "process_end.hpp"

void end_process(int code) {
    std::fflush(stdout);
    _exit(code);
}
