#include "process_end.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>

#include "console.hpp"
#include "platform/process.hpp"
#include "platform/unix/staging_directory.hpp"
#include "platform/unix/termination_signals.hpp"
#include "run_log.hpp"

namespace {

// Taken by whichever ending comes first and never given back: a window
// closed while a signal is being handled, or a job that fails because its
// tool was just ended, must not end the process halfway through the other.
std::mutex& process_end_claim() {
    // Process-wide and never destroyed: a process ends once, and an ending
    // may start on any thread while static objects are being destroyed.
    static auto* mutex = new std::mutex;
    return *mutex;
}

[[noreturn]] void end_for_signal(int signal) {
    process_end_claim().lock();
    // Standard output keeps its lines as they were; the log says why the run
    // stopped short, and that is its last word. Both stop taking lines
    // before the tool is ended: the job thread, seeing its tool end, would
    // otherwise report a board failure that never happened.
    close_console();
    stop_run_log_with(std::string("ended by ") + (signal == SIGTERM  ? "SIGTERM"
                                                  : signal == SIGINT ? "SIGINT"
                                                  : signal == SIGHUP ? "SIGHUP"
                                                                     : "a signal"));
    // The tool first: it may still be reading the staged files.
    end_running_children();
    remove_live_staging_directories();
    // Ended by the signal, as whoever sent it expects to see.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    ::_exit(128 + signal);
}

}  // namespace

void end_process(int code) {
    process_end_claim().lock();
    std::cout.flush();
    std::fflush(nullptr);
    remove_live_staging_directories();
    ::_exit(code);
}

void end_process_on_termination_signals() { on_termination_signals(end_for_signal); }
