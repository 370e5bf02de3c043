#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "outcome.hpp"
#include "run_log.hpp"

// The run logs in their directory: one file per run, named by its start
// time ("run-20261216-123808.123-4242.log", so names sort by age), and
// "latest.log", a link to the newest.
inline constexpr const char* kLatestRunLog = "latest.log";
inline constexpr std::size_t kRunLogsKept = 10;

// Makes the directory (private to the user) when it is missing, creates
// this run's file, removes the oldest runs beyond `keep` (this one
// included) and points latest.log at this one. Fails when the file cannot
// be made; the rest is done as far as it goes.
Outcome<std::unique_ptr<RunLogFile>> create_run_log_file(const std::filesystem::path& directory,
                                                         std::size_t keep = kRunLogsKept);

// A run log that appends to an open descriptor, which it then owns.
std::unique_ptr<RunLogFile> run_log_on_descriptor(int fd, std::string path);
