// Where the run logs go, how many are kept, and what a log that cannot be
// written does, on the real file system.

#include "platform/unix/run_log_files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "forked.hpp"
#include "platform/run_log_place.hpp"
#include "platform/unix/system_description.hpp"
#include "temp_tree.hpp"

namespace {

namespace fs = std::filesystem;

TEST(RunLogPlace, FollowsEachPlatformsRule) {
    struct Case {
        const char* xdg_state_home;
        const char* linux_directory;
    };
    for (const Case& c : {Case{nullptr, "/home/me/.local/state/tolvane-installer"},
                          Case{"", "/home/me/.local/state/tolvane-installer"},
                          Case{"relative/state", "/home/me/.local/state/tolvane-installer"},
                          Case{"/var/state", "/var/state/tolvane-installer"}}) {
        EXPECT_EQ(linux_run_log_directory(c.xdg_state_home, "/home/me"), fs::path(c.linux_directory))
            << (c.xdg_state_home ? c.xdg_state_home : "unset");
    }
    EXPECT_EQ(macos_run_log_directory("/Users/me"), fs::path("/Users/me/Library/Logs/Tolvane Installer"));
}

std::vector<std::string> run_logs_in(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("run-")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(RunLogFiles, KeepTheLastTenRunsAndLatestLeadsToTheNewest) {
    TempTree tree;
    const fs::path directory = tree.path() / "state" / "tolvane-installer";
    fs::create_directories(directory);
    for (int i = 0; i < 12; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "run-20200101-0000%02d.000-100.log", i);
        std::ofstream(directory / name) << "old run " << i << "\n";
    }
    std::ofstream(directory / "notes.txt") << "not ours to remove\n";

    auto first = create_run_log_file(directory);
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(first.value()->append("first run\n").ok());
    auto names = run_logs_in(directory);
    ASSERT_EQ(names.size(), 10u);
    EXPECT_EQ(names.front(), "run-20200101-000003.000-100.log") << "the oldest three go";
    EXPECT_TRUE(fs::exists(directory / "notes.txt"));
    EXPECT_EQ(fs::read_symlink(directory / "latest.log"), fs::path(names.back()));

    auto second = create_run_log_file(directory);
    ASSERT_TRUE(second.ok()) << second.error();
    ASSERT_TRUE(second.value()->append("second run\n").ok());
    names = run_logs_in(directory);
    ASSERT_EQ(names.size(), 10u);
    std::ifstream latest(directory / "latest.log");
    std::stringstream text;
    text << latest.rdbuf();
    EXPECT_EQ(text.str(), "second run\n");
    EXPECT_NE(std::find(names.begin(), names.end(), fs::read_symlink(directory / "latest.log").string()), names.end());
    EXPECT_EQ(std::count_if(fs::directory_iterator(directory), fs::directory_iterator(),
                            [](const auto& entry) { return entry.path().filename().string().starts_with("."); }),
              0)
        << "no half-made link is left behind";
}

TEST(RunLogFiles, AMissingDirectoryIsMadePrivateAndTheLogToo) {
    TempTree tree;
    const fs::path directory = tree.path() / "home" / ".local" / "state" / "tolvane-installer";
    auto file = create_run_log_file(directory);
    ASSERT_TRUE(file.ok()) << file.error();
    for (const fs::path& made : {tree.path() / "home", directory}) {
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
    }
    EXPECT_EQ(fs::status(directory / "latest.log").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// A home the user may not write, or a file where the directory should be:
// the log is not made, and the failure says where.
TEST(RunLogFiles, ALogThatCannotBeMadeSaysWhere) {
    TempTree tree;
    tree.write("home/.local", "a file in the way");
    auto blocked = create_run_log_file(tree.path() / "home" / ".local" / "state" / "tolvane-installer");
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error(), "couldn't create " + (tree.path() / "home/.local/state").string() + ": Not a directory");

    // Root may write anywhere; the unprivileged user of a read-only home is
    // played by a child that gave root up.
    const fs::path read_only = tree.path() / "read-only home";
    fs::create_directories(read_only);
    fs::permissions(tree.path(), fs::perms(0755));
    fs::permissions(read_only, fs::perms(0555));
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const ChildEnd end = run_forked([&] {
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) return 2;
        auto file = create_run_log_file(read_only / ".local" / "state" / "tolvane-installer");
        const std::string text = file.ok() ? "made" : file.error();
        (void)!::write(report[1], text.data(), text.size());
        return 0;
    });
    ::close(report[1]);
    char buffer[512];
    const ssize_t got = ::read(report[0], buffer, sizeof buffer);
    ::close(report[0]);
    ASSERT_TRUE(end.exited && end.code == 0) << end.code;
    const std::string text(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
    EXPECT_EQ(text, "couldn't create " + (read_only / ".local").string() + ": Permission denied");
}

TEST(RunLogFiles, AFullDiskFailsTheAppendWithTheSystemsWords) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const auto log = run_log_on_descriptor(full, "/state/run.log");
    const Outcome<> written = log->append("a line\n");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "couldn't write /state/run.log: No space left on device");
}

TEST(SystemDescription, NamesTheDistributionFromOsRelease) {
    TempTree tree;
    struct Case {
        const char* content;
        const char* name;
    };
    for (const Case& c : {Case{"NAME=\"Ubuntu\"\nVERSION=\"22.04.4 LTS (Jammy Jellyfish)\"\n"
                               "PRETTY_NAME=\"Ubuntu 22.04.4 LTS\"\nID=ubuntu\n",
                               "Ubuntu 22.04.4 LTS"},
                          Case{"# comment\nNAME='Fedora Linux'\nVERSION=\"39 (Workstation \\\"Edition\\\")\"\n",
                               "Fedora Linux 39 (Workstation \"Edition\")"},
                          Case{"PRETTY_NAME=Arch\n", "Arch"}, Case{"ID=nothing-useful\n", ""}}) {
        EXPECT_EQ(distribution_from_os_release(tree.write("os-release", c.content)), c.name) << c.content;
    }
    EXPECT_EQ(distribution_from_os_release(tree.path() / "missing"), "");
    EXPECT_FALSE(distribution_name().empty());
    EXPECT_TRUE(kernel_description().starts_with("Linux ")) << kernel_description();
}

}  // namespace
