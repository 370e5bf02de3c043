#include "shell/window_shell.hpp"

std::string startup_failure_line(std::string_view shell_name, const Failure& failure) {
    return "Error initializing the " + std::string(shell_name) + " app: " + failure.text;
}
