#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "outcome.hpp"
#include "platform/port_open_problem.hpp"
#include "platform/unix/owned_fd.hpp"

// A serial device held open for exclusive use, raw 8N1 with no flow control.
// Shared by the host's light test and the flasher, so both claim and drive a
// board the same way. Destroying it closes the device.
//
// Opening claims the device before anything else touches it: close-on-exec,
// so no child the program starts keeps the board; no controlling terminal;
// flock(LOCK_EX | LOCK_NB), which stops a second opener even when it runs as
// root; and TIOCEXCL, which stops programs that do not take the lock.
class TtyPort {
public:
    using Clock = std::chrono::steady_clock;

    // The texts of a failed open start with this when another program holds
    // the device.
    static constexpr const char* kBusy = "the port is busy";

    // A failure says in its port_problem which kind of failure it was.
    static Outcome<TtyPort> open(const std::string& path, int baud);

    TtyPort(TtyPort&& other) noexcept;
    TtyPort& operator=(TtyPort&& other) noexcept;
    TtyPort(const TtyPort&) = delete;
    TtyPort& operator=(const TtyPort&) = delete;
    ~TtyPort();

    const std::string& path() const { return path_; }

    // Standard rates from 1200 up to 921600 baud.
    Outcome<> set_baud(int baud);

    // One line at a time (TIOCMBIS / TIOCMBIC), or both in one call
    // (TIOCMSET), which some auto-reset circuits need to see together.
    Outcome<> set_rts(bool asserted);
    Outcome<> set_dtr(bool asserted);
    Outcome<> set_rts_dtr(bool rts, bool dtr);

    // Hands the device as many bytes as it takes at once and fails when it
    // takes fewer than all: for callers that must not wait on a stuck port.
    Outcome<> write_now(std::span<const std::uint8_t> bytes);

    // Hands the device every byte, waiting for room until the deadline.
    Outcome<> write_all(std::span<const std::uint8_t> bytes, Clock::time_point deadline);

    // Reads what has arrived, waiting until the deadline for the first byte;
    // 0 means nothing came in time. A device that has gone away fails.
    Outcome<std::size_t> read_some(std::span<std::uint8_t> buffer, Clock::time_point deadline);

    // Drops what has arrived but not been read.
    Outcome<> discard_input();

    // Reads and writes that a signal interrupts fail with this text, so a
    // program can stop promptly on SIGINT or SIGTERM.
    static constexpr const char* kInterrupted = "interrupted by a signal";

private:
    TtyPort(OwnedFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
    Outcome<> modem_request(unsigned long request, int bits);

    OwnedFd fd_;
    std::string path_;
};
