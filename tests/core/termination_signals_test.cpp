// SIGTERM, SIGINT and SIGHUP at each step of a job end the program by that
// signal, with the staging directory gone and no tool process left: the
// tool is ended with whatever it started, even when it ignores SIGTERM.
// From the signal on, nothing is printed or logged: the log's "ended by"
// line is the last word, whatever the job thread makes of its tool's end.
// And a standard output whose reader is gone does not end the program.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "temp_tree.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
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

// One entry of the run log: "<time> <source, 8 wide> <text>".
struct LogEntry {
    std::string source;
    std::string text;
};

std::vector<LogEntry> log_entries(const std::string& log) {
    std::vector<LogEntry> entries;
    for (const std::string& line : lines_of(log)) {
        const auto source = line.find(' ') + 1;
        if (source == 0 || line.size() < source + 9) continue;
        std::string tag = line.substr(source, 8);
        tag.erase(tag.find_last_not_of(' ') + 1);
        entries.push_back({tag, line.substr(source + 9)});
    }
    return entries;
}

// Empty when the log ends with "ended by <signal>" and every line the
// program wrote to standard output (its own and its tool's) was logged
// before that; else what came after.
std::string after_ended_by(const std::string& log, const std::string& output, int signal) {
    const std::string ended_by = std::string("ended by SIG") + sigabbrev_np(signal);
    const auto entries = log_entries(log);
    const auto last = std::find_if(entries.begin(), entries.end(),
                                   [&](const LogEntry& entry) { return entry.text == ended_by; });
    if (last == entries.end()) return "the log never says \"" + ended_by + "\"";
    std::string problem;
    for (auto after = last + 1; after != entries.end(); ++after)
        problem += "logged after it: " + after->source + " " + after->text + "\n";
    for (const std::string& line : lines_of(output)) {
        const bool logged_before = std::any_of(entries.begin(), last, [&](const LogEntry& entry) {
            return (entry.source == "console" || entry.source == "tool-out") && entry.text == line;
        });
        if (!logged_before) problem += "printed, but not logged before it: " + line + "\n";
    }
    return problem;
}

// Where the runner's standard output goes: a file the test reads, or a
// pipe whose reader is gone.
enum class Output { file, reader_gone };

// A windowless installer (signalled_job_runner) running one job in a
// scratch tree of its own, with the recording esptool stand-in failing in
// the way the test picks.
class JobRun {
public:
    JobRun(const std::string& step, const std::string& how, Output to = Output::file) : step_(step) {
        std::filesystem::create_directories(tmp);
        runner_ = ::fork();
        if (runner_ != 0) return;
        ::setenv("TMPDIR", tmp.c_str(), 1);
        ::setenv("XDG_STATE_HOME", state.c_str(), 1);
        ::setenv("FAKE_ESPTOOL_RECORD", record.c_str(), 1);
        ::setenv("FAKE_ESPTOOL_FAIL", step.c_str(), 1);
        ::setenv("FAKE_ESPTOOL_HOW", how.c_str(), 1);
        // As a program started on its own has them, whatever this test's
        // own starter ignores (a background start, nohup).
        for (const int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) ::signal(signal, SIG_DFL);
        int ends[2];
        switch (to) {
            case Output::file:
                if (!std::freopen(output.c_str(), "w", stdout)) ::_exit(126);
                break;
            case Output::reader_gone:
                if (::pipe(ends) != 0 || ::dup2(ends[1], STDOUT_FILENO) < 0) ::_exit(126);
                ::close(ends[0]);
                ::close(ends[1]);
                break;
        }
        ::execl(SIGNALLED_JOB_RUNNER, SIGNALLED_JOB_RUNNER, step.c_str(), nullptr);
        ::_exit(127);
    }
    ~JobRun() {
        if (runner_ > 0) {
            ::kill(runner_, SIGKILL);
            ::waitpid(runner_, nullptr, 0);
        }
    }
    JobRun(const JobRun&) = delete;
    JobRun& operator=(const JobRun&) = delete;

    // Until the job has reached its step: the runner's line, or the tool's
    // record of the helper it started in the run that hangs, once the
    // tool's own line is in the log.
    bool reached() const {
        const auto deadline = Clock::now() + 30s;
        while (Clock::now() < deadline) {
            if (step_ == "staging" && file_text(output).find("Writing firmware data") != std::string::npos) return true;
            if (step_ == "search" && file_text(output).find("listing the serial ports") != std::string::npos)
                return true;
            if (file_text(record).find("helper ") != std::string::npos &&
                log().find("tool-out esptool stand-in: " + step_) != std::string::npos)
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    bool signal(int number) const { return ::kill(runner_, number) == 0; }

    // The runner's wait status, or nothing when it did not end in time.
    std::optional<int> ended(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            int status = 0;
            if (::waitpid(runner_, &status, WNOHANG) == runner_) {
                runner_ = -1;
                return status;
            }
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }

    std::string log() const { return file_text(state / "tolvane-installer" / "latest.log"); }
    std::string printed() const { return file_text(output); }

    TempTree tree;
    std::filesystem::path tmp = tree.path() / "tmp";
    std::filesystem::path record = tree.path() / "runs.txt";
    std::filesystem::path output = tree.path() / "output.txt";
    std::filesystem::path state = tree.path() / "state";

private:
    std::string step_;
    pid_t runner_ = -1;
};

struct Case {
    const char* step;
    int signal;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.step << " " << sigabbrev_np(c.signal); }

std::string case_name(const testing::TestParamInfo<Case>& info) {
    return std::string(info.param.step) + "_" + sigabbrev_np(info.param.signal);
}

class SignalledJob : public testing::TestWithParam<Case> {};

TEST_P(SignalledJob, EndsByTheSignalLeavingNoStagingDirectoryAndNoToolProcess) {
    const Case& c = GetParam();
    JobRun run(c.step, "hang-ignoring-term");
    ASSERT_TRUE(run.reached()) << "the job never reached " << c.step << "\n" << run.printed();
    ASSERT_TRUE(run.signal(c.signal));

    const auto status = run.ended(10s);
    ASSERT_TRUE(status) << "the program did not end\n" << run.printed();
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal)
        << "wait status " << *status << "\n" << run.printed();

    EXPECT_TRUE(std::filesystem::is_empty(run.tmp)) << run.printed();
    // The run log says why the run stopped short, and that is its last word.
    EXPECT_EQ(after_ended_by(run.log(), run.printed(), c.signal), "") << run.log();
    const auto pids = recorded_pids(file_text(run.record));
    for (const pid_t pid : pids) {
        const auto deadline = Clock::now() + 2s;
        while (!no_longer_runs(pid) && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(no_longer_runs(pid)) << "process " << pid << " survived\n" << file_text(run.record);
    }
}

std::vector<Case> every_step_and_signal() {
    std::vector<Case> cases;
    for (const char* step : {"staging", "search", "erase", "app", "fs"})
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) cases.push_back({step, signal});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EachStep, SignalledJob, testing::ValuesIn(every_step_and_signal()), case_name);

// A tool that obeys SIGTERM ends at once when the program ends it, and the
// job thread, which was waiting for it, goes on to judge the failed run
// while the program ends: the race in which its failure lines could land
// after "ended by". Run over and over, through each tool run and signal,
// within a bounded time.
TEST(SignalRace, NothingIsPrintedOrLoggedAfterEndedBy) {
    const char* const steps[] = {"erase", "app", "fs"};
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    constexpr int kRuns = 18;
    const auto give_up = Clock::now() + 30s;
    int runs = 0;
    for (; runs < kRuns && Clock::now() < give_up; ++runs) {
        const char* step = steps[runs % 3];
        const int signal = signals[runs / 3 % 3];
        JobRun run(step, "hang");
        ASSERT_TRUE(run.reached()) << "run " << runs << ": the job never reached " << step << "\n" << run.printed();
        ASSERT_TRUE(run.signal(signal));
        const auto status = run.ended(10s);
        ASSERT_TRUE(status) << "run " << runs << ": the program did not end\n" << run.printed();
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal) << "wait status " << *status;
        const std::string problem = after_ended_by(run.log(), run.printed(), signal);
        ASSERT_EQ(problem, "") << "run " << runs << " (" << step << ", " << sigabbrev_np(signal) << ")\n"
                               << run.log();
    }
    std::cout << runs << " runs, each signalled as its tool ran\n";
}

// The installer's start-up (the runner starts as main() does) with its
// standard output a pipe whose reader is gone, as when whatever started it
// has closed: the job still runs to its end instead of dying by SIGPIPE,
// and the run log has all of it, the job's last console line included.
TEST(CutOutput, AStandardOutputNobodyReadsEndsNothing) {
    JobRun run("none", "0", Output::reader_gone);
    const auto status = run.ended(30s);
    ASSERT_TRUE(status) << "the program did not end\n" << run.log();
    EXPECT_EQ(*status, 0) << (WIFSIGNALED(*status) ? std::string("ended by SIG") + sigabbrev_np(WTERMSIG(*status))
                                                  : "wait status " + std::to_string(*status));
    const auto entries = log_entries(run.log());
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().text, "job succeeded") << run.log();
}

}  // namespace
