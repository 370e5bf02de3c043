#pragma once

#include <string>

#include "outcome.hpp"
#include "tool_time_limits.hpp"

// The three esptool runs of an installation. Each starts "./esptool" in the
// current working directory (the staging directory), waits for it at most
// its time limit in `limits`, ending it past that, and judges how it ended.
// A tool ended for its time counts as one ended by a signal.

//
// `end`, when given, learns how the tool ended, so that a failure can be
// put in words for the person.

// How one tool run ended.
struct ToolEnd {
    enum class Kind { NotStarted, WaitFailed, TimedOut, Signalled, Exited } kind = Kind::Exited;
    std::string description;  // the system's, for NotStarted and WaitFailed
    int code = 0;             // for Exited
};

Outcome<> erase_firmware_from_board(const std::string& port, const ToolTimeLimits& limits, ToolEnd* end = nullptr);
Outcome<> flash_firmware_to_board(const std::string& port, const ToolTimeLimits& limits, ToolEnd* end = nullptr);
Outcome<> flash_filesystem_to_board(const std::string& port, const ToolTimeLimits& limits, ToolEnd* end = nullptr);
