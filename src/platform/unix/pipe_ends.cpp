#include "platform/unix/pipe_ends.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

Outcome<PipeEnds> make_pipe() {
    int ends[2];
#if defined(__linux__)
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail_system(std::strerror(errno), errno);
    return PipeEnds{OwnedFd(ends[0]), OwnedFd(ends[1])};
#else
    // No pipe2: a child started by another thread in between may inherit
    // the ends; it holds them only until its own exec.
    if (::pipe(ends) != 0) return fail_system(std::strerror(errno), errno);
    PipeEnds pipe{OwnedFd(ends[0]), OwnedFd(ends[1])};
    ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    return pipe;
#endif
}
