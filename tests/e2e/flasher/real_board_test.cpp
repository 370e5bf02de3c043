// Runs inside with-fake-board.sh with the simulated ESP32 behaving like real
// silicon in one way, or in all of them (CMakeLists.txt names the board's
// settings beside each case): the installer's three command lines, run with
// the flasher the program carries on images shaped like the real ones. On a
// board that can be written, every run exits 0 and the flash ends up byte
// for byte as the command lines put it; on one that cannot, every run ends
// with its line and the exit status of its class, and the flash is as it
// was. Each run goes through the flasher stub, or, where the stub does not
// start, through the ROM loader, and says so; with the flasher's test
// setting TOLVANE_FLASHER_TEST_ROM_PATH=1 in this program's environment,
// through the ROM loader alone.
//
//   real_board_test CASE [gtest options]

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <regex>

#include "flasher_exit_status.hpp"
#include "on_board.hpp"
#include "program_run.hpp"
#include "temp_tree.hpp"

namespace {

struct BoardCase {
    const char* name;
    // What the chip's log says when the condition struck (several: all).
    std::vector<const char*> struck;
    // Empty: every run succeeds. Else the one line each run ends with on
    // standard error, as a regular expression, and the status it exits with.
    const char* refusal = "";
    FlasherExit status = FlasherExit::done;
    // How many of the runs, from the first, find that the stub does not
    // start and go on through the ROM loader.
    int falling_back = 0;
    // False: the erase run is left out, so the images are written over the
    // board's old firmware.
    bool erases_first = true;
    // What the chip's log says on the stub, where that differs: after the
    // chip erase the stub is not sent the file system's erased tail, so its
    // slow write does not happen.
    std::optional<std::vector<const char*>> struck_on_stub;
};

const bool kRomPath = [] {
    const char* setting = std::getenv("TOLVANE_FLASHER_TEST_ROM_PATH");
    return setting != nullptr && std::strcmp(setting, "1") == 0;
}();

const char* const kSlowWrites = "programming ";  // a block's write of a second or more
const char* const kLateStraps = "let go before the straps were read";
// The ROM sets its divisor from its drifted estimate, which the flasher
// makes up for; the stub times its UART by its own clock.
const char* const kDriftedCrystal = kRomPath ? "Bd with the crystal estimated at 42000000 Hz"
                                             : "by its own clock; the ROM's crystal estimate is 42000000 Hz";
const char* const kBlockRefused = "FLASH_DEFL_DATA: fault, answering error 0x6";

const BoardCase kCases[] = {
    {"slow_writes", {kSlowWrites}, "", FlasherExit::done, 0, true, std::vector<const char*>{}},
    {"slow_writes_unerased", {kSlowWrites}, "", FlasherExit::done, 0, false},
    {"late_straps", {kLateStraps}},
    {"drifted_crystal", {kDriftedCrystal}},
    {"block_refused_once", {kBlockRefused}},
    {"all", {kSlowWrites, kLateStraps, kDriftedCrystal, kBlockRefused}, "", FlasherExit::done, 0, true,
     std::vector<const char*>{kLateStraps, kDriftedCrystal, kBlockRefused}},
    {"flash_encryption",
     {},
     "Error: the board's flash encryption is on \\(eFuse FLASH_CRYPT_CNT\\): it would not start plain images\\. "
     "Nothing was erased or written: the board was left as it was\\.",
     FlasherExit::security_fuses},
    {"secure_boot",
     {},
     "Error: the board's secure boot is on \\(eFuse ABS_DONE\\): it would not start unsigned images\\. Nothing was "
     "erased or written: the board was left as it was\\.",
     FlasherExit::security_fuses},
    {"boots_application",
     {"booting the application"},
     "Error: no answer from the ESP32 ROM loader on /dev/ttyUSB0 after 7 resets: the board booted its application "
     "instead of its download mode \\(it printed \"boot:0x13 \\(SPI_FAST_FLASH_BOOT\\)\"\\); hold its BOOT button "
     "down while it resets, or check its auto-reset circuit",
     FlasherExit::boots_application},
    // The stub does not start: each such run resets the chip into its loader
    // again and ends byte for byte on the ROM loader.
    {"stub_never_starts", {"jumping to the flasher stub: fault, it never starts"}, "", FlasherExit::done, 3},
    {"stub_refused", {"MEM_BEGIN: fault, answering error 0x6"}, "", FlasherExit::done, 3},
    {"resets_during_upload", {"MEM_DATA: fault, the chip resets itself", kLateStraps}, "", FlasherExit::done, 1},
};

struct Image {
    const char* name;
    std::uint32_t address;
    std::string bytes;
};

void fill_random(std::string& bytes, std::size_t from, std::size_t to, unsigned seed) {
    std::mt19937 random(seed);
    for (std::size_t at = from; at < to; ++at) bytes[at] = static_cast<char>(random());
}

// Machine code and tables: compressible, but not trivially.
void fill_code_like(std::string& bytes, std::size_t from, std::size_t to, unsigned seed) {
    std::mt19937 random(seed);
    for (std::size_t at = from; at < to; ++at) bytes[at] = static_cast<char>(random() % 23 * 11);
}

// An ESP image header for the ESP32: magic, segments, DIO, 4MB at 40m, chip
// id 0, no digest.
void esp_header(std::string& bytes) {
    std::fill(bytes.begin(), bytes.begin() + 24, '\0');
    bytes[0] = static_cast<char>(0xE9);
    bytes[1] = 3;
    bytes[2] = 2;
    bytes[3] = 0x20;
}

// Shaped like the images the installer carries: a boot loader and an
// application that compress as code does, with a stretch of packed
// (incompressible) data in the application; a partition table and a boot
// selector that are mostly erased; and a file-system image of the
// partition's full size that is some data, then erased flash to its end,
// so that its last blocks each inflate to hundreds of KB.
std::vector<Image> real_shaped_images() {
    std::string boot_loader(17536, '\0');
    fill_code_like(boot_loader, 0, boot_loader.size(), 1);
    esp_header(boot_loader);
    std::string partitions(3072, '\xFF');
    fill_code_like(partitions, 0, 192, 2);
    std::string boot_selector(8192, '\xFF');
    fill_code_like(boot_selector, 0, 32, 3);
    std::string application(196608, '\0');
    fill_code_like(application, 0, 131072, 4);
    fill_random(application, 131072, application.size(), 5);
    esp_header(application);
    std::string file_system(1441792, '\xFF');
    fill_random(file_system, 0, 49152, 6);
    return {{"bootloader.bin", 0x1000, boot_loader},
            {"partitions.bin", 0x8000, partitions},
            {"boot_app0.bin", 0xE000, boot_selector},
            {"firmware.bin", 0x10000, application},
            {"littlefs.bin", 0x290000, file_system}};
}

class RealBoard : public testing::Test {
public:
    explicit RealBoard(const BoardCase& board) : board_(board) {}

    void TestBody() override {
        TempTree staging;
        ASSERT_NO_FATAL_FAILURE(stage_carried_flasher(staging.path()));
        const auto images = real_shaped_images();
        for (const Image& image : images) staging.write(image.name, image.bytes);
        const std::string port = board_port();
        const auto before = file_bytes(board_dir() / "flash.bin");
        int run_number = 0;
        std::vector<FlasherRun> runs{FlasherRun::erase, FlasherRun::app_images, FlasherRun::filesystem};
        if (!board_.erases_first) runs.erase(runs.begin());
        for (const FlasherRun run : runs) {
            ProgramOptions options;
            options.directory = staging.path();
            options.kill_after = 120;
            const ProgramRun done = run_program(flasher_argv(run, port), options);
            const std::string shown = done.out + done.err;
            ASSERT_FALSE(done.killed) << shown;
            if (*board_.refusal == '\0') {
                ASSERT_EQ(done.exit_code, 0) << shown << "\nthe chip's log ends:\n" << chip_log_tail();
                EXPECT_EQ(missing_in_order(split_lines(done.out), path_lines(run_number)), "") << done.out;
                ++run_number;
                continue;
            }
            EXPECT_EQ(done.exit_code, static_cast<int>(board_.status)) << shown;
            const auto lines = split_lines(done.err);
            ASSERT_EQ(lines.size(), 1u) << shown;
            EXPECT_TRUE(std::regex_match(lines[0], std::regex(board_.refusal)))
                << lines[0] << "\ndoes not match\n" << board_.refusal;
        }

        const std::string log = chip_log();
        const auto& struck_here = !kRomPath && board_.struck_on_stub ? *board_.struck_on_stub : board_.struck;
        for (const char* struck : struck_here) EXPECT_NE(log.find(struck), std::string::npos) << struck;
        const auto flash = file_bytes(board_dir() / "flash.bin");
        if (*board_.refusal != '\0') {
            EXPECT_EQ(flash_difference(flash, before), "") << "a refused board's flash changed";
            return;
        }
        std::vector<FlashImage> expected;
        for (const Image& image : images) {
            expected.push_back({image.address, std::as_bytes(std::span(image.bytes.data(), image.bytes.size()))});
        }
        if (board_.erases_first) {
            EXPECT_EQ(flash_difference(flash, expected_flash(expected)), "");
            return;
        }
        // Over old firmware: each image in sectors erased for it.
        auto over_old = before;
        for (const FlashImage& image : expected) {
            const std::size_t end = (image.address + image.bytes.size() + 0xFFF) / 0x1000 * 0x1000;
            std::fill(over_old.begin() + image.address, over_old.begin() + end, std::byte{0xFF});
            std::copy(image.bytes.begin(), image.bytes.end(), over_old.begin() + image.address);
        }
        EXPECT_EQ(flash_difference(flash, over_old), "");
    }

private:
    // What a run says of the way it took.
    std::vector<std::string> path_lines(int run_number) const {
        if (kRomPath) {
            return {"Chip is ESP32 \\(ROM loader, no stub\\)",
                    "Flashing through the ROM loader: TOLVANE_FLASHER_TEST_ROM_PATH is set", "Hard resetting.*"};
        }
        if (run_number < board_.falling_back) {
            return {"Chip is ESP32", "Uploading the flasher stub\\.\\.\\.",
                    "The flasher stub did not start \\(.+\\); resetting into the ROM loader to flash without it",
                    "Connecting\\.+", "Chip is ESP32 \\(ROM loader, no stub\\)", "Hard resetting.*"};
        }
        return {"Chip is ESP32", "Uploading the flasher stub\\.\\.\\.", "Stub running\\.", "Hard resetting.*"};
    }

    static std::string chip_log_tail() {
        const std::string log = chip_log();
        return log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    }

    const BoardCase& board_;
};

}  // namespace

// One case per start of the board, since each needs the board started with
// its own settings.
int main(int argc, char** argv) { return run_named_case<RealBoard>(argc, argv, "RealBoard", kCases); }
