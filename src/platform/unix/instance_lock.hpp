#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "outcome.hpp"
#include "platform/unix/owned_fd.hpp"

// One installer per user where the desktop offers no session bus to ask: an
// exclusive flock on a file in the user's runtime folder. The kernel lets go
// of it when the process ends, however it ends, so a crash leaves nothing
// that keeps the next start out.
class InstanceLock {
public:
    enum class Result { taken, held_elsewhere };

    // Takes the lock on `file`, made 0600 for the user when missing. A file
    // that is a link, not a plain file or not the user's (`uid`) is refused:
    // someone else could hold it, or swap it, and keep the user out.
    static Outcome<Result> take(const std::filesystem::path& file, uid_t uid, std::optional<InstanceLock>& held);

    InstanceLock(InstanceLock&&) noexcept = default;
    InstanceLock& operator=(InstanceLock&&) noexcept = default;

private:
    explicit InstanceLock(OwnedFd file) : file_(std::move(file)) {}
    OwnedFd file_;  // close-on-exec: the flashing tool must not keep it after we end
};

// Where the lock file of `name` goes for user `uid`: in `runtime` (the
// setting XDG_RUNTIME_DIR, empty when unset) when that is an absolute path
// to a directory of the user's that they may write in and nobody else may; else, as
// after su or sudo, which leave the first user's runtime folder named, in
// `fallback` (/tmp) as "<name>.<uid>.lock".
std::filesystem::path instance_lock_file(std::string_view runtime, uid_t uid, std::string_view name,
                                         const std::filesystem::path& fallback = "/tmp");
