// Runs inside with-fake-board.sh with the simulated ESP32 as the board: the
// flasher the program carries, started on its own the way the installer's
// end or a careless start leaves it, with its output cut. Its standard
// output closed at the start, or a pipe whose reader is gone: every run still exits 0, the flash ends
// up byte for byte as the command lines put it, and no line of its
// progress reaches the board's serial line.
//
//   cut_output_test CASE [gtest options]

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "on_board.hpp"
#include "platform/unix/owned_fd.hpp"
#include "temp_tree.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

enum class Cut { output_closed, reader_gone };

struct CutCase {
    const char* name;
    Cut cut;
};

const CutCase kCases[] = {
    {"output_closed", Cut::output_closed},
    {"reader_gone", Cut::reader_gone},
};

std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

struct Image {
    const char* name;
    std::uint32_t address;
    std::string bytes;
};

std::vector<Image> images() {
    return {{"bootloader.bin", 0x1000, random_bytes(4096, 1)},
            {"partitions.bin", 0x8000, random_bytes(3072, 2)},
            {"boot_app0.bin", 0xE000, random_bytes(8192, 3)},
            {"firmware.bin", 0x10000, random_bytes(65536, 4)},
            {"littlefs.bin", 0x290000, random_bytes(65536, 5)}};
}

// The flasher's wait status, run in `directory` with its standard streams
// cut as the case says and SIGPIPE at its default, as a program started on
// its own has it; nothing when it ran past `limit` (it is killed then).
std::optional<int> run_cut(const std::vector<std::string>& argv, const std::filesystem::path& directory, Cut cut,
                           std::chrono::seconds limit) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addchdir_np(&files, directory.c_str());
    OwnedFd write_end;  // the pipe's, its reader gone
    switch (cut) {
        case Cut::output_closed:
            posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addclose(&files, 1);
            posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
            break;
        case Cut::reader_gone: {
            int pipe_ends[2];
            if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::nullopt;
            ::close(pipe_ends[0]);
            write_end.reset(pipe_ends[1]);
            posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_adddup2(&files, write_end.get(), 1);
            posix_spawn_file_actions_adddup2(&files, write_end.get(), 2);
            break;
        }
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, args[0], &files, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    write_end.reset();
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
        return std::nullopt;
    }

    const auto deadline = Clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status;
}

std::string described(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("ended by SIG") + sigabbrev_np(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

class CutOutput : public testing::Test {
public:
    explicit CutOutput(const CutCase& c) : case_(c) {}

    void TestBody() override {
        TempTree staging;
        ASSERT_NO_FATAL_FAILURE(stage_carried_flasher(staging.path()));
        const auto written = images();
        for (const Image& image : written) staging.write(image.name, image.bytes);
        const std::string port = board_port();

        for (const FlasherRun run : {FlasherRun::erase, FlasherRun::app_images, FlasherRun::filesystem}) {
            const auto status = run_cut(flasher_argv(run, port), staging.path(), case_.cut, std::chrono::seconds(60));
            ASSERT_TRUE(status) << "run " << static_cast<int>(run) << " still running after 60 s";
            ASSERT_EQ(described(*status), "exit status 0") << "run " << static_cast<int>(run);
        }

        std::vector<FlashImage> expected;
        for (const Image& image : written)
            expected.push_back({image.address, std::as_bytes(std::span(image.bytes.data(), image.bytes.size()))});
        EXPECT_EQ(flash_difference(file_bytes(board_dir() / "flash.bin"), expected_flash(expected)), "");

        const auto received = file_bytes(board_dir() / "received");
        const std::string wire(reinterpret_cast<const char*>(received.data()), received.size());
        for (const char* line : {"tolvane-flasher", "Serial port", "Writing at"})
            EXPECT_EQ(wire.find(line), std::string::npos) << "the board's serial line got \"" << line << "\"";
    }

private:
    const CutCase& case_;
};

}  // namespace

// One case per start of the board, each flashing it whole.
int main(int argc, char** argv) { return run_named_case<CutOutput>(argc, argv, "CutOutput", kCases); }
