// SIGTERM, SIGINT and SIGHUP at each step of a job end the program by that
// signal, with the staging directory gone and no tool process left: the
// tool is ended with whatever it started, even when it ignores SIGTERM.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "temp_tree.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Case {
    const char* step;
    int signal;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.step << " " << sigabbrev_np(c.signal); }

std::string case_name(const testing::TestParamInfo<Case>& info) {
    return std::string(info.param.step) + "_" + sigabbrev_np(info.param.signal);
}

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Gone, or a zombie nobody has reaped yet: either way it no longer runs.
bool no_longer_runs(pid_t pid) {
    const std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return true;
    const auto state = stat.rfind(") ");
    return state != std::string::npos && stat[state + 2] == 'Z';
}

std::vector<pid_t> recorded_pids(const std::string& record) {
    std::vector<pid_t> pids;
    const std::regex line("^(pid|helper) ([0-9]+)$");
    std::istringstream text(record);
    for (std::string each; std::getline(text, each);) {
        std::smatch match;
        if (std::regex_match(each, match, line)) pids.push_back(std::stoi(match[2]));
    }
    return pids;
}

class SignalledJob : public testing::TestWithParam<Case> {
protected:
    TempTree tree;
    std::filesystem::path tmp = tree.path() / "tmp";
    std::filesystem::path record = tree.path() / "runs.txt";
    std::filesystem::path output = tree.path() / "output.txt";
    std::filesystem::path state = tree.path() / "state";
    pid_t runner = -1;

    void SetUp() override { std::filesystem::create_directories(tmp); }

    void TearDown() override {
        if (runner > 0) {
            ::kill(runner, SIGKILL);
            ::waitpid(runner, nullptr, 0);
        }
    }

    void start(const std::string& step) {
        runner = ::fork();
        ASSERT_GE(runner, 0);
        if (runner == 0) {
            ::setenv("TMPDIR", tmp.c_str(), 1);
            ::setenv("XDG_STATE_HOME", state.c_str(), 1);
            ::setenv("FAKE_ESPTOOL_RECORD", record.c_str(), 1);
            ::setenv("FAKE_ESPTOOL_FAIL", step.c_str(), 1);
            ::setenv("FAKE_ESPTOOL_HOW", "hang-ignoring-term", 1);
            if (!std::freopen(output.c_str(), "w", stdout)) ::_exit(126);
            ::execl(SIGNALLED_JOB_RUNNER, SIGNALLED_JOB_RUNNER, step.c_str(), nullptr);
            ::_exit(127);
        }
    }

    // Until the job has reached the step: the runner's line, or the tool's
    // record of the helper it started in the run that hangs.
    bool reached(const std::string& step) {
        const auto deadline = Clock::now() + 30s;
        while (Clock::now() < deadline) {
            if (step == "staging" && file_text(output).find("Writing firmware data") != std::string::npos) return true;
            if (step == "search" && file_text(output).find("listing the serial ports") != std::string::npos)
                return true;
            if (file_text(record).find("helper ") != std::string::npos) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // The runner's wait status, or nothing when it did not end in time.
    std::optional<int> ended(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            int status = 0;
            if (::waitpid(runner, &status, WNOHANG) == runner) {
                runner = -1;
                return status;
            }
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }
};

TEST_P(SignalledJob, EndsByTheSignalLeavingNoStagingDirectoryAndNoToolProcess) {
    const Case& c = GetParam();
    start(c.step);
    ASSERT_TRUE(reached(c.step)) << "the job never reached " << c.step << "\n" << file_text(output);
    ASSERT_EQ(::kill(runner, c.signal), 0);

    const auto status = ended(10s);
    ASSERT_TRUE(status) << "the program did not end\n" << file_text(output);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal)
        << "wait status " << *status << "\n" << file_text(output);

    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << file_text(output);
    // The run log says why the run stopped short.
    const std::string log = file_text(state / "tolvane-installer" / "latest.log");
    EXPECT_NE(log.find(std::string("ended by SIG") + sigabbrev_np(c.signal)), std::string::npos) << log;
    const auto pids = recorded_pids(file_text(record));
    for (const pid_t pid : pids) {
        const auto deadline = Clock::now() + 2s;
        while (!no_longer_runs(pid) && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(no_longer_runs(pid)) << "process " << pid << " survived\n" << file_text(record);
    }
}

std::vector<Case> every_step_and_signal() {
    std::vector<Case> cases;
    for (const char* step : {"staging", "search", "erase", "app", "fs"})
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) cases.push_back({step, signal});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EachStep, SignalledJob, testing::ValuesIn(every_step_and_signal()), case_name);

}  // namespace
