// The installer's window over its own built pages plus the in-page walker
// (pages/tests/appearance/walk.js), with a command handler that answers the
// wizard's commands the way the walker expects (see walk.js).
// usage: appearance_app
//
// Standard output, one line per event:
//   stop <json>      the walker stopped on a page: {name, shot, problems, masks};
//                    the page stays as it is until a line arrives on standard
//                    input, so the test can photograph it meanwhile
//   done             the walk reached its end
//   failed <json>    the walk broke off; the reason as a JSON string

#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "board_choice.hpp"
#include "failure_cause.hpp"
#include "process_end.hpp"
#include "progress.hpp"
#include "shell/app_settings.hpp"
#include "shell/window_shell.hpp"

namespace {

void print_line(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Calls the page waits on: the stops until the test lets them go, the
// installations until the walker fails them. The handler runs on the main
// thread, the stops are let go from the thread that reads standard input.
class Waiting {
public:
    void add(std::unique_ptr<Responder> responder) {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(responder));
    }

    std::unique_ptr<Responder> oldest() {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) return nullptr;
        auto responder = std::move(waiting_.front());
        waiting_.pop_front();
        return responder;
    }

private:
    std::mutex mutex_;
    std::deque<std::unique_ptr<Responder>> waiting_;
};

// The longest cause a person may be shown: the longest of the table's
// texts, the port diagnosis that names the port's group and the udev rule,
// or a cause that names devices, with three of them named in full, which is
// longer than any of those.
std::string longest_cause() {
    std::string longest =
        "You may not open /dev/ttyUSB0: it belongs to the group dialout, which you are not in. The installer's "
        "package has a udev rule that gives the person at the seat access to the board's port: install the "
        "package, then unplug the board and plug it in again (or join dialout and log in again).";
    for (int cause = 0; cause <= static_cast<int>(FailureCause::test_not_sent); ++cause) {
        const std::string_view text = cause_text(static_cast<FailureCause>(cause));
        if (text.size() > longest.size()) longest = text;
    }
    // Three USB serial devices that could be the board, each named in full.
    std::vector<PortEntry> devices;
    for (const char* serial : {"0001", "0002", "4c2a91f0"}) {
        PortEntry entry;
        entry.name = "/dev/ttyUSB" + std::to_string(devices.size());
        entry.manufacturer = "Silicon Labs";
        entry.product = "CP2102N USB to UART Bridge Controller";
        entry.serial_number = serial;
        devices.push_back(std::move(entry));
    }
    for (const FailureReason& named : {reason_naming(FailureCause::several_candidates, describe_devices(devices)),
                                       reason_naming(FailureCause::chosen_no_answer, describe_device(devices[2]))})
        if (named.text.size() > longest.size()) longest = named.text;
    return longest;
}

// Where a run log lands for a person with a long user name.
constexpr const char* kRunLogPath =
    "/home/firstname.lastname/.local/state/tolvane-installer/run-20261216T234747.123Z-1234567.log";

}  // namespace

int main() {
    auto shell = make_window_shell();
    auto stops = std::make_shared<Waiting>();
    auto installations = std::make_shared<Waiting>();
    int driver_calls = 0;
    int light_tests = 0;
    bool failed = false;

    // Each line on standard input lets the oldest stop go on.
    std::thread([stops] {
        std::string line;
        while (std::getline(std::cin, line))
            if (auto stop = stops->oldest()) stop->resolve(nullptr);
    }).detach();

    shell->set_command_handler([&driver_calls, &light_tests, &failed, stops, installations](CommandMessage message) {
        const std::string& name = message.name;
        const auto& args = message.args;
        auto& responder = message.responder;
        if (name == "should_install_driver") {
            responder->resolve(true);
        } else if (name == "install_esp_driver") {
            if (++driver_calls == 1)
                responder->reject("Failed to install the driver");
            else
                responder->resolve(nullptr);
        } else if (name == "install_firmware") {
            failed = false;  // as the host forgets the last cause when a task starts
            installations->add(std::move(responder));
        } else if (name == "test_light_js") {
            failed = ++light_tests == 1;
            if (failed)
                responder->reject("Error opening the serial port to the light to send test command: the port is busy");
            else
                responder->resolve(nullptr);
        } else if (name == "last_failure") {
            if (failed)
                responder->resolve({{"cause", longest_cause()}, {"log", kRunLogPath}});
            else
                responder->resolve(nullptr);
        } else if (name == "show_run_log_folder") {
            responder->resolve(nullptr);
        } else if (name == "carries_stand_in_images") {
            // Every build the tests see carries the stand-ins: the pages as
            // such a build shows them, the welcome page's mark included.
            responder->resolve(true);
        } else if (name == "page_pace_percent") {
            // The walk looks at what each page shows, not at how long the
            // pages wait: a tenth of their waits spares it the bar's 20 s.
            responder->resolve(10);
        } else if (name == "appearance_progress") {
            // The installation job's own sender: the page gets what a real job sends.
            send_to_front(*message.window, args.at("message").get<std::string>(), args.at("code").get<std::uint32_t>());
            responder->resolve(nullptr);
        } else if (name == "appearance_fail_installation") {
            if (auto installation = installations->oldest()) {
                failed = true;
                installation->reject("Couldn't find a com port connected to the product");
            }
            responder->resolve(nullptr);
        } else if (name == "appearance_stop") {
            stops->add(std::move(responder));
            print_line("stop " + args.dump());
        } else if (name == "appearance_done") {
            print_line("done");
            responder->resolve(nullptr);
        } else if (name == "appearance_failed") {
            print_line("failed " + args.value("reason", nlohmann::json("")).dump());
            responder->resolve(nullptr);
        } else {
            responder->reject("command " + name + " not found");
        }
    });

    Failure failure =
        shell->run(app_settings, carried_page_files(), OpenTargetPattern::compile(open_target_pattern).value());
    print_line(startup_failure_line(shell->name(), failure));
    end_process(0);
}
