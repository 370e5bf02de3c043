#include "platform/unix/tty_port.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace {

std::string system_text(int error) { return std::system_category().message(error); }

Failure gone_away(const std::string& path, int error) {
    return fail("the port " + path + " has gone away (" + system_text(error) + ")");
}

// Another program holds the device: its TIOCEXCL refused the open, or its
// lock refused ours.
Failure busy(const std::string& path) {
    return fail(std::string(TtyPort::kBusy) + ": another program is using " + path);
}

// What the kernel says when the device behind an open descriptor vanished:
// a USB adapter pulled out, or the far side of a pseudo-terminal closed.
bool device_vanished(int error) { return error == EIO || error == ENXIO || error == ENODEV; }

bool speed_of(int baud, speed_t& speed) {
    switch (baud) {
        case 1200: speed = B1200; return true;
        case 2400: speed = B2400; return true;
        case 4800: speed = B4800; return true;
        case 9600: speed = B9600; return true;
        case 19200: speed = B19200; return true;
        case 38400: speed = B38400; return true;
        case 57600: speed = B57600; return true;
        case 115200: speed = B115200; return true;
        case 230400: speed = B230400; return true;
#ifdef B460800
        case 460800: speed = B460800; return true;
#endif
#ifdef B921600
        case 921600: speed = B921600; return true;
#endif
        default: return false;
    }
}

// Milliseconds until the deadline for poll(), rounded up so a wait never
// ends early, and never negative.
int poll_timeout(TtyPort::Clock::time_point deadline) {
    const auto left = deadline - TtyPort::Clock::now();
    if (left <= TtyPort::Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<decltype(ms)>(ms, 60'000));
}

// Waits until the device is ready for `events` or the deadline passes: the
// events that came, or 0 when none came in time.
Outcome<short> wait_for(int fd, short events, TtyPort::Clock::time_point deadline) {
    pollfd wanted{fd, events, 0};
    if (::poll(&wanted, 1, poll_timeout(deadline)) < 0) {
        const int error = errno;
        return fail(error == EINTR ? std::string(TtyPort::kInterrupted) : system_text(error));
    }
    return wanted.revents;
}

bool hung_up(short revents) { return (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0; }

}  // namespace

Outcome<TtyPort> TtyPort::open(const std::string& path, int baud) {
    // Every failure says which kind it was; most are none a person can tell
    // apart from the others.
    const auto refused = [](Failure failure, PortOpenProblem problem = PortOpenProblem::other) {
        failure.port_problem = problem;
        return failure;
    };
    speed_t speed{};
    if (!speed_of(baud, speed)) return refused(fail("unsupported baud rate " + std::to_string(baud)));

    // Non-blocking, so that opening never waits for a carrier and every later
    // wait runs through poll() with a deadline.
    OwnedFd device(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!device) {
        const int error = errno;
        const PortOpenProblem problem = port_open_problem_of(error);
        if (error == EBUSY) return refused(busy(path), problem);
        return refused(fail(system_text(error)), problem);
    }
    if (::flock(device.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) return refused(busy(path), PortOpenProblem::busy);
        return refused(fail("couldn't lock " + path + ": " + system_text(error)));
    }
    if (::ioctl(device.get(), TIOCEXCL) != 0) {
        const int error = errno;
        if (error == ENOTTY) return refused(fail(path + " is not a serial port"));
        return refused(fail("couldn't take " + path + " for exclusive use: " + system_text(error)));
    }

    termios settings{};
    if (::tcgetattr(device.get(), &settings) != 0) return refused(fail(system_text(errno)));
    ::cfmakeraw(&settings);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (::cfsetispeed(&settings, speed) != 0 || ::cfsetospeed(&settings, speed) != 0)
        return refused(fail(system_text(errno)));
    if (::tcsetattr(device.get(), TCSANOW, &settings) != 0) return refused(fail(system_text(errno)));

    return TtyPort(std::move(device), path);
}

TtyPort::TtyPort(TtyPort&& other) noexcept : fd_(std::move(other.fd_)), path_(std::move(other.path_)) {}

TtyPort& TtyPort::operator=(TtyPort&& other) noexcept {
    if (this != &other) {
        // The old device goes the way every port goes: through the destructor.
        TtyPort released(std::move(fd_), std::move(path_));
        fd_ = std::move(other.fd_);
        path_ = std::move(other.path_);
    }
    return *this;
}

TtyPort::~TtyPort() {
    if (!fd_) return;
    // The exclusive claim belongs to the tty, not to this descriptor: it would
    // outlive the close while anyone else still has the device open. Closing
    // the descriptor then releases the lock.
    ::ioctl(fd_.get(), TIOCNXCL);
}

Outcome<> TtyPort::set_baud(int baud) {
    speed_t speed{};
    if (!speed_of(baud, speed)) return fail("unsupported baud rate " + std::to_string(baud));
    termios settings{};
    if (::tcgetattr(fd_.get(), &settings) != 0) return fail(system_text(errno));
    if (::cfsetispeed(&settings, speed) != 0 || ::cfsetospeed(&settings, speed) != 0) return fail(system_text(errno));
    if (::tcsetattr(fd_.get(), TCSANOW, &settings) != 0) return fail(system_text(errno));
    return {};
}

Outcome<> TtyPort::modem_request(unsigned long request, int bits) {
    if (::ioctl(fd_.get(), request, &bits) != 0) return fail(system_text(errno));
    return {};
}

Outcome<> TtyPort::set_rts(bool asserted) { return modem_request(asserted ? TIOCMBIS : TIOCMBIC, TIOCM_RTS); }

Outcome<> TtyPort::set_dtr(bool asserted) { return modem_request(asserted ? TIOCMBIS : TIOCMBIC, TIOCM_DTR); }

Outcome<> TtyPort::set_rts_dtr(bool rts, bool dtr) {
    int lines = 0;
    if (::ioctl(fd_.get(), TIOCMGET, &lines) != 0) return fail(system_text(errno));
    lines = (lines & ~(TIOCM_RTS | TIOCM_DTR)) | (rts ? TIOCM_RTS : 0) | (dtr ? TIOCM_DTR : 0);
    return modem_request(TIOCMSET, lines);
}

Outcome<> TtyPort::write_now(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
        if (written < 0) {
            const int error = errno;
            if (error == EINTR) continue;
            if (error == EAGAIN || error == EWOULDBLOCK) return fail("the port cannot take data at the moment");
            if (device_vanished(error)) return gone_away(path_, error);
            return fail(system_text(error));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

Outcome<> TtyPort::write_all(std::span<const std::uint8_t> bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
        if (written > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(written));
            continue;
        }
        const int error = written < 0 ? errno : EAGAIN;
        if (error == EINTR) return fail(kInterrupted);
        if (device_vanished(error)) return gone_away(path_, error);
        if (error != EAGAIN && error != EWOULDBLOCK) return fail(system_text(error));

        auto ready = wait_for(fd_.get(), POLLOUT, deadline);
        if (!ready) return fail(ready.error());
        if (ready.value() == 0) return fail("the port took no data in time");
        if (hung_up(ready.value())) return gone_away(path_, EIO);
    }
    return {};
}

Outcome<std::size_t> TtyPort::read_some(std::span<std::uint8_t> buffer, Clock::time_point deadline) {
    if (buffer.empty()) return std::size_t{0};
    for (;;) {
        const ssize_t got = ::read(fd_.get(), buffer.data(), buffer.size());
        if (got > 0) return static_cast<std::size_t>(got);
        // A raw tty in non-blocking mode reads 0 when nothing is there, or
        // when the device hung up; poll() tells the two apart.
        const int error = got < 0 ? errno : EAGAIN;
        if (error == EINTR) return fail(kInterrupted);
        if (device_vanished(error)) return gone_away(path_, error);
        if (error != EAGAIN && error != EWOULDBLOCK) return fail(system_text(error));

        auto ready = wait_for(fd_.get(), POLLIN, deadline);
        if (!ready) return fail(ready.error());
        if (ready.value() == 0) return std::size_t{0};
        if (hung_up(ready.value())) {
            // A hung-up device may still hold bytes that arrived before; after
            // those it reads nothing ever again.
            const ssize_t last = ::read(fd_.get(), buffer.data(), buffer.size());
            if (last > 0) return static_cast<std::size_t>(last);
            return gone_away(path_, last < 0 && device_vanished(errno) ? errno : EIO);
        }
    }
}

Outcome<> TtyPort::discard_input() {
    if (::tcflush(fd_.get(), TCIFLUSH) != 0) return fail(system_text(errno));
    return {};
}
