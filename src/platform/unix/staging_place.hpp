#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "outcome.hpp"

// Where staging directories are made. The job runs the flashing tool from
// its staging directory, so the place must be on a file system that allows
// running programs (hardened systems often mount /tmp without, noexec), and
// the user must be able to make a directory there that nobody else can take
// away or swap.
struct StagingPlace {
    std::filesystem::path parent;  // absolute; the staging directory is made in here; empty when none will do
    // Made for us inside the user's cache directory, and removed again once
    // it is empty; nothing else is.
    bool ours = false;
    // A console line when the place is not TMPDIR: where staging goes and
    // why TMPDIR would not do; or, when no place will do, each place and why.
    std::string note;
    // For the run log: each place passed over, named as the user knows it,
    // and the system's reason ("the runtime folder /run/user/1000: it
    // belongs to alice, and the installer runs as bob").
    std::vector<std::string> passed_over;
};

// TMPDIR (else /tmp), exactly as it is, when it will do: a directory the
// user may write in, either their own or root's and sticky (as /tmp is), on
// a file system that allows running programs. Otherwise the first of
// $XDG_RUNTIME_DIR and the user's cache directory ($XDG_CACHE_HOME, else
// ~/.cache, in a "tolvane-installer" folder made for us) that will do, each
// of them the user's own. When none will do, the place has no parent and the
// note names each place and why; it never fails.
Outcome<StagingPlace> choose_staging_place();

// Whether programs may run from files under `path`; false only when the
// system says its file system forbids it.
bool allows_running_programs(const std::filesystem::path& path);

// The directory at which the file system holding `path` is mounted.
std::filesystem::path mount_point_of(const std::filesystem::path& path);
