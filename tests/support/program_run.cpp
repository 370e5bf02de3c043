#include "program_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string_view>

#include "platform/unix/owned_fd.hpp"

extern char** environ;

namespace {

// Output goes to anonymous files rather than pipes, so nobody has to read
// while the program runs.
class MemoryFile {
public:
    MemoryFile() : fd_(::memfd_create("program-output", MFD_CLOEXEC)) {
        if (!fd_) throw std::runtime_error("memfd_create failed");
    }
    int fd() const { return fd_.get(); }

    std::string text() const {
        std::string content;
        char buffer[65536];
        for (off_t at = 0;;) {
            const ssize_t got = ::pread(fd_.get(), buffer, sizeof buffer, at);
            if (got <= 0) return content;
            content.append(buffer, static_cast<std::size_t>(got));
            at += got;
        }
    }

private:
    OwnedFd fd_;
};

std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
    std::vector<std::string> env = overrides;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view text(*variable);
        const std::string_view name = text.substr(0, text.find('=') + 1);
        bool replaced = false;
        for (const std::string& own : overrides) replaced = replaced || std::string_view(own).starts_with(name);
        if (!replaced) env.emplace_back(text);
    }
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> list;
    for (std::string& text : strings) list.push_back(text.data());
    list.push_back(nullptr);
    return list;
}

}  // namespace

ProgramRun run_program(const std::vector<std::string>& argv, const ProgramOptions& options) {
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment_with(options.env);
    const MemoryFile out, err;

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files, out.fd(), 1);
    posix_spawn_file_actions_adddup2(&files, err.fd(), 2);
    if (!options.directory.empty()) posix_spawn_file_actions_addchdir_np(&files, options.directory.c_str());
    pid_t pid = -1;
    const auto start = std::chrono::steady_clock::now();
    const int spawned = posix_spawn(&pid, args[0].c_str(), &files, nullptr, pointers(args).data(), pointers(env).data());
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) throw std::runtime_error("cannot start " + args[0]);

    ProgramRun run;
    int status = 0;
    bool stop_sent = false;
    const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (!stop_sent && options.stop_when && options.stop_when()) {
            ::kill(pid, SIGTERM);
            stop_sent = true;
        }
        if (elapsed() > options.kill_after) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            run.killed = true;
            break;
        }
        ::usleep(2000);
    }
    run.seconds = elapsed();
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    run.out = out.text();
    run.err = err.text();
    return run;
}
