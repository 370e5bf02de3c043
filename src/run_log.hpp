#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outcome.hpp"
#include "run_log_file.hpp"

// The record of one run that a person can hand to support: every console
// line, the flashing tool's own output and what the program saw of the
// machine, each line with the time it was written. Standard output is what
// it always was; the log is written beside it. A log that cannot be written
// costs one console line and nothing else.
//
// The log prints nothing itself: where it fails, it hands back that one
// line, and the console (console.hpp), which writes into the log, prints it.

enum class LogSource {
    Console,     // a console line, as printed
    ToolOutput,  // a line of the flashing tool's standard output
    ToolError,   // a line of the flashing tool's standard error
    Note,        // for the log only: the system, the ports seen, why a port is missing
};

// The console line for a log that could not be made or has just failed;
// none while all is well.
using RunLogFailure = std::optional<std::string>;

// Takes `file` as this run's log and writes `header` into it as notes. Until
// this is called (and in tests that never call it) nothing is logged. When
// there is no file, or the header cannot be written, the log is off and the
// line saying why comes back, for the caller to print.
[[nodiscard]] RunLogFailure start_run_log(Outcome<std::unique_ptr<RunLogFile>> file,
                                          const std::vector<std::string>& header);

// Adds one line. From any thread. When the file fails, the log stops there
// and this once the line saying so comes back; the run goes on. Programs
// log through console.hpp, which prints that line.
[[nodiscard]] RunLogFailure append_run_log_line(LogSource source, std::string_view text);

// Closes the log; later lines are not logged.
void stop_run_log();

// Writes `last` as a note and closes the log in one step, so that no line
// from another thread can follow it.
void stop_run_log_with(std::string_view last);

// This run's log file, while it is being written; none once it failed, or
// when there is none.
std::optional<std::string> run_log_path();

// One line of the log as written: the local time to the millisecond with
// its offset from UTC, the source, and the text with every byte that is not
// printable ASCII, and the backslash, shown as \xNN (printable_text.hpp),
// so one entry always stays on one line and reads back unambiguously.
std::string run_log_entry(LogSource source, std::string_view text);
