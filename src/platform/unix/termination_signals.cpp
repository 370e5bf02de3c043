#include "platform/unix/termination_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "platform/unix/pipe_ends.hpp"

namespace {

// The handler only writes the signal's number into a pipe; the thread that
// reads it does the work. Process-wide because a signal handler can reach
// nothing else; never closed, since a signal may come until the very end.
int signal_pipe_write_end = -1;

void note_signal(int signal) {
    const int saved = errno;
    const char number = static_cast<char>(signal);
    (void)!::write(signal_pipe_write_end, &number, 1);
    errno = saved;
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

    Outcome<PipeEnds> pipe = make_pipe();
    if (!pipe) return;
    // A handler never waits: once the first signal is being handled, later
    // ones change nothing, and a full pipe may drop them.
    ::fcntl(pipe.value().write.get(), F_SETFL, O_NONBLOCK);
    signal_pipe_write_end = pipe.value().write.release();

    std::thread([read_end = std::move(pipe.value().read), ending] {
        char number = 0;
        for (;;) {
            const ssize_t got = ::read(read_end.get(), &number, 1);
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
