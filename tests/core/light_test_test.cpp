#include "light_test.hpp"

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "platform/port_rules.hpp"

namespace {

using Calls = std::vector<std::string>;

struct LightTest : testing::Test {
    std::shared_ptr<FakeSerialPorts> ports = std::make_shared<FakeSerialPorts>();
    std::vector<std::chrono::milliseconds> pauses;

    HostServices services() {
        ports->ports = {usb_port("/dev/ttyUSB0", "CP2102 USB to UART Bridge Controller")};
        return HostServices{ports, keep_linux_port, {}, [this](std::chrono::milliseconds d) {
                                pauses.push_back(d);
                                (void)ports->list();  // marks where the pause fell among the calls
                            }};
    }
};

TEST_F(LightTest, SendsTestAfterTheControlLineSequence) {
    auto result = test_light_cmd(services());
    ASSERT_TRUE(result.ok()) << result.error();
    // "list" after "dtr true" is the pause.
    EXPECT_EQ(ports->calls(), (Calls{"list", "open /dev/ttyUSB0", "rts true", "dtr false", "dtr true", "list",
                                     "rts false", "write TEST", "close"}));
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{std::chrono::seconds(2)});
    const SerialSettings& s = ports->opened_with;
    EXPECT_EQ(s.baud_rate, 115200);
    EXPECT_EQ(s.data_bits, 8);
    EXPECT_EQ(s.parity, Parity::None);
    EXPECT_EQ(s.stop_bits, 1);
    EXPECT_EQ(s.flow_control, FlowControl::None);
    EXPECT_EQ(s.write_timeout.count(), 0);
}

TEST_F(LightTest, FailingControlLinesArePrintedAndPassedOver) {
    auto host = services();
    ports->failing_calls = {"rts true", "dtr false", "dtr true", "rts false"};
    ConsoleCapture console;
    auto result = test_light_cmd(host);
    auto lines = console.lines();
    ASSERT_TRUE(result.ok()) << result.error();
    const std::vector<std::string> expected_tail = {"Error on function call: RTS true",
                                                    "Error on function call: DTR false",
                                                    "Error on function call: DTR true",
                                                    "Error on function call: RTS false"};
    ASSERT_GE(lines.size(), expected_tail.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()), expected_tail);
    EXPECT_EQ(ports->calls().back(), "close");
    EXPECT_EQ(ports->calls().end()[-2], "write TEST");
}

TEST_F(LightTest, FailuresEndWithTheirTextAndTheRightConsole) {
    struct Case {
        const char* what;
        std::function<void(FakeSerialPorts&)> setup;
        std::string error;
        std::vector<std::string> last_console_lines;
        bool closes;
    };
    const Case cases[] = {
        {"no board", [](FakeSerialPorts& p) { p.ports.clear(); },
         "Error getting light COM port: Couldn't find a com port connected to the product",
         {"Error getting light COM port: Couldn't find a com port connected to the product"}, false},
        {"listing fails", [](FakeSerialPorts& p) { p.list_failure = "no sysfs"; },
         "Error getting light COM port: Erro getting the available serial ports: no sysfs",
         {"Erro getting the available serial ports: no sysfs",
          "Error getting light COM port: Erro getting the available serial ports: no sysfs"},
         false},
        {"open fails", [](FakeSerialPorts& p) { p.open_failure = "Device or resource busy"; },
         "Error opening the serial port to the light to send test command: Device or resource busy", {}, false},
        {"write fails", [](FakeSerialPorts& p) { p.failing_calls = {"write"}; },
         "Error writing the test command to the light, the light likely won't execute the test sequence: "
         "Resource temporarily unavailable",
         {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ports = std::make_shared<FakeSerialPorts>();
        auto host = services();
        c.setup(*ports);
        ConsoleCapture console;
        auto result = test_light_cmd(host);
        auto lines = console.lines();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.error);
        if (!c.last_console_lines.empty()) {
            ASSERT_GE(lines.size(), c.last_console_lines.size());
            EXPECT_EQ(std::vector<std::string>(lines.end() - c.last_console_lines.size(), lines.end()),
                      c.last_console_lines);
        } else {
            for (const auto& line : lines) EXPECT_EQ(line.find("Error"), std::string::npos) << line;
        }
        const auto calls = ports->calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "close"), c.closes ? 1 : 0);
    }
}

// Where the platform can tell why the board is missing or its port would
// not open, that is one more console line after the usual ones, its facts
// go to the run log, and the failure texts stay as they were.
TEST_F(LightTest, PortTroubleAddsItsLineAfterTheUsualOnes) {
    const auto trouble = std::make_shared<FakePortTrouble>();
    trouble->answer = PortDiagnosis{"the reason", {"a fact"}};
    struct Case {
        const char* what;
        std::function<void(FakeSerialPorts&)> setup;
        std::string error;
        std::vector<std::string> console;
        std::string asked;
    };
    const Case cases[] = {
        {"no board", [](FakeSerialPorts& p) { p.ports.clear(); },
         "Error getting light COM port: Couldn't find a com port connected to the product",
         {"Error getting light COM port: Couldn't find a com port connected to the product", "the reason"},
         "no board"},
        {"open fails", [](FakeSerialPorts& p) { p.open_failure = "Permission denied"; },
         "Error opening the serial port to the light to send test command: Permission denied",
         {"Port Name: /dev/ttyUSB0", "  USB Port Info:", "    Manufacturer: Some(\"Silicon Labs\")",
          "    Product: Some(\"CP2102 USB to UART Bridge Controller\")", "    Serial Number: Some(\"0001\")",
          "the reason"},
         "not opened /dev/ttyUSB0: Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ports = std::make_shared<FakeSerialPorts>();
        trouble->asked.clear();
        auto host = services();
        host.port_trouble = trouble;
        c.setup(*ports);
        ScopedRunLog log;
        ConsoleCapture console;
        auto result = test_light_cmd(host);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(console.lines(), c.console);
        EXPECT_EQ(trouble->asked, std::vector<std::string>{c.asked});
        const auto entries = log.entries();
        EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                                [](const std::string& e) { return e.ends_with(" note     a fact\n"); }),
                  1);
    }
}

// The test page shows why the test failed: the platform's diagnosis where
// it has one, else the kind of failure in plain words.
TEST_F(LightTest, EachFailureHasOneCauseForTheWindow) {
    struct Case {
        const char* what;
        std::function<void(FakeSerialPorts&)> setup;
        bool diagnosis;
        FailureCause cause;
    };
    const auto open_fails = [](const char* text, PortOpenProblem problem) {
        return [text, problem](FakeSerialPorts& p) {
            p.open_failure = text;
            p.open_problem = problem;
        };
    };
    const Case cases[] = {
        {"no board", [](FakeSerialPorts& p) { p.ports.clear(); }, false, FailureCause::no_board},
        {"no board, diagnosed", [](FakeSerialPorts& p) { p.ports.clear(); }, true, FailureCause::port_diagnosed},
        {"busy", open_fails("the port is busy", PortOpenProblem::busy), false, FailureCause::port_busy},
        {"busy, diagnosed", open_fails("the port is busy", PortOpenProblem::busy), true, FailureCause::port_diagnosed},
        {"not permitted", open_fails("Permission denied", PortOpenProblem::not_permitted), false,
         FailureCause::port_not_permitted},
        {"gone", open_fails("No such file or directory", PortOpenProblem::missing), false, FailureCause::port_missing},
        {"write fails", [](FakeSerialPorts& p) { p.failing_calls = {"write"}; }, true, FailureCause::test_not_sent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ports = std::make_shared<FakeSerialPorts>();
        auto trouble = std::make_shared<FakePortTrouble>();
        if (c.diagnosis) trouble->answer = PortDiagnosis{"the reason. What to do.", {}};
        auto host = services();
        host.port_trouble = trouble;
        c.setup(*ports);
        FailureReason why{FailureCause::tool_failed, "untouched"};
        ConsoleCapture console;
        const Outcome<> result = test_light_cmd(host);
        ASSERT_FALSE(result.ok());
        why = reason_of(result, why);
        EXPECT_EQ(cause_name(why.cause), cause_name(c.cause));
        EXPECT_EQ(why.text, c.cause == FailureCause::port_diagnosed ? std::string("the reason. What to do.")
                                                                    : std::string(cause_text(c.cause)));
    }
}

// With several devices that could be the board, the light test opens none
// (opening and the line sequence reset a device) and says the job's words.
TEST_F(LightTest, SeveralCandidatesAreNotOpenedAndTheCauseNamesEach) {
    auto host = services();
    ports->ports.push_back(usb_port("/dev/ttyUSB1", "CP2102 USB to UART Bridge Controller", "Silicon Labs", "0002"));
    FailureReason why{FailureCause::tool_failed, {}};
    ConsoleCapture console;
    auto result = test_light_cmd(host);
    why = reason_of(result, why);
    const auto lines = console.lines();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(),
              "Error getting light COM port: Found 2 com ports that could be the product and will not guess: "
              "/dev/ttyUSB0, /dev/ttyUSB1");
    EXPECT_EQ(lines.back(), result.error());
    EXPECT_EQ(ports->calls(), Calls{"list"});
    EXPECT_EQ(cause_name(why.cause), "several_candidates");
    EXPECT_NE(why.text.find("serial 0001, at /dev/ttyUSB0; CP2102 USB to UART Bridge Controller by Silicon Labs, "
                            "serial 0002, at /dev/ttyUSB1"),
              std::string::npos)
        << why.text;
}

}  // namespace
