#include "flashing.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "fake_esptool.hpp"
#include "esptool_commands.hpp"
#include "fakes.hpp"
#include "temp_tree.hpp"

namespace {

using Args = std::vector<std::string>;

struct Flashing : testing::Test {
    TempTree tree;
    std::string record = (tree.path() / "runs.txt").string();
    ScopedEnv record_env{"FAKE_ESPTOOL_RECORD", record.c_str()};
    std::filesystem::path staging = tree.path() / "staging dir";

    void SetUp() override { std::filesystem::create_directory(staging); }
    void put_tool(std::filesystem::perms mode = std::filesystem::perms(0755)) {
        tree.write("staging dir/esptool", kFakeEsptool, mode);
    }
};

TEST_F(Flashing, CommandLinesReachTheToolExactly) {
    put_tool();
    InDirectory in(staging);
    const std::string port = "/dev/cu.usbserial with spaces";
    ASSERT_TRUE(erase_firmware_from_board(port, {}).ok());
    ASSERT_TRUE(flash_firmware_to_board(port, {}).ok());
    ASSERT_TRUE(flash_filesystem_to_board(port, {}).ok());

    const auto runs = read_esptool_runs(record);
    ASSERT_EQ(runs.size(), 3u);
    const Args connection = {"--chip", "esp32", "--port", port};
    auto with = [&](Args tail) {
        Args all = connection;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    EXPECT_EQ(runs[0].args, with({"erase_flash"}));
    EXPECT_EQ(runs[1].args,
              with({"--baud", "460800", "--before", "default_reset", "--after", "hard_reset", "write_flash", "-z",
                    "--flash_mode", "dio", "--flash_freq", "40m", "--flash_size", "detect", "0x1000",
                    "bootloader.bin", "0x8000", "partitions.bin", "0xe000", "boot_app0.bin", "0x10000",
                    "firmware.bin"}));
    EXPECT_EQ(runs[2].args, with({"--baud", "460800", "--before", "default_reset", "--after", "hard_reset",
                                  "write_flash", "-z", "--flash_mode", "dio", "--flash_size", "detect", "2686976",
                                  "littlefs.bin"}));
    EXPECT_EQ(runs[0].args.size(), 5u);
    EXPECT_EQ(runs[1].args.size(), 26u);
    EXPECT_EQ(runs[2].args.size(), 18u);
    for (const auto& run : runs) EXPECT_EQ(std::filesystem::path(run.cwd), std::filesystem::canonical(staging));
}

// How a run ended, as its result tells: a run that succeeded exited with 0.
ToolEnd end_of(const Outcome<>& result) {
    if (result.ok()) return ToolEnd{ToolEnd::Kind::Exited, {}, 0};
    return result.failure().tool_end.value_or(ToolEnd{ToolEnd::Kind::WaitFailed, "no tool end carried", -1});
}

struct RunnerCase {
    const char* what;
    std::function<Outcome<>(const std::string&, const ToolTimeLimits&)> runner;
    const char* fail_run;  // which run the tool fails, with how
    const char* how;
    bool tool_present;
    std::string error;
    std::vector<std::string> console;  // our lines only
    friend void PrintTo(const RunnerCase& c, std::ostream* os) { *os << c.what; }
};

class Runners : public Flashing, public testing::WithParamInterface<RunnerCase> {};

TEST_P(Runners, JudgeHowTheToolEnded) {
    const RunnerCase& c = GetParam();
    if (c.tool_present) put_tool();
    ScopedEnv fail_env("FAKE_ESPTOOL_FAIL", c.fail_run);
    ScopedEnv how_env("FAKE_ESPTOOL_HOW", c.how);
    InDirectory in(staging);

    ConsoleCapture console;
    auto result = c.runner("/dev/ttyUSB0", ToolTimeLimits{});
    const ToolEnd end = end_of(result);
    const std::vector<std::string> ours = without_the_tools_lines(console.lines());

    if (c.error.empty()) {
        EXPECT_TRUE(result.ok()) << result.error();
    } else {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_EQ(ours, c.console);
    // How it ended, for telling the person why.
    const std::string how = c.how ? c.how : "0";
    const ToolEnd::Kind kind = !c.tool_present ? ToolEnd::Kind::NotStarted
                               : how == "signal" ? ToolEnd::Kind::Signalled
                                                 : ToolEnd::Kind::Exited;
    EXPECT_EQ(end.kind, kind);
    if (kind == ToolEnd::Kind::Exited) {
        EXPECT_EQ(end.code, std::stoi(how));
    }
}

const char* const kMissing = "No such file or directory";

INSTANTIATE_TEST_SUITE_P(
    Table, Runners,
    testing::Values(
        RunnerCase{"erase ok", erase_firmware_from_board, nullptr, nullptr, true, "", {}},
        RunnerCase{"erase exits 1", erase_firmware_from_board, "erase", "1", true,
                   "The erasing proccess didn't exit successfully", {}},
        RunnerCase{"erase killed", erase_firmware_from_board, "erase", "signal", true,
                   "The erasing proccess didn't exit successfully", {}},
        RunnerCase{"erase without tool", erase_firmware_from_board, nullptr, nullptr, false,
                   std::string("Couldn't erase the board's flash memory, ") + kMissing, {}},
        RunnerCase{"app ok", flash_firmware_to_board, nullptr, nullptr, true, "", {}},
        RunnerCase{"app exits 2", flash_firmware_to_board, "app", "2", true,
                   "Flashing proccess didn't exit successfully",
                   {"Got status code from flashing process but it wasn't 0: 2"}},
        RunnerCase{"app killed", flash_firmware_to_board, "app", "signal", true,
                   "Flashing proccess didn't exit successfully", {"Couldn't get the status code from the process"}},
        RunnerCase{"app without tool", flash_firmware_to_board, nullptr, nullptr, false,
                   "Flashing proccess didn't start successfully",
                   {std::string("Error while starting the flashing process: ") + kMissing}},
        RunnerCase{"fs ok", flash_filesystem_to_board, nullptr, nullptr, true, "", {}},
        RunnerCase{"fs exits 2", flash_filesystem_to_board, "fs", "2", true,
                   "Flashing filesystem proccess didn't exit successfully", {}},
        RunnerCase{"fs killed", flash_filesystem_to_board, "fs", "signal", true,
                   "Flashing filesystem proccess didn't exit successfully", {}},
        RunnerCase{"fs without tool", flash_filesystem_to_board, nullptr, nullptr, false,
                   "Flashing filesystem proccess didn't start successfully",
                   {std::string("Error while starting the flashing filesystem process: ") + kMissing}}),
    [](const testing::TestParamInfo<RunnerCase>& info) { return "case" + std::to_string(info.index); });

// The share of a writing run counts the images where its command line puts
// them: the table the share reads must be the command line's own.
TEST(EsptoolCommands, TheImagePlacementsAreTheWritingCommandLinesOwn) {
    const auto pairs = [](const Command& command, std::size_t count) {
        std::vector<std::pair<std::uint32_t, std::string>> found;
        const auto& args = command.args;
        for (std::size_t i = args.size() - 2 * count; i < args.size(); i += 2)
            found.emplace_back(static_cast<std::uint32_t>(std::stoul(args[i], nullptr, 0)), args[i + 1]);
        return found;
    };
    const auto placed = [](std::span<const ImagePlacement> placements) {
        std::vector<std::pair<std::uint32_t, std::string>> found;
        for (const ImagePlacement& p : placements) found.emplace_back(p.offset, p.file);
        return found;
    };
    EXPECT_EQ(placed(app_image_placements()), pairs(get_esptool_firmware_flash_cmd("/dev/ttyUSB0"), 4));
    EXPECT_EQ(placed(filesystem_placements()), pairs(get_esptool_fs_flash_cmd("/dev/ttyUSB0"), 1));
}

TEST_F(Flashing, AToolThatIsNotExecutableDoesNotStart) {
    put_tool(std::filesystem::perms(0644));
    InDirectory in(staging);
    auto result = erase_firmware_from_board("/dev/ttyUSB0", {});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Couldn't erase the board's flash memory, Permission denied");
}

// A tool that never ends (a board that stopped answering) is ended once its
// run's time limit has passed, asked first and then made to, together with
// whatever it started; the run fails as one ended by a signal.
TEST_F(Flashing, AToolPastItsTimeLimitIsEndedWithEverythingItStarted) {
    using namespace std::chrono_literals;
    put_tool();
    InDirectory in(staging);
    // Short, but long enough that a loaded machine still starts the stand-in
    // tool and lets it note its helper before the limit strikes.
    const ToolTimeLimits short_limits{.erase = 900ms, .write = 1100ms, .grace = 300ms};
    struct Case {
        const char* run;
        std::function<Outcome<>(const std::string&, const ToolTimeLimits&)> runner;
        std::chrono::milliseconds limit;
        std::string error;
        std::vector<std::string> console;
    };
    const Case cases[] = {
        {"erase", erase_firmware_from_board, short_limits.erase, "The erasing proccess didn't exit successfully",
         {"esptool did not finish within 0.9 s; ending it"}},
        {"app", flash_firmware_to_board, short_limits.write, "Flashing proccess didn't exit successfully",
         {"esptool did not finish within 1.1 s; ending it", "Couldn't get the status code from the process"}},
        {"fs", flash_filesystem_to_board, short_limits.write, "Flashing filesystem proccess didn't exit successfully",
         {"esptool did not finish within 1.1 s; ending it"}},
    };
    for (const char* how : {"hang", "hang-ignoring-term"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.run) + " " + how);
            std::filesystem::remove(record);
            ScopedEnv fail_env("FAKE_ESPTOOL_FAIL", c.run);
            ScopedEnv how_env("FAKE_ESPTOOL_HOW", how);

            ConsoleCapture console;
            const auto started = std::chrono::steady_clock::now();
            auto result = c.runner("/dev/ttyUSB0", short_limits);
            const ToolEnd end = end_of(result);
            const auto took = std::chrono::steady_clock::now() - started;
            const std::vector<std::string> ours = without_the_tools_lines(console.lines());

            ASSERT_FALSE(result.ok());
            EXPECT_EQ(end.kind, ToolEnd::Kind::TimedOut) << "told apart from a tool that ended by itself";
            EXPECT_EQ(result.error(), c.error);
            EXPECT_EQ(ours, c.console);
            EXPECT_GE(took, c.limit) << "ended before its time";
            const auto runs = read_esptool_runs(record);
            ASSERT_EQ(runs.size(), 1u);
            ASSERT_FALSE(runs[0].helper.empty());
            EXPECT_FALSE(still_running(runs[0].helper)) << "the tool's helper was left running";
        }
    }
}

// The tool's own output reaches our standard output and error exactly as it
// wrote them, and the run log gets it line by line: a line the tool ends
// late, one it never ends, and one too long to hold, in bounded pieces.
TEST_F(Flashing, TheToolsOutputReachesOurStreamsUnchangedAndTheRunLogLineByLine) {
    tree.write("staging dir/esptool",
               "#!/bin/sh\n"
               "printf 'Connecting....'; sleep 0.1; printf '\\nChip is ESP32\\n'\n"
               "printf 'A fatal error occurred: \\033[31mno\\n' >&2\n"
               "head -c 150000 /dev/zero | tr '\\0' x; printf '\\n'\n"
               "printf 'no line feed'\n",
               std::filesystem::perms(0755));
    InDirectory in(staging);
    ScopedRunLog log;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const auto result = erase_firmware_from_board("/dev/ttyUSB0", {});
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result.ok()) << result.error();

    const std::string long_line(150000, 'x');
    EXPECT_EQ(out, "Connecting....\nChip is ESP32\n" + long_line + "\nno line feed");
    EXPECT_EQ(err, "A fatal error occurred: \033[31mno\n");

    std::vector<std::string> tool_out, tool_err;
    for (const std::string& entry : log.entries()) {
        const std::string text = entry.substr(entry.find(' ') + 1);
        if (text.starts_with("tool-out ")) tool_out.push_back(text.substr(9, text.size() - 10));
        if (text.starts_with("tool-err ")) tool_err.push_back(text.substr(9, text.size() - 10));
    }
    EXPECT_EQ(tool_out, (std::vector<std::string>{"Connecting....", "Chip is ESP32", long_line.substr(0, 65536),
                                                  long_line.substr(0, 65536), long_line.substr(0, 150000 - 131072),
                                                  "no line feed"}));
    EXPECT_EQ(tool_err, std::vector<std::string>{"A fatal error occurred: \\x1b[31mno"});
}

// Something the tool started and left behind still holds the tool's output;
// the run ends with the tool all the same.
TEST_F(Flashing, ARunEndsWithTheToolWhateverItLeftHoldingItsOutput) {
    const auto pid_file = tree.path() / "leftover.pid";
    tree.write("staging dir/esptool", "#!/bin/sh\nsleep 30 &\necho $! > '" + pid_file.string() + "'\necho done\n",
               std::filesystem::perms(0755));
    InDirectory in(staging);
    ScopedRunLog log;
    ConsoleCapture console;
    const auto started = std::chrono::steady_clock::now();
    const auto result = erase_firmware_from_board("/dev/ttyUSB0", {});
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(console.lines(), std::vector<std::string>{"done"});

    std::ifstream pid_in(pid_file);
    pid_t leftover = 0;
    pid_in >> leftover;
    if (leftover > 0) ::kill(leftover, SIGKILL);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_LT(took, std::chrono::seconds(5));
}

}  // namespace
