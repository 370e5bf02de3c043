#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "outcome.hpp"
#include "run_log_file.hpp"

// The run logs in their folder: one file per run, named by its start in UTC
// (see run_log_names.hpp), and "latest.log", a link to the newest log that
// holds something.
inline constexpr const char* kLatestRunLog = "latest.log";
inline constexpr std::size_t kRunLogsKept = 10;

// Makes the folder (private to the user) when it is missing and creates this
// run's file in it. The folder is refused when it is a symbolic link or
// belongs to another user: the rotation removes files, and must remove only
// the user's own runs.
//
// Nothing else changes until the first line is written. Then the oldest runs
// beyond `keep` (this one included, empty logs not counted) are removed and
// latest.log points at this one. When that first write fails, the file is
// removed again, so a full disk leaves no empty log behind; a file dropped
// unwritten goes the same way.
Outcome<std::unique_ptr<RunLogFile>> create_run_log_file(const std::filesystem::path& directory,
                                                         std::size_t keep = kRunLogsKept);

// A run log that appends to an open descriptor, which it then owns.
std::unique_ptr<RunLogFile> run_log_on_descriptor(int fd, std::string path);
