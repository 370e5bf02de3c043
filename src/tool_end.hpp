#pragma once

#include <string>

// How one run of the flashing tool ended.
struct ToolEnd {
    enum class Kind { NotStarted, WaitFailed, TimedOut, Signalled, Exited } kind = Kind::Exited;
    std::string description;  // the system's, for NotStarted and WaitFailed
    int code = 0;             // for Exited
};
