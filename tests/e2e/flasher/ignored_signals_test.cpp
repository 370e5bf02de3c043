// Runs inside with-fake-board.sh with the simulated ESP32 as the board, its
// erase slowed to several seconds: a windowless installer (the termination
// tests' signalled_job_runner over the machine's ports and the payloads
// the program carries) started the way `nohup` or a shell's background job
// starts it, with a termination signal ignored. That signal, sent in the
// middle of the erase to the installer and to the flasher's process group,
// changes nothing: the job goes on, the board ends up flashed byte for
// byte, and the run log has no "ended by".
//
//   ignored_signals_test CASE [gtest options]

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "on_board.hpp"
#include "payloads.hpp"
#include "temp_tree.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct StartCase {
    const char* name;
    std::vector<int> ignored;  // at the start, as the starter leaves them
    int sent;                  // mid-erase
};

const StartCase kCases[] = {
    // nohup: a closed terminal's hang-up is not for this program.
    {"nohup_hangup", {SIGHUP}, SIGHUP},
    // `installer &` in a shell without job control: Ctrl+C is not for it.
    {"background_interrupt", {SIGINT, SIGQUIT}, SIGINT},
};

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

bool wait_for(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

// The children of `pid`, from each of its threads' lists.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> children;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::istringstream list(file_text(task.path() / "children"));
        for (pid_t child; list >> child;) children.push_back(child);
    }
    return children;
}

std::span<const std::byte> carried(std::string_view name) {
    const auto payloads = carried_payloads();
    const auto found = std::find_if(payloads.begin(), payloads.end(), [&](const Payload& p) { return p.name == name; });
    EXPECT_NE(found, payloads.end()) << name;
    return found == payloads.end() ? std::span<const std::byte>() : found->bytes;
}

class IgnoredSignal : public testing::Test {
public:
    explicit IgnoredSignal(const StartCase& c) : case_(c) {}

    void TearDown() override {
        if (runner_ > 0) {
            ::kill(runner_, SIGKILL);
            ::waitpid(runner_, nullptr, 0);
        }
    }

    void TestBody() override {
        TempTree tree;
        const auto tmp = tree.path() / "tmp";
        const auto state = tree.path() / "state";
        const auto output = tree.path() / "output.txt";
        std::filesystem::create_directories(tmp);

        runner_ = ::fork();
        ASSERT_GE(runner_, 0);
        if (runner_ == 0) {
            for (const int signal : case_.ignored) ::signal(signal, SIG_IGN);
            ::setenv("TMPDIR", tmp.c_str(), 1);
            ::setenv("XDG_STATE_HOME", state.c_str(), 1);
            if (!std::freopen(output.c_str(), "w", stdout)) ::_exit(126);
            ::execl(SIGNALLED_JOB_RUNNER, SIGNALLED_JOB_RUNNER, "machine", nullptr);
            ::_exit(127);
        }

        // The erase has begun once the chip has erased its sectors; it
        // answers only after the time they take.
        ASSERT_TRUE(wait_for(
                        [] {
                            // The stub's chip erase, or the ROM's write over the whole flash.
                            const std::string log = chip_log();
                            return log.find("stub ERASE_FLASH: ok") != std::string::npos ||
                                   log.find("plain write begun at 0x0, ") != std::string::npos;
                        },
                        60s))
            << "the erase never began\n" << file_text(output);
        const auto tools = children_of(runner_);
        ASSERT_EQ(tools.size(), 1u) << "the flasher is not running\n" << file_text(output);
        ASSERT_EQ(::kill(runner_, case_.sent), 0);
        ASSERT_EQ(::kill(-tools[0], case_.sent), 0);  // it leads a process group of its own
        ASSERT_EQ(file_text(output).find("Chip erase completed"), std::string::npos)
            << "the erase ended before the signal: make it slower\n" << file_text(output);

        int status = 0;
        ASSERT_TRUE(wait_for([&] { return ::waitpid(runner_, &status, WNOHANG) == runner_; }, 150s))
            << "the installation did not end\n" << file_text(output);
        runner_ = -1;
        const std::string printed = file_text(output);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status << "\n" << printed;
        const auto lines = split_lines(printed);
        EXPECT_EQ(missing_in_order(lines, {"Chip erase completed successfully in [0-9.]+ seconds\\.", "upload finished",
                                           "job succeeded"}),
                  "")
            << printed;
        const std::string log = file_text(state / "tolvane-installer" / "latest.log");
        EXPECT_EQ(log.find("ended by"), std::string::npos) << log;
        EXPECT_EQ(flash_difference(file_bytes(board_dir() / "flash.bin"),
                                   expected_flash({{0x1000, carried("bootloader.bin")},
                                                   {0x8000, carried("partitions.bin")},
                                                   {0xE000, carried("boot_app0.bin")},
                                                   {0x10000, carried("firmware.bin")},
                                                   {0x290000, carried("littlefs.bin")}})),
                  "");
        EXPECT_TRUE(std::filesystem::is_empty(tmp));
    }

private:
    const StartCase& case_;
    pid_t runner_ = -1;
};

}  // namespace

// One case per start of the board, each flashing it whole.
int main(int argc, char** argv) { return run_named_case<IgnoredSignal>(argc, argv, "IgnoredSignal", kCases); }
