#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

#include "outcome.hpp"
#include "platform/unix/owned_fd.hpp"
#include "platform/unix/staging_place.hpp"

// A uniquely named directory in a staging place (choose_staging_place: TMPDIR,
// else /tmp, unless that will not do), owned by one installation job.
// Destroying it removes it with all its contents, silently; remove() does the
// same and says what went wrong.
//
// The job works on the directory through a descriptor opened when it was
// made, never by its name: the files it writes, the tool it marks executable
// and the directory it enters are in the directory it created, even if
// someone renames that and puts another in its place.
//
// Ending the process removes the directories of running jobs
// (remove_live_staging_directories). Creating, writing into and removing a
// directory each happen whole before or after that clean-up, never during
// it, and once it has run nothing new is staged.
class StagingDirectory {
public:
    static Outcome<StagingDirectory> create(const StagingPlace& place);

    StagingDirectory(StagingDirectory&& other) noexcept;
    StagingDirectory& operator=(StagingDirectory&&) = delete;
    StagingDirectory(const StagingDirectory&) = delete;
    ~StagingDirectory();

    // Absolute, fixed when the directory was made; TMPDIR may be relative
    // and the job changes its working directory.
    const std::filesystem::path& path() const { return path_; }

    // Creates `name` in the directory, which must not hold it yet, with all of
    // `bytes`. Fails with the system's description.
    Outcome<> write_file(const std::string& name, std::span<const std::byte> bytes);

    // Makes `name` in the directory executable (set_file_permission), with
    // its inner error texts and the system's error number.
    Outcome<> make_executable(const std::string& name);

    // Makes the directory the process's working directory.
    Outcome<> enter() const;

    // A directory that is already gone counts as removed.
    Outcome<> remove();

private:
    StagingDirectory(std::filesystem::path path, std::filesystem::path folder, OwnedFd directory)
        : path_(std::move(path)), folder_(std::move(folder)), directory_(std::move(directory)) {}

    std::filesystem::path path_;
    std::filesystem::path folder_;  // made to hold it, removed with it once empty; or none
    OwnedFd directory_;
};

// Removes the directories of jobs that are still running, and refuses to
// create or write any from then on; for ending the process while a job runs.
// Waits for a step that is under way, at most a few seconds.
void remove_live_staging_directories();
