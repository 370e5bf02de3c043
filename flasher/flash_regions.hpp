#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "command_line.hpp"
#include "run_outcome.hpp"

// The images to write, read and checked before the board is touched.

struct Region {
    std::uint32_t address;
    std::string path;
    Bytes image;
};

// The ROM erases whole 4 KiB sectors, so a region must start at one.
inline constexpr std::uint32_t kSectorSize = 0x1000;

// The largest flash an ESP32 board has, and the largest size the command
// line can name: an image that ends beyond it fits no board.
inline constexpr std::uint32_t kLargestFlash = 16u << 20;

// Reads each file whole and checks what needs no board: every file is a
// regular file that can be read and holds something, every address starts a
// sector, no two regions overlap, and each ends within `flash_size` bytes.
// The layout is checked from the files' sizes before any of them is read,
// and no file is read past the room it has in the flash.
//
// Each failure is FlasherExit::bad_image_file, but for an image that would
// fit a larger flash than `flash_size`: that flash is too small
// (FlasherExit::flash_too_small).
RunOutcome<std::vector<Region>> load_regions(const std::vector<ImageArgument>& images, std::uint32_t flash_size);

// Checks again once the flash size is known from the chip.
RunOutcome<> check_regions_fit(const std::vector<Region>& regions, std::uint32_t flash_size);

// The ROM writes whole 32-bit words: the image grows to a multiple of four
// bytes with 0xFF, what erased flash holds.
void pad_to_words(Bytes& image);

// "4MB", "256KB", or the byte count when it is neither.
std::string size_text(std::uint32_t bytes);
