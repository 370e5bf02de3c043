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

}  // namespace

int main() {
    auto shell = make_window_shell();
    auto stops = std::make_shared<Waiting>();
    auto installations = std::make_shared<Waiting>();
    int driver_calls = 0;

    // Each line on standard input lets the oldest stop go on.
    std::thread([stops] {
        std::string line;
        while (std::getline(std::cin, line))
            if (auto stop = stops->oldest()) stop->resolve(nullptr);
    }).detach();

    shell->set_command_handler([&driver_calls, stops, installations](CommandMessage message) {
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
            installations->add(std::move(responder));
        } else if (name == "test_light_js") {
            responder->resolve(nullptr);
        } else if (name == "carries_stand_in_images") {
            // Every build the tests see carries the stand-ins: the pages as
            // such a build shows them, the welcome page's mark included.
            responder->resolve(true);
        } else if (name == "appearance_progress") {
            // The installation job's own sender: the page gets what a real job sends.
            send_to_front(*message.window, args.at("message").get<std::string>(), args.at("code").get<std::uint32_t>());
            responder->resolve(nullptr);
        } else if (name == "appearance_fail_installation") {
            if (auto installation = installations->oldest())
                installation->reject("Couldn't find a com port connected to the product");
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
