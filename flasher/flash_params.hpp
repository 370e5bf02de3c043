#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The flash settings of the command line and their codes in an ESP image
// header: byte 2 holds the mode, byte 3 the size (high four bits) and the
// frequency (low four bits).

struct FlashSize {
    std::string_view name;  // as on the command line: "4MB"
    std::uint32_t bytes;
    std::uint8_t header_bits;  // already in the high four bits
};

inline constexpr std::array<FlashSize, 5> kFlashSizes{{
    {"1MB", 1u << 20, 0x00},
    {"2MB", 2u << 20, 0x10},
    {"4MB", 4u << 20, 0x20},
    {"8MB", 8u << 20, 0x30},
    {"16MB", 16u << 20, 0x40},
}};

// What the command line may name, and the header's code for a size.
std::optional<FlashSize> flash_size_named(std::string_view name);
std::optional<FlashSize> flash_size_of(std::uint32_t bytes);

// The size a flash's JEDEC capacity byte (the third byte of its id) stands
// for, in bytes; nothing for a byte no maker uses.
std::optional<std::uint32_t> jedec_flash_size(std::uint8_t capacity);

std::optional<std::uint8_t> flash_mode_code(std::string_view name);       // qio 0, qout 1, dio 2, dout 3
std::optional<std::uint8_t> flash_frequency_code(std::string_view name);  // 40m 0, 26m 1, 20m 2, 80m 0xF

// Names for messages; a code without a name reads as hex.
std::string flash_mode_name(std::uint8_t code);
std::string flash_frequency_name(std::uint8_t code);
std::string flash_size_name(std::uint8_t header_bits);
