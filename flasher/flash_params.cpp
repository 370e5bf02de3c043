#include "flash_params.hpp"

#include <cstdio>

namespace {

struct NamedCode {
    std::string_view name;
    std::uint8_t code;
};

constexpr std::array<NamedCode, 4> kModes{{{"qio", 0}, {"qout", 1}, {"dio", 2}, {"dout", 3}}};
constexpr std::array<NamedCode, 4> kFrequencies{{{"40m", 0x0}, {"26m", 0x1}, {"20m", 0x2}, {"80m", 0xF}}};

template <std::size_t N>
std::optional<std::uint8_t> code_named(const std::array<NamedCode, N>& table, std::string_view name) {
    for (const NamedCode& entry : table) {
        if (entry.name == name) return entry.code;
    }
    return std::nullopt;
}

template <std::size_t N>
std::string name_of(const std::array<NamedCode, N>& table, std::uint8_t code) {
    for (const NamedCode& entry : table) {
        if (entry.code == code) return std::string(entry.name);
    }
    char text[8];
    std::snprintf(text, sizeof text, "0x%x", code);
    return text;
}

}  // namespace

std::optional<FlashSize> flash_size_named(std::string_view name) {
    for (const FlashSize& size : kFlashSizes) {
        if (size.name == name) return size;
    }
    return std::nullopt;
}

std::optional<FlashSize> flash_size_of(std::uint32_t bytes) {
    for (const FlashSize& size : kFlashSizes) {
        if (size.bytes == bytes) return size;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> jedec_flash_size(std::uint8_t capacity) {
    // Most makers give log2 of the size, from 256KB (0x12) to 256MB (0x1C);
    // some start their large parts at 0x20 (64MB), and some put 0x20 on top
    // of the usual codes (0x32 for 256KB up to 0x3A for 64MB).
    if (capacity >= 0x32 && capacity <= 0x3A) capacity = static_cast<std::uint8_t>(capacity - 0x20);
    if (capacity >= 0x12 && capacity <= 0x1C) return 1u << capacity;
    if (capacity >= 0x20 && capacity <= 0x22) return 64u << 20 << (capacity - 0x20);
    return std::nullopt;
}

std::optional<std::uint8_t> flash_mode_code(std::string_view name) { return code_named(kModes, name); }

std::optional<std::uint8_t> flash_frequency_code(std::string_view name) { return code_named(kFrequencies, name); }

std::string flash_mode_name(std::uint8_t code) { return name_of(kModes, code); }

std::string flash_frequency_name(std::uint8_t code) { return name_of(kFrequencies, code); }

std::string flash_size_name(std::uint8_t header_bits) {
    for (const FlashSize& size : kFlashSizes) {
        if (size.header_bits == header_bits) return std::string(size.name);
    }
    char text[8];
    std::snprintf(text, sizeof text, "0x%x", header_bits >> 4);
    return text;
}
