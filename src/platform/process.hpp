#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "outcome.hpp"

// A program and its arguments, ready to start. Arguments go to the program
// exactly as they are: no shell, no splitting, no quoting.
struct Command {
    std::string program;
    std::vector<std::string> args;
};

struct ExitStatus {
    std::optional<int> code;  // empty when the child was ended by a signal
};

// A started child. It inherits the working directory, the environment and
// the standard streams. The owner waits for it; if it never does, the
// destructor does, so no child is ever left unreaped.
class ChildProcess {
public:
    // Fails with the system's description when the program cannot be started.
    static Outcome<ChildProcess> start(const Command& command);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ~ChildProcess();

    // Blocks until the child ends, with no time limit.
    Outcome<ExitStatus> wait();

private:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    pid_t pid_ = -1;
};
