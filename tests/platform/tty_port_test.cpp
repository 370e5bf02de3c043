// The raw serial device over a real pseudo-terminal: the test holds the
// master side (the board's end) and its own descriptor of the slave side, so
// it can look at the settings the port applied to the shared tty.

#include "platform/unix/tty_port.hpp"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/process.hpp"
#include "platform/serial_libserialport.hpp"
#include "pty.hpp"
#include "platform/unix/owned_fd.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = TtyPort::Clock;

TtyPort open_port(const Pty& pty, int baud = 115200) {
    auto opened = TtyPort::open(pty.path, baud);
    if (!opened) throw std::runtime_error(opened.error());
    return std::move(opened).value();
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(TtyPort, OpensRawEightNOneWithoutFlowControlAtTheRequestedRate) {
    Pty pty;
    TtyPort port = open_port(pty, 460800);
    const termios t = pty.settings();
    EXPECT_EQ(::cfgetospeed(&t), speed_t(B460800));
    EXPECT_EQ(::cfgetispeed(&t), speed_t(B460800));
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);

    ASSERT_TRUE(port.set_baud(115200).ok());
    const termios changed = pty.settings();
    EXPECT_EQ(::cfgetospeed(&changed), speed_t(B115200));
}

TEST(TtyPort, ChildrenTheProgramStartsDoNotInheritThePort) {
    Pty pty;
    TtyPort port = open_port(pty);
    const auto listing = std::filesystem::temp_directory_path() / ("tty-port-fds-" + std::to_string(::getpid()));
    // The child lists what its own descriptors point at.
    auto child = ChildProcess::start(
        {"/bin/sh", {"-c", "for f in /proc/$$/fd/*; do readlink \"$f\"; done > '" + listing.string() + "'"}});
    ASSERT_TRUE(child.ok()) << child.error();
    ASSERT_TRUE(child.value().wait().ok());
    std::stringstream seen;
    seen << std::ifstream(listing).rdbuf();
    std::filesystem::remove(listing);
    EXPECT_FALSE(seen.str().empty());
    EXPECT_EQ(seen.str().find(pty.path), std::string::npos) << seen.str();
}

TEST(TtyPort, ASecondOpenerIsToldThePortIsBusyUntilTheFirstCloses) {
    Pty pty;
    {
        TtyPort first = open_port(pty);
        // Root passes TIOCEXCL; the lock stops it all the same.
        auto second = TtyPort::open(pty.path, 115200);
        ASSERT_FALSE(second.ok());
        EXPECT_EQ(second.error(), "the port is busy: another program is using " + pty.path);
        EXPECT_EQ(second.failure().port_problem, PortOpenProblem::busy);

        // The host's facility hands the same text, and the same kind, to the
        // light test.
        auto through_facility = LibSerialPorts().open(pty.path, SerialSettings{});
        ASSERT_FALSE(through_facility.ok());
        EXPECT_EQ(through_facility.error(), "the port is busy: another program is using " + pty.path);
        EXPECT_EQ(through_facility.failure().port_problem, PortOpenProblem::busy);
    }
    EXPECT_TRUE(TtyPort::open(pty.path, 115200).ok());
}

TEST(TtyPort, RefusesWhatItCannotOpenWithAReason) {
    Pty pty;
    struct Case {
        std::string path;
        int baud;
        std::string error;
        PortOpenProblem problem;  // every failure names its kind, "other" when none fits
    };
    const Case cases[] = {
        {"/dev/null", 115200, "/dev/null is not a serial port", PortOpenProblem::other},
        {"/nonexistent/ttyUSB9", 115200, "No such file or directory", PortOpenProblem::missing},
        {pty.path, 123456, "unsupported baud rate 123456", PortOpenProblem::other},
    };
    for (const Case& c : cases) {
        auto opened = TtyPort::open(c.path, c.baud);
        ASSERT_FALSE(opened.ok()) << c.path;
        EXPECT_EQ(opened.error(), c.error) << c.path;
        EXPECT_EQ(opened.failure().port_problem, c.problem) << c.path;
    }
    // A refused rate leaves the device free.
    EXPECT_TRUE(TtyPort::open(pty.path, 115200).ok());
}

TEST(TtyPort, ReadsWhatArrivesAndWaitsNoLongerThanItsDeadline) {
    Pty pty;
    TtyPort port = open_port(pty);
    std::array<std::uint8_t, 64> buffer{};

    const auto started = Clock::now();
    auto nothing = port.read_some(buffer, started + 100ms);
    const auto waited = Clock::now() - started;
    ASSERT_TRUE(nothing.ok()) << nothing.error();
    EXPECT_EQ(nothing.value(), 0u);
    EXPECT_GE(waited, 100ms);
    EXPECT_LT(waited, 2s);

    std::thread board([&] {
        std::this_thread::sleep_for(50ms);
        pty.send("\xc0\x01\xc0");
    });
    auto got = port.read_some(buffer, Clock::now() + 5s);
    board.join();
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + long(got.value())), "\xc0\x01\xc0");

    ASSERT_TRUE(port.write_all(bytes_of("SYNC"), Clock::now() + 1s).ok());
    EXPECT_EQ(pty.receive(), "SYNC");
}

TEST(TtyPort, ABoardThatGoesAwayEndsReadsAndWritesAtOnce) {
    Pty pty;
    TtyPort port = open_port(pty);
    std::array<std::uint8_t, 64> buffer{};
    pty.master.reset();  // the far end vanishes, like a pulled USB cable

    const auto started = Clock::now();
    auto read = port.read_some(buffer, Clock::now() + 10s);
    ASSERT_FALSE(read.ok());
    EXPECT_NE(read.error().find("the port " + pty.path + " has gone away"), std::string::npos) << read.error();
    auto written = port.write_all(bytes_of("more"), Clock::now() + 10s);
    ASSERT_FALSE(written.ok());
    EXPECT_NE(written.error().find("has gone away"), std::string::npos) << written.error();
    EXPECT_LT(Clock::now() - started, 2s);
}

TEST(TtyPort, APortThatTakesNoMoreDataFailsInsteadOfWaiting) {
    Pty pty;
    TtyPort port = open_port(pty);
    const std::string block(4096, 'x');
    // Nobody reads the board's end, so the pseudo-terminal's buffer fills.
    Outcome<> now;
    for (int i = 0; i < 4096 && (now = port.write_now(bytes_of(block))).ok(); ++i) {
    }
    ASSERT_FALSE(now.ok());
    EXPECT_EQ(now.error(), "the port cannot take data at the moment");

    const auto started = Clock::now();
    auto waited = port.write_all(bytes_of(block), started + 150ms);
    ASSERT_FALSE(waited.ok());
    EXPECT_EQ(waited.error(), "the port took no data in time");
    EXPECT_GE(Clock::now() - started, 150ms);
    EXPECT_LT(Clock::now() - started, 2s);
}

}  // namespace
