#include "platform/process.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

Outcome<ChildProcess> ChildProcess::start(const Command& command) {
    std::vector<char*> argv;
    argv.reserve(command.args.size() + 2);
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn reports a failed exec (missing file, not executable) as its
    // result, so "cannot start" is known here and not as a strange exit code.
    const int error = ::posix_spawn(&pid, command.program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0) return fail(std::strerror(error));
    return ChildProcess(pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

ChildProcess::~ChildProcess() {
    if (pid_ > 0) (void)wait();
}

Outcome<ExitStatus> ChildProcess::wait() {
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(pid_, &status, 0);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        const int error = errno;
        pid_ = -1;
        return fail(std::strerror(error));
    }
    pid_ = -1;
    if (WIFEXITED(status)) return ExitStatus{WEXITSTATUS(status)};
    return ExitStatus{std::nullopt};
}
