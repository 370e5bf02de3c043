#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "outcome.hpp"
#include "platform/unix/owned_fd.hpp"

// A program and its arguments, ready to start. Arguments go to the program
// exactly as they are: no shell, no splitting, no quoting.
struct Command {
    std::string program;
    std::vector<std::string> args;
};

// Where a child's standard output and error go: -1 leaves it ours.
struct ChildStreams {
    int output = -1;
    int error = -1;
};

struct ExitStatus {
    std::optional<int> code;  // empty when the child was ended by a signal
};

// A started child. It inherits the working directory, the environment and
// the standard streams, and leads a process group of its own, so that ending
// it ends whatever it started too. The owner waits for it; if it never does,
// the destructor does, so no child is ever left unreaped.
class ChildProcess {
public:
    // Fails with the system's description when the program cannot be started,
    // and once the program is ending (end_running_children). `grace` is how
    // long the child may take over SIGTERM when the program ends under it.
    static Outcome<ChildProcess> start(const Command& command, ChildStreams streams = {},
                                       std::chrono::milliseconds grace = std::chrono::seconds(2));

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ~ChildProcess();

    // Blocks until the child ends, with no time limit.
    Outcome<ExitStatus> wait();

    // Blocks until the child ends or `limit` has passed: true when it ended
    // (it is reaped by wait() or end() then), false when it still runs.
    Outcome<bool> ended_within(std::chrono::milliseconds limit);

    // Ends the child and its process group: SIGTERM, and SIGKILL for
    // whatever is left once the child has had `grace` to end; then reaps it.
    Outcome<ExitStatus> end(std::chrono::milliseconds grace);

private:
    ChildProcess(pid_t pid, OwnedFd watch) : pid_(pid), watch_(std::move(watch)) {}
    void forget();

    pid_t pid_ = -1;
    OwnedFd watch_;  // Linux: a descriptor that becomes readable when the child ends
};

// For a program ending on a termination signal, when nobody will be left to
// wait for its children and an orphaned tool would keep the serial port:
// ends every child still running, with its process group (SIGTERM, then
// SIGKILL once each has had its grace), and starts no more. Returns when
// they are ended; they are not reaped.
void end_running_children();
