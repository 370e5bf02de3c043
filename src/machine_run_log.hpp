#pragma once

#include <string_view>

// Starts this run's log in the platform's place for it, headed by the
// program and its version, whether it carries the genuine images, and the
// system (distribution and kernel). When it cannot be written, one console
// line says so and the program goes on.
void start_machine_run_log(std::string_view program, std::string_view version);
