#pragma once

#include <filesystem>

#include "outcome.hpp"

// A uniquely named directory under TMPDIR (else /tmp), owned by one
// installation job. Destroying it removes it with all its contents, silently;
// remove() does the same and says what went wrong.
class StagingDirectory {
public:
    static Outcome<StagingDirectory> create();

    StagingDirectory(StagingDirectory&& other) noexcept;
    StagingDirectory& operator=(StagingDirectory&&) = delete;
    StagingDirectory(const StagingDirectory&) = delete;
    ~StagingDirectory();

    const std::filesystem::path& path() const { return path_; }

    // A directory that is already gone counts as removed.
    Outcome<> remove();

private:
    explicit StagingDirectory(std::filesystem::path path);
    std::filesystem::path path_;
};

// Removes the directories of jobs that are still running; for ending the
// process while a job runs.
void remove_live_staging_directories();
