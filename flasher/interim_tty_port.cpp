#include "interim_tty_port.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

speed_t speed_of(int baud) {
    switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return B0;
    }
}

int milliseconds_until(TtyPort::Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TtyPort::Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

Failure TtyPort::failure(const std::string& what) const {
    if (errno == EINTR) return fail("interrupted");
    if (errno == EIO || errno == ENXIO || errno == ENODEV) return fail("the device " + path_ + " has gone away");
    return fail(what + " " + path_ + ": " + std::strerror(errno));
}

Outcome<TtyPort> TtyPort::open(const std::string& path, int baud) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail("cannot open " + path + ": " + std::strerror(errno));
    TtyPort port(fd, path);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
        if (errno == EWOULDBLOCK || errno == EBUSY) return fail("the port is busy: " + path);
        return fail("cannot claim " + path + ": " + std::strerror(errno));
    }
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) return fail("cannot configure " + path + ": " + std::strerror(errno));
    ::cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~(CRTSCTS | CSTOPB | PARENB);
    settings.c_iflag &= ~(IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
        return fail("cannot configure " + path + ": " + std::strerror(errno));
    }
    if (auto set = port.set_baud(baud); !set) return fail(set.error());
    return port;
}

TtyPort::TtyPort(TtyPort&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

TtyPort& TtyPort::operator=(TtyPort&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

TtyPort::~TtyPort() {
    if (fd_ >= 0) ::close(fd_);
}

Outcome<> TtyPort::set_baud(int baud) {
    const speed_t speed = speed_of(baud);
    if (speed == B0) return fail("unsupported rate " + std::to_string(baud));
    termios settings{};
    if (::tcgetattr(fd_, &settings) != 0 || ::cfsetspeed(&settings, speed) != 0 ||
        ::tcsetattr(fd_, TCSANOW, &settings) != 0) {
        return failure("cannot set the rate of");
    }
    return {};
}

Outcome<> TtyPort::modem_lines(unsigned long request, int bits, const char* what) {
    if (::ioctl(fd_, request, &bits) != 0) return failure(std::string("cannot set ") + what + " on");
    return {};
}

Outcome<> TtyPort::set_rts(bool asserted) { return modem_lines(asserted ? TIOCMBIS : TIOCMBIC, TIOCM_RTS, "RTS"); }

Outcome<> TtyPort::set_dtr(bool asserted) { return modem_lines(asserted ? TIOCMBIS : TIOCMBIC, TIOCM_DTR, "DTR"); }

Outcome<> TtyPort::set_rts_dtr(bool rts, bool dtr) {
    return modem_lines(TIOCMSET, (rts ? TIOCM_RTS : 0) | (dtr ? TIOCM_DTR : 0), "RTS and DTR");
}

Outcome<> TtyPort::write_now(std::span<const std::uint8_t> bytes) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) return failure("cannot write to");
    if (static_cast<std::size_t>(written) != bytes.size()) return fail("the port " + path_ + " took only part");
    return {};
}

Outcome<> TtyPort::write_all(std::span<const std::uint8_t> bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        pollfd waiting{fd_, POLLOUT, 0};
        const int ready = ::poll(&waiting, 1, milliseconds_until(deadline));
        if (ready < 0) return failure("cannot write to");
        if (ready == 0) return fail("timed out writing to " + path_);
        if (waiting.revents & (POLLHUP | POLLERR | POLLNVAL)) return fail("the device " + path_ + " has gone away");
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EAGAIN) continue;
            return failure("cannot write to");
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

Outcome<std::size_t> TtyPort::read_some(std::span<std::uint8_t> buffer, Clock::time_point deadline) {
    while (true) {
        pollfd waiting{fd_, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, milliseconds_until(deadline));
        if (ready < 0) return failure("cannot read from");
        if (ready == 0) return std::size_t{0};
        const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
        if (got > 0) return static_cast<std::size_t>(got);
        if (got == 0 || (waiting.revents & (POLLHUP | POLLERR))) {
            return fail("the device " + path_ + " has gone away");
        }
        if (errno != EAGAIN) return failure("cannot read from");
    }
}

Outcome<> TtyPort::discard_input() {
    if (::tcflush(fd_, TCIFLUSH) != 0) return failure("cannot flush");
    return {};
}

Outcome<> TtyPort::drain() {
    if (::tcdrain(fd_) != 0) return failure("cannot drain");
    return {};
}
