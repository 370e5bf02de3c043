// Runs inside with-fake-board.sh with the simulated ESP32 (fake_rom_loader)
// as the board: the whole installation job as the program runs it, with the
// payloads it carries (the flasher among them), the machine's serial ports
// and the platform's port rule. Only the window is a recording stand-in.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "fakes.hpp"
#include "host_services.hpp"
#include "install_job.hpp"
#include "machine_run_log.hpp"
#include "run_log.hpp"
#include "on_board.hpp"
#include "program_run.hpp"
#include "temp_tree.hpp"

namespace {

std::vector<int> progress_codes(const RecordingWindow& window) {
    std::vector<int> codes;
    for (const auto& event : window.events()) {
        if (event.name != "progress-bar-message") continue;
        codes.push_back(std::stoi(nlohmann::json::parse(event.payload).at("code").get<std::string>()));
    }
    return codes;
}

// The shares of the writing runs the page was told, as "code:share", in order.
std::vector<std::string> shares_told(const RecordingWindow& window) {
    std::vector<std::string> shares;
    for (const auto& event : window.events()) {
        if (event.name != "progress-bar-share") continue;
        const auto payload = nlohmann::json::parse(event.payload);
        shares.push_back(payload.at("code").get<std::string>() + ":" + payload.at("share").get<std::string>());
    }
    return shares;
}

std::span<const std::byte> carried(std::string_view name) {
    const auto payloads = carried_payloads();
    const auto found = std::find_if(payloads.begin(), payloads.end(), [&](const Payload& p) { return p.name == name; });
    EXPECT_NE(found, payloads.end()) << name;
    return found == payloads.end() ? std::span<const std::byte>() : found->bytes;
}

// The staging directory the job named on the console.
std::filesystem::path staging_directory(const std::vector<std::string>& lines) {
    const std::string prefix = "The current temp_dir path is ";
    for (const std::string& line : lines) {
        if (line.starts_with(prefix)) return line.substr(prefix.size());
    }
    ADD_FAILURE() << "the job named no staging directory";
    return {};
}

// A tmpfs that forbids running programs, as hardened systems mount /tmp. The
// tests run in the board's private mount namespace, so it is seen by no one
// else and goes with the namespace even if a test dies.
class NoexecMount {
public:
    explicit NoexecMount(std::filesystem::path at) : at_(std::move(at)) {
        std::filesystem::create_directories(at_);
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV, "size=32m,mode=0700") == 0;
        EXPECT_TRUE(mounted_) << "mounting a noexec tmpfs at " << at_ << ": " << std::strerror(errno);
    }
    ~NoexecMount() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    NoexecMount(const NoexecMount&) = delete;
    NoexecMount& operator=(const NoexecMount&) = delete;

    const std::filesystem::path& path() const { return at_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

bool has_line_starting(const std::vector<std::string>& lines, std::string_view start) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(start); });
}

// The job's own staging directory goes under TMPDIR: a fresh one shows
// whether anything was left behind.
struct JobOnBoard : testing::Test {
    TempTree temp;
    TempTree state;  // made before TMPDIR moves, so it is not in it
    ScopedEnv tmpdir{"TMPDIR", temp.path().c_str()};
    std::filesystem::path start_directory = std::filesystem::current_path();
    RecordingWindow window;

    // One job with the run log kept, as the installer runs it: its result,
    // its console lines and the run log it left for support.
    struct LoggedJob {
        Outcome<> result;
        std::vector<std::string> lines;
        std::string log;
    };
    LoggedJob run_logged_job() {
        ScopedEnv state_home{"XDG_STATE_HOME", state.path().c_str()};
        ConsoleCapture console;
        start_machine_run_log("Tolvane Installer", "1.0.0");
        LoggedJob job{install_firmware_sync(window, machine_host_services()), {}, {}};
        stop_run_log();
        job.lines = console.lines();
        std::ifstream log_file(state.path() / "tolvane-installer" / "latest.log");
        job.log.assign(std::istreambuf_iterator<char>(log_file), std::istreambuf_iterator<char>());
        return job;
    }

    void expect_nothing_left(const std::vector<std::string>& lines) {
        const auto staging = staging_directory(lines);
        EXPECT_FALSE(staging.empty() || std::filesystem::exists(staging)) << staging;
        EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
        EXPECT_EQ(std::filesystem::current_path(), start_directory);
    }
};

std::vector<std::byte> installed_flash() {
    return expected_flash({{0x1000, carried("bootloader.bin")},
                           {0x8000, carried("partitions.bin")},
                           {0xE000, carried("boot_app0.bin")},
                           {0x10000, carried("firmware.bin")},
                           {0x290000, carried("littlefs.bin")}});
}

TEST_F(JobOnBoard, WritesTheFiveImagesAtTheirOffsetsAndErasesEverythingElse) {
    // The chip starts with old firmware that has no erased byte, so every
    // 0xFF afterwards is the job's erase.
    const auto before = file_bytes(board_dir() / "flash.bin");
    ASSERT_EQ(std::count(before.begin(), before.end(), std::byte{0xFF}), 0);

    ConsoleCapture console;
    const Outcome<> result = install_firmware_sync(window, machine_host_services());
    const auto lines = console.lines();
    ASSERT_TRUE(result.ok()) << result.error() << "\n" << joined(lines);

    EXPECT_EQ(progress_codes(window), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    // The flasher's own progress lines: each writing run's share, rising to
    // the whole run, told between its code and the next.
    const auto shares = shares_told(window);
    for (const char* run : {"4:", "5:"}) {
        std::vector<int> told;
        for (const auto& share : shares)
            if (share.starts_with(run)) told.push_back(std::stoi(share.substr(2)));
        EXPECT_FALSE(told.empty()) << run << " " << testing::PrintToString(shares);
        EXPECT_TRUE(std::is_sorted(told.begin(), told.end())) << testing::PrintToString(told);
        EXPECT_EQ(told.empty() ? -1 : told.back(), 100) << run << " " << testing::PrintToString(shares);
    }
    std::vector<std::string> order;
    for (const auto& event : window.events()) {
        const auto payload = nlohmann::json::parse(event.payload);
        order.push_back((event.name == "progress-bar-share" ? "share " : "code ") +
                        payload.at("code").get<std::string>());
    }
    order.erase(std::unique(order.begin(), order.end()), order.end());
    EXPECT_EQ(order, (std::vector<std::string>{"code 0", "code 1", "code 2", "code 3", "code 4", "share 4", "code 5",
                                               "share 5", "code 6", "code 7"}));
    const std::string port = board_port();
    EXPECT_EQ(missing_in_order(lines, {"The current temp_dir path is .+", "Writing firmware data",
                                       "Writing filesystem data", "Writing esptool data", "Writing bootloader data",
                                       "Writing boot_app data", "Writing partitions data", "Port Name: " + port,
                                       "Using COM port: " + port,
                                       // the erase run
                                       "Chip erase completed successfully in [0-9.]+ seconds\\.",
                                       // the application images run
                                       "Changing baud rate to 460800", "Wrote 17536 bytes .* at 0x00001000 .*",
                                       "Hash of data verified\\.", "Wrote 3072 bytes .* at 0x00008000 .*",
                                       "Hash of data verified\\.", "Wrote 8192 bytes .* at 0x0000e000 .*",
                                       "Hash of data verified\\.", "Wrote 1288656 bytes .* at 0x00010000 .*",
                                       "Hash of data verified\\.",
                                       // the file-system image run
                                       "Wrote 1441792 bytes .* at 0x00290000 .*", "Hash of data verified\\.",
                                       "Hard resetting via RTS pin\\.\\.\\.", "upload finished"}),
              "")
        << joined(lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Successfully deleted the temp_dir");
    expect_nothing_left(lines);

    EXPECT_FALSE(has_line_starting(lines, "No place for the staging directory")) << joined(lines);
    EXPECT_EQ(staging_directory(lines).parent_path(), std::filesystem::canonical(temp.path()));
    EXPECT_EQ(flash_difference(file_bytes(board_dir() / "flash.bin"), installed_flash()), "");
}

// With TMPDIR on a file system that forbids running programs, and the
// runtime directory too, the job stages in a folder of the user's cache
// directory, flashes the board all the same and leaves nothing anywhere.
TEST_F(JobOnBoard, StagesInTheCacheDirectoryWhenTmpdirForbidsRunningPrograms) {
    NoexecMount noexec(temp.path() / "noexec");
    const auto tmp = noexec.path() / "tmp";
    const auto runtime = noexec.path() / "runtime";
    std::filesystem::create_directories(tmp);
    std::filesystem::create_directories(runtime);
    const auto cache = temp.path() / "cache";
    ScopedEnv tmp_setting("TMPDIR", tmp.c_str());
    ScopedEnv runtime_setting("XDG_RUNTIME_DIR", runtime.c_str());
    ScopedEnv cache_setting("XDG_CACHE_HOME", cache.c_str());

    ConsoleCapture console;
    const Outcome<> result = install_firmware_sync(window, machine_host_services());
    const auto lines = console.lines();
    ASSERT_TRUE(result.ok()) << result.error() << "\n" << joined(lines);

    EXPECT_EQ(missing_in_order(lines, {tmp.string() + " \\(its file system, mounted at " + noexec.path().string() +
                                           ", does not allow running programs\\); staging in " +
                                           (cache / "tolvane-installer").string() + " instead",
                                       "The current temp_dir path is " + (cache / "tolvane-installer").string() +
                                           "/tolvane-installer-.+",
                                       "Hash of data verified\\.", "upload finished",
                                       "Successfully deleted the temp_dir"}),
              "")
        << joined(lines);
    EXPECT_EQ(progress_codes(window), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(flash_difference(file_bytes(board_dir() / "flash.bin"), installed_flash()), "");
    // The folder made for staging goes with it; the cache directory stays.
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
    EXPECT_TRUE(std::filesystem::is_empty(runtime));
    EXPECT_TRUE(std::filesystem::is_empty(cache));
    EXPECT_EQ(std::filesystem::current_path(), start_directory);
    // Shown with the test's output, as a sample of what a person sees.
    std::cout << "The console of an installation with TMPDIR on noexec:\n" << joined(lines) << "\n";
}

// The runtime directory comes first among the fallbacks; the tool staged
// there runs.
TEST_F(JobOnBoard, StagesInTheRuntimeDirectoryWhereTheToolRuns) {
    NoexecMount noexec(temp.path() / "noexec");
    const auto runtime = temp.path() / "runtime";
    std::filesystem::create_directories(runtime);
    ScopedEnv tmp_setting("TMPDIR", noexec.path().c_str());
    ScopedEnv runtime_setting("XDG_RUNTIME_DIR", runtime.c_str());

    ConsoleCapture console;
    {
        auto staged = stage_payloads(carried_payloads());
        ASSERT_TRUE(staged.ok()) << staged.error() << "\n" << joined(console.lines());
        EXPECT_EQ(staged.value().path().parent_path(), std::filesystem::canonical(runtime));
        const ProgramRun version = run_program({(staged.value().path() / "esptool").string(), "version"});
        EXPECT_EQ(version.exit_code, 0) << version.out << version.err;
    }
    EXPECT_TRUE(has_line_starting(console.lines(), noexec.path().string() + " (its file system")) << joined(console.lines());
    EXPECT_TRUE(std::filesystem::is_empty(runtime));
    EXPECT_TRUE(std::filesystem::is_empty(noexec.path()));
}

// Where no place allows running programs the job ends before it looks for
// the board, naming each file system that forbids it.
TEST_F(JobOnBoard, WhenNoPlaceAllowsRunningTheToolTheJobEndsBeforeThePortSearch) {
    NoexecMount noexec(temp.path() / "noexec");
    for (const char* folder : {"tmp", "runtime", "cache"}) std::filesystem::create_directories(noexec.path() / folder);
    ScopedEnv tmp_setting("TMPDIR", (noexec.path() / "tmp").c_str());
    ScopedEnv runtime_setting("XDG_RUNTIME_DIR", (noexec.path() / "runtime").c_str());
    ScopedEnv cache_setting("XDG_CACHE_HOME", (noexec.path() / "cache").c_str());
    const auto flash_before = file_bytes(board_dir() / "flash.bin");

    ConsoleCapture console;
    const Outcome<> result = install_firmware_sync(window, machine_host_services());
    const auto lines = console.lines();
    ASSERT_FALSE(result.ok()) << joined(lines);
    EXPECT_EQ(result.error(), "Couldn't create the temporary files");
    const auto forbidding = [&](const char* folder) {
        return (noexec.path() / folder).string() + " (its file system, mounted at " + noexec.path().string() +
               ", does not allow running programs)";
    };
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "No place for the staging directory allows running the flashing tool: " +
                             forbidding("tmp") + "; " + forbidding("runtime") + "; " + forbidding("cache"),
                         "Couldn't create a temp dir",
                         "Error while creating temporary directory for necessary files: Couldn't create a temp dir"}));
    EXPECT_TRUE(window.events().empty());
    EXPECT_EQ(flash_difference(file_bytes(board_dir() / "flash.bin"), flash_before), "");
    EXPECT_EQ(chip_log().find("SYNC"), std::string::npos) << chip_log();
    for (const char* folder : {"tmp", "runtime", "cache"}) EXPECT_TRUE(std::filesystem::is_empty(noexec.path() / folder));
}

// Started with the chip refusing the second compressed block as often as
// the flasher sends it, which lies in the application images run whatever
// the images compress to.
// The run log of that run holds what a person sends to support: the
// program and system, the port seen, our lines and the flasher's own,
// among them the line saying why it failed.
TEST_F(JobOnBoard, AFlasherFailureEndsTheJobWithItsTextAndLeavesNothingBehind) {
    const auto [result, lines, log] = run_logged_job();
    ASSERT_FALSE(result.ok()) << joined(lines);
    EXPECT_EQ(result.error(), "Failed to install the program on the board");

    EXPECT_EQ(progress_codes(window), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(missing_in_order(lines, {"Chip erase completed successfully in [0-9.]+ seconds\\.",
                                       "Got status code from flashing process but it wasn't 0: 1",
                                       "Error flashing the firmware to the board: Flashing proccess didn't exit "
                                       "successfully"}),
              "")
        << joined(lines);
    expect_nothing_left(lines);
    EXPECT_NE(chip_log().find("FLASH_DEFL_DATA: fault, answering error"), std::string::npos);

    const std::string port = board_port();
    const std::string at = "[0-9-]{10}T[0-9:.]{12}[+-][0-9]{4} ";
    EXPECT_EQ(missing_in_order(split_lines(log),
                               {at + "note     Tolvane Installer 1\\.0\\.0", at + "note     images: .+",
                                at + "note     system: .+", at + "note     kernel: Linux .+",
                                at + "console  The current temp_dir path is .+", at + "note     port seen: " + port + ".*",
                                at + "console  Port Name: " + port, at + "console  Using COM port: " + port,
                                at + "tool-out Chip erase completed successfully in [0-9.]+ seconds\\.",
                                at + "tool-err Error: writing [a-z0-9_]+\\.bin at 0x[0-9a-f]{8}: FLASH_DEFL_DATA failed: .+",
                                at + "console  Got status code from flashing process but it wasn't 0: 1",
                                at + "console  Error flashing the firmware to the board: Flashing proccess didn't exit "
                                     "successfully"}),
              "")
        << log;
    // Shown with the test's output, as a sample of what support receives.
    std::cout << "The run log of this failed installation:\n" << log;
}

// Started with a chip on which the flasher stub never starts: each of the
// three runs says so, goes on through the ROM loader and the job installs
// all the same, byte for byte. The run log shows which way each run went
// and why.
TEST_F(JobOnBoard, WhenTheStubNeverStartsEachRunSaysWhyAndEndsOnTheRomLoader) {
    const auto [result, lines, log] = run_logged_job();
    ASSERT_TRUE(result.ok()) << result.error() << "\n" << joined(lines);
    EXPECT_EQ(progress_codes(window), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(flash_difference(file_bytes(board_dir() / "flash.bin"), installed_flash()), "");
    EXPECT_NE(chip_log().find("jumping to the flasher stub: fault, it never starts"), std::string::npos);

    const std::string at = "[0-9-]{10}T[0-9:.]{12}[+-][0-9]{4} ";
    const std::vector<std::string> one_run = {
        at + "tool-out Uploading the flasher stub\\.\\.\\.",
        at + "tool-out The flasher stub did not start \\(no \"OHAI\" from it within 3\\.0 s\\); resetting into the "
             "ROM loader to flash without it",
        at + "tool-out Chip is ESP32 \\(ROM loader, no stub\\)", at + "tool-out Hard resetting via RTS pin\\.\\.\\."};
    std::vector<std::string> three_runs;
    for (int run = 0; run < 3; ++run) three_runs.insert(three_runs.end(), one_run.begin(), one_run.end());
    EXPECT_EQ(missing_in_order(split_lines(log), three_runs), "") << log;
    EXPECT_EQ(log.find("Stub running."), std::string::npos) << log;
    std::cout << "The run log of this installation:\n" << log;
}

}  // namespace
