// The one owner of file descriptors, and the holders built on it: each
// closes what it opened, exactly once, and nothing it was handed to keep.

#include "platform/unix/owned_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <chrono>
#include <set>
#include <span>
#include <string>
#include <utility>

#include "platform/process.hpp"
#include "platform/unix/output_relay.hpp"
#include "platform/unix/pipe_ends.hpp"
#include "platform/unix/staging_directory.hpp"
#include "platform/unix/tty_port.hpp"
#include "pty.hpp"
#include "temp_tree.hpp"

namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Two descriptors of /dev/null to hand around, left to the test to close.
struct TwoFiles {
    int a = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int b = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ~TwoFiles() {
        if (is_open(a)) ::close(a);
        if (is_open(b)) ::close(b);
    }
};

TEST(OwnedFd, ClosesWhatItHoldsOnceAndKeepsWhatItGivesUp) {
    TwoFiles files;
    ASSERT_TRUE(is_open(files.a) && is_open(files.b));

    {
        OwnedFd owner(files.a);
        EXPECT_TRUE(owner);
        EXPECT_EQ(owner.get(), files.a);
    }
    EXPECT_FALSE(is_open(files.a)) << "destroyed, it closes";

    {
        OwnedFd owner(files.b);
        EXPECT_EQ(owner.release(), files.b);
        EXPECT_FALSE(owner);
        EXPECT_EQ(owner.get(), -1);
    }
    EXPECT_TRUE(is_open(files.b)) << "what it released stays open";

    const OwnedFd none;
    EXPECT_FALSE(none);
    EXPECT_FALSE(OwnedFd(-5)) << "a failed open's result holds nothing";
}

TEST(OwnedFd, ResetClosesTheOldUnlessItIsTakenAgain) {
    TwoFiles files;
    OwnedFd owner(files.a);
    owner.reset(files.a);
    EXPECT_TRUE(is_open(files.a)) << "taking the descriptor it holds keeps it";

    owner.reset(files.b);
    EXPECT_FALSE(is_open(files.a));
    EXPECT_EQ(owner.get(), files.b);

    owner.reset();
    EXPECT_FALSE(is_open(files.b));
    EXPECT_FALSE(owner);
}

TEST(OwnedFd, MovingHandsTheDescriptorOnAndClosesTheOneReplaced) {
    TwoFiles files;
    OwnedFd first(files.a);
    OwnedFd second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), files.a);

    OwnedFd third(files.b);
    third = std::move(second);
    EXPECT_FALSE(is_open(files.b)) << "the one it held before is closed";
    EXPECT_TRUE(is_open(files.a));
    EXPECT_FALSE(second);
    EXPECT_EQ(third.get(), files.a);

    OwnedFd& same = third;
    third = std::move(same);
    EXPECT_TRUE(is_open(files.a)) << "moved onto itself it keeps the descriptor";
    third.reset();
    EXPECT_FALSE(is_open(files.a));
}

TEST(OwnedFd, CloseSaysHowClosingWentAndNeverClosesTwice) {
    TwoFiles files;
    OwnedFd owner(files.a);
    EXPECT_EQ(owner.close(), 0);
    EXPECT_FALSE(is_open(files.a));
    EXPECT_FALSE(owner);
    EXPECT_EQ(owner.close(), 0) << "nothing left to close";

    // A descriptor someone else closed behind its back: close(2)'s own
    // failure comes out, with its errno.
    OwnedFd stale(files.b);
    ::close(files.b);
    errno = 0;
    EXPECT_EQ(stale.close(), -1);
    EXPECT_EQ(errno, EBADF);
}

// The numbers of the descriptors this process has open.
std::set<int> open_descriptors() {
    std::set<int> numbers;
    DIR* listing = ::opendir("/proc/self/fd");
    if (!listing) return numbers;
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] != '.') numbers.insert(std::stoi(entry->d_name));
    }
    numbers.erase(::dirfd(listing));
    ::closedir(listing);
    return numbers;
}

// What each holder opens, it closes when it goes, on its way through
// success and through failure.
TEST(DescriptorHolders, LeaveNoDescriptorOpenOnceTheyAreGone) {
    TempTree tree;
    Pty pty;
    const struct Case {
        const char* name;
        std::function<void()> use;
    } cases[] = {
        {"a pipe",
         [] {
             auto pipe = make_pipe();
             ASSERT_TRUE(pipe.ok()) << pipe.error();
         }},
        {"the output relay around a child",
         [] {
             auto relay = OutputRelay::start([](OutputRelay::Stream, std::string_view) {});
             ASSERT_TRUE(relay.ok()) << relay.error();
             auto child = ChildProcess::start({"/bin/sh", {"-c", "echo out; echo err >&2"}},
                                              relay.value()->child_streams());
             ASSERT_TRUE(child.ok()) << child.error();
             relay.value()->child_started();
             ASSERT_TRUE(child.value().wait().ok());
             relay.value()->finish();
         }},
        {"a child waited for with a limit",
         [] {
             auto child = ChildProcess::start({"/bin/true", {}});
             ASSERT_TRUE(child.ok()) << child.error();
             auto ended = child.value().ended_within(std::chrono::seconds(30));
             ASSERT_TRUE(ended.ok() && ended.value());
         }},
        {"an opened port",
         [&] {
             auto port = TtyPort::open(pty.path, 115200);
             ASSERT_TRUE(port.ok()) << port.error();
         }},
        {"a port moved onto another",
         [&] {
             Pty other;
             auto first = TtyPort::open(pty.path, 115200);
             auto second = TtyPort::open(other.path, 115200);
             ASSERT_TRUE(first.ok() && second.ok());
             first.value() = std::move(second).value();
             // The replaced device is closed, its claim with it.
             EXPECT_TRUE(TtyPort::open(pty.path, 115200).ok());
         }},
        {"a port refused after it was opened",
         [] { EXPECT_FALSE(TtyPort::open("/dev/null", 115200).ok()); }},
        {"a staging directory",
         [&] {
             auto staging = StagingDirectory::create(StagingPlace{tree.path(), false, {}, {}});
             ASSERT_TRUE(staging.ok()) << staging.error();
             const std::byte byte{0x42};
             ASSERT_TRUE(staging.value().write_file("image.bin", std::span(&byte, 1)).ok());
             StagingDirectory moved(std::move(staging).value());
             ASSERT_TRUE(moved.remove().ok());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::set<int> before = open_descriptors();
        c.use();
        EXPECT_EQ(open_descriptors(), before);
    }
}

}  // namespace
