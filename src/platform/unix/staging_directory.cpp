#include "platform/unix/staging_directory.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/unix/file_permission.hpp"
#include "platform/unix/files.hpp"

namespace {

// Directories of running jobs, so that ending the process mid-job leaves
// nothing behind. Never destroyed: it is used while the process ends.
//
// Every step that adds to the disk (creating a directory, writing a file)
// holds the lock for the whole step, and so does the clean-up at the end: a
// step is then either finished and cleaned up, or refused because the
// process is ending; never a directory made after the clean-up looked, nor a
// file written while it empties the directory.
struct LiveDirectories {
    std::timed_mutex mutex;
    std::set<std::filesystem::path> paths;
    std::atomic<bool> ending{false};
};

LiveDirectories& live() {
    static auto* directories = new LiveDirectories;
    return *directories;
}

constexpr const char* kEnding = "the program is ending";

// Longer than any single write of a payload; a step that takes longer is
// stuck on a file system that would not let the directory go either.
constexpr auto kEndWaitsForAStep = std::chrono::seconds(5);

std::filesystem::path temp_parent() {
    const char* tmpdir = std::getenv("TMPDIR");
    return (tmpdir && *tmpdir) ? std::filesystem::path(tmpdir) : std::filesystem::path("/tmp");
}

}  // namespace

Outcome<StagingDirectory> StagingDirectory::create() {
    // Resolved now: a relative TMPDIR would name another place once the job
    // has changed its working directory.
    std::error_code error;
    const std::filesystem::path parent = std::filesystem::canonical(temp_parent(), error);
    if (error) return fail(error.message());
    std::string name = (parent / "tolvane-installer-XXXXXX").string();

    LiveDirectories& registry = live();
    std::lock_guard lock(registry.mutex);
    if (registry.ending) return fail(kEnding);
    // mkdtemp picks another name when one is taken and makes the directory
    // readable by its owner only.
    if (::mkdtemp(name.data()) == nullptr) return fail(std::strerror(errno));
    const int descriptor = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        const int open_error = errno;
        ::rmdir(name.c_str());
        return fail(std::strerror(open_error));
    }
    registry.paths.insert(name);
    return StagingDirectory(name, descriptor);
}

StagingDirectory::StagingDirectory(StagingDirectory&& other) noexcept
    : path_(std::move(other.path_)), descriptor_(other.descriptor_) {
    other.path_.clear();
    other.descriptor_ = -1;
}

StagingDirectory::~StagingDirectory() { (void)remove(); }

Outcome<> StagingDirectory::write_file(const std::string& name, std::span<const std::byte> bytes) {
    LiveDirectories& registry = live();
    std::lock_guard lock(registry.mutex);
    if (registry.ending) return fail(kEnding);
    return write_new_file(descriptor_, name, bytes);
}

Outcome<> StagingDirectory::make_executable(const std::string& name) {
    LiveDirectories& registry = live();
    std::lock_guard lock(registry.mutex);
    if (registry.ending) return fail(kEnding);
    return set_file_permission(descriptor_, name);
}

Outcome<> StagingDirectory::enter() const {
    if (::fchdir(descriptor_) != 0) return fail(std::strerror(errno));
    return {};
}

Outcome<> StagingDirectory::remove() {
    if (path_.empty()) return {};
    LiveDirectories& registry = live();
    std::lock_guard lock(registry.mutex);
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    if (error) return fail("couldn't remove " + path_.string() + ": " + error.message());
    registry.paths.erase(path_);
    path_.clear();
    return {};
}

void remove_live_staging_directories() {
    LiveDirectories& registry = live();
    registry.ending = true;
    std::unique_lock lock(registry.mutex, std::defer_lock);
    if (!lock.try_lock_for(kEndWaitsForAStep)) return;
    for (const auto& path : registry.paths) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    registry.paths.clear();
}
