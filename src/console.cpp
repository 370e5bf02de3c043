#include "console.hpp"

#include <iostream>
#include <string>

void print_line(std::string_view text) {
    std::string line(text);
    line += '\n';
    std::cout << line << std::flush;
}
