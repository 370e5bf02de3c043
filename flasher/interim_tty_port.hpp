#pragma once

// Stands in for the shared port class (src/platform/unix/tty_port.hpp) until
// it is on main; same interface, so swapping is a change of include.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "outcome.hpp"

class TtyPort {
public:
    using Clock = std::chrono::steady_clock;

    static Outcome<TtyPort> open(const std::string& path, int baud);

    TtyPort(TtyPort&& other) noexcept;
    TtyPort& operator=(TtyPort&& other) noexcept;
    TtyPort(const TtyPort&) = delete;
    TtyPort& operator=(const TtyPort&) = delete;
    ~TtyPort();

    const std::string& path() const { return path_; }
    Outcome<> set_baud(int baud);
    Outcome<> set_rts(bool asserted);
    Outcome<> set_dtr(bool asserted);
    Outcome<> set_rts_dtr(bool rts, bool dtr);
    Outcome<> write_now(std::span<const std::uint8_t> bytes);
    Outcome<> write_all(std::span<const std::uint8_t> bytes, Clock::time_point deadline);
    Outcome<std::size_t> read_some(std::span<std::uint8_t> buffer, Clock::time_point deadline);
    Outcome<> discard_input();
    Outcome<> drain();

private:
    TtyPort(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    Outcome<> modem_lines(unsigned long request, int bits, const char* what);
    Failure failure(const std::string& what) const;

    int fd_ = -1;
    std::string path_;
};
