#include "platform/unix/termination_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace {

// The handler only writes the signal's number into a pipe; the thread that
// reads it does the work.
int wake_up = -1;

void note_signal(int signal) {
    const int saved = errno;
    const char number = static_cast<char>(signal);
    (void)!::write(wake_up, &number, 1);
    errno = saved;
}

}  // namespace

void on_termination_signals(void (*ending)(int signal)) {
    int ends[2];
    if (::pipe(ends) != 0) return;
    for (const int end : ends) ::fcntl(end, F_SETFD, FD_CLOEXEC);
    // A handler never waits: once the first signal is being handled, later
    // ones change nothing, and a full pipe may drop them.
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    wake_up = ends[1];

    std::thread([read_end = ends[0], ending] {
        char number = 0;
        for (;;) {
            const ssize_t got = ::read(read_end, &number, 1);
            if (got == 1) ending(number);
            if (got < 0 && errno != EINTR) return;
        }
    }).detach();

    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}
