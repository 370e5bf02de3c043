#include "console.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "platform/unix/owned_fd.hpp"

namespace {

// Held while a line goes out and into the log, so closing waits for a line
// half printed.
struct Console {
    std::mutex mutex;
    bool closed = false;  // guarded by mutex
};

Console& console() {
    // Process-wide and never destroyed: there is one standard output, and
    // lines may come from any thread while the process ends.
    static auto* shared = new Console;
    return *shared;
}

// With the console's mutex held and the console open.
void write_line(std::string_view text) {
    std::string line(text);
    line += '\n';
    std::cout << line << std::flush;
}

}  // namespace

void print_line(std::string_view text) {
    Console& shared = console();
    std::lock_guard lock(shared.mutex);
    if (shared.closed) return;
    write_line(text);
    if (const RunLogFailure failure = append_run_log_line(LogSource::Console, text)) write_line(*failure);
}

void log_line(LogSource source, std::string_view text) {
    const RunLogFailure failure = append_run_log_line(source, text);
    if (!failure) return;
    Console& shared = console();
    std::lock_guard lock(shared.mutex);
    if (!shared.closed) write_line(*failure);
}

void close_console() {
    Console& shared = console();
    std::lock_guard lock(shared.mutex);
    shared.closed = true;
    std::cout.flush();
    std::fflush(nullptr);
    // What is written to the descriptors directly (a tool's output on its
    // way through) goes nowhere from now on as well.
    const OwnedFd nowhere(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!nowhere) return;
    ::dup2(nowhere.get(), STDOUT_FILENO);
    ::dup2(nowhere.get(), STDERR_FILENO);
}
