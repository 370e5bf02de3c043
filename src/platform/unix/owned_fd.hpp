#pragma once

// Header-only, so the flasher, which links none of the installer's
// libraries but the tty, holds its descriptors the same way.

#include <unistd.h>

#include <utility>

// Sole owner of an open file descriptor: closes it when destroyed or reset.
// Moving hands the descriptor on and leaves the source owning none. An
// owner of none holds -1.
//
// It calls nothing but close(2), which is async-signal-safe, so code
// between fork and exec may use it too.
class OwnedFd {
public:
    OwnedFd() noexcept = default;
    explicit OwnedFd(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
    OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { reset(); }

    explicit operator bool() const noexcept { return fd_ >= 0; }
    int get() const noexcept { return fd_; }

    // Gives the descriptor up without closing it: for one that must outlive
    // every owner (a signal handler's pipe), or that now belongs to someone
    // else.
    [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }

    // Closes the descriptor held, if any, and takes `fd` instead. Taking the
    // one already held keeps it open.
    void reset(int fd = -1) noexcept {
        const int old = std::exchange(fd_, fd < 0 ? -1 : fd);
        if (old >= 0 && old != fd_) ::close(old);
    }

    // Closes now and says how that went (close(2)'s result and errno): a
    // written file may report its last write error only here. The
    // descriptor is gone whatever the result, so it is never closed twice.
    int close() noexcept {
        if (fd_ < 0) return 0;
        return ::close(std::exchange(fd_, -1));
    }

private:
    int fd_ = -1;
};
