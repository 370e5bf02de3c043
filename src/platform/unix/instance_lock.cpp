/*
 * Opens or creates the lock file, checks it and tries an flock without waiting; on success the
 * descriptor moves into the caller's InstanceLock, and the lock lasts as long as it stays open. A
 * separate function only chooses the path.
 */
#include "platform/unix/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace fs = std::filesystem;

Outcome<InstanceLock::Result> InstanceLock::take(const fs::path& file, uid_t uid, std::optional<InstanceLock>& held) {
    OwnedFd opened(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
    if (!opened) return fail_system(file.string() + ": " + std::strerror(errno), errno);
    // Asks the descriptor, not the path, so the checks concern the very file that gets locked,
    // even if the name is replaced meanwhile.
    struct stat facts {};
    if (::fstat(opened.get(), &facts) != 0) return fail_system(file.string() + ": " + std::strerror(errno), errno);
    if (!S_ISREG(facts.st_mode)) return fail(file.string() + " is not a plain file");
    if (facts.st_uid != uid) return fail(file.string() + " belongs to user " + std::to_string(facts.st_uid));
    if (::flock(opened.get(), LOCK_EX | LOCK_NB) != 0) {
        // A normal answer, not a failure; `held` is left untouched.
        if (errno == EWOULDBLOCK) return Result::held_elsewhere;
        return fail_system(file.string() + ": " + std::strerror(errno), errno);
    }
    held.emplace(InstanceLock(std::move(opened)));
    return Result::taken;
}

fs::path instance_lock_file(std::string_view runtime, uid_t uid, std::string_view name, const fs::path& fallback) {
    if (!runtime.empty() && runtime.front() == '/') {
        struct stat folder {};
        // The folder itself, not what a link there leads to.
        if (::lstat(std::string(runtime).c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) && folder.st_uid == uid &&
            (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
            ::faccessat(AT_FDCWD, std::string(runtime).c_str(), W_OK | X_OK, AT_EACCESS) == 0)
            return fs::path(runtime) / (std::string(name) + ".lock");
    }
    // The uid keeps users apart in a shared folder: name "app" and uid 1000 give
    // /tmp/app.1000.lock by default.
    return fallback / (std::string(name) + "." + std::to_string(uid) + ".lock");
}
