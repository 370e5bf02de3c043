#include "exit_status.hpp"

int exit_status(const RunOutcome<>& run, int stop_signal) {
    if (stop_signal != 0) return 128 + stop_signal;
    if (run) return static_cast<int>(FlasherExit::done);
    return static_cast<int>(run.status());
}
