#include "platform/unix/staging_directory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <map>
#include <system_error>

#include "platform/unix/file_permission.hpp"
#include "platform/unix/files.hpp"

namespace {

// Directories of running jobs, so that ending the process mid-job leaves
// nothing behind.
//
// Every step that adds to the disk (creating a directory, writing a file)
// holds the lock for the whole step, and so does the clean-up at the end: a
// step is then either finished and cleaned up, or refused because the
// process is ending; never a directory made after the clean-up looked, nor a
// file written while it empties the directory.
struct LiveDirectories {
    std::timed_mutex mutex;
    // Each with the folder made for it to stand in, if any, which goes too
    // once it is empty.
    std::map<std::filesystem::path, std::filesystem::path> paths;
    std::atomic<bool> process_ending{false};
};

LiveDirectories& live() {
    // Process-wide and never destroyed: the process's end, on any thread, must find every job's directories.
    static auto* directories = new LiveDirectories;
    return *directories;
}

constexpr const char* kEnding = "the program is ending";

// Longer than any single write of a payload; a step that takes longer is
// stuck on a file system that would not let the directory go either.
constexpr auto kEndWaitsForAStep = std::chrono::seconds(5);

// Removes a folder made to hold staging directories, unless another job
// (of this process or another) still has one there.
void remove_folder_if_empty(const std::filesystem::path& folder) {
    if (!folder.empty()) ::rmdir(folder.c_str());
}

}  // namespace

Outcome<StagingDirectory> StagingDirectory::create(const StagingPlace& place) {
    if (place.parent.empty()) return fail("no place will do");
    const std::filesystem::path folder = place.ours ? place.parent : std::filesystem::path();
    std::string name = (place.parent / "tolvane-installer-XXXXXX").string();

    LiveDirectories& registry = live();
    std::lock_guard lock(registry.mutex);
    if (registry.process_ending) return fail(kEnding);
    // mkdtemp picks another name when one is taken and makes the directory
    // readable by its owner only. Our own folder may have just been removed
    // by another process's job; it is made once more then.
    bool made = ::mkdtemp(name.data()) != nullptr;
    if (!made && errno == ENOENT && !folder.empty() && ::mkdir(folder.c_str(), 0700) == 0) {
        name = (folder / "tolvane-installer-XXXXXX").string();
        made = ::mkdtemp(name.data()) != nullptr;
    }
    if (!made) {
        const int make_error = errno;
        remove_folder_if_empty(folder);
        return fail(std::strerror(make_error));
    }
    OwnedFd directory(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory) {
        const int open_error = errno;
        ::rmdir(name.c_str());
        remove_folder_if_empty(folder);
        return fail(std::strerror(open_error));
    }
    registry.paths.emplace(name, folder);
    return StagingDirectory(name, folder, std::move(directory));
}

StagingDirectory::StagingDirectory(StagingDirectory&& other) noexcept
    : path_(std::move(other.path_)), folder_(std::move(other.folder_)), directory_(std::move(other.directory_)) {
    other.path_.clear();
    other.folder_.clear();
}

StagingDirectory::~StagingDirectory() { (void)remove(); }

Outcome<> StagingDirectory::write_file(const std::string& name, std::span<const std::byte> bytes) {
    LiveDirectories& registry = live();
    std::lock_guard lock(registry.mutex);
    if (registry.process_ending) return fail(kEnding);
    return write_new_file(directory_.get(), name, bytes);
}

Outcome<> StagingDirectory::make_executable(const std::string& name) {
    LiveDirectories& registry = live();
    std::lock_guard lock(registry.mutex);
    if (registry.process_ending) return fail(kEnding);
    return set_file_permission(directory_.get(), name);
}

Outcome<> StagingDirectory::enter() const {
    if (::fchdir(directory_.get()) != 0) return fail(std::strerror(errno));
    return {};
}

Outcome<> StagingDirectory::remove() {
    if (path_.empty()) return {};
    LiveDirectories& registry = live();
    std::lock_guard lock(registry.mutex);
    directory_.reset();
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    if (error) return fail("couldn't remove " + path_.string() + ": " + error.message());
    registry.paths.erase(path_);
    path_.clear();
    remove_folder_if_empty(folder_);
    return {};
}

void remove_live_staging_directories() {
    LiveDirectories& registry = live();
    registry.process_ending = true;
    std::unique_lock lock(registry.mutex, std::defer_lock);
    if (!lock.try_lock_for(kEndWaitsForAStep)) return;
    for (const auto& [path, folder] : registry.paths) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
        remove_folder_if_empty(folder);
    }
    registry.paths.clear();
}
