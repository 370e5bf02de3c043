#include "console.hpp"

#include <iostream>
#include <string>

#include "run_log.hpp"

void print_line(std::string_view text) {
    std::string line(text);
    line += '\n';
    std::cout << line << std::flush;
    log_line(LogSource::Console, text);
}
