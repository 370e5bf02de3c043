#include "platform/unix/output_relay.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace {

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool make_pipe(int& read_end, int& write_end) {
    int ends[2];
#if defined(__linux__)
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
#else
    // No pipe2: a child started by another thread in between may inherit
    // the ends; it holds them only until its own exec.
    if (::pipe(ends) != 0) return false;
    ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
#endif
    read_end = ends[0];
    write_end = ends[1];
    return ::fcntl(read_end, F_SETFL, O_NONBLOCK) == 0;
}

// One of the child's streams on its way to ours.
struct Carried {
    int from;
    int to;  // our standard output or error; -1 once it refused a write
    OutputRelay::Stream stream;
    std::string line;  // the part of a line not yet handed on
};

void write_whole(int& fd, const char* data, std::size_t size) {
    while (fd >= 0 && size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd ready{fd, POLLOUT, 0};
                ::poll(&ready, 1, -1);
                continue;
            }
            fd = -1;  // closed or broken: the log still gets the lines
            return;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

}  // namespace

Outcome<std::unique_ptr<OutputRelay>> OutputRelay::start(LineSink sink) {
    std::unique_ptr<OutputRelay> relay(new OutputRelay(std::move(sink)));
    if (!make_pipe(relay->output_read_, relay->output_write_) || !make_pipe(relay->error_read_, relay->error_write_) ||
        !make_pipe(relay->stop_read_, relay->stop_write_))
        return fail(std::strerror(errno));
    relay->thread_ = std::thread([raw = relay.get()] { raw->run(); });
    return relay;
}

OutputRelay::~OutputRelay() {
    finish();
    close_fd(output_read_);
    close_fd(error_read_);
    close_fd(stop_read_);
    close_fd(stop_write_);
}

void OutputRelay::close_write_ends() {
    close_fd(output_write_);
    close_fd(error_write_);
}

void OutputRelay::child_started() { close_write_ends(); }

void OutputRelay::finish() {
    close_write_ends();
    if (!thread_.joinable()) return;
    const char stop = 's';
    while (::write(stop_write_, &stop, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
}

void OutputRelay::run() {
    // A standard output nobody reads any more (a closed terminal) must end
    // this copying, not the program.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

    std::array<Carried, 2> carried{Carried{output_read_, STDOUT_FILENO, Stream::Output, {}},
                                   Carried{error_read_, STDERR_FILENO, Stream::Error, {}}};
    const auto hand_on = [this](Carried& c) {
        sink_(c.stream, c.line);
        c.line.clear();
    };
    // Reads what is there now; false at the end of the stream.
    const auto take = [&](Carried& c) {
        char buffer[16 * 1024];
        for (;;) {
            const ssize_t got = ::read(c.from, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return got < 0 && errno == EAGAIN;
            write_whole(c.to, buffer, static_cast<std::size_t>(got));
            for (ssize_t i = 0; i < got; ++i) {
                if (buffer[i] == '\n') {
                    hand_on(c);
                } else {
                    c.line += buffer[i];
                    if (c.line.size() >= kLongestLine) hand_on(c);
                }
            }
        }
    };

    bool open[2] = {true, true};
    bool stopping = false;
    while ((open[0] || open[1]) && !stopping) {
        pollfd watched[3] = {{open[0] ? carried[0].from : -1, POLLIN, 0},
                             {open[1] ? carried[1].from : -1, POLLIN, 0},
                             {stop_read_, POLLIN, 0}};
        if (::poll(watched, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        stopping = watched[2].revents != 0;
        for (int i = 0; i < 2; ++i) {
            if (open[i] && (watched[i].revents != 0 || stopping)) open[i] = take(carried[i]);
        }
    }
    for (Carried& c : carried) {
        if (!c.line.empty()) hand_on(c);
    }
}
