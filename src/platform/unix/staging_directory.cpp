#include "platform/unix/staging_directory.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

namespace {

// Directories of running jobs, so that ending the process mid-job leaves
// nothing behind. Never destroyed: it is used while the process ends.
struct LiveDirectories {
    std::mutex mutex;
    std::set<std::filesystem::path> paths;
};

LiveDirectories& live() {
    static auto* directories = new LiveDirectories;
    return *directories;
}

std::filesystem::path temp_parent() {
    const char* tmpdir = std::getenv("TMPDIR");
    return (tmpdir && *tmpdir) ? std::filesystem::path(tmpdir) : std::filesystem::path("/tmp");
}

}  // namespace

Outcome<StagingDirectory> StagingDirectory::create() {
    std::string name = (temp_parent() / "tolvane-installer-XXXXXX").string();
    // mkdtemp picks another name when one is taken and makes the directory
    // readable by its owner only.
    if (::mkdtemp(name.data()) == nullptr) return fail(std::strerror(errno));
    return StagingDirectory(name);
}

StagingDirectory::StagingDirectory(std::filesystem::path path) : path_(std::move(path)) {
    std::lock_guard lock(live().mutex);
    live().paths.insert(path_);
}

StagingDirectory::StagingDirectory(StagingDirectory&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
}

StagingDirectory::~StagingDirectory() { (void)remove(); }

Outcome<> StagingDirectory::remove() {
    if (path_.empty()) return {};
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    if (error) return fail("couldn't remove " + path_.string() + ": " + error.message());
    {
        std::lock_guard lock(live().mutex);
        live().paths.erase(path_);
    }
    path_.clear();
    return {};
}

void remove_live_staging_directories() {
    std::lock_guard lock(live().mutex);
    for (const auto& path : live().paths) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    live().paths.clear();
}
