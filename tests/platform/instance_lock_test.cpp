// The lock that keeps a second installer out where there is no session bus:
// where its file goes, who may hold it, and that nothing but this process
// ever does.

#include "platform/unix/instance_lock.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "temp_tree.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kName = "tolvane.installer";

// The runtime folder is used only when it is the user's own, theirs alone to
// write in; otherwise (after su or sudo it may be the first user's) the lock
// goes to the fallback under a name with the user's id.
TEST(InstanceLock, TheRuntimeFolderIsUsedOnlyWhenItIsTheUsersOwn) {
    TempTree tree;
    const uid_t me = ::geteuid();
    const fs::path own = tree.path() / "own";
    const fs::path shared = tree.path() / "shared";
    fs::create_directories(own);
    fs::create_directories(shared);
    fs::permissions(own, fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(shared, fs::perms::owner_all | fs::perms::group_all, fs::perm_options::replace);
    fs::create_directory_symlink(own, tree.path() / "link");
    const fs::path fallback = tree.path() / "tmp";
    const fs::path fallen_back = fallback / ("tolvane.installer." + std::to_string(me) + ".lock");
    struct Row {
        const char* what;
        std::string runtime;
        uid_t user;
        fs::path expected;
    };
    const Row rows[] = {
        {"the user's own", own.string(), me, own / "tolvane.installer.lock"},
        {"not set", "", me, fallen_back},
        {"relative", "own", me, fallen_back},
        {"missing", (tree.path() / "gone").string(), me, fallen_back},
        {"another user's, as after su", own.string(), me + 1,
         fallback / ("tolvane.installer." + std::to_string(me + 1) + ".lock")},
        {"writable by its group", shared.string(), me, fallen_back},
        {"a link to the user's own", (tree.path() / "link").string(), me, fallen_back},
    };
    for (const Row& row : rows)
        EXPECT_EQ(instance_lock_file(row.runtime, row.user, kName, fallback), row.expected) << row.what;
}

// One holder at a time; the next start finds it held, and takes it once
// the holder has let go, as the kernel does when a process ends however it
// ends. A program the holder started keeps nothing of it.
TEST(InstanceLock, OneHolderAtATimeUntilItLetsGo) {
    TempTree tree;
    const fs::path file = tree.path() / "tolvane.installer.lock";
    std::optional<InstanceLock> first, second;
    auto taken = InstanceLock::take(file, ::geteuid(), first);
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(taken.value(), InstanceLock::Result::taken);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    taken = InstanceLock::take(file, ::geteuid(), second);
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(taken.value(), InstanceLock::Result::held_elsewhere);
    EXPECT_FALSE(second);

    // A child started while the lock is held (the flashing tool) outlives
    // its hold on it.
    pid_t child = -1;
    char sleep_program[] = "/bin/sleep";
    char seconds[] = "100";
    char* arguments[] = {sleep_program, seconds, nullptr};
    ASSERT_EQ(::posix_spawn(&child, "/bin/sleep", nullptr, nullptr, arguments, environ), 0);
    first.reset();
    taken = InstanceLock::take(file, ::geteuid(), second);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(taken.value(), InstanceLock::Result::taken) << "the child kept the lock";
    second.reset();

    // A holder killed outright.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        std::optional<InstanceLock> held;
        const auto took = InstanceLock::take(file, ::geteuid(), held);
        const char answer = took && took.value() == InstanceLock::Result::taken ? 'y' : 'n';
        (void)!::write(ready[1], &answer, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char answer = 'n';
    (void)!::read(ready[0], &answer, 1);
    ::close(ready[0]);
    ASSERT_EQ(answer, 'y');
    taken = InstanceLock::take(file, ::geteuid(), first);
    EXPECT_TRUE(taken && taken.value() == InstanceLock::Result::held_elsewhere);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    taken = InstanceLock::take(file, ::geteuid(), first);
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(taken.value(), InstanceLock::Result::taken) << "the killed holder's lock stayed";
}

// A lock file someone else could hold or swap is refused, and the caller
// is told why, rather than being kept out by it.
TEST(InstanceLock, AFileThatIsNotTheUsersOwnPlainFileIsRefused) {
    TempTree tree;
    const fs::path plain = tree.write("plain.lock", "");
    fs::create_symlink(plain, tree.path() / "link.lock");
    fs::create_directories(tree.path() / "folder.lock");
    struct Row {
        const char* what;
        fs::path file;
        uid_t user;
    };
    const Row rows[] = {
        {"a link", tree.path() / "link.lock", ::geteuid()},
        {"a folder", tree.path() / "folder.lock", ::geteuid()},
        {"another user's", plain, ::geteuid() + 1},
    };
    for (const Row& row : rows) {
        std::optional<InstanceLock> held;
        const auto taken = InstanceLock::take(row.file, row.user, held);
        EXPECT_FALSE(taken) << row.what;
        if (!taken) {
            EXPECT_NE(taken.error().find(row.file.string()), std::string::npos) << taken.error();
        }
        EXPECT_FALSE(held) << row.what;
    }
}

}  // namespace
