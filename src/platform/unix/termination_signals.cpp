#include "platform/unix/termination_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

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

// Close-on-exec from the start: a tool started by another thread meanwhile
// must not inherit the ends.
bool make_pipe(int ends[2]) {
#if defined(__linux__)
    return ::pipe2(ends, O_CLOEXEC) == 0;
#else
    // No pipe2: a child started by another thread in between may inherit
    // the ends; it holds them only until its own exec.
    if (::pipe(ends) != 0) return false;
    for (int end = 0; end < 2; ++end) ::fcntl(ends[end], F_SETFD, FD_CLOEXEC);
    return true;
#endif
}

// Ignored by whoever started us: nohup leaves SIGHUP so, a shell's
// background job SIGINT. That signal is not meant for this program.
bool ignored_at_start(int signal) {
    struct sigaction current {};
    return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void on_termination_signals(void (*ending)(int signal)) {
    std::vector<int> caught;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        if (!ignored_at_start(signal)) caught.push_back(signal);
    }
    if (caught.empty()) return;

    int ends[2];
    if (!make_pipe(ends)) return;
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
    for (const int signal : caught) ::sigaction(signal, &action, nullptr);
}
