// Runs inside with-fake-board.sh with the simulated ESP32 started with one
// fault (CMakeLists.txt names it beside each case): the flasher the program
// carries, staged with images of its own and run with the installer's exact
// command line, must end within its time limit with the exit status of the
// fault's class and one line saying what failed and where, leaving the port
// free.
//
//   flasher_faults_test CASE [gtest options]

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>

#include "flasher_exit_status.hpp"
#include "on_board.hpp"
#include "platform/unix/tty_port.hpp"
#include "program_run.hpp"
#include "temp_tree.hpp"

namespace {

using Run = FlasherRun;

// Which way the flasher talks to the chip: through the flasher stub it
// loads, as it ships, or through the ROM loader alone, its way when the stub
// does not start (forced here by its test setting).
enum class Path { stub, rom };

struct FaultCase {
    const char* name;
    Run run;
    // What the chip's log says when the fault strikes (empty: it says nothing).
    const char* struck;
    // The flasher's one line on standard error, as a regular expression; a
    // group, when there is one, is the address the flasher names.
    const char* failure;
    // Where that address must lie: the block the fault hits.
    std::uint32_t address_from, address_to;
    double within_seconds;
    FlasherExit status;
    Path path = Path::stub;
};

// The images below compress to 5 + 4 + 9 of the ROM's 1 KiB blocks before
// firmware.bin, so the 40th compressed block is firmware.bin's 22nd, which
// starts about 21 KiB into it.
constexpr std::uint32_t kTwentySecondBlockFrom = 0x10000 + 20 * 0x400;
constexpr std::uint32_t kTwentySecondBlockTo = 0x10000 + 22 * 0x400;
// In the stub's 16 KiB blocks they are one block each before firmware.bin,
// so the 5th is firmware.bin's 2nd, which starts about 16 KiB into it.
constexpr std::uint32_t kStubSecondBlockFrom = 0x10000 + 15 * 0x400;
constexpr std::uint32_t kStubSecondBlockTo = 0x10000 + 17 * 0x400;

// Seven resets, each with five SYNCs unanswered for 100 ms, and IO0 held
// low for 50 or 550 ms: under 7 s. A block is given up after three
// attempts, each refused or unanswered for the 3 s a reply may take.
const FaultCase kCases[] = {
    {"no_sync", Run::erase, "SYNC: fault, no answer",
     "Error: no answer from the ESP32 ROM loader on /dev/ttyUSB0 after 7 resets: is the board plugged in, and does "
     "it have the auto-reset circuit\\?",
     0, 0, 15, FlasherExit::no_answer, Path::rom},
    {"erase_refused", Run::erase, "FLASH_BEGIN: fault, answering error 0x6",
     "Error: erasing the flash: FLASH_BEGIN failed: status 1, error 0x06 \\(failed to act on received message\\)", 0,
     0, 10, FlasherExit::failed, Path::rom},
    {"unplug_during_erase", Run::erase, "FLASH_BEGIN: fault, unplugging the board",
     "Error: erasing the flash: the port /dev/ttyUSB0 has gone away \\(.+\\)", 0, 0, 10, FlasherExit::board_lost, Path::rom},
    {"block_refused", Run::app_images, "FLASH_DEFL_DATA: fault, answering error 0x6",
     "Error: writing firmware.bin at (0x[0-9a-f]{8}): FLASH_DEFL_DATA failed: status 1, error 0x06 \\(failed to act "
     "on received message\\) \\(3 attempts\\)",
     kTwentySecondBlockFrom, kTwentySecondBlockTo, 10, FlasherExit::failed, Path::rom},
    {"silence_mid_write", Run::app_images, "FLASH_DEFL_DATA: fault, the chip goes silent until it is reset",
     "Error: writing firmware.bin at (0x[0-9a-f]{8}): no reply to FLASH_DEFL_DATA within 3.0 s \\(3 attempts\\)",
     kTwentySecondBlockFrom, kTwentySecondBlockTo, 20, FlasherExit::board_lost, Path::rom},
    {"unplug_mid_write", Run::app_images, "FLASH_DEFL_DATA: fault, unplugging the board",
     "Error: writing firmware.bin at (0x[0-9a-f]{8}): the port /dev/ttyUSB0 has gone away \\(.+\\)",
     kTwentySecondBlockFrom, kTwentySecondBlockTo, 10, FlasherExit::board_lost, Path::rom},
    {"wrong_md5", Run::filesystem, "",
     "Error: the flash at 0x00290000 does not hold what was written: its MD5 is [0-9a-f]{32}, expected [0-9a-f]{32}",
     0, 0, 10, FlasherExit::verify_failed, Path::rom},
    // The same faults on the stub: its chip erase, its 16 KiB blocks, its
    // raw digest.
    {"stub_erase_refused", Run::erase, "stub ERASE_FLASH: fault, answering error 0x6",
     "Error: erasing the flash: ERASE_FLASH failed: status 1, error 0x06 \\(failed to act on received message\\)",
     0, 0, 10, FlasherExit::failed},
    {"stub_unplug_during_erase", Run::erase, "stub ERASE_FLASH: fault, unplugging the board",
     "Error: erasing the flash: the port /dev/ttyUSB0 has gone away \\(.+\\)", 0, 0, 10, FlasherExit::board_lost},
    {"stub_block_refused", Run::app_images, "stub FLASH_DEFL_DATA: fault, answering error 0x6",
     "Error: writing firmware.bin at (0x[0-9a-f]{8}): FLASH_DEFL_DATA failed: status 1, error 0x06 \\(failed to act "
     "on received message\\) \\(3 attempts\\)",
     kStubSecondBlockFrom, kStubSecondBlockTo, 10, FlasherExit::failed},
    {"stub_silence_mid_write", Run::app_images, "stub FLASH_DEFL_DATA: fault, the chip goes silent until it is reset",
     "Error: writing firmware.bin at (0x[0-9a-f]{8}): no reply to FLASH_DEFL_DATA within 3.0 s \\(3 attempts\\)",
     kStubSecondBlockFrom, kStubSecondBlockTo, 20, FlasherExit::board_lost},
    {"stub_unplug_mid_write", Run::app_images, "stub FLASH_DEFL_DATA: fault, unplugging the board",
     "Error: writing firmware.bin at (0x[0-9a-f]{8}): the port /dev/ttyUSB0 has gone away \\(.+\\)",
     kStubSecondBlockFrom, kStubSecondBlockTo, 10, FlasherExit::board_lost},
    {"stub_wrong_md5", Run::filesystem, "",
     "Error: the flash at 0x00290000 does not hold what was written: its MD5 is [0-9a-f]{32}, expected [0-9a-f]{32}",
     0, 0, 10, FlasherExit::verify_failed},
};

std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

// A staging directory as the job makes it: the carried flasher as ./esptool
// beside the images the command lines name, here incompressible ones of
// known sizes, so the faults land where the cases say.
void stage(const TempTree& staging) {
    ASSERT_NO_FATAL_FAILURE(stage_carried_flasher(staging.path()));
    staging.write("bootloader.bin", random_bytes(4096, 1));
    staging.write("partitions.bin", random_bytes(3072, 2));
    staging.write("boot_app0.bin", random_bytes(8192, 3));
    staging.write("firmware.bin", random_bytes(65536, 4));
    staging.write("littlefs.bin", random_bytes(65536, 5));
}

class FlasherFault : public testing::Test {
public:
    explicit FlasherFault(const FaultCase& fault) : fault_(fault) {}

    void TestBody() override {
        TempTree staging;
        ASSERT_NO_FATAL_FAILURE(stage(staging));
        const std::string port = board_port();
        const std::vector<std::string> argv = flasher_argv(fault_.run, port);
        ProgramOptions options;
        options.directory = staging.path();
        if (fault_.path == Path::rom) options.env = {"TOLVANE_FLASHER_TEST_ROM_PATH=1"};
        // Far beyond the limit, so that a hang shows as such.
        options.kill_after = fault_.within_seconds + 30;

        const ProgramRun run = run_program(argv, options);

        EXPECT_FALSE(run.killed) << "still running after " << options.kill_after << " s\n" << run.out << run.err;
        EXPECT_LE(run.seconds, fault_.within_seconds) << run.out << run.err;
        EXPECT_EQ(run.exit_code, static_cast<int>(fault_.status)) << run.out << run.err;
        const auto lines = split_lines(run.err);
        ASSERT_EQ(lines.size(), 1u) << "standard error:\n" << run.err;
        std::smatch found;
        ASSERT_TRUE(std::regex_match(lines[0], found, std::regex(fault_.failure)))
            << lines[0] << "\ndoes not match\n" << fault_.failure;
        if (found.size() > 1) {
            const auto address = static_cast<std::uint32_t>(std::stoul(found[1].str(), nullptr, 16));
            EXPECT_GE(address, fault_.address_from) << lines[0];
            EXPECT_LT(address, fault_.address_to) << lines[0];
        }
        if (*fault_.struck != '\0') {
            EXPECT_NE(chip_log().find(fault_.struck), std::string::npos) << chip_log();
        }
        // The fault struck the way the case is about, on a chip that ran the
        // stub or was never sent it.
        const bool stub_ran = chip_log().find("jumping to the flasher stub: OHAI") != std::string::npos;
        EXPECT_EQ(stub_ran, fault_.path == Path::stub) << chip_log();

        // An unplugged board has no port left; any other may be opened and
        // locked again at once.
        if (std::strstr(fault_.name, "unplug") == nullptr) {
            auto reopened = TtyPort::open(port, 115200);
            EXPECT_TRUE(reopened.ok()) << reopened.error();
        }
    }

private:
    const FaultCase& fault_;
};

}  // namespace

// One case per start of the board, since each needs the board started with
// its own fault.
int main(int argc, char** argv) { return run_named_case<FlasherFault>(argc, argv, "FlasherFault", kCases); }
