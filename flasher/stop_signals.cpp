#include "stop_signals.hpp"

#include <csignal>
#include <ctime>

namespace {

volatile std::sig_atomic_t received_signal = 0;

extern "C" void note_stop_signal(int signal_number) { received_signal = signal_number; }

}  // namespace

void install_stop_handlers() {
    struct sigaction action {};
    action.sa_handler = note_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: blocking calls must return
    for (const int signal_number : {SIGINT, SIGTERM}) {
        // Ignored by whoever started us (a background start, or an
        // installer started so, whose tools inherit it): not meant for us.
        struct sigaction current {};
        if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        sigaction(signal_number, &action, nullptr);
    }
}

int stop_signal() { return received_signal; }

Outcome<> pause_for(std::chrono::milliseconds duration) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    timespec left{static_cast<time_t>(seconds.count()),
                  static_cast<long>(std::chrono::nanoseconds(duration - seconds).count())};
    while (received_signal == 0) {
        if (nanosleep(&left, &left) == 0) return {};
    }
    return fail("interrupted");
}
