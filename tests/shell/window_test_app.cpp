// The window shell over the fixture pages, with a test command handler.
// usage: shell_window_test_app <scenario> [--first-paint]
// The page (fixture_pages/assets/app.js) asks for the scenario and reports
// through commands; every report becomes one line on standard output. With
// --first-paint the app subscribes to the shell's first paint and prints
// "first paint <window label>".

#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "process_end.hpp"
#include "shell/app_settings.hpp"
#include "shell/window_shell.hpp"

namespace {

void print_line(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Payloads with everything that could get lost between host and page.
std::string payload(int i) {
    if (i % 7 == 3) return "odd \" \\ \n \xe2\x80\xa8 </script> \xc3\xbc \xf0\x9f\x98\x80 " + std::to_string(i);
    return R"({ "message": "Step )" + std::to_string(i) + R"(", "code": ")" + std::to_string(i) + R"(" })";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string scenario = argc > 1 ? argv[1] : "idle";
    auto shell = make_window_shell();
    WindowShell* events = shell.get();
    if (argc > 2 && std::string(argv[2]) == "--first-paint")
        shell->on_first_paint([](std::string_view label) { print_line("first paint " + std::string(label)); });

    shell->set_command_handler([scenario, events](CommandMessage message) {
        const auto& args = message.args;
        if (message.name == "scenario") {
            message.responder->resolve(scenario);
        } else if (message.name == "report") {
            print_line(args.value("line", ""));
            message.responder->resolve(nullptr);
        } else if (message.name == "emit_from_worker") {
            // Half the events through the calling window, half through the
            // shell by label: one order however they are sent.
            int count = args.value("count", 0);
            std::thread([count, events, window = message.window, responder = std::move(message.responder)] {
                for (int i = 0; i < count; ++i) {
                    if (i % 2 == 0)
                        (void)window->emit("progress-bar-message", payload(i));
                    else
                        (void)events->emit("main", "progress-bar-message", payload(i));
                }
                responder->resolve(nullptr);
            }).detach();
        } else if (message.name == "check_events") {
            const auto& received = args.at("received");
            std::string verdict = "events in order";
            int expected_count = 200;
            if (received.size() != static_cast<std::size_t>(expected_count))
                verdict = "events lost: " + std::to_string(received.size());
            for (int i = 0; i < expected_count && i < static_cast<int>(received.size()); ++i)
                if (received[i] != payload(i)) {
                    verdict = "event " + std::to_string(i) + " differs: " + received[i].dump();
                    break;
                }
            if (args.value("received_before_answer", -1) != expected_count)
                verdict += ", answer came before the last event";
            print_line(verdict);
            message.responder->resolve(nullptr);
        } else {
            message.responder->reject("command " + message.name + " not found");
        }
    });

    Failure failure =
        shell->run(app_settings, carried_page_files(), OpenTargetPattern::compile(open_target_pattern).value());
    print_line(startup_failure_line(shell->name(), failure));
    end_process(0);
}
