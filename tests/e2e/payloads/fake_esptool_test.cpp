// The esptool stand-in that test builds carry: what it records of each run,
// what it checks in its working directory, and the outcomes a test can plan.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// E2E_PAYLOAD_DIR must be defined by the build. The tests alter copies of these files, not the
// originals.
const fs::path payload_dir = E2E_PAYLOAD_DIR;
const char* const image_names[] = {"firmware.bin", "littlefs.bin", "bootloader.bin",
                                   "boot_app0.bin", "partitions.bin"};

const Args erase_args = {"--chip", "esp32", "--port", "/dev/ttyUSB0", "erase_flash"};
const Args firmware_args = {"--chip", "esp32", "--port", "/dev/ttyUSB0", "--baud", "460800",
                            "--before", "default_reset", "--after", "hard_reset", "write_flash",
                            "-z", "--flash_mode", "dio", "--flash_freq", "40m", "--flash_size",
                            "detect", "0x1000", "bootloader.bin", "0x8000", "partitions.bin",
                            "0xe000", "boot_app0.bin", "0x10000", "firmware.bin"};
// The offset is decimal here, 2686976 being 0x290000, while the firmware run uses hex. Recorded
// arguments are compared as strings, so the spelling matters.
const Args filesystem_args = {"--chip", "esp32", "--port", "/dev/ttyUSB0", "--baud", "460800",
                              "--before", "default_reset", "--after", "hard_reset", "write_flash",
                              "-z", "--flash_mode", "dio", "--flash_size", "detect", "2686976",
                              "littlefs.bin"};

// A file that cannot be opened reads as an empty string, so records() finds no runs when the log
// does not exist yet.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// code_or_signal is an exit status when exited is true and a signal number otherwise, so exit 9
// and death by signal 9 compare as different.
struct Ending {
    bool exited;
    int code_or_signal;
    bool operator==(const Ending&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Ending& ending)
{
    return out << (ending.exited ? "exit " : "signal ") << ending.code_or_signal;
}

Ending exit_code(int code) { return {true, code}; }
Ending killed_by(int signal_number) { return {false, signal_number}; }

// A staging directory as the installation job leaves it: the five images and
// the tool, made executable.
class FakeEsptool : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/fake-esptool-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        for (const char* name : image_names)
            fs::copy_file(payload_dir / name, dir_ / name);
        fs::copy_file(payload_dir / "esptool", dir_ / "esptool");
        fs::permissions(dir_ / "esptool", fs::perms::owner_all);
        // Only the path is set here; the file appears once a run writes to it, and goes away with
        // the directory.
        log_ = dir_ / "runs.jsonl";
    }

    void TearDown() override { fs::remove_all(dir_); }

    // Runs the tool from the staging directory, as "./esptool" or through an
    // interpreter given in front.
    Ending run(const Args& args, const std::vector<std::pair<std::string, std::string>>& env = {},
               Args program = {"./esptool"})
    {
        // Forking by hand, instead of going through a shell, gives the raw wait status, from which
        // an exit can be told from a death by signal.
        pid_t child = fork();
        if (child == 0) {
            // _exit skips the exit handlers and stdio buffers copied from the test process. Status
            // 127 matches no ending expected in these tests, so a failed start cannot pass for a
            // planned outcome.
            if (chdir(dir_.c_str()) != 0)
                _exit(127);
            setenv("FAKE_ESPTOOL_LOG", log_.c_str(), 1);
            // Plans inherited from the surrounding environment are dropped before env is applied;
            // otherwise a stray variable could change the outcome of an unplanned run.
            unsetenv("FAKE_ESPTOOL_PLAN");
            unsetenv("FAKE_ESPTOOL_PLAN_FILE");
            for (const auto& [name, value] : env)
                setenv(name.c_str(), value.c_str(), 1);
            Args all = program;
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            // The pointers refer to the strings inside all, so it must not change between here and
            // execvp.
            for (auto& arg : all)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            // "./esptool" contains a slash and is resolved from the directory entered above, while
            // "python3" is looked up in PATH. The call returns only on failure.
            execvp(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFSIGNALED(status))
            return killed_by(WTERMSIG(status));
        return exit_code(WEXITSTATUS(status));
    }

    // Parses one JSON value per line, in the order written. A malformed or blank line throws,
    // which fails the test.
    std::vector<nlohmann::json> records() const
    {
        std::vector<nlohmann::json> parsed;
        std::istringstream lines(read_file(log_));
        std::string line;
        while (std::getline(lines, line))
            parsed.push_back(nlohmann::json::parse(line));
        return parsed;
    }

    fs::path dir_;
    fs::path log_;
};

TEST_F(FakeEsptool, RecordsWhereAndWithWhatItRanAndWhatItFound)
{
    ASSERT_EQ(run(firmware_args), exit_code(0));

    auto runs = records();
    ASSERT_EQ(runs.size(), 1u);
    const auto& run = runs[0];
    EXPECT_EQ(run["kind"], "firmware");
    // The system reports a working directory with symbolic links resolved, so dir_ is resolved
    // too, in case /tmp is a link.
    EXPECT_EQ(fs::path(run["cwd"].get<std::string>()), fs::canonical(dir_));
    EXPECT_EQ(run["args"].get<Args>(), firmware_args);
    EXPECT_EQ(run["port"], "/dev/ttyUSB0");
    EXPECT_EQ(run["problems"].size(), 0u) << run["problems"];
    for (const char* name : image_names) {
        // Stops with the image's name before the size is looked up in something that is not an
        // object, which would throw.
        ASSERT_TRUE(run["images"][name].is_object()) << name;
        EXPECT_EQ(run["images"][name]["size"].get<std::uintmax_t>(), fs::file_size(dir_ / name))
            << name;
    }
    // Each stand-in image is distinct, so a swapped file shows in the digests.
    EXPECT_NE(run["images"]["boot_app0.bin"]["sha256"], run["images"]["partitions.bin"]["sha256"]);
}

TEST_F(FakeEsptool, TellsTheThreeRunsApartAndAppendsOneRecordEach)
{
    ASSERT_EQ(run(erase_args), exit_code(0));
    ASSERT_EQ(run(firmware_args), exit_code(0));
    ASSERT_EQ(run(filesystem_args), exit_code(0));

    auto runs = records();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0]["kind"], "erase");
    EXPECT_EQ(runs[1]["kind"], "firmware");
    EXPECT_EQ(runs[2]["kind"], "filesystem");
    EXPECT_EQ(runs[2]["args"].get<Args>(), filesystem_args);
}

// One plan and the ending it must give each of the three runs.
struct PlanCase {
    const char* name;
    const char* plan;
    Ending erase, firmware, filesystem;
};

// gtest finds this through the parameter's namespace and shows the plan in messages instead of the
// struct's raw bytes.
void PrintTo(const PlanCase& c, std::ostream* out) { *out << '"' << c.plan << '"'; }

class FakeEsptoolPlan : public FakeEsptool, public ::testing::WithParamInterface<PlanCase> {};

TEST_P(FakeEsptoolPlan, EndsEachRunAsPlanned)
{
    const auto& c = GetParam();
    std::vector<std::pair<std::string, std::string>> env = {{"FAKE_ESPTOOL_PLAN", c.plan}};
    // These are non-fatal, so all three runs take place whatever the first ends with, and the
    // record count below stays meaningful.
    EXPECT_EQ(run(erase_args, env), c.erase);
    EXPECT_EQ(run(firmware_args, env), c.firmware);
    EXPECT_EQ(run(filesystem_args, env), c.filesystem);
    // A run is on record even when it is killed.
    EXPECT_EQ(records().size(), 3u);
}

// The cases also pin the plan's syntax: words are separated by commas or spaces, their order need
// not follow the runs, and a pause without a code ends with 0. In "*=TERM firmware=0" the star
// covers all three kinds, then the later word takes firmware back to a normal exit.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, FakeEsptoolPlan,
    ::testing::Values(
        PlanCase{"Unplanned", "", exit_code(0), exit_code(0), exit_code(0)},
        PlanCase{"FirmwareExits2", "firmware=2", exit_code(0), exit_code(2), exit_code(0)},
        PlanCase{"EraseKilled", "erase=KILL", killed_by(SIGKILL), exit_code(0), exit_code(0)},
        PlanCase{"TwoPlanned", "filesystem=1,erase=3", exit_code(3), exit_code(0), exit_code(1)},
        PlanCase{"PauseThenNormalEnd", "erase=sleep:0.1,firmware=2", exit_code(0), exit_code(2),
                 exit_code(0)},
        PlanCase{"LaterWordWins", "*=TERM firmware=0", killed_by(SIGTERM), exit_code(0),
                 killed_by(SIGTERM)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakeEsptool, PlanFileIsReadAtEachRunAndWinsOverTheEnvironment)
{
    fs::path plan_file = dir_ / "plan";
    // The plan file is named before it exists, so the first run falls back on the environment and
    // exits with 2.
    std::vector<std::pair<std::string, std::string>> env = {
        {"FAKE_ESPTOOL_PLAN", "firmware=2"}, {"FAKE_ESPTOOL_PLAN_FILE", plan_file}};
    EXPECT_EQ(run(firmware_args, env), exit_code(2));
    // The temporary stream closes at the end of this statement, so the plan is on disk before the
    // next run starts.
    std::ofstream(plan_file) << "firmware=0\n";
    EXPECT_EQ(run(firmware_args, env), exit_code(0));
}

// A planned pause keeps the run going with its record already written, so a
// test can act in the middle of it (close the installer, say) and find the
// tool's pid to clean up after.
TEST_F(FakeEsptool, PausedRunIsOnRecordWhileItIsStillGoing)
{
    // run() blocks until the tool ends, so it is called in a second process while this one watches
    // the log. The tool is then a grandchild that this process cannot wait for, which is why its
    // pid is taken from the record.
    pid_t runner = fork();
    if (runner == 0) {
        Ending ending = run(erase_args, {{"FAKE_ESPTOOL_PLAN", "erase=sleep:30"}});
        _exit(ending == exit_code(0) ? 0 : 1);
    }
    ASSERT_GT(runner, 0);
    std::vector<nlohmann::json> runs;
    // 200 tries of 50 ms make the 10 s limit. The file may exist before anything is in it, hence
    // the check for content.
    for (int tries = 0; tries < 200 && runs.empty(); ++tries) {
        usleep(50'000);
        if (fs::exists(log_) && !read_file(log_).empty())
            runs = records();
    }
    ASSERT_EQ(runs.size(), 1u) << "no record within 10 s";
    EXPECT_EQ(runs[0]["outcome"], "sleep:30");
    const pid_t tool = runs[0]["pid"].get<pid_t>();
    usleep(300'000);
    int status = 0;
    // With WNOHANG, a result of 0 means the runner is still alive, and so still waiting for the
    // tool.
    EXPECT_EQ(waitpid(runner, &status, WNOHANG), 0) << "the paused run ended early";
    // Signal 0 delivers nothing and only checks that the process exists.
    EXPECT_EQ(kill(tool, 0), 0);

    // Ends the 30 s pause early. The runner's run() then returns killed_by(SIGKILL), which is not
    // exit 0, so the runner itself exits with 1, as checked below.
    kill(tool, SIGKILL);
    ASSERT_EQ(waitpid(runner, &status, 0), runner);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "the run was not ended by the kill";
}

struct ProblemCase {
    const char* name;
    const char* image;
    std::uintmax_t new_size;  // 0: remove the file
    const char* problem;
};

void PrintTo(const ProblemCase& c, std::ostream* out) { *out << '"' << c.problem << '"'; }

class FakeEsptoolProblem : public FakeEsptool, public ::testing::WithParamInterface<ProblemCase> {};

TEST_P(FakeEsptoolProblem, FailsLikeTheRealToolAndSaysWhy)
{
    const auto& c = GetParam();
    // resize_file cuts the end off or pads with zeros, so only the length changes as intended.
    if (c.new_size == 0)
        fs::remove(dir_ / c.image);
    else
        fs::resize_file(dir_ / c.image, c.new_size);

    // An erase names no image in its arguments and still fails, which shows that the images are
    // checked on every kind of run, not just when they are written.
    EXPECT_EQ(run(erase_args), exit_code(1));
    auto runs = records();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["problems"], nlohmann::json::array({c.problem}));
}

// Sizes one byte under and one byte over show that the check is for an exact length.
INSTANTIATE_TEST_SUITE_P(
    Images, FakeEsptoolProblem,
    ::testing::Values(
        ProblemCase{"Missing", "littlefs.bin", 0, "littlefs.bin is missing"},
        ProblemCase{"Short", "partitions.bin", 3071, "partitions.bin has 3071 bytes, not 3072"},
        ProblemCase{"Long", "firmware.bin", 1288657, "firmware.bin has 1288657 bytes, not 1288656"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakeEsptool, NoticesWhenItIsNotExecutable)
{
    // Removes the execute bit that SetUp gave but keeps read access, which the interpreter needs.
    // Started directly, the file would fail in execvp and run() would report 127, with nothing
    // recorded.
    fs::permissions(dir_ / "esptool", fs::perms::owner_read | fs::perms::owner_write);
    // Root passes every access check but the execute bit, which is what matters here.
    EXPECT_EQ(run(erase_args, {}, {"python3", "./esptool"}), exit_code(1));
    auto runs = records();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["problems"], nlohmann::json::array({"./esptool is not executable"}));
}

TEST(FakeEsptoolPayloads, HoldTheToolExecutableAndTheImagesAtTheirRealSizes)
{
    auto tool = fs::status(payload_dir / "esptool");
    EXPECT_NE(tool.permissions() & fs::perms::owner_exec, fs::perms::none);
    // The sizes for partitions.bin and firmware.bin also appear in the messages expected by the
    // problem cases above, so they must change together.
    const std::pair<const char*, std::uintmax_t> sizes[] = {
        {"firmware.bin", 1288656}, {"littlefs.bin", 1441792}, {"bootloader.bin", 17536},
        {"boot_app0.bin", 8192},   {"partitions.bin", 3072}};
    for (const auto& [name, size] : sizes)
        EXPECT_EQ(fs::file_size(payload_dir / name), size) << name;
}

}  // namespace
