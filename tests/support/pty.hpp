#pragma once

// A pseudo-terminal standing in for a serial device: the test holds the
// master side (the board's end) and its own descriptor of the slave side,
// whose path the code under test opens.

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>

#include "platform/unix/owned_fd.hpp"

struct Pty {
    OwnedFd master, slave;
    std::string path;

    Pty() {
        int m = -1, s = -1;
        std::array<char, 128> name{};
        if (::openpty(&m, &s, name.data(), nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
        // The test's own ends must not reach the children it starts.
        ::fcntl(m, F_SETFD, FD_CLOEXEC);
        ::fcntl(s, F_SETFD, FD_CLOEXEC);
        master.reset(m);
        slave.reset(s);
        path = name.data();
    }

    termios settings() const {
        termios t{};
        ::tcgetattr(slave.get(), &t);
        return t;
    }

    void send(const std::string& bytes) const { ASSERT_EQ(::write(master.get(), bytes.data(), bytes.size()), ssize_t(bytes.size())); }

    std::string receive() const {
        std::array<char, 256> buffer{};
        const ssize_t n = ::read(master.get(), buffer.data(), buffer.size());
        return n > 0 ? std::string(buffer.data(), std::size_t(n)) : std::string();
    }
};
