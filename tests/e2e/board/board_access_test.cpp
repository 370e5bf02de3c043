// Runs inside with-fake-board.sh: the program's own board access (port
// discovery and the light test over the libserialport facility) against the
// board on a pseudo-terminal.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "host_services.hpp"
#include "light_test.hpp"
#include "platform/port_rules.hpp"
#include "platform/serial_libserialport.hpp"
#include "port_discovery.hpp"

namespace {

using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

std::string board_file(const std::string& name) { return std::string(std::getenv("FAKE_BOARD_DIR")) + "/" + name; }

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

int board_script(const char* verb) {
    return std::system(("'" + std::string(std::getenv("FAKE_BOARD_SCRIPT")) + "' " + verb).c_str());
}

// "<seconds> <what>" lines; re-sets of a line to the level it has are left
// out, as the wire does not see them.
std::vector<std::pair<double, std::string>> wire_events() {
    std::vector<std::pair<double, std::string>> events;
    std::istringstream lines(read_file(board_file("events")));
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find(' ');
        const std::string what = line.substr(space + 1);
        if (what.find(" unchanged") == std::string::npos) events.emplace_back(std::stod(line.substr(0, space)), what);
    }
    return events;
}

Lines captured_lines() {
    std::istringstream text(testing::internal::GetCapturedStdout());
    Lines lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

struct BoardAccess : testing::Test {
    HostServices services{std::make_shared<LibSerialPorts>(), platform_port_rule, {},
                          [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};

    void SetUp() override {
        ASSERT_NE(std::getenv("FAKE_BOARD_DIR"), nullptr) << "run under with-fake-board.sh";
        ASSERT_EQ(board_script("plug"), 0);
        write_file(board_file("fail-lines"), "");
        write_file(board_file("events"), "");
        write_file(board_file("received"), "");
    }
};

TEST_F(BoardAccess, DiscoveryFindsTheBoardAsAUsbPortWithItsStrings) {
    testing::internal::CaptureStdout();
    auto port = get_available_port(*services.ports, services.keep_port);
    EXPECT_EQ(captured_lines(), (Lines{"Port Name: /dev/ttyUSB0", "  USB Port Info:",
                                       "    Manufacturer: Some(\"Silicon Labs\")",
                                       "    Product: Some(\"CP2102 USB to UART Bridge Controller\")",
                                       "    Serial Number: Some(\"0001\")"}));
    ASSERT_TRUE(port.ok()) << port.error();
    EXPECT_EQ(port.value(), "/dev/ttyUSB0");
}

TEST_F(BoardAccess, TheLightTestPutsTheLineSequenceAndTestOnTheWire) {
    auto result = test_light_cmd(services);
    ASSERT_TRUE(result.ok()) << result.error();
    for (int i = 0; i < 100 && read_file(board_file("received")).size() < 4; ++i) std::this_thread::sleep_for(20ms);

    EXPECT_EQ(read_file(board_file("received")), "TEST");
    const auto events = wire_events();
    Lines seen;
    for (const auto& [at, what] : events) seen.push_back(what);
    EXPECT_EQ(seen, (Lines{"RTS true", "DTR false", "DTR true", "RTS false", "RX 54455354"}));
    ASSERT_EQ(events.size(), 5u);
    const double pause = events[3].first - events[2].first;
    EXPECT_GE(pause, 1.9);
    EXPECT_LT(pause, 3.0);
}

TEST_F(BoardAccess, RefusedControlLinesArePrintedAndTestStillGoesOut) {
    write_file(board_file("fail-lines"), "RTS DTR\n");
    testing::internal::CaptureStdout();
    auto result = test_light_cmd(services);
    const Lines lines = captured_lines();
    ASSERT_TRUE(result.ok()) << result.error();
    // The board refuses only requests that would change a line; the lines
    // start with RTS released and DTR asserted, so the first two steps are
    // refused and the last two ask for what the lines already are.
    const Lines tail(lines.end() - 2, lines.end());
    EXPECT_EQ(tail, (Lines{"Error on function call: RTS true", "Error on function call: DTR false"}));
    for (int i = 0; i < 100 && read_file(board_file("received")).size() < 4; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(read_file(board_file("received")), "TEST");
}

TEST_F(BoardAccess, AnUnpluggedBoardIsNotFound) {
    ASSERT_EQ(board_script("unplug"), 0);
    auto result = test_light_cmd(services);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Error getting light COM port: Couldn't find a com port connected to the product");
}

}  // namespace
