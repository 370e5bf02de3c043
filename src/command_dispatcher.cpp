#include "command_dispatcher.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "install_job.hpp"
#include "light_test.hpp"
#include "run_log.hpp"

namespace {

void answer(Responder& responder, const Outcome<>& outcome) {
    if (outcome)
        responder.resolve(nullptr);
    else
        responder.reject(outcome.error());
}

// The cause of the last failed job or light test, which the error page and
// the test page ask for after the command's own rejection. A task clears it
// when it starts, so a page never shows the cause of an earlier attempt.
class LastFailure {
public:
    void clear() {
        std::lock_guard lock(mutex_);
        reason_.reset();
    }
    void set(FailureReason reason) {
        std::lock_guard lock(mutex_);
        reason_ = std::move(reason);
    }
    // {"cause": text, "log": this run's log file or null}, or null.
    nlohmann::json as_json() const {
        std::lock_guard lock(mutex_);
        if (!reason_) return nullptr;
        const std::optional<std::string> log = run_log_path();
        return {{"cause", reason_->text}, {"log", log ? nlohmann::json(*log) : nlohmann::json(nullptr)}};
    }

private:
    mutable std::mutex mutex_;
    std::optional<FailureReason> reason_;
};

// Runs a failing host operation's cause into `last`, and answers the page.
void answer_and_keep(Responder& responder, const Outcome<>& outcome, LastFailure& last) {
    if (!outcome) {
        const std::optional<FailureReason>& why = outcome.failure().reason;
        last.set(why && !why->text.empty() ? *why : reason_for(FailureCause::tool_failed));
    }
    answer(responder, outcome);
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
    std::shared_ptr<LastFailure> last_failure = std::make_shared<LastFailure>();
    // Which of several ports that could be the board is it, learnt from one
    // attempt to the next (the person plugging it in again); the job, its
    // flashing runs and the light test all go by it.
    std::shared_ptr<BoardChoice> board = std::make_shared<BoardChoice>();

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
        } else if (name == "page_pace_percent") {
            // Asked once as the pages start; they scale their own waits by it.
            responder->resolve(services->page_pace_percent);
        } else if (name == "install_firmware") {
            if (job_running->exchange(true)) {
                responder->reject(kJobRunning);
                return;
            }
            last_failure->clear();
            const bool started = start_task([services = services, running = job_running, last = last_failure,
                                             board = board, window = message.window, responder] {
                const Outcome<> outcome = install_firmware_sync(*window, *services, board.get());
                running->store(false);
                answer_and_keep(*responder, outcome, *last);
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
            last_failure->clear();
            if (!start_task([services = services, last = last_failure, board = board, responder] {
                    const Outcome<> outcome = test_light_cmd(*services, board.get());
                    answer_and_keep(*responder, outcome, *last);
                }))
                responder->reject(kNoTask);
        } else if (name == "last_failure") {
            responder->resolve(last_failure->as_json());
        } else if (name == "show_run_log_folder") {
            // Only this run's own log: a page never names what is shown.
            const std::optional<std::string> log = run_log_path();
            if (!log) {
                responder->reject("there is no run log to show");
                return;
            }
            message.window->show_in_file_manager(*log, [responder](Outcome<> shown) {
                if (shown)
                    responder->resolve(nullptr);
                else
                    responder->reject(shown.error());
            });
        } else {
            responder->reject("command " + name + " not found");
        }
    }
};

}  // namespace

CommandHandler make_command_dispatcher(HostServices services) {
    return Dispatcher{std::make_shared<const HostServices>(std::move(services))};
}
