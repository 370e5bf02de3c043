// Where the run logs go, how many are kept, and what a log that cannot be
// written does, on the real file system.

#include "platform/unix/run_log_files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <vector>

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
    ASSERT_TRUE(file.value()->append("a line\n").ok());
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

std::string file_text(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Everything in a folder, without following links, as "name" for a file,
// "name/" for a folder and "name -> target" for a link: what a run may have
// touched.
std::vector<std::string> folder_listing(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_symlink())
            names.push_back(name + " -> " + fs::read_symlink(entry.path()).string());
        else
            names.push_back(name + (entry.is_directory() ? "/" : ""));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The time zone of the runs that follow; the next run's file name is made
// in it.
void use_time_zone(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
}

// Gives the process back the time zone it had, however the test ends.
class TimeZoneRestored {
public:
    TimeZoneRestored() {
        if (const char* zone = std::getenv("TZ")) saved_ = zone;
    }
    ~TimeZoneRestored() {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    TimeZoneRestored(const TimeZoneRestored&) = delete;
    TimeZoneRestored& operator=(const TimeZoneRestored&) = delete;

private:
    std::optional<std::string> saved_;
};

// A log left by an earlier version, which named files by local time:
// "run-YYYYMMDD-HHMMSS.mmm-PID.log", `days` from now.
std::string old_style_name(int days, int pid) {
    const std::time_t when = std::time(nullptr) + days * 86400;
    std::tm fields{};
    ::localtime_r(&when, &fields);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &fields);
    return std::string("run-") + stamp + ".000-" + std::to_string(pid) + ".log";
}

// Runs made one after another, each in the time zone its row gives, after
// logs an earlier version left: after every run the folder holds exactly
// the newest ten logs with content (and any empty one newer than those), the
// run just made among them, and latest.log leads to it. Support asks for the
// run before the last; a change of time zone between two runs (travel, the
// end of daylight saving time) must not cost it.
TEST(RunLogFiles, RotationKeepsTheNewestRunsWhateverTheTimeZone) {
    const TimeZoneRestored restored;
    struct Case {
        const char* what;
        std::vector<std::string> left;  // oldest first
        std::vector<const char*> zones;  // one run in each
        std::size_t empty_left = 0;      // how many of the newest left are empty
    };
    std::vector<const char*> ten_in_utc(10, "UTC");
    auto then = [](std::vector<const char*> zones, std::initializer_list<const char*> more) {
        zones.insert(zones.end(), more);
        return zones;
    };
    // Daylight saving time all year, then standard time: the local clock
    // goes back an hour between two runs, as it does when summer time ends.
    std::vector<const char*> summer(10, "CET-1CEST,0/0,J365/25");
    use_time_zone("UTC");
    const std::vector<Case> cases = {
        {"one run in UTC+1 between runs in UTC", {}, then(ten_in_utc, {"UTC+1", "UTC"})},
        {"the end of daylight saving time", {}, then(summer, {"CET-1", "CET-1"})},
        {"logs of the old naming, one of them dated tomorrow",
         {old_style_name(-400, 7), old_style_name(-1, 8), old_style_name(1, 9)},
         ten_in_utc},
        {"empty logs an earlier version left on a full disk",
         {old_style_name(-20, 1), old_style_name(-19, 2), old_style_name(-18, 3), old_style_name(-17, 4),
          old_style_name(-16, 5), old_style_name(-15, 6), old_style_name(-14, 7), old_style_name(-13, 8),
          old_style_name(-3, 9), old_style_name(-2, 10), old_style_name(-1, 11)},
         {"UTC", "UTC", "UTC"},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        const fs::path directory = tree.path() / "tolvane-installer";
        fs::create_directories(directory);
        std::vector<std::string> runs;
        std::vector<std::string> empty(c.left.end() - c.empty_left, c.left.end());
        for (const std::string& name : c.left) {
            std::ofstream left(directory / name);
            if (std::find(empty.begin(), empty.end(), name) == empty.end()) left << "left by an earlier version\n";
            runs.push_back(name);
        }
        for (const char* zone : c.zones) {
            use_time_zone(zone);
            auto file = create_run_log_file(directory);
            ASSERT_TRUE(file.ok()) << file.error();
            const std::string text = "run " + std::to_string(runs.size()) + " in " + zone + "\n";
            ASSERT_TRUE(file.value()->append(text).ok());
            runs.push_back(fs::path(file.value()->path()).filename().string());

            std::vector<std::string> newest;
            std::size_t with_content = 0;
            for (auto run = runs.rbegin(); run != runs.rend() && with_content < kRunLogsKept; ++run) {
                newest.push_back(*run);
                if (std::find(empty.begin(), empty.end(), *run) == empty.end()) ++with_content;
            }
            std::sort(newest.begin(), newest.end());
            const std::vector<std::string> kept = run_logs_in(directory);
            EXPECT_EQ(kept, newest) << "after run " << runs.size() - c.left.size() << ", in " << zone;
            EXPECT_EQ(file_text(directory / "latest.log"), text);
            if (kept != newest) break;  // the runs after it would only repeat the loss
        }
    }
}

// The run logs' folder is the user's own, and in it only the program's own
// names are ever removed. A folder that is a link, or another user's, is
// refused, with the reason the console line then gives.
TEST(RunLogFiles, OnlyTheUsersOwnFolderAndTheProgramsOwnNamesAreTouched) {
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    std::vector<std::string> look_alikes;
    for (int i = 1; i <= 12; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "run-%02d.log", i);
        look_alikes.push_back(name);
    }
    for (const char* name : {"run-20200101-000000.000-1.log.bak", "run-20200101T000000.000Z-1.log~",
                             "run-20200101-000000.000-.log", "run-2020010-000000.000-1.log",
                             "run-20200101T000000.000-1.log", "run-20200101T000000.000Z-1x.log"})
        look_alikes.push_back(name);

    struct Case {
        const char* what;
        std::function<void(const fs::path& directory, const fs::path& elsewhere)> make;
        std::string refusal;  // after the folder's path; empty when the run goes ahead
    };
    const std::vector<Case> cases = {
        {"a link to a folder of look-alikes",
         [](const fs::path& directory, const fs::path& elsewhere) {
             fs::create_directory_symlink(elsewhere, directory);
         },
         ": it is a symbolic link"},
        {"a folder of another user",
         [&](const fs::path& directory, const fs::path& elsewhere) {
             fs::rename(elsewhere, directory);
             ASSERT_EQ(::chown(directory.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
         },
         std::string(": it belongs to the user ") + nobody->pw_name + ", not to " + ::getpwuid(::geteuid())->pw_name},
        {"the user's own folder with look-alikes",
         [](const fs::path& directory, const fs::path& elsewhere) { fs::rename(elsewhere, directory); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        const fs::path directory = tree.path() / "state" / "tolvane-installer";
        const fs::path elsewhere = tree.path() / "elsewhere";
        fs::create_directories(elsewhere);
        fs::create_directories(directory.parent_path());
        for (const std::string& name : look_alikes) std::ofstream(elsewhere / name) << "someone's file\n";
        fs::create_directory(elsewhere / "run-20200101T000000.000Z-2.log");
        fs::create_symlink("run-01.log", elsewhere / "run-20200101T000000.000Z-3.log");
        c.make(directory, elsewhere);
        const std::vector<std::string> before = folder_listing(directory);

        for (int run = 0; run < 2; ++run) {
            auto file = create_run_log_file(directory);
            EXPECT_EQ(file.ok() ? "" : file.error(),
                      c.refusal.empty() ? "" : "couldn't use " + directory.string() + c.refusal);
            if (file.ok()) {
                EXPECT_TRUE(file.value()->append("a line\n").ok());
            }
        }
        const std::vector<std::string> after = folder_listing(directory);
        std::vector<std::string> removed;
        std::vector<std::string> added;
        std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(removed));
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
        EXPECT_EQ(removed, std::vector<std::string>{});
        // Two runs and the link to the newest, or nothing at all.
        EXPECT_EQ(added.size(), c.refusal.empty() ? 3u : 0u) << testing::PrintToString(added);
    }
}

// Runs `body` in a forked child with a mount namespace of its own, in which
// it may mount a file system that no one else sees and that goes with the
// child. Gives what `body` reported, or why the child could not run it.
std::string in_private_mounts(const std::function<std::string()>& body) {
    int report[2];
    if (::pipe(report) != 0) return "no pipe";
    const ChildEnd end = run_forked([&] {
        ::close(report[0]);
        std::string text;
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            text = std::string("no private mount namespace: ") + std::strerror(errno);
        else
            text = body();
        (void)!::write(report[1], text.data(), text.size());
        return 0;
    });
    ::close(report[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    ::close(report[0]);
    if (!end.exited || end.code != 0) return "the child ended abnormally: " + text;
    return text;
}

// On a full file system, a run whose log cannot be written leaves nothing:
// no empty log pushes a good one out of the ten kept, and latest.log still
// leads to the last log that holds something.
TEST(RunLogFiles, AFullDiskLeavesNoEmptyLogAndLatestOnTheLastWithContent) {
    TempTree tree;
    const fs::path mount_point = tree.path() / "small";
    fs::create_directories(mount_point);
    const std::string report = in_private_mounts([&]() -> std::string {
        if (::mount("tmpfs", mount_point.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700") != 0)
            return std::string("mounting a tmpfs: ") + std::strerror(errno);
        const fs::path directory = mount_point / "state" / "tolvane-installer";
        std::ostringstream out;
        std::string last_good;
        auto good_runs = [&](int count) {
            for (int run = 0; run < count; ++run) {
                auto file = create_run_log_file(directory);
                if (!file.ok()) return "a run with room on the disk: " + file.error();
                if (!file.value()->append("good run\n").ok())
                    return std::string("a write with room on the disk failed");
                last_good = fs::path(file.value()->path()).filename().string();
            }
            return std::string();
        };
        auto describe_folder = [&] {
            std::vector<std::string> names;
            for (const auto& entry : fs::directory_iterator(directory))
                names.push_back(entry.path().filename().string());
            std::sort(names.begin(), names.end());
            int good = 0;
            for (const std::string& name : names) {
                if (name == "latest.log") continue;
                if (file_text(directory / name) == "good run\n")
                    ++good;
                else
                    out << "not a good log: " << name << " (" << fs::file_size(directory / name) << " bytes)\n";
            }
            std::error_code no_link;
            const fs::path latest = fs::read_symlink(directory / "latest.log", no_link);
            out << good << " good logs, latest.log -> "
                << (latest == last_good ? "the last good run" : "'" + latest.string() + "'") << "\n";
        };

        if (std::string failed = good_runs(5); !failed.empty()) return failed;
        {
            std::ofstream filler(mount_point / "filler", std::ios::binary);
            const std::string block(4096, 'x');
            while (filler.write(block.data(), block.size())) filler.flush();
        }
        for (int run = 0; run < 3; ++run) {
            auto file = create_run_log_file(directory);
            if (!file.ok()) {
                out << "full-disk run not made: " << file.error() << "\n";
                continue;
            }
            const Outcome<> written = file.value()->append("a line that does not fit\n");
            out << "full-disk run: " << (written.ok() ? "written" : written.error())
                << (file.value()->path().empty() ? "" : ", its path still given") << "\n";
        }
        describe_folder();
        // Room again: the next runs keep the newest ten good logs.
        fs::remove(mount_point / "filler");
        if (std::string failed = good_runs(5); !failed.empty()) return failed;
        describe_folder();
        return out.str();
    });
    if (report.starts_with("no private mount namespace")) GTEST_SKIP() << report;

    std::string expected;
    for (int run = 0; run < 3; ++run) expected += "full-disk run: couldn't write [^:\\n]*: No space left on device\n";
    expected += "5 good logs, latest.log -> the last good run\n";
    expected += "10 good logs, latest.log -> the last good run\n";
    EXPECT_TRUE(std::regex_match(report, std::regex(expected))) << report;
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
                          Case{"PRETTY_NAME=Arch\n", "Arch"}, Case{"NAME=Alpine Linux\n", "Alpine Linux"},
                          Case{"PRETTY_NAME=\"\"\nNAME=Gentoo\nVERSION=2.15\n", "Gentoo 2.15"},
                          Case{"ID=nothing-useful\n", ""}}) {
        EXPECT_EQ(distribution_from_os_release(tree.write("os-release", c.content)), c.name) << c.content;
    }
    EXPECT_EQ(distribution_from_os_release(tree.path() / "missing"), "");
    EXPECT_TRUE(kernel_description().starts_with("Linux ")) << kernel_description();
}

TEST(SystemDescription, TakesTheFirstOsReleaseThatNamesOneElseUnknown) {
    TempTree tree;
    const fs::path debian = tree.write("debian", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=Debian\n");
    const fs::path alpine = tree.write("alpine", "NAME=\"Alpine Linux\"\n");
    const fs::path nameless = tree.write("nameless", "ID=nothing-useful\n");
    const fs::path missing = tree.path() / "missing";
    struct Case {
        std::vector<fs::path> files;
        const char* name;
    };
    for (const Case& c : {Case{{debian, alpine}, "Debian GNU/Linux 12 (bookworm)"},
                          Case{{alpine, debian}, "Alpine Linux"}, Case{{missing, alpine}, "Alpine Linux"},
                          Case{{nameless, debian}, "Debian GNU/Linux 12 (bookworm)"},
                          Case{{missing, nameless}, "unknown"}, Case{{}, "unknown"}}) {
        std::string files;
        for (const fs::path& file : c.files) files += file.filename().string() + " ";
        EXPECT_EQ(distribution_name(c.files), c.name) << files;
    }
    // Every Debian carries an os-release (base-files), so the real places
    // name this machine's distribution.
    EXPECT_NE(distribution_name(), "unknown");
}

}  // namespace
