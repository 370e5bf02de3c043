#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A program run to its end as a test needs it: output kept, environment
// adjusted, and never longer than its limit, so a hang fails the test
// instead of stalling it.

struct ProgramOptions {
    // "NAME=VALUE" each, in place of an inherited variable of that name.
    std::vector<std::string> env;
    // Where it runs; empty for the test's own working directory.
    std::filesystem::path directory;
    // SIGTERM once this answers true (asked every few milliseconds): for a
    // stop that must land at a point of the run, not at a time.
    std::function<bool()> stop_when;
    // SIGKILL this many seconds after the start.
    double kill_after = 60;
};

struct ProgramRun {
    std::optional<int> exit_code;  // empty when a signal ended it
    bool killed = false;           // it ran into kill_after
    std::string out;
    std::string err;
    double seconds = 0;            // from the start to its end
};

// Runs argv[0] (a path) with standard input from /dev/null. Throws when it
// cannot be started.
ProgramRun run_program(const std::vector<std::string>& argv, const ProgramOptions& options = {});
