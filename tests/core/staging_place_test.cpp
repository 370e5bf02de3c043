// Where the job stages its files when a place will not do for the person
// running it, and what the run log then says. Each case runs in a child
// that makes its folders as root, in a mount namespace of its own for the
// file systems it mounts, and then gives root up for nobody: root writes
// anywhere, so only a person's process meets what these places refuse.

#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "fakes.hpp"
#include "install_job.hpp"
#include "temp_tree.hpp"
#include "unprivileged_child.hpp"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The kinds of folder a setting may name on a person's machine.
enum class Folder {
    own,               // the user's, 0700
    own_noexec,        // the user's, on a file system mounted noexec
    others,            // root's, 0755: the first user's runtime folder after su
    others_open,       // root's, 0777, not sticky
    own_0500,          // the user's, without write permission
    own_read_only,     // the user's, on a read-only file system
    roots_sticky,      // root's, 1777, as /tmp is
    missing,
    full_of_entries,   // no room for one more directory
    full_of_data,      // 64 KiB, less than the first payload
};

// Makes `path` of `kind` while the child is still root.
bool make_folder(const fs::path& path, Folder kind) {
    const NobodyUser nobody = nobody_user();
    const auto directory = [&](uid_t owner, mode_t mode) {
        return ::mkdir(path.c_str(), 0700) == 0 && ::chown(path.c_str(), owner, owner == 0 ? 0 : nobody.gid) == 0 &&
               ::chmod(path.c_str(), mode) == 0;
    };
    const auto tmpfs = [&](unsigned long flags, const std::string& limits) {
        const std::string options = limits + ",mode=0700,uid=" + std::to_string(nobody.uid) +
                                    ",gid=" + std::to_string(nobody.gid);
        return ::mkdir(path.c_str(), 0700) == 0 &&
               ::mount("tmpfs", path.c_str(), "tmpfs", flags | MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    };
    switch (kind) {
        case Folder::own: return directory(nobody.uid, 0700);
        case Folder::own_noexec: return tmpfs(MS_NOEXEC, "size=8m");
        case Folder::others: return directory(0, 0755);
        case Folder::others_open: return directory(0, 0777);
        case Folder::own_0500: return directory(nobody.uid, 0500);
        case Folder::own_read_only: return tmpfs(MS_RDONLY, "size=8m");
        case Folder::roots_sticky: return directory(0, 01777);
        case Folder::missing: return true;
        case Folder::full_of_entries: return tmpfs(0, "size=8m,nr_inodes=1");
        case Folder::full_of_data: return tmpfs(0, "size=64k");
    }
    return false;
}

struct StagingPlaces : testing::Test {
    TempTree tree;
    fs::path tmp = tree.path() / "tmp";
    fs::path runtime = tree.path() / "runtime";
    fs::path cache = tree.path() / "cache";
    fs::path ours = cache / "tolvane-installer";
    std::vector<std::string> contents = {std::string(256 << 10, 'f'), std::string(2000, 'l'), "#!/bin/sh\nexit 0\n",
                                         std::string(300, 'b'),       std::string(80, 'o'),   std::string(30, 'p')};
    std::vector<Payload> payloads;

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "playing another user takes root";
        const char* names[] = {"firmware.bin", "littlefs.bin", "esptool", "bootloader.bin", "boot_app0.bin",
                               "partitions.bin"};
        for (std::size_t i = 0; i < 6; ++i) payloads.push_back({names[i], std::as_bytes(std::span(contents[i]))});
        ASSERT_EQ(::chmod(tree.path().c_str(), 0755), 0);
    }

    // The job's staging step, run by nobody with
    // TMPDIR and the runtime folder of the kinds given and a cache folder of
    // its own: where it staged ("staged in: ..."), whether the staged tool
    // runs there, its console lines ("console: ...") and the run log's notes
    // ("log: ...").
    Lines stage(Folder tmp_kind, Folder runtime_kind) {
        for (const fs::path& folder : {tmp, runtime, cache}) fs::remove_all(folder);
        const std::string report = text_from_child([&] {
            if (!use_private_mounts()) return std::string("(no mount namespace: ") + std::strerror(errno) + ")";
            if (!make_folder(tmp, tmp_kind) || !make_folder(runtime, runtime_kind) || !make_folder(cache, Folder::own))
                return std::string("(could not make the folders: ") + std::strerror(errno) + ")";
            ::setenv("TMPDIR", tmp.c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
            if (!become_nobody({})) return std::string("(could not become nobody)");
            // Captured in a file the child may read back, so made as its user.
            ScopedRunLog log;
            ConsoleCapture console;
            std::string lines;
            {
                auto staged = stage_payloads(payloads);
                lines += "staged in: " + (staged ? staged.value().path().parent_path().string() : "(nowhere)") + "\n";
                if (staged) {
                    const std::string tool = "'" + (staged.value().path() / "esptool").string() + "'";
                    lines += std::string("the tool runs: ") + (std::system(tool.c_str()) == 0 ? "yes" : "no") + "\n";
                }
            }
            for (const std::string& line : console.lines()) lines += "console: " + line + "\n";
            for (const std::string& entry : log.entries()) {
                const auto note = entry.find(" note     ");
                if (note != std::string::npos) lines += "log: " + entry.substr(note + 10);
            }
            return lines;
        });
        Lines lines;
        std::istringstream in(report);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

std::string joined(const Lines& lines) {
    std::string text;
    for (const std::string& line : lines) text += "\n  " + line;
    return text;
}

bool has(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

Lines starting_with(const Lines& lines, const std::string& start) {
    Lines found;
    for (const std::string& line : lines) {
        if (line.starts_with(start)) found.push_back(line);
    }
    return found;
}

// A place that does not let the person make and run the tool is passed
// over for the next one, and the log says why; the console keeps its one
// line about where staging went instead.
TEST_F(StagingPlaces, APlaceThePersonCannotUseIsPassedOverAndTheLogSaysWhy) {
    enum class Lands { tmp, runtime, cache };
    struct Case {
        const char* name;
        Folder tmp;
        Folder runtime;
        Lands lands;
        std::string why_tmp;      // empty when TMPDIR does
        std::string why_runtime;  // empty when the runtime folder is not tried or does
    };
    const std::string noexec_tmp = "its file system, mounted at " + tmp.string() + ", does not allow running programs";
    const std::string roots = "it belongs to root, and the installer runs as nobody";
    const Case cases[] = {
        {"runtime folder of another user", Folder::own_noexec, Folder::others, Lands::cache, noexec_tmp, roots},
        {"runtime folder of another user, open to all", Folder::own_noexec, Folder::others_open, Lands::cache,
         noexec_tmp, roots},
        {"runtime folder at 0500", Folder::own_noexec, Folder::own_0500, Lands::cache, noexec_tmp,
         "the installer may not write in it: Permission denied"},
        {"read-only runtime folder", Folder::own_noexec, Folder::own_read_only, Lands::cache, noexec_tmp,
         "the installer may not write in it: Read-only file system"},
        {"TMPDIR of another user, open to all but not sticky", Folder::others_open, Folder::own, Lands::runtime,
         roots + "; a shared folder must be root's and sticky, as /tmp is", ""},
        {"TMPDIR at 0500", Folder::own_0500, Folder::own, Lands::runtime,
         "the installer may not write in it: Permission denied", ""},
        {"missing TMPDIR", Folder::missing, Folder::own, Lands::runtime, "No such file or directory", ""},
        {"TMPDIR of root's, sticky, as /tmp is", Folder::roots_sticky, Folder::own_noexec, Lands::tmp, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Lines lines = stage(c.tmp, c.runtime);
        const fs::path place = c.lands == Lands::tmp ? tmp : c.lands == Lands::runtime ? runtime : ours;
        EXPECT_TRUE(has(lines, "staged in: " + place.string())) << joined(lines);
        EXPECT_TRUE(has(lines, "the tool runs: yes")) << joined(lines);
        const Lines console = starting_with(lines, "console: ");
        if (console.empty()) {
            ADD_FAILURE() << "no console line" << joined(lines);
        } else if (c.why_tmp.empty()) {
            EXPECT_TRUE(console.front().starts_with("console: The current temp_dir path is " + place.string() + "/"))
                << joined(lines);
        } else {
            EXPECT_EQ(console.front(),
                      "console: " + tmp.string() + " (" + c.why_tmp + "); staging in " + place.string() + " instead")
                << joined(lines);
        }
        Lines notes;
        if (!c.why_tmp.empty()) notes.push_back("log: staging: passed over TMPDIR " + tmp.string() + ": " + c.why_tmp);
        if (!c.why_runtime.empty())
            notes.push_back("log: staging: passed over the runtime folder " + runtime.string() + ": " + c.why_runtime);
        EXPECT_EQ(starting_with(lines, "log: staging: "), notes) << joined(lines);
        EXPECT_FALSE(fs::exists(ours)) << "the folder made for staging goes with it";
    }
}

// Past the choice of place, the system's reason for a failed step goes to
// the log with the place, while the console keeps its lines.
TEST_F(StagingPlaces, AStagingStepThatFailsLeavesTheSystemsReasonInTheLog) {
    struct Case {
        Folder tmp;
        Lines console_end;
        std::string note_start;  // of the log's note, which ends with the system's text
    };
    const Case cases[] = {
        {Folder::full_of_entries,
         {"Couldn't create a temp dir",
          "Error while creating temporary directory for necessary files: Couldn't create a temp dir"},
         "log: staging: couldn't create a directory in " + tmp.string() + ": "},
        {Folder::full_of_data,
         {"Writing firmware data", "Error creating firmware_file: No space left on device",
          "Error while creating temporary directory for necessary files: Error creating firmware_file"},
         "log: staging: couldn't write firmware.bin in " + (tmp / "tolvane-installer-").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note_start);
        const Lines lines = stage(c.tmp, Folder::own);
        EXPECT_TRUE(has(lines, "staged in: (nowhere)")) << joined(lines);
        Lines console = starting_with(lines, "console: ");
        for (std::string& line : console) line.erase(0, 9);
        const std::size_t end_size = std::min(console.size(), c.console_end.size());
        EXPECT_EQ(Lines(console.end() - end_size, console.end()), c.console_end) << joined(lines);
        const Lines notes = starting_with(lines, c.note_start);
        EXPECT_EQ(notes.size(), 1u) << joined(lines);
        for (const std::string& note : notes) EXPECT_TRUE(note.ends_with(": No space left on device")) << note;
    }
}

}  // namespace
