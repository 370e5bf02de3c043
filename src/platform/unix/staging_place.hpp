#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "outcome.hpp"

// Where staging directories are made. The job runs the flashing tool from
// its staging directory, so the place must be on a file system that allows
// running programs; hardened systems often mount /tmp without (noexec).
struct StagingPlace {
    std::filesystem::path parent;  // absolute; the staging directory is made in here; empty when none will do
    // Made for us inside the user's cache directory, and removed again once
    // it is empty; nothing else is.
    bool ours = false;
    // A console line when the place is not TMPDIR: where staging goes and
    // why; or, when no place will do, each file system that forbids running
    // programs.
    std::string note;
};

// TMPDIR (else /tmp) whenever it allows running programs, exactly as it is.
// Otherwise the first of $XDG_RUNTIME_DIR and the user's cache directory
// ($XDG_CACHE_HOME, else ~/.cache) that does, the latter in a
// "tolvane-installer" folder made for us. Fails with the system's
// description when a place cannot be looked at or made.
Outcome<StagingPlace> choose_staging_place();

// Whether programs may run from files under `path`; false only when the
// system says its file system forbids it.
bool allows_running_programs(const std::filesystem::path& path);

// The directory at which the file system holding `path` is mounted.
std::filesystem::path mount_point_of(const std::filesystem::path& path);
