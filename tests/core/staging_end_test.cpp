// Ending the process while a job stages its files must leave no staging
// directory behind, whenever the end comes. Each case runs in a child
// process, since ending (or the clean-up it does) is final for a process.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fakes.hpp"
#include "forked.hpp"
#include "install_job.hpp"
#include "platform/unix/staging_directory.hpp"
#include "process_end.hpp"
#include "temp_tree.hpp"

namespace {

struct StagingEnd : testing::Test {
    TempTree tree;
    std::filesystem::path tmp = tree.path() / "tmp";
    ScopedEnv tmpdir{"TMPDIR", tmp.c_str()};
    std::vector<std::string> contents = std::vector<std::string>(6, std::string(4096, 'x'));
    std::vector<Payload> payloads;

    void SetUp() override {
        std::filesystem::create_directories(tmp);
        const char* names[] = {"firmware.bin", "littlefs.bin", "esptool", "bootloader.bin", "boot_app0.bin",
                               "partitions.bin"};
        for (std::size_t i = 0; i < 6; ++i) payloads.push_back({names[i], std::as_bytes(std::span(contents[i]))});
    }

    // What is left in TMPDIR, removed so the next round starts clean.
    std::vector<std::string> take_leftovers() const {
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(tmp)) {
            std::string description = entry.path().filename().string() + " (";
            for (const auto& file : std::filesystem::directory_iterator(entry.path()))
                description += file.path().filename().string() + " ";
            left.push_back(description + ")");
            std::filesystem::remove_all(entry.path());
        }
        return left;
    }
};

void silence_standard_output() {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
}

// The clean-up of ending, run before staging starts or right after one of
// its console lines, the rest of staging then running on: nothing may be
// written afterwards. The child ends with _exit while its staging result is
// still alive, as the process does when it ends; nothing else removes a
// directory here.
TEST_F(StagingEnd, AfterTheEndsCleanUpNothingIsStaged) {
    // 0: before staging; 1: after "The current temp_dir path is ..."; 2 to
    // 7: after each "Writing ..." line, before that file is written.
    for (int after_line = 0; after_line <= 7; ++after_line) {
        SCOPED_TRACE("clean-up after console line " + std::to_string(after_line));
        const ChildEnd end = run_forked([&] {
            silence_standard_output();
            int lines = 0;
            ConsoleLineHook hook([&](const std::string&) {
                if (++lines == after_line) remove_live_staging_directories();
            });
            if (after_line == 0) remove_live_staging_directories();
            auto staged = stage_payloads(payloads);
            ::_exit(staged ? 1 : 0);
            return 0;
        });
        EXPECT_TRUE(end.exited && end.code == 0) << "staging must fail once the program is ending";
        EXPECT_EQ(take_leftovers(), std::vector<std::string>{});
    }
}

// The real end, from another thread, at a moment spread over many rounds of
// staging and removing: whichever step it meets (creating the directory,
// writing a file, marking the tool executable, removing it all), nothing is
// left.
TEST_F(StagingEnd, EndingFromAnotherThreadAtAnyMomentLeavesNothing) {
    std::vector<std::string> leftovers;
    int ended = 0;
    for (int round = 0; round < 150; ++round) {
        const auto delay = std::chrono::microseconds(500 + 97 * round);
        const ChildEnd end = run_forked([&] {
            silence_standard_output();
            std::thread([delay] {
                std::this_thread::sleep_for(delay);
                end_process(0);
            }).detach();
            for (;;) (void)stage_payloads(payloads);
            return 1;
        });
        if (end.exited && end.code == 0) ++ended;
        for (auto& left : take_leftovers()) leftovers.push_back("round " + std::to_string(round) + ": " + left);
    }
    EXPECT_EQ(ended, 150) << "every child must end through end_process";
    EXPECT_EQ(leftovers, std::vector<std::string>{});
}

}  // namespace
