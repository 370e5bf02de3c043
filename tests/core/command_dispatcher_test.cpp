#include "command_dispatcher.hpp"

#include <gtest/gtest.h>

#include <future>

#include "failure_cause.hpp"
#include "fakes.hpp"
#include "platform/port_rules.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Keeps the one answer a call gets, and whether it came more than once.
struct Answer {
    bool resolved = false;
    json value;
};

class RecordingResponder final : public Responder {
public:
    explicit RecordingResponder(std::promise<Answer> promise) : promise_(std::move(promise)) {}
    void resolve(json value) override { promise_.set_value({true, std::move(value)}); }
    void reject(json value) override { promise_.set_value({false, std::move(value)}); }

private:
    std::promise<Answer> promise_;  // a second answer would throw
};

struct Dispatcher : testing::Test {
    std::shared_ptr<FakeSerialPorts> ports = std::make_shared<FakeSerialPorts>();
    std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
    CommandHandler handler =
        make_command_dispatcher(HostServices{ports, keep_linux_port, {}, [](std::chrono::milliseconds) {}});

    std::future<Answer> call(std::string name, json args = json::object()) {
        std::promise<Answer> promise;
        auto future = promise.get_future();
        handler(CommandMessage{std::move(name), std::move(args), window,
                               std::make_unique<RecordingResponder>(std::move(promise))});
        return future;
    }

    static Answer wait(std::future<Answer>& future) {
        if (future.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "no answer";
            return {};
        }
        return future.get();
    }
};

struct FixedCase {
    std::string name;
    json args;
    bool resolved;
    json value;
};

TEST_F(Dispatcher, AnswersAtOnceOrRejectsUnknownNames) {
    const FixedCase cases[] = {
        {"should_install_driver", json::object(), true, false},
        {"should_install_driver", {{"force", true}}, true, false},
        {"install_esp_driver", json::object(), true, nullptr},
        {"install_esp_driver", json::array({1, 2}), true, nullptr},
        {"carries_stand_in_images", json::object(), true, false},
        {"page_pace_percent", json::object(), true, 100},
        {"Install_firmware", json::object(), false, "command Install_firmware not found"},
        {"test_light_js ", json::object(), false, "command test_light_js  not found"},
        {"", json::object(), false, "command  not found"},
        {"install_firmware_sync", json::object(), false, "command install_firmware_sync not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto future = call(c.name, c.args);
        // Answered inside the handler, before it returned.
        ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
        const Answer answer = future.get();
        EXPECT_EQ(answer.resolved, c.resolved);
        EXPECT_EQ(answer.value, c.value);
    }
    EXPECT_TRUE(ports->calls().empty()) << "the fixed answers must not look at the machine";
}

TEST_F(Dispatcher, SaysAtOnceWhetherTheBuildCarriesStandInImages) {
    HostServices services{ports, keep_linux_port, {}, [](std::chrono::milliseconds) {}};
    services.stand_in_images = true;
    handler = make_command_dispatcher(services);
    auto future = call("carries_stand_in_images");
    ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
    const Answer answer = future.get();
    EXPECT_TRUE(answer.resolved);
    EXPECT_EQ(answer.value, true);
}

TEST_F(Dispatcher, GivesThePagesThePaceItWasStartedWith) {
    HostServices services{ports, keep_linux_port, {}, [](std::chrono::milliseconds) {}};
    services.page_pace_percent = 10;
    handler = make_command_dispatcher(services);
    auto future = call("page_pace_percent");
    ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
    const Answer answer = future.get();
    EXPECT_TRUE(answer.resolved);
    EXPECT_EQ(answer.value, 10);
}

TEST_F(Dispatcher, InstallFirmwareRejectsWithTheJobErrorAfterTheJobEnded) {
    // No board, and no payloads either: staging fails first.
    auto future = call("install_firmware", {{"ignored", 1}});
    const Answer answer = wait(future);
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.value, "Couldn't create the temporary files");
}

TEST_F(Dispatcher, TheLightTestRunsAsATaskAndAnswers) {
    auto none = call("test_light_js");
    Answer answer = wait(none);
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.value, "Error getting light COM port: Couldn't find a com port connected to the product");

    ports->ports = {usb_port("/dev/ttyUSB0", "CP2102 USB to UART Bridge Controller")};
    auto found = call("test_light_js");
    answer = wait(found);
    EXPECT_TRUE(answer.resolved);
    EXPECT_EQ(answer.value, nullptr);
}

TEST_F(Dispatcher, ASecondInstallationOrALightTestWhileOneRunsIsRefusedAndTheHandlerNeverBlocks) {
    // Staging needs payloads to get as far as the port search, where the
    // first job is held.
    std::vector<std::string> contents(6, std::string(10, 'x'));
    const char* names[] = {"firmware.bin", "littlefs.bin", "esptool", "bootloader.bin", "boot_app0.bin",
                           "partitions.bin"};
    std::vector<Payload> payloads;
    for (int i = 0; i < 6; ++i) payloads.push_back({names[i], std::as_bytes(std::span(contents[i]))});

    std::promise<void> reached, release;
    auto released = release.get_future().share();
    bool first = true;
    ports->on_list = [&] {
        if (!std::exchange(first, false)) return;
        reached.set_value();
        released.wait();
    };
    handler = make_command_dispatcher(HostServices{ports, keep_linux_port, payloads, nullptr});

    auto running = call("install_firmware");
    ASSERT_EQ(reached.get_future().wait_for(10s), std::future_status::ready);

    auto refused = call("install_firmware");
    ASSERT_EQ(refused.wait_for(0s), std::future_status::ready);
    Answer answer = refused.get();
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.value, "An installation is already running");

    // The light test would reset the board and write to it in the middle
    // of the job's tool runs.
    const auto calls_before = ports->calls().size();
    auto light = call("test_light_js");
    ASSERT_EQ(light.wait_for(0s), std::future_status::ready);
    answer = light.get();
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.value, "An installation is already running");
    EXPECT_EQ(ports->calls().size(), calls_before) << "the refused light test must not touch the board";

    release.set_value();
    answer = wait(running);
    EXPECT_EQ(answer.value, "Couldn't identify the device com port");

    auto next = call("install_firmware");
    answer = wait(next);
    EXPECT_EQ(answer.value, "Couldn't identify the device com port") << "the finished job must free the way";
    auto light_after = call("test_light_js");
    EXPECT_EQ(wait(light_after).value,
              "Error getting light COM port: Couldn't find a com port connected to the product")
        << "and the light test runs again";
}

// The error page and the test page ask why the last task failed; a task
// that starts forgets the cause of the one before.
// Which of several boards is the board is learnt across the run's tasks:
// one task refuses to guess, the next finds the one plugged in again, and
// every later task goes by it.
TEST_F(Dispatcher, TheBoardPluggedInAgainIsKeptFromOneTaskToTheNext) {
    PortEntry a = usb_port("/dev/ttyUSB0", "CP2102 USB to UART Bridge Controller");
    PortEntry b = usb_port("/dev/ttyUSB1", "CP2102 USB to UART Bridge Controller", "Silicon Labs", "0002");
    a.usb_address = UsbAddress{1, 5};
    b.usb_address = UsbAddress{1, 6};
    ports->ports = {a, b};
    auto refused = call("test_light_js");
    EXPECT_FALSE(wait(refused).resolved);
    auto cause = call("last_failure");
    EXPECT_NE(wait(cause).value["cause"].get<std::string>().find("at /dev/ttyUSB1"), std::string::npos);

    b.usb_address = UsbAddress{1, 7};
    ports->ports = {a, b};
    for (int task = 0; task < 2; ++task) {
        auto sent = call("test_light_js");
        EXPECT_TRUE(wait(sent).resolved);
    }
    std::vector<std::string> opened;
    for (const std::string& c : ports->calls())
        if (c.starts_with("open ")) opened.push_back(c);
    EXPECT_EQ(opened, (std::vector<std::string>{"open /dev/ttyUSB1", "open /dev/ttyUSB1"}));
}

TEST_F(Dispatcher, TellsTheCauseOfTheLastFailureAndTheRunLogUntilTheNextTaskStarts) {
    ScopedRunLog log(0, {}, "/home/person/.local/state/tolvane-installer/run-1.log");
    auto trouble = std::make_shared<FakePortTrouble>();
    HostServices services{ports, keep_linux_port, {}, [](std::chrono::milliseconds) {}};
    services.port_trouble = trouble;
    handler = make_command_dispatcher(services);

    auto before = call("last_failure");
    ASSERT_EQ(before.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(before.get().value, nullptr) << "nothing has failed yet";

    // No board: the platform's diagnosis is the cause.
    trouble->answer = PortDiagnosis{"No CP210x is on the USB bus. Check the cable.", {}};
    auto light = call("test_light_js");
    EXPECT_FALSE(wait(light).resolved);
    auto after_light = call("last_failure");
    ASSERT_EQ(after_light.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(after_light.get().value,
              (json{{"cause", "No CP210x is on the USB bus. Check the cable."},
                    {"log", "/home/person/.local/state/tolvane-installer/run-1.log"}}));

    // Without a diagnosis, the table's own text; a job replaces the cause.
    trouble->answer.reset();
    auto job = call("install_firmware");
    EXPECT_EQ(wait(job).value, "Couldn't create the temporary files");
    auto after_job = call("last_failure");
    EXPECT_EQ(wait(after_job).value.at("cause"), std::string(cause_text(FailureCause::file_not_written)));

    // A test that succeeds leaves no cause behind.
    ports->ports = {usb_port("/dev/ttyUSB0", "CP2102 USB to UART Bridge Controller")};
    auto passing = call("test_light_js");
    EXPECT_TRUE(wait(passing).resolved);
    auto after_success = call("last_failure");
    EXPECT_EQ(wait(after_success).value, nullptr);
}

TEST_F(Dispatcher, TheLastFailureHasNoLogWhenTheRunHasNone) {
    auto light = call("test_light_js");
    EXPECT_FALSE(wait(light).resolved);
    auto answer = call("last_failure");
    EXPECT_EQ(wait(answer).value, (json{{"cause", std::string(cause_text(FailureCause::no_board))}, {"log", nullptr}}));
}

// Only this run's log is ever shown: whatever a page sends along is ignored.
TEST_F(Dispatcher, ShowsTheRunLogsFolderAndNothingElse) {
    auto without_log = call("show_run_log_folder");
    Answer answer = wait(without_log);
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.value, "there is no run log to show");
    EXPECT_TRUE(window->shown().empty());

    ScopedRunLog log(0, {}, "/home/person/.local/state/tolvane-installer/run-1.log");
    auto shown = call("show_run_log_folder", {{"path", "/etc"}, {"file", "/etc/shadow"}});
    answer = wait(shown);
    EXPECT_TRUE(answer.resolved);
    EXPECT_EQ(window->shown(), std::vector<std::string>{"/home/person/.local/state/tolvane-installer/run-1.log"});

    window->refuse_to_show = true;
    auto refused = call("show_run_log_folder");
    answer = wait(refused);
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.value, "no file manager answered");
}

}  // namespace
