// How a run of the flasher ends: each class of failure with its own exit
// status, which the installer reads instead of the tool's text, and the
// parts that decide a class from what they see (why a port would not open,
// what the chip printed while it did not answer).

#include <gtest/gtest.h>

#include <csignal>
#include <set>

#include "exit_status.hpp"
#include "loader_link.hpp"

namespace {

TEST(FlasherExitStatus, EachFailureClassEndsTheRunWithItsOwnDocumentedStatus) {
    // The numbers are those docs/flasher.md documents and the installer reads:
    // a renumbered class would be read as another one.
    struct Case {
        FlasherExit status;
        int documented;
    };
    const Case cases[] = {
        {FlasherExit::failed, 1},
        {FlasherExit::bad_arguments, 2},
        {FlasherExit::bad_image_file, 3},
        {FlasherExit::port_busy, 4},
        {FlasherExit::port_not_permitted, 5},
        {FlasherExit::port_missing, 6},
        {FlasherExit::no_answer, 7},
        {FlasherExit::boots_application, 8},
        {FlasherExit::board_lost, 9},
        {FlasherExit::security_fuses, 10},
        {FlasherExit::wrong_chip, 11},
        {FlasherExit::verify_failed, 12},
        {FlasherExit::flash_too_small, 13},
        {FlasherExit::not_esp32, 14},
    };
    std::set<int> seen{0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.documented);
        const RunOutcome<> failed = fail_as(c.status, "some failure");
        EXPECT_EQ(exit_status(failed, 0), c.documented);
        EXPECT_TRUE(seen.insert(exit_status(failed, 0)).second) << "two classes share a status";
        // A stop signal cut the run short: what it failed with then is the
        // stop's doing, and a shell's 128 + n says so.
        EXPECT_EQ(exit_status(failed, SIGINT), 128 + SIGINT);
        EXPECT_EQ(exit_status(failed, SIGTERM), 128 + SIGTERM);
    }
    EXPECT_EQ(exit_status(RunOutcome<>(), 0), 0);
    EXPECT_EQ(exit_status(RunOutcome<>(), SIGTERM), 128 + SIGTERM);
}

TEST(FlasherExitStatus, APortThatWouldNotOpenIsClassedByWhy) {
    const std::pair<PortOpenProblem, FlasherExit> cases[] = {
        {PortOpenProblem::busy, FlasherExit::port_busy},
        {PortOpenProblem::not_permitted, FlasherExit::port_not_permitted},
        {PortOpenProblem::missing, FlasherExit::port_missing},
        {PortOpenProblem::other, FlasherExit::failed},
        {PortOpenProblem::none, FlasherExit::failed},
    };
    for (const auto& [problem, status] : cases) {
        EXPECT_EQ(port_open_failure(problem), status) << static_cast<int>(problem);
    }
    // The kernel's own errors, through the class the port gives them.
    EXPECT_EQ(port_open_failure(port_open_problem_of(EBUSY)), FlasherExit::port_busy);
    EXPECT_EQ(port_open_failure(port_open_problem_of(EACCES)), FlasherExit::port_not_permitted);
    EXPECT_EQ(port_open_failure(port_open_problem_of(ENOENT)), FlasherExit::port_missing);
    EXPECT_EQ(port_open_failure(port_open_problem_of(ENOTTY)), FlasherExit::failed);
}

TEST(FlasherExitStatus, NoAnswerFromTheLoaderIsClassedByTheLastBootTheChipPrinted) {
    struct Case {
        const char* name;
        const char* printed;
        FlasherExit status;
    };
    const Case cases[] = {
        {"nothing printed", "", FlasherExit::no_answer},
        {"the loader's own boot", "rst:0x1 (POWERON_RESET),boot:0x3 (DOWNLOAD_BOOT(UART0/UART1/SDIO_REI_REO_V2))\r\n",
         FlasherExit::no_answer},
        {"the application's boot", "rst:0x1 (POWERON_RESET),boot:0x13 (SPI_FAST_FLASH_BOOT)\r\n",
         FlasherExit::boots_application},
        {"the loader's boot after the application's",
         "boot:0x13 (SPI_FAST_FLASH_BOOT)\r\n...boot:0x3 (DOWNLOAD_BOOT(UART0))\r\n", FlasherExit::no_answer},
        {"noise without a boot mode", "\xff\xfe boot: garbage", FlasherExit::no_answer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunFailure failure = no_loader_answer("/dev/ttyUSB0", c.printed);
        EXPECT_EQ(failure.status, c.status);
        EXPECT_EQ(failure.text.rfind("no answer from the ESP32 ROM loader on /dev/ttyUSB0 after 7 resets: ", 0), 0u)
            << failure.text;
    }
}

}  // namespace
