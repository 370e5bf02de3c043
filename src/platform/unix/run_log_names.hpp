#pragma once

#include <chrono>
#include <string>
#include <string_view>

// The names the program gives its run logs, and their order by age.
//
// A run is named by its start in UTC, "run-20261216T123808.123Z-4242.log"
// (the process id last), so that names sort by age whatever time zone each
// run was in: local time goes back an hour when summer time ends, or when a
// person travels west.
//
// Earlier versions named runs by local time, "run-20261216-123808.123-4242.log".
// Those are the program's own too; with no zone to place them in, they
// count as older than every run named in UTC, so an upgrade never costs the
// newest runs.

std::string run_log_name(std::chrono::system_clock::time_point started, long pid);

// Whether `name` has exactly the shape of a name the program makes, in either
// naming; nothing else in the folder is the program's to remove.
bool is_run_log_name(std::string_view name);

// Whether the run named `a` started before the run named `b`; both are run
// log names.
bool run_log_is_older(std::string_view a, std::string_view b);
