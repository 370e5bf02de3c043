#include "console.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "run_log.hpp"

namespace {

// Held while a line goes out and into the log, so closing waits for a line
// half printed. Recursive: a log that fails while taking a line prints its
// one line about that from inside print_line.
struct Console {
    std::recursive_mutex mutex;
    bool closed = false;  // guarded by mutex
};

Console& console() {
    // Never destroyed: lines may come from threads while the process ends.
    static auto* shared = new Console;
    return *shared;
}

}  // namespace

void print_line(std::string_view text) {
    Console& shared = console();
    std::lock_guard lock(shared.mutex);
    if (shared.closed) return;
    std::string line(text);
    line += '\n';
    std::cout << line << std::flush;
    log_line(LogSource::Console, text);
}

void close_console() {
    Console& shared = console();
    std::lock_guard lock(shared.mutex);
    shared.closed = true;
    std::cout.flush();
    std::fflush(nullptr);
    // What is written to the descriptors directly (a tool's output on its
    // way through) goes nowhere from now on as well.
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere < 0) return;
    ::dup2(nowhere, STDOUT_FILENO);
    ::dup2(nowhere, STDERR_FILENO);
    ::close(nowhere);
}
