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

// One of the child's streams on its way to ours.
struct RelayedStream {
    int from;  // the pipe's read end, owned by the relay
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
    for (PipeEnds* pipe : {&relay->output_, &relay->error_, &relay->stop_}) {
        Outcome<PipeEnds> made = make_pipe();
        if (!made) return fail(made.error());
        *pipe = std::move(made).value();
        if (::fcntl(pipe->read.get(), F_SETFL, O_NONBLOCK) != 0) return fail(std::strerror(errno));
    }
    relay->thread_ = std::thread([raw = relay.get()] { raw->run(); });
    return relay;
}

OutputRelay::~OutputRelay() { finish(); }

void OutputRelay::close_write_ends() {
    output_.write.reset();
    error_.write.reset();
}

void OutputRelay::child_started() { close_write_ends(); }

void OutputRelay::finish() {
    close_write_ends();
    if (!thread_.joinable()) return;
    const char stop = 's';
    while (::write(stop_.write.get(), &stop, 1) < 0 && errno == EINTR) {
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

    std::array<RelayedStream, 2> streams{RelayedStream{output_.read.get(), STDOUT_FILENO, Stream::Output, {}},
                                         RelayedStream{error_.read.get(), STDERR_FILENO, Stream::Error, {}}};
    const auto pass_line_to_sink = [this](RelayedStream& c) {
        sink_(c.stream, c.line);
        c.line.clear();
    };
    // Copies what is there now to ours and cuts it into lines; false at the
    // end of the stream.
    const auto relay_available = [&](RelayedStream& c) {
        char buffer[16 * 1024];
        for (;;) {
            const ssize_t got = ::read(c.from, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return got < 0 && errno == EAGAIN;
            write_whole(c.to, buffer, static_cast<std::size_t>(got));
            for (ssize_t i = 0; i < got; ++i) {
                if (buffer[i] == '\n') {
                    pass_line_to_sink(c);
                } else {
                    c.line += buffer[i];
                    if (c.line.size() >= kLongestLine) pass_line_to_sink(c);
                }
            }
        }
    };

    bool open[2] = {true, true};
    bool stopping = false;
    while ((open[0] || open[1]) && !stopping) {
        pollfd watched[3] = {{open[0] ? streams[0].from : -1, POLLIN, 0},
                             {open[1] ? streams[1].from : -1, POLLIN, 0},
                             {stop_.read.get(), POLLIN, 0}};
        if (::poll(watched, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        stopping = watched[2].revents != 0;
        for (int i = 0; i < 2; ++i) {
            if (open[i] && (watched[i].revents != 0 || stopping)) open[i] = relay_available(streams[i]);
        }
    }
    for (RelayedStream& c : streams) {
        if (!c.line.empty()) pass_line_to_sink(c);
    }
}
