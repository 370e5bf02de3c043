#pragma once

// What the flasher's board tests share: the simulated board's files, the
// flash a run must leave behind, and console lines checked in order.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

// The board's directory and port, from the fake-board launcher.
std::filesystem::path board_dir();
std::string board_port();

// What the simulated chip did, one line each (rom-loader.log).
std::string chip_log();

// A file's bytes; fails the test when it cannot be read.
std::vector<std::byte> file_bytes(const std::filesystem::path& path);

struct FlashImage {
    std::uint32_t address;
    std::span<const std::byte> bytes;
};

// The installer's flash layout: 4 MiB erased (0xFF) but for the images.
std::vector<std::byte> expected_flash(const std::vector<FlashImage>& images);

// Empty when the two are equal; else where they first differ and how many
// bytes differ, which says more than a 4 MiB dump.
std::string flash_difference(std::span<const std::byte> flash, std::span<const std::byte> expected);

// Empty when each pattern (a regular expression for a whole line) matches a
// line, in this order, with any lines in between; else the first pattern
// that found no line after the one before it.
std::string missing_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& patterns);

std::vector<std::string> split_lines(const std::string& text);

// The installer's three runs of the flasher, and the argv of each (the
// program first), in the staging directory's terms.
enum class FlasherRun { erase, app_images, filesystem };
std::vector<std::string> flasher_argv(FlasherRun run, const std::string& port);

// Puts the flasher the program carries into DIRECTORY as ./esptool, as the
// installation job stages it.
void stage_carried_flasher(const std::filesystem::path& directory);
std::string joined(const std::vector<std::string>& lines);

// main() of a test program with one case per start of the board: runs the
// case of CASES (each with a `name`) that argv[1] names, as SUITE.NAME, a
// TEST made by `new TEST(case)`; lists the cases when none is named.
template <typename Test, typename Case, std::size_t N>
int run_named_case(int argc, char** argv, const char* suite, const Case (&cases)[N]) {
    testing::InitGoogleTest(&argc, argv);
    const Case* chosen = nullptr;
    for (const Case& c : cases) {
        if (argc == 2 && std::strcmp(argv[1], c.name) == 0) chosen = &c;
    }
    if (chosen == nullptr) {
        std::fprintf(stderr, "usage: %s CASE [gtest options]; the cases:", argv[0]);
        for (const Case& c : cases) std::fprintf(stderr, " %s", c.name);
        std::fprintf(stderr, "\n");
        return 2;
    }
    testing::RegisterTest(suite, chosen->name, nullptr, nullptr, __FILE__, __LINE__,
                          [chosen]() -> testing::Test* { return new Test(*chosen); });
    return RUN_ALL_TESTS();
}
