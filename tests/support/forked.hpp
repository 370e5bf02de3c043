#pragma once

// Runs a piece of a test in a child process of its own, for what a test
// process cannot survive or undo: ending the process, or the clean-up that
// ending does, which refuses all staging afterwards.

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

// How a forked body ended.
struct ChildEnd {
    bool exited = false;
    int code = -1;  // the exit code when it exited
    bool ended_in_time = true;
};

// Runs `body` in a forked child and waits for it. The child ends with what
// `body` returns, through _exit, so nothing of the test process (gtest's
// reports, static destructors) runs twice. A child still running after
// `seconds` is killed by its own alarm.
inline ChildEnd run_forked(const std::function<int()>& body, unsigned seconds = 20) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(seconds);
        ::_exit(body());
    }
    ChildEnd end;
    if (child < 0) return end;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return end;
    }
    end.exited = WIFEXITED(status);
    end.code = end.exited ? WEXITSTATUS(status) : -1;
    end.ended_in_time = !(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM);
    return end;
}
