#include "platform/process.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/syscall.h>
#endif

extern char** environ;

namespace {

// A descriptor that becomes readable when the child ends, so a wait with a
// limit needs no polling; none where the system has none (the waits then
// look every few milliseconds).
OwnedFd watch_child(pid_t pid) {
#if defined(__linux__)
    // Through syscall(): glibc's own wrapper is newer than some systems we
    // build on, and its header lacks C linkage in some versions.
    return OwnedFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
    (void)pid;
    return OwnedFd();
#endif
}

// True once the child has ended, without reaping it.
bool has_ended(pid_t pid) {
    siginfo_t info{};
    if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno != EINTR;
    return info.si_pid == pid;
}

// The children that have been started and not yet reaped, so the program's
// end can reach them. A child leaves the list before it is reaped, under the
// lock: while it is listed its id, and its group's, are still its own.
struct RunningChild {
    pid_t pid;
    std::chrono::milliseconds grace;
};

struct RunningChildren {
    std::mutex mutex;
    std::vector<RunningChild> children;
    bool process_ending = false;
};

RunningChildren& running() {
    // Process-wide and never destroyed: the process's end, on any thread, must reach every child.
    static auto* children = new RunningChildren;
    return *children;
}

}  // namespace

Outcome<ChildProcess> ChildProcess::start(const Command& command, ChildStreams streams,
                                          std::chrono::milliseconds grace) {
    std::vector<char*> argv;
    argv.reserve(command.args.size() + 2);
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    // A process group of its own: a tool that started helpers of its own
    // (a bundled interpreter, say) is ended with them, and none is left
    // holding the serial port.
    posix_spawnattr_t attributes;
    if (const int error = ::posix_spawnattr_init(&attributes); error != 0) return fail(std::strerror(error));
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attributes, 0);

    posix_spawn_file_actions_t actions;
    if (const int error = ::posix_spawn_file_actions_init(&actions); error != 0) {
        ::posix_spawnattr_destroy(&attributes);
        return fail(std::strerror(error));
    }
    if (streams.output >= 0) ::posix_spawn_file_actions_adddup2(&actions, streams.output, STDOUT_FILENO);
    if (streams.error >= 0) ::posix_spawn_file_actions_adddup2(&actions, streams.error, STDERR_FILENO);

    // Started and listed in one step, so the program's end sees every child.
    RunningChildren& registry = running();
    std::lock_guard lock(registry.mutex);
    if (registry.process_ending) {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
        return fail("the program is ending");
    }
    pid_t pid = -1;
    // posix_spawn reports a failed exec (missing file, not executable) as its
    // result, so "cannot start" is known here and not as a strange exit code.
    const int error = ::posix_spawn(&pid, command.program.c_str(), &actions, &attributes, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (error != 0) return fail(std::strerror(error));
    registry.children.push_back({pid, grace});
    return ChildProcess(pid, watch_child(pid));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), watch_(std::move(other.watch_)) {}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) (void)wait();
}

void ChildProcess::forget() {
    RunningChildren& registry = running();
    std::lock_guard lock(registry.mutex);
    std::erase_if(registry.children, [&](const RunningChild& child) { return child.pid == pid_; });
}

Outcome<ExitStatus> ChildProcess::wait() {
    forget();
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(pid_, &status, 0);
    } while (result < 0 && errno == EINTR);
    const int error = errno;
    pid_ = -1;
    watch_.reset();
    if (result < 0) return fail(std::strerror(error));
    if (WIFEXITED(status)) return ExitStatus{WEXITSTATUS(status)};
    return ExitStatus{std::nullopt};
}

Outcome<bool> ChildProcess::ended_within(std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const auto left = std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()),
                                   std::chrono::milliseconds(0));
        if (watch_) {
            pollfd watch{watch_.get(), POLLIN, 0};
            const int ready = ::poll(&watch, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
            if (ready > 0) return true;
            if (ready < 0 && errno != EINTR) return fail(std::strerror(errno));
        } else {
            // Looks without reaping, so the child's ids stay its own until
            // wait() or end().
            siginfo_t info{};
            if (::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
                if (errno != EINTR) return fail(std::strerror(errno));
            } else if (info.si_pid == pid_) {
                return true;
            }
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
        if (Clock::now() >= deadline) return false;
    }
}

Outcome<ExitStatus> ChildProcess::end(std::chrono::milliseconds grace) {
    // The child is not reaped yet, so its process group still bears its id
    // and the signals cannot reach anyone else.
    ::kill(-pid_, SIGTERM);
    (void)ended_within(grace);
    ::kill(-pid_, SIGKILL);
    return wait();
}

void end_running_children() {
    using Clock = std::chrono::steady_clock;
    RunningChildren& registry = running();
    // Held to the end: no child is reaped, and none started, meanwhile.
    std::lock_guard lock(registry.mutex);
    registry.process_ending = true;
    if (registry.children.empty()) return;

    auto longest = std::chrono::milliseconds(0);
    for (const RunningChild& child : registry.children) {
        ::kill(-child.pid, SIGTERM);
        longest = std::max(longest, child.grace);
    }
    const auto started = Clock::now();
    for (;;) {
        bool all_ended = true;
        for (const RunningChild& child : registry.children) {
            if (Clock::now() - started >= child.grace) continue;
            all_ended = all_ended && has_ended(child.pid);
        }
        if (all_ended || Clock::now() - started >= longest) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Whatever the child started is in its group and goes too, even when
    // the child itself obeyed.
    for (const RunningChild& child : registry.children) ::kill(-child.pid, SIGKILL);
}
