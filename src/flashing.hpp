#pragma once

#include <string>

#include "outcome.hpp"
#include "tool_time_limits.hpp"

// The three esptool runs of an installation. Each starts "./esptool" in the
// current working directory (the staging directory), waits for it at most
// its time limit in `limits`, ending it past that, and judges how it ended.
// A tool ended for its time counts as one ended by a signal.

Outcome<> erase_firmware_from_board(const std::string& port, const ToolTimeLimits& limits);
Outcome<> flash_firmware_to_board(const std::string& port, const ToolTimeLimits& limits);
Outcome<> flash_filesystem_to_board(const std::string& port, const ToolTimeLimits& limits);
