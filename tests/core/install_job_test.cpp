#include "install_job.hpp"

#include <sys/mount.h>
#include <sys/resource.h>
#include <sched.h>

#include <gtest/gtest.h>

#include <csignal>

#include "fake_esptool.hpp"
#include "fakes.hpp"
#include "forked.hpp"
#include "platform/port_rules.hpp"
#include "process_end.hpp"
#include "progress.hpp"
#include "temp_tree.hpp"

namespace {

using Lines = std::vector<std::string>;

const std::vector<std::string> kMessages = {
    "Searching for the Tolvane...",       "Saving current working directory...",
    "Changing to temporary directory...", "Collecting necessary resources...",
    "Installing the new program on the Light...", "Almost done...",
    "Finishing it up!...",                "Done!"};

std::string bytes_of(std::size_t size, char fill) { return std::string(size, fill); }

struct InstallJob : testing::Test {
    KeepWorkingDirectory keep_working_directory;
    TempTree tree;
    std::filesystem::path tmp = tree.path() / "tmp";
    std::filesystem::path start = tree.path() / "start";
    std::string record = (tree.path() / "runs.txt").string();
    ScopedEnv tmpdir{"TMPDIR", tmp.c_str()};
    ScopedEnv record_env{"FAKE_ESPTOOL_RECORD", record.c_str()};

    // Small stand-ins with distinct sizes; the tool is the recording script.
    std::vector<std::string> contents = {bytes_of(1000, 'f'), bytes_of(2000, 'l'), kFakeEsptool,
                                         bytes_of(300, 'b'),  bytes_of(80, 'o'),   bytes_of(30, 'p')};
    std::vector<Payload> payloads;
    std::shared_ptr<FakeSerialPorts> ports = std::make_shared<FakeSerialPorts>();
    RecordingWindow window;

    void SetUp() override {
        std::filesystem::create_directories(tmp);
        std::filesystem::create_directories(start);
        const char* names[] = {"firmware.bin", "littlefs.bin", "esptool", "bootloader.bin", "boot_app0.bin",
                               "partitions.bin"};
        for (std::size_t i = 0; i < 6; ++i)
            payloads.push_back({names[i], std::as_bytes(std::span(contents[i].data(), contents[i].size()))});
        ports->ports = {usb_port("/dev/ttyUSB0", "CP2102 USB to UART Bridge Controller")};
    }

    ToolTimeLimits limits;

    HostServices services() {
        HostServices services{ports, keep_linux_port, payloads, nullptr};
        services.tool_limits = limits;
        return services;
    }

    struct Run {
        Outcome<> result;
        Lines console;  // ours only, without the tool's own output
    };

    Run run_job(FailureReason* why = nullptr) {
        InDirectory in(start);
        ConsoleCapture console;
        Outcome<> result = install_firmware_sync(window, services());
        if (why) *why = reason_of(result, *why);
        EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(start))
            << "the job must come back to the directory it started in";
        return {std::move(result), without_the_tools_lines(console.lines())};
    }

    // The job run from `start`, which the file-system run deletes, so the
    // job cannot come back to it.
    Run run_job_losing_start() {
        ScopedEnv remove_env("FAKE_ESPTOOL_REMOVE", start.c_str());
        ConsoleCapture console;
        std::filesystem::current_path(start);
        Outcome<> result = install_firmware_sync(window, services());
        return {std::move(result), without_the_tools_lines(console.lines())};
    }

    std::vector<int> codes() const {
        std::vector<int> out;
        for (const auto& event : window.events()) {
            EXPECT_EQ(event.name, "progress-bar-message");
            const auto code_at = event.payload.rfind("\"code\": \"") + 9;
            out.push_back(std::stoi(event.payload.substr(code_at)));
        }
        return out;
    }

    bool staging_left() const { return !std::filesystem::is_empty(tmp); }
};

Lines staging_lines(const std::string& dir) {
    return {"The current temp_dir path is " + dir, "Writing firmware data",   "Writing filesystem data",
            "Writing esptool data",                "Writing bootloader data", "Writing boot_app data",
            "Writing partitions data"};
}

const Lines kBoardLines = {"Port Name: /dev/ttyUSB0", "  USB Port Info:", "    Manufacturer: Some(\"Silicon Labs\")",
                           "    Product: Some(\"CP2102 USB to UART Bridge Controller\")",
                           "    Serial Number: Some(\"0001\")"};

Lines join(std::initializer_list<Lines> parts) {
    Lines out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST_F(InstallJob, StagesFlashesReportsAndCleansUp) {
    auto [result, console] = run_job();
    ASSERT_TRUE(result.ok()) << result.error();

    std::vector<RecordingWindow::Event> expected_events;
    for (std::uint32_t code = 0; code < 8; ++code)
        expected_events.push_back({"progress-bar-message", progress_payload(kMessages[code], code)});
    ASSERT_EQ(window.events().size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(window.events()[i].payload, expected_events[i].payload);

    const auto runs = read_esptool_runs(record);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].run, "erase");
    EXPECT_EQ(runs[1].run, "app");
    EXPECT_EQ(runs[2].run, "fs");
    const std::string staging = runs[0].cwd;
    EXPECT_EQ(std::filesystem::path(staging).parent_path(), std::filesystem::canonical(tmp));
    // Every staged file whole, and the tool executable before the first run.
    EXPECT_EQ(runs[0].files, (Lines{"boot_app0.bin 80 644", "bootloader.bin 300 644",
                                    "esptool " + std::to_string(contents[2].size()) + " 755",
                                    "firmware.bin 1000 644", "littlefs.bin 2000 644", "partitions.bin 30 644"}));

    EXPECT_EQ(console, join({staging_lines(staging), kBoardLines,
                             {"Using COM port: /dev/ttyUSB0", "upload finished", "Successfully deleted the temp_dir"}}));
    EXPECT_FALSE(staging_left());
}

// The writing runs' progress lines reach the page as the share written of
// each run, after the code of its stage and before the next; the lines
// themselves reach the console unchanged.
TEST_F(InstallJob, TheToolsProgressLinesBecomeTheShareOfEachWritingRun) {
    // boot loader 300, partition table 30, boot selector 80 and application
    // 1000 bytes; the file system 2000
    ScopedEnv app_lines("FAKE_ESPTOOL_SAY_app",
                        "Writing at 0x00001000... (100 %)\\nWriting at 0x0000e000... (100 %)\\n"
                        "Writing at 0x00010000... (50 %)\\nWriting at 0x00010000... (20 %)\\n"
                        "Writing at 0x00010000... (100 %)");
    ScopedEnv fs_lines("FAKE_ESPTOOL_SAY_fs", "Writing at 0x00290000... (0 %)\\nWriting at 0x00290000... (60 %)");
    ScopedRunLog log;
    auto [result, console] = run_job();
    ASSERT_TRUE(result.ok()) << result.error();

    std::vector<std::string> seen;
    for (const auto& event : window.events()) seen.push_back(event.name + " " + event.payload);
    const auto message = [](std::uint32_t code) {
        return "progress-bar-message " + progress_payload(kMessages[code], code);
    };
    const auto share = [](std::uint32_t code, unsigned percent) {
        return "progress-bar-share " + share_payload(code, percent);
    };
    EXPECT_EQ(seen, (Lines{message(0), message(1), message(2), message(3), message(4), share(4, 21), share(4, 29),
                           share(4, 64), share(4, 100), message(5), share(5, 0), share(5, 60), message(6),
                           message(7)}));
    const Lines app = {"Writing at 0x00001000... (100 %)", "Writing at 0x0000e000... (100 %)",
                       "Writing at 0x00010000... (50 %)", "Writing at 0x00010000... (20 %)",
                       "Writing at 0x00010000... (100 %)"};
    const Lines fs = {"Writing at 0x00290000... (0 %)", "Writing at 0x00290000... (60 %)"};
    Lines logged_tool;
    for (const std::string& entry : log.entries()) {
        const std::string text = entry.substr(entry.find(' ') + 1, entry.size() - entry.find(' ') - 2);
        if (text.starts_with("tool-out ")) logged_tool.push_back(text.substr(9));
    }
    EXPECT_EQ(logged_tool,
              join({{"esptool stand-in: erase", "esptool stand-in: app"}, app, {"esptool stand-in: fs"}, fs}));
    EXPECT_EQ(console, join({staging_lines(read_esptool_runs(record)[0].cwd), kBoardLines,
                             {"Using COM port: /dev/ttyUSB0"}, app, fs,
                             {"upload finished", "Successfully deleted the temp_dir"}}));
}

// The log holds what the console showed, the tool's own lines among them
// where they came, and the ports the search saw.
TEST_F(InstallJob, TheRunLogHoldsEveryConsoleLineTheToolsOutputAndThePortsSeen) {
    ports->ports.insert(ports->ports.begin(), other_port("/dev/ttyS0", PortTransport::Unknown));
    ports->ports[1].vendor_id = 0x10c4;
    ports->ports[1].product_id = 0xea60;
    ScopedRunLog log;
    auto [result, console] = run_job();
    ASSERT_TRUE(result.ok()) << result.error();

    Lines logged_console, logged_tool, notes;
    for (const std::string& entry : log.entries()) {
        const std::string text = entry.substr(entry.find(' ') + 1, entry.size() - entry.find(' ') - 2);
        if (text.starts_with("console  ")) logged_console.push_back(text.substr(9));
        if (text.starts_with("tool-out ")) logged_tool.push_back(text.substr(9));
        if (text.starts_with("note     ")) notes.push_back(text.substr(9));
    }
    EXPECT_EQ(logged_console, console);
    EXPECT_EQ(logged_tool, (Lines{"esptool stand-in: erase", "esptool stand-in: app", "esptool stand-in: fs"}));
    EXPECT_EQ(notes, (Lines{"port seen: /dev/ttyS0, not USB",
                            "port seen: /dev/ttyUSB0, USB 10c4:ea60, manufacturer Some(\"Silicon Labs\"), product "
                            "Some(\"CP2102 USB to UART Bridge Controller\"), serial number Some(\"0001\")",
                            "board candidates: /dev/ttyUSB0 (USB address unknown, product Some(\"CP2102 USB to UART "
                            "Bridge Controller\"), serial number Some(\"0001\"))",
                            "board choice: /dev/ttyUSB0, the only candidate"}));
}

// A disk that fills up mid-job costs one console line; the job goes on.
TEST_F(InstallJob, ARunLogThatFailsCostsOneLineAndTheJobGoesOn) {
    ScopedRunLog log(4);
    auto [result, console] = run_job();
    ASSERT_TRUE(result.ok()) << result.error();
    const std::string staging = read_esptool_runs(record).at(0).cwd;
    Lines expected = join({staging_lines(staging), kBoardLines,
                           {"Using COM port: /dev/ttyUSB0", "upload finished", "Successfully deleted the temp_dir"}});
    // Right after the fourth line, the one the log failed to take.
    expected.insert(expected.begin() + 4,
                    "The run log could not be written: couldn't write /state/run.log: No space left on device; the "
                    "installer goes on without it");
    EXPECT_EQ(console, expected);
    EXPECT_FALSE(staging_left());
}

TEST_F(InstallJob, WithoutBoardOnlySearchesAndLeavesNothing) {
    ports->ports.clear();
    auto [result, console] = run_job();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Couldn't identify the device com port");
    EXPECT_EQ(codes(), std::vector<int>{0});
    ASSERT_FALSE(console.empty());
    EXPECT_EQ(console.back(),
              "Error getting the available com ports: Couldn't find a com port connected to the product");
    EXPECT_TRUE(read_esptool_runs(record).empty());
    EXPECT_FALSE(staging_left());
}

TEST_F(InstallJob, WithoutBoardThePortTroubleFollowsTheUsualLine) {
    ports->ports.clear();
    const auto trouble = std::make_shared<FakePortTrouble>();
    trouble->answer = PortDiagnosis{"No CP210x (USB 10c4:ea60) is on the USB bus.", {}};
    Outcome<> result = Outcome<>::success();
    Lines console;
    {
        InDirectory in(start);
        ConsoleCapture capture;
        HostServices host = services();
        host.port_trouble = trouble;
        result = install_firmware_sync(window, host);
        console = capture.lines();
    }
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Couldn't identify the device com port");
    ASSERT_GE(console.size(), 2u);
    EXPECT_EQ(Lines(console.end() - 2, console.end()),
              (Lines{"Error getting the available com ports: Couldn't find a com port connected to the product",
                     "No CP210x (USB 10c4:ea60) is on the USB bus."}));
    EXPECT_FALSE(staging_left());
}

TEST_F(InstallJob, WithoutTmpdirStagesUnderTmp) {
    ScopedEnv no_tmpdir("TMPDIR", nullptr);
    ports->ports.clear();
    auto [result, console] = run_job();
    ASSERT_FALSE(console.empty());
    EXPECT_EQ(console.front().rfind("The current temp_dir path is /tmp/", 0), 0u) << console.front();
    const std::string dir = console.front().substr(std::string("The current temp_dir path is ").size());
    EXPECT_FALSE(std::filesystem::exists(dir));
}

struct ToolFailure {
    const char* run;
    const char* how;
    std::vector<int> codes;
    std::string error;
    Lines console_tail;
    ToolTimeLimits limits{};
    friend void PrintTo(const ToolFailure& c, std::ostream* os) { *os << c.run << " fails with " << c.how; }
};

class InstallJobToolFailures : public InstallJob, public testing::WithParamInterface<ToolFailure> {};

TEST_P(InstallJobToolFailures, StopReturnAndCleanUpThenTheNextJobRuns) {
    const ToolFailure& c = GetParam();
    {
        ScopedEnv fail_env("FAKE_ESPTOOL_FAIL", c.run);
        ScopedEnv how_env("FAKE_ESPTOOL_HOW", c.how);
        limits = c.limits;
        auto [result, console] = run_job();
        limits = {};
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(codes(), c.codes);
        ASSERT_GE(console.size(), c.console_tail.size());
        EXPECT_EQ(Lines(console.end() - c.console_tail.size(), console.end()), c.console_tail);
        EXPECT_FALSE(staging_left());
    }
    auto again = run_job();
    EXPECT_TRUE(again.result.ok()) << again.result.error();
    EXPECT_FALSE(staging_left());
}

INSTANTIATE_TEST_SUITE_P(
    Table, InstallJobToolFailures,
    testing::Values(
        ToolFailure{"erase", "1", {0, 1, 2, 3}, "Couldn't erase the firmware from the board",
                    {"Using COM port: /dev/ttyUSB0", "The erasing proccess didn't exit successfully"}},
        ToolFailure{"app", "2", {0, 1, 2, 3, 4}, "Failed to install the program on the board",
                    {"Got status code from flashing process but it wasn't 0: 2",
                     "Error flashing the firmware to the board: Flashing proccess didn't exit successfully"}},
        ToolFailure{"fs", "signal", {0, 1, 2, 3, 4, 5}, "Failed to copy the necessary files to the board",
                    {"Using COM port: /dev/ttyUSB0",
                     "Error flashing the filesystem to the board: Flashing filesystem proccess didn't exit "
                     "successfully"}},
        // A board that stops answering: the run is ended at its time limit.
        ToolFailure{"erase", "hang", {0, 1, 2, 3}, "Couldn't erase the firmware from the board",
                    {"esptool did not finish within 0.5 s; ending it", "The erasing proccess didn't exit successfully"},
                    ToolTimeLimits{.erase = std::chrono::milliseconds(500), .grace = std::chrono::milliseconds(200)}},
        ToolFailure{"app", "hang-ignoring-term", {0, 1, 2, 3, 4}, "Failed to install the program on the board",
                    {"esptool did not finish within 0.5 s; ending it", "Couldn't get the status code from the process",
                     "Error flashing the firmware to the board: Flashing proccess didn't exit successfully"},
                    ToolTimeLimits{.write = std::chrono::milliseconds(500), .grace = std::chrono::milliseconds(200)}}),
    [](const testing::TestParamInfo<ToolFailure>& info) {
        std::string name = std::string(info.param.run) + "_" + info.param.how;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// How the job decides why it failed, for the window: from our flasher's exit
// status, from the platform's port diagnosis, or from its own steps.
struct CauseCase {
    const char* name;
    const char* run;  // the tool run that fails (FAKE_ESPTOOL_FAIL); nullptr: none
    const char* how;  // its exit status, "signal" or "hang"
    bool no_board;
    bool diagnosis;  // the platform can say why
    FailureCause cause;
    std::vector<std::string> asked;  // of the platform's port trouble
    friend void PrintTo(const CauseCase& c, std::ostream* os) { *os << c.name; }
};

class InstallJobCauses : public InstallJob, public testing::WithParamInterface<CauseCase> {};

constexpr const char* kDiagnosis = "/dev/ttyUSB0 is busy: ModemManager (process 42) holds it. Close that program.";

TEST_P(InstallJobCauses, EachFailureHasOneCauseForTheWindow) {
    const CauseCase& c = GetParam();
    ScopedEnv fail_env("FAKE_ESPTOOL_FAIL", c.run);
    ScopedEnv how_env("FAKE_ESPTOOL_HOW", c.how);
    if (c.no_board) ports->ports.clear();
    const auto trouble = std::make_shared<FakePortTrouble>();
    if (c.diagnosis) trouble->answer = PortDiagnosis{kDiagnosis, {}};
    HostServices host = services();
    host.port_trouble = trouble;
    // A hanging tool is ended at its time limit; short here, so the case is quick.
    if (std::string_view(c.how ? c.how : "") == "hang")
        host.tool_limits = ToolTimeLimits{.erase = std::chrono::seconds(1), .grace = std::chrono::milliseconds(200)};

    FailureReason why{FailureCause::tool_failed, "untouched"};
    Lines console;
    Outcome<> result = Outcome<>::success();
    {
        InDirectory in(start);
        ConsoleCapture capture;
        result = install_firmware_sync(window, host);
        why = reason_of(result, why);
        console = without_the_tools_lines(capture.lines());
    }
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(cause_name(why.cause), cause_name(c.cause));
    EXPECT_EQ(why.text, c.cause == FailureCause::port_diagnosed ? std::string(kDiagnosis)
                                                                : std::string(cause_text(c.cause)));
    EXPECT_EQ(trouble->asked, c.asked);
    // The diagnosis is on the console too, after the job's own line.
    if (c.diagnosis) {
        EXPECT_EQ(console.back(), kDiagnosis);
    }
    EXPECT_FALSE(staging_left());
}

const std::vector<std::string> kNotOpened{"not opened /dev/ttyUSB0: "};

INSTANTIATE_TEST_SUITE_P(
    Table, InstallJobCauses,
    testing::Values(
        CauseCase{"no_board", nullptr, nullptr, true, false, FailureCause::no_board, {"no board"}},
        CauseCase{"no_board_diagnosed", nullptr, nullptr, true, true, FailureCause::port_diagnosed, {"no board"}},
        CauseCase{"bad_arguments", "erase", "2", false, false, FailureCause::installer_damaged, {}},
        CauseCase{"bad_image_file", "app", "3", false, false, FailureCause::installer_damaged, {}},
        CauseCase{"port_busy_diagnosed", "erase", "4", false, true, FailureCause::port_diagnosed, kNotOpened},
        CauseCase{"port_busy", "erase", "4", false, false, FailureCause::port_busy, kNotOpened},
        CauseCase{"port_not_permitted", "app", "5", false, false, FailureCause::port_not_permitted, kNotOpened},
        CauseCase{"port_missing", "fs", "6", false, false, FailureCause::port_missing, kNotOpened},
        CauseCase{"no_answer", "erase", "7", false, false, FailureCause::loader_no_answer, {}},
        CauseCase{"boots_application", "erase", "8", false, false, FailureCause::boots_application, {}},
        CauseCase{"board_lost", "app", "9", false, false, FailureCause::board_lost, {}},
        CauseCase{"security_fuses", "erase", "10", false, false, FailureCause::security_fuses, {}},
        CauseCase{"wrong_chip", "app", "11", false, false, FailureCause::wrong_chip, {}},
        CauseCase{"verify_failed", "fs", "12", false, false, FailureCause::verify_failed, {}},
        CauseCase{"flash_too_small", "app", "13", false, false, FailureCause::flash_too_small, {}},
        CauseCase{"not_esp32", "erase", "14", false, false, FailureCause::not_esp32, {}},
        CauseCase{"other_failure", "app", "1", false, false, FailureCause::tool_failed, {}},
        CauseCase{"unknown_status", "fs", "77", false, false, FailureCause::tool_failed, {}},
        CauseCase{"ended_by_a_signal", "app", "signal", false, false, FailureCause::tool_failed, {}},
        CauseCase{"past_its_time", "erase", "hang", false, false, FailureCause::tool_timed_out, {}}),
    [](const testing::TestParamInfo<CauseCase>& info) { return std::string(info.param.name); });

// Several USB serial devices that could be the board: the job opens none,
// runs no tool, and says which they are. Plugged in again, the Tolvane is
// the one the next job writes, every run of it.
struct SeveralCandidates : InstallJob {
    PortEntry a = usb_port("/dev/ttyUSB0", "CP2102 USB to UART Bridge Controller");
    PortEntry b = usb_port("/dev/ttyUSB1", "CP2102N USB to UART Bridge Controller", "Silicon Labs", "c8f09e");
    BoardChoice choice;

    void SetUp() override {
        InstallJob::SetUp();
        a.usb_address = UsbAddress{1, 5};
        b.usb_address = UsbAddress{1, 6};
        ports->ports = {a, b};
    }

    Outcome<> job(FailureReason* why) {
        InDirectory in(start);
        ConsoleCapture console;
        Outcome<> result = install_firmware_sync(window, services(), &choice);
        if (why) *why = reason_of(result, *why);
        return result;
    }

    std::vector<std::string> ports_of_the_runs() {
        std::vector<std::string> used;
        for (const EsptoolRun& run : read_esptool_runs(record)) {
            const auto port = std::find(run.args.begin(), run.args.end(), "--port");
            used.push_back(port != run.args.end() && port + 1 != run.args.end() ? *(port + 1) : "none");
        }
        return used;
    }
};

TEST_F(SeveralCandidates, NoneIsTouchedAndTheCauseNamesEach) {
    FailureReason why{FailureCause::tool_failed, {}};
    const Outcome<> result = job(&why);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Couldn't identify the device com port");
    EXPECT_EQ(ports->calls(), Lines{"list"}) << "nothing but the listing: no port opened";
    EXPECT_TRUE(read_esptool_runs(record).empty());
    EXPECT_EQ(cause_name(why.cause), "several_candidates");
    for (const char* named : {"CP2102 USB to UART Bridge Controller by Silicon Labs, serial 0001, at /dev/ttyUSB0",
                              "CP2102N USB to UART Bridge Controller by Silicon Labs, serial c8f09e, at /dev/ttyUSB1"})
        EXPECT_NE(why.text.find(named), std::string::npos) << why.text;
    EXPECT_EQ(why.text.find("{}"), std::string::npos) << why.text;
    EXPECT_FALSE(staging_left());
}

TEST_F(SeveralCandidates, TheOnePluggedInAgainIsWrittenByEveryRun) {
    ASSERT_FALSE(job(nullptr).ok());
    b.usb_address = UsbAddress{1, 7};
    ports->ports = {a, b};
    const Outcome<> result = job(nullptr);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(ports_of_the_runs(), (Lines{"/dev/ttyUSB1", "/dev/ttyUSB1", "/dev/ttyUSB1"}));
}

// The chosen device may be another adapter after all (the person plugged in
// the wrong one again): the cause says which, and that the Tolvane may be
// one of the others; alone, the board is told to go into its update mode.
TEST_F(SeveralCandidates, AChosenDeviceThatDoesNotAnswerIsNamed) {
    ScopedEnv fail_env("FAKE_ESPTOOL_FAIL", "erase");
    ScopedEnv how_env("FAKE_ESPTOOL_HOW", "7");
    ASSERT_FALSE(job(nullptr).ok());
    b.usb_address = UsbAddress{1, 7};
    ports->ports = {a, b};
    FailureReason why{FailureCause::tool_failed, {}};
    ASSERT_FALSE(job(&why).ok());
    EXPECT_EQ(ports_of_the_runs(), Lines{"/dev/ttyUSB1"});
    EXPECT_EQ(cause_name(why.cause), "chosen_no_answer");
    EXPECT_NE(why.text.find("CP2102N USB to UART Bridge Controller by Silicon Labs, serial c8f09e, at /dev/ttyUSB1"),
              std::string::npos)
        << why.text;
    EXPECT_EQ(why.text.find("/dev/ttyUSB0"), std::string::npos) << why.text;

    // Unplugged, it takes the choice with it; the board left is the one.
    ports->ports = {a};
    ASSERT_FALSE(job(&why).ok());
    EXPECT_EQ(cause_name(why.cause), "loader_no_answer");
}

// A full disk is worth its own words: the person can free space.
TEST_F(InstallJob, AFullDiskIsToldApartFromAFileThatCannotBeWritten) {
    const ChildEnd end = run_forked([&] {
        if (::unshare(CLONE_NEWNS) != 0) return 77;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
        // Room for the small files but not the largest one.
        if (::mount("tmpfs", tmp.c_str(), "tmpfs", 0, "size=8k,mode=0700") != 0) return 77;
        FailureReason why{FailureCause::tool_failed, {}};
        Outcome<> result = Outcome<>::success();
        {
            InDirectory in(start);
            ConsoleCapture console;
            contents[0] = bytes_of(64 * 1024, 'f');
            payloads[0].bytes = std::as_bytes(std::span(contents[0].data(), contents[0].size()));
            result = install_firmware_sync(window, services());
            why = reason_of(result, why);
        }
        if (result.ok()) return 2;
        return why.cause == FailureCause::disk_full ? 0 : 3;
    });
    if (end.code == 77) GTEST_SKIP() << "no private mount namespace here (needs root)";
    EXPECT_EQ(end.code, 0) << "2: the job succeeded; 3: another cause";
}

// No place will do: TMPDIR and the runtime folder are missing, and the
// cache folder cannot be made. The console names each place and why, and so
// does the log, one note each.
TEST_F(InstallJob, AStagingDirectoryThatCannotBeMadeEndsBeforeAnyProgress) {
    const auto missing = tree.path() / "does-not-exist";
    const auto runtime = tree.path() / "no-runtime";
    const auto cache = tree.write("a-file", "") / "cache";
    ScopedEnv missing_tmpdir("TMPDIR", missing.c_str());
    ScopedEnv missing_runtime("XDG_RUNTIME_DIR", runtime.c_str());
    ScopedEnv cache_under_a_file("XDG_CACHE_HOME", cache.c_str());
    ScopedRunLog log;
    auto [result, console] = run_job();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Couldn't create the temporary files");
    const std::string why_cache = "couldn't create " + cache.string() + ": Not a directory";
    EXPECT_EQ(console, (Lines{"No place for the staging directory allows running the flashing tool: " +
                                  missing.string() + " (No such file or directory); " + runtime.string() +
                                  " (No such file or directory); " + (cache / "tolvane-installer").string() + " (" +
                                  why_cache + ")",
                              "Couldn't create a temp dir",
                              "Error while creating temporary directory for necessary files: Couldn't create a temp dir"}));
    Lines notes;
    for (const std::string& entry : log.entries()) {
        const auto at = entry.find(" note     staging: ");
        if (at != std::string::npos) notes.push_back(entry.substr(at + 10));
    }
    const std::string missing_folder = ": No such file or directory\n";
    EXPECT_EQ(notes, (Lines{"staging: passed over TMPDIR " + missing.string() + missing_folder,
                            "staging: passed over the runtime folder " + runtime.string() + missing_folder,
                            "staging: passed over the cache folder " + (cache / "tolvane-installer").string() + ": " +
                                why_cache + "\n"}));
    EXPECT_TRUE(window.events().empty());
}

TEST_F(InstallJob, AFileThatCannotBeWrittenEndsStagingAndRemovesTheDirectory) {
    // The file-size limit makes the first (largest) write fail with EFBIG.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 500;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    FailureReason why{FailureCause::tool_failed, {}};
    auto [result, console] = run_job(&why);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Couldn't create the temporary files");
    EXPECT_EQ(cause_name(why.cause), "file_not_written") << "a file too large is no full disk";
    ASSERT_GE(console.size(), 3u);
    EXPECT_EQ(Lines(console.end() - 3, console.end()),
              (Lines{"Writing firmware data", "Error creating firmware_file: File too large",
                     "Error while creating temporary directory for necessary files: Error creating firmware_file"}));
    EXPECT_TRUE(window.events().empty());
    EXPECT_FALSE(staging_left());
}

TEST_F(InstallJob, ALostWorkingDirectoryFallsBackToHome) {
    const auto home = tree.path() / "home";
    std::filesystem::create_directories(home);
    ScopedEnv home_env("HOME", home.c_str());

    auto [result, lines] = run_job_losing_start();
    const auto cwd = std::filesystem::current_path();

    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(cwd, home);
    EXPECT_EQ(codes(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    const Lines tail(lines.end() - 3, lines.end());
    EXPECT_EQ(tail, (Lines{"Error returning to the previous directory, changing directory to Home, as the current "
                           "directory should be deleted: No such file or directory",
                           "upload finished", "Successfully deleted the temp_dir"}));
    EXPECT_FALSE(staging_left());
}

TEST_F(InstallJob, AHomeThatCannotBeEnteredIsReportedAndTheJobStillSucceeds) {
    ScopedEnv home_env("HOME", (tree.path() / "no-such-home").c_str());

    auto [result, lines] = run_job_losing_start();

    ASSERT_TRUE(result.ok()) << result.error();
    const Lines tail(lines.end() - 3, lines.end());
    EXPECT_EQ(tail, (Lines{"Error changing to the home directory: No such file or directory", "upload finished",
                           "Successfully deleted the temp_dir"}));
    EXPECT_EQ(codes().back(), 7);
    EXPECT_FALSE(staging_left());
}

// A build that carries stand-in images writes them to no board unless the
// environment allows it; a build with genuine images is not concerned.
TEST_F(InstallJob, StandInImagesReachABoardOnlyWhenAllowed) {
    struct Case {
        bool stand_ins;
        const char* allow;  // TOLVANE_ALLOW_STANDIN_IMAGES, or unset
        bool refused;
    };
    for (const Case& c : {Case{true, nullptr, true}, Case{true, "0", true}, Case{true, "yes", true},
                          Case{true, "1", false}, Case{false, nullptr, false}, Case{false, "0", false}}) {
        SCOPED_TRACE(std::string(c.stand_ins ? "stand-ins" : "genuine") + ", allow " + (c.allow ? c.allow : "unset"));
        ports = std::make_shared<FakeSerialPorts>();
        ports->ports = {usb_port("/dev/ttyUSB0", "CP2102 USB to UART Bridge Controller")};
        std::filesystem::remove(record);
        RecordingWindow job_window;
        ScopedEnv allow("TOLVANE_ALLOW_STANDIN_IMAGES", c.allow);
        HostServices host = services();
        host.stand_in_images = c.stand_ins;

        ConsoleCapture console;
        FailureReason why{FailureCause::tool_failed, {}};
        Outcome<> result = [&] {
            InDirectory in(start);
            Outcome<> run = install_firmware_sync(job_window, host);
            why = reason_of(run, why);
            return run;
        }();
        const Lines lines = console.lines();
        if (c.refused) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), "This build carries development stand-in images");
            EXPECT_EQ(lines, Lines{"This build carries development stand-in images, not the device's software, and "
                                   "will not write them to a board. Build with the genuine images (README, \"Device "
                                   "images\"), or set TOLVANE_ALLOW_STANDIN_IMAGES=1 to write the stand-ins to a "
                                   "test board"});
            EXPECT_TRUE(job_window.events().empty());
            EXPECT_TRUE(ports->calls().empty()) << "refused before the port search";
            EXPECT_EQ(cause_name(why.cause), "stand_in_images");
        } else {
            EXPECT_TRUE(result.ok()) << result.error();
            EXPECT_EQ(read_esptool_runs(record).size(), 3u);
        }
        EXPECT_FALSE(staging_left());
    }
}

// TMPDIR may be relative: the job changes its working directory, and the
// staging directory must still be the one it removes and reports on.
TEST_F(InstallJob, ARelativeTmpdirIsHeldAsTheAbsolutePathItNamedAtTheStart) {
    const auto home = tree.path() / "home" / "user";
    std::filesystem::create_directories(home);
    ScopedEnv home_env("HOME", home.c_str());
    ScopedEnv relative("TMPDIR", "../tmp");  // from `start`

    auto [result, lines] = run_job_losing_start();

    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(std::filesystem::current_path(), home);
    ASSERT_FALSE(lines.empty());
    const std::string announced =
        "The current temp_dir path is " + (std::filesystem::canonical(tmp) / "tolvane-installer-").string();
    EXPECT_EQ(lines.front().rfind(announced, 0), 0u) << lines.front();
    EXPECT_EQ(lines.back(), "Successfully deleted the temp_dir");
    EXPECT_FALSE(staging_left()) << "the job said it deleted the directory";
}

// A window that ends the process when the job reports `code`, as closing the
// window at that moment would.
class EndingWindow final : public WindowHandle {
public:
    explicit EndingWindow(int code) : code_("\"code\": \"" + std::to_string(code) + "\"") {}
    const std::string& label() const override { return label_; }
    Outcome<> emit(std::string_view, std::string payload) const override {
        if (payload.find(code_) != std::string::npos) end_process(0);
        return {};
    }

private:
    std::string label_ = "main";
    std::string code_;
};

TEST_F(InstallJob, EndingInsideTheStagingDirectoryWithARelativeTmpdirLeavesNothing) {
    // Code 3 comes right after the job has entered the staging directory.
    const ChildEnd end = run_forked([&] {
        std::filesystem::current_path(start);
        ::setenv("TMPDIR", "../tmp", 1);
        EndingWindow window(3);
        (void)install_firmware_sync(window, services());
        return 1;
    });
    EXPECT_TRUE(end.exited && end.code == 0) << "the window's end must have ended the job";
    EXPECT_FALSE(staging_left());
}

// Someone with write access to the temporary directory swaps the staging
// directory for one of their own. The job keeps writing into, entering and
// running the tool from the directory it made.
TEST_F(InstallJob, ASwappedStagingDirectoryIsNotTheOneTheJobUses) {
    const auto moved = tree.path() / "moved";
    const auto impostor_record = tree.path() / "impostor.txt";
    std::filesystem::path staging;
    auto swap = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(tmp)) staging = entry.path();
        std::filesystem::rename(staging, moved);
        std::filesystem::create_directory(staging);
        tree.write("tmp/" + staging.filename().string() + "/esptool",
                   "#!/bin/sh\necho impostor >> '" + impostor_record.string() + "'\n",
                   std::filesystem::perms(0755));
    };
    struct Case {
        const char* when;
        std::string line;  // swap after this console line; empty: at the port search
    };
    for (const Case& c : {Case{"between two writes", "Writing bootloader data"}, Case{"before entering it", ""}}) {
        SCOPED_TRACE(c.when);
        std::filesystem::remove(record);
        std::filesystem::remove_all(moved);
        ports->on_list = c.line.empty() ? std::function<void()>(swap) : nullptr;
        ConsoleLineHook hook([&](const std::string& line) {
            if (!c.line.empty() && line == c.line) swap();
        });
        auto [result, console] = run_job();
        EXPECT_TRUE(result.ok()) << result.error();
        EXPECT_FALSE(std::filesystem::exists(impostor_record)) << "the impostor's tool ran";
        const auto runs = read_esptool_runs(record);
        ASSERT_EQ(runs.size(), 3u);
        for (const auto& run : runs) {
            EXPECT_EQ(run.cwd, moved.string());
            EXPECT_EQ(run.files.size(), 6u) << "every file written into the job's own directory";
        }
        for (const auto& entry : std::filesystem::directory_iterator(tmp)) std::filesystem::remove_all(entry.path());
    }
}

TEST_F(InstallJob, AWindowThatIsGoneDoesNotDisturbTheJob) {
    window.refuse = true;
    auto [result, console] = run_job();
    EXPECT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(codes().size(), 8u);
}

}  // namespace
