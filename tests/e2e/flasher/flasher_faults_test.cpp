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
};

// The images below compress to 5 + 4 + 9 blocks before firmware.bin, so the
// 40th compressed block is firmware.bin's 22nd, which starts about 21 KiB
// into it.
constexpr std::uint32_t kTwentySecondBlockFrom = 0x10000 + 20 * 0x400;
constexpr std::uint32_t kTwentySecondBlockTo = 0x10000 + 22 * 0x400;

// Seven resets, each with five SYNCs unanswered for 100 ms, and IO0 held
// low for 50 or 550 ms: under 7 s. A block is given up after three
// attempts, each refused or unanswered for the 3 s a reply may take.
const FaultCase kCases[] = {
    {"no_sync", Run::erase, "SYNC: fault, no answer",
     "Error: no answer from the ESP32 ROM loader on /dev/ttyUSB0 after 7 resets: is the board plugged in, and does "
     "it have the auto-reset circuit\\?",
     0, 0, 15, FlasherExit::no_answer},
    {"erase_refused", Run::erase, "FLASH_BEGIN: fault, answering error 0x6",
     "Error: erasing the flash: FLASH_BEGIN failed: status 1, error 0x06 \\(failed to act on received message\\)", 0,
     0, 10, FlasherExit::failed},
    {"unplug_during_erase", Run::erase, "FLASH_BEGIN: fault, unplugging the board",
     "Error: erasing the flash: the port /dev/ttyUSB0 has gone away \\(.+\\)", 0, 0, 10, FlasherExit::board_lost},
    {"block_refused", Run::app_images, "FLASH_DEFL_DATA: fault, answering error 0x6",
     "Error: writing firmware.bin at (0x[0-9a-f]{8}): FLASH_DEFL_DATA failed: status 1, error 0x06 \\(failed to act "
     "on received message\\) \\(3 attempts\\)",
     kTwentySecondBlockFrom, kTwentySecondBlockTo, 10, FlasherExit::failed},
    {"silence_mid_write", Run::app_images, "FLASH_DEFL_DATA: fault, the chip goes silent until it is reset",
     "Error: writing firmware.bin at (0x[0-9a-f]{8}): no reply to FLASH_DEFL_DATA within 3.0 s \\(3 attempts\\)",
     kTwentySecondBlockFrom, kTwentySecondBlockTo, 20, FlasherExit::board_lost},
    {"unplug_mid_write", Run::app_images, "FLASH_DEFL_DATA: fault, unplugging the board",
     "Error: writing firmware.bin at (0x[0-9a-f]{8}): the port /dev/ttyUSB0 has gone away \\(.+\\)",
     kTwentySecondBlockFrom, kTwentySecondBlockTo, 10, FlasherExit::board_lost},
    {"wrong_md5", Run::filesystem, "",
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
