#pragma once

// What the flasher's board tests share: the simulated board's files, the
// flash a run must leave behind, and console lines checked in order.

#include <cstddef>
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
