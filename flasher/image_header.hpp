#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bytes.hpp"

// The ESP32 boot loader sits at 0x1000 and reads the flash mode, frequency
// and size from its own image header, so an image written there gets those
// fields from the command line, as esptool does.

inline constexpr std::uint32_t kBootLoaderOffset = 0x1000;

// What the command line asks for; an empty field keeps the image's value.
struct HeaderSettings {
    std::optional<std::uint8_t> mode;         // byte 2
    std::optional<std::uint8_t> frequency;    // low four bits of byte 3
    std::optional<std::uint8_t> size_bits;    // high four bits of byte 3, in place
};

// Sets the fields of a valid image (at least a whole 24-byte header,
// starting with 0xE9) written at 0x1000; any other image, or one at any
// other address, is left alone. When byte 23 says a SHA-256 digest is
// appended, a field whose value would change is kept instead, since a
// changed header would no longer match the digest; each such field gives a
// warning, which is returned for printing.
std::vector<std::string> apply_header_settings(Bytes& image, std::uint32_t address, const HeaderSettings& settings);

// An image in the ESP format (starting with 0xE9, a whole 24-byte header)
// names the chip it was built for in bytes 12-13; the ESP32 is 0. The
// other chip's id when it is not the ESP32, else nothing.
std::optional<std::uint16_t> foreign_chip_id(const Bytes& image);

// "ESP32-S3" for a known id.
std::optional<std::string> chip_name(std::uint16_t id);
