#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "outcome.hpp"
#include "platform/process.hpp"
#include "platform/unix/pipe_ends.hpp"

// Carries a child's standard output and error to ours byte for byte, as if
// it wrote there itself, and hands each line of them to a sink as well (the
// run log). A line is handed on at its line feed, or at the end, or once it
// has grown to kLongestLine bytes, so a child that never ends a line costs
// bounded memory.
class OutputRelay {
public:
    enum class Stream { Output, Error };
    using LineSink = std::function<void(Stream, std::string_view line)>;

    static constexpr std::size_t kLongestLine = 64 * 1024;

    // Fails with the system's description when the pipes cannot be made.
    static Outcome<std::unique_ptr<OutputRelay>> start(LineSink sink);

    OutputRelay(const OutputRelay&) = delete;
    OutputRelay& operator=(const OutputRelay&) = delete;
    // Finishes, if that was not done.
    ~OutputRelay();

    // The ends the child writes to, for ChildProcess::start.
    ChildStreams child_streams() const { return {output_.write.get(), error_.write.get()}; }

    // Once the child has started: drops our copies of its ends, so the
    // pipes end when the child and whatever it started have closed theirs.
    void child_started();

    // Once the child has been reaped: carries what it left in the pipes and
    // stops. Output a leftover process writes later is not carried.
    void finish();

private:
    explicit OutputRelay(LineSink sink) : sink_(std::move(sink)) {}
    void run();
    void close_write_ends();

    LineSink sink_;
    PipeEnds output_, error_;
    PipeEnds stop_;  // a byte in it tells the thread to carry what is left and stop
    std::thread thread_;
};
