#include "command_dispatcher.hpp"

#include <atomic>
#include <functional>
#include <system_error>
#include <thread>

#include "install_job.hpp"
#include "light_test.hpp"

namespace {

void answer(Responder& responder, const Outcome<>& outcome) {
    if (outcome)
        responder.resolve(nullptr);
    else
        responder.reject(outcome.error());
}

// Runs `work` on a worker thread of its own that nobody waits for: the page
// thread must stay free for progress events while the job runs.
bool start_task(std::function<void()> work) {
    try {
        std::thread(std::move(work)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

constexpr const char* kNoTask = "Couldn't start a worker thread for this command";
constexpr const char* kJobRunning = "An installation is already running";

struct Dispatcher {
    std::shared_ptr<const HostServices> services;
    // The job changes the process-wide working directory and drives the one
    // board: a second one at the same time would trip over the first, and a
    // light test would reset the board mid-flash and write "TEST" into the
    // flashing session. The pages never ask for either; we do not rely on it.
    std::shared_ptr<std::atomic<bool>> job_running = std::make_shared<std::atomic<bool>>(false);

    void operator()(CommandMessage message) const {
        const std::string& name = message.name;
        std::shared_ptr<Responder> responder = std::move(message.responder);
        if (name == "should_install_driver") {
            responder->resolve(false);
        } else if (name == "install_esp_driver") {
            responder->resolve(nullptr);
        } else if (name == "carries_stand_in_images") {
            // For the welcome page's "development build" mark.
            responder->resolve(services->stand_in_images);
        } else if (name == "install_firmware") {
            if (job_running->exchange(true)) {
                responder->reject(kJobRunning);
                return;
            }
            const bool started =
                start_task([services = services, running = job_running, window = message.window, responder] {
                    const Outcome<> outcome = install_firmware_sync(*window, *services);
                    running->store(false);
                    answer(*responder, outcome);
                });
            if (!started) {
                job_running->store(false);
                responder->reject(kNoTask);
            }
        } else if (name == "test_light_js") {
            if (job_running->load()) {
                responder->reject(kJobRunning);
                return;
            }
            if (!start_task([services = services, responder] { answer(*responder, test_light_cmd(*services)); }))
                responder->reject(kNoTask);
        } else {
            responder->reject("command " + name + " not found");
        }
    }
};

}  // namespace

CommandHandler make_command_dispatcher(HostServices services) {
    return Dispatcher{std::make_shared<const HostServices>(std::move(services))};
}
