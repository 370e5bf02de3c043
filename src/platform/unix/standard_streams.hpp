#pragma once

// What a program does first in main(), before it opens anything: the
// installer and the flasher alike. Header-only, so the flasher, which links
// none of the installer's libraries, shares it.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unix/owned_fd.hpp"

// A program started with descriptor 0, 1 or 2 closed hands that number to
// the next file or port it opens, and its output then goes there: the
// flasher's progress lines into the board's serial line, the installer's
// console into its run log. Each closed one gets /dev/null.
inline void open_closed_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number: fd itself, since those below it are open.
        OwnedFd opened(::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY));
        if (opened.get() == fd) {
            (void)opened.release();  // stays, as that stream, for the whole run
        } else if (opened) {
            ::dup2(opened.get(), fd);
        }
    }
}

// Output nobody reads any more (the window that started us closed, its
// pipe's reader gone; a closed terminal) is no reason to stop: a write there
// fails with EPIPE instead of ending the program by SIGPIPE. Set here on
// purpose, not left to a library that happens to do it.
inline void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }
