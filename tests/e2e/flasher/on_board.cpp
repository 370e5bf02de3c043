/*
 * Finds the simulated board through two environment variables, reads its files, and turns
 * comparisons into strings that are empty on success, so a test can expect "" and print whatever
 * else comes back. The environment and file readers report trouble as a non-fatal failure and
 * return an empty value, so the calling test is marked failed but keeps running. Nothing is
 * cached: flash and log are read again at each call and show their state at that moment.
 */
#include "on_board.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "file_bytes.hpp"
#include "payloads.hpp"
#include "esptool_commands.hpp"

namespace {

constexpr std::size_t kFlashSize = 4u << 20;

// A variable set to an empty string counts as unset.
std::string launcher_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        ADD_FAILURE() << name << " is not set: run under with-fake-board.sh with fake_rom_loader as the board";
        return {};
    }
    return value;
}

// Pads to six digits, enough for any offset below 4 MiB: 0x1000 becomes 0x001000.
std::string hex(std::size_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%06zx", value);
    return text;
}

}  // namespace

std::filesystem::path board_dir() { return launcher_variable("FAKE_BOARD_DIR"); }

std::string board_port() { return launcher_variable("FAKE_BOARD_PORT"); }

std::vector<std::byte> file_bytes(const std::filesystem::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) {
        ADD_FAILURE() << bytes.error();
        return {};
    }
    return std::move(bytes).value();
}

// An unreadable log also fails the test, so a check that some text is absent cannot pass on the
// empty string alone.
std::string chip_log() {
    const auto bytes = file_bytes(board_dir() / "rom-loader.log");
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::vector<std::byte> expected_flash(const std::vector<FlashImage>& images) {
    std::vector<std::byte> flash(kFlashSize, std::byte{0xFF});
    for (const FlashImage& image : images) {
        // The copy checks no bounds: address plus size must stay within kFlashSize. An image of
        // 1441792 bytes at 0x290000 ends at 0x3F0000, which fits.
        std::copy(image.bytes.begin(), image.bytes.end(), flash.begin() + image.address);
    }
    return flash;
}

std::string flash_difference(std::span<const std::byte> flash, std::span<const std::byte> expected) {
    if (flash.size() != expected.size()) {
        return "the flash holds " + std::to_string(flash.size()) + " bytes, expected " + std::to_string(expected.size());
    }
    // Starts above every index, so the first mismatch always replaces it.
    std::size_t first = flash.size();
    std::size_t count = 0;
    for (std::size_t at = 0; at < flash.size(); ++at) {
        if (flash[at] == expected[at]) continue;
        first = std::min(first, at);
        ++count;
    }
    if (count == 0) return {};
    return std::to_string(count) + " bytes differ, the first at " + hex(first) + " (" +
           std::to_string(std::to_integer<int>(flash[first])) + ", expected " +
           std::to_string(std::to_integer<int>(expected[first])) + ")";
}

std::string missing_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& patterns) {
    auto next = lines.begin();
    for (const std::string& pattern : patterns) {
        const std::regex line_pattern(pattern);
        next = std::find_if(next, lines.end(), [&](const std::string& line) { return std::regex_match(line, line_pattern); });
        if (next == lines.end()) return pattern;
        // Steps past the matched line so that it serves one pattern only: the same pattern listed
        // twice needs two matching lines.
        ++next;
    }
    return {};
}

std::vector<std::string> split_lines(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    // A final newline adds no empty line: "a\nb\n" gives two lines.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

std::vector<std::string> flasher_argv(FlasherRun run, const std::string& port) {
    Command command;
    switch (run) {
        case FlasherRun::erase: command = esptool_erase_command(port); break;
        case FlasherRun::app_images: command = get_esptool_firmware_flash_cmd(port); break;
        case FlasherRun::filesystem: command = get_esptool_fs_flash_cmd(port); break;
    }
    std::vector<std::string> argv{command.program};
    argv.insert(argv.end(), command.args.begin(), command.args.end());
    return argv;
}

void stage_carried_flasher(const std::filesystem::path& directory) {
    const auto payloads = carried_payloads();
    const auto tool = std::find_if(payloads.begin(), payloads.end(), [](const Payload& p) { return p.name == "esptool"; });
    // A failed ASSERT leaves only this function; the caller carries on unless it checks for fatal
    // failures.
    ASSERT_NE(tool, payloads.end());
    const auto path = directory / "esptool";
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(tool->bytes.data()), static_cast<std::streamsize>(tool->bytes.size()));
    // Closing before the check lets a failed final flush show in the stream's state.
    out.close();
    ASSERT_TRUE(out) << path;
    // A newly created stream file has no execute permission, which running the tool needs.
    std::filesystem::permissions(path, std::filesystem::perms(0755));
}
