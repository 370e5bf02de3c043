#pragma once

#include <string>
#include <string_view>

#include "outcome.hpp"

// Where the run log's lines go: one file per run, made by the platform
// (platform/unix/run_log_files.hpp) and handed to start_run_log.
class RunLogFile {
public:
    virtual ~RunLogFile() = default;
    virtual Outcome<> append(std::string_view text) = 0;
    // Where a person finds it; empty where it has no such place.
    virtual std::string path() const { return {}; }
};
