#pragma once

// Small readers for the tests of the carried payloads' formats.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "payloads.hpp"

// The carried payload of that name, or no bytes when there is none.
inline std::span<const std::byte> carried(std::string_view name) {
    for (const Payload& payload : carried_payloads()) {
        if (payload.name == name) {
            return payload.bytes;
        }
    }
    ADD_FAILURE() << "no carried payload named " << name;
    return {};
}

inline bool within(std::span<const std::byte> bytes, std::size_t offset, std::size_t length) {
    if (offset > bytes.size() || length > bytes.size() - offset) {
        ADD_FAILURE() << "read of " << length << " bytes at " << offset << " is past the end ("
                      << bytes.size() << " bytes)";
        return false;
    }
    return true;
}

inline std::uint32_t byte_at(std::span<const std::byte> bytes, std::size_t offset) {
    return within(bytes, offset, 1) ? std::to_integer<std::uint32_t>(bytes[offset]) : 0;
}

inline std::uint32_t le16(std::span<const std::byte> bytes, std::size_t offset) {
    return byte_at(bytes, offset) | byte_at(bytes, offset + 1) << 8;
}

inline std::uint32_t le32(std::span<const std::byte> bytes, std::size_t offset) {
    return le16(bytes, offset) | le16(bytes, offset + 2) << 16;
}

inline std::uint32_t be32(std::span<const std::byte> bytes, std::size_t offset) {
    return byte_at(bytes, offset) << 24 | byte_at(bytes, offset + 1) << 16 |
           byte_at(bytes, offset + 2) << 8 | byte_at(bytes, offset + 3);
}

// True when every byte in [offset, end of bytes) is 0xFF, the erased state
// of flash.
inline bool erased_from(std::span<const std::byte> bytes, std::size_t offset) {
    if (!within(bytes, offset, 0)) {
        return false;
    }
    for (std::size_t i = offset; i < bytes.size(); ++i) {
        if (bytes[i] != std::byte{0xFF}) {
            ADD_FAILURE() << "byte at offset 0x" << std::hex << i << " is 0x"
                          << std::to_integer<int>(bytes[i]) << ", not erased";
            return false;
        }
    }
    return true;
}

// The reflected CRC-32 register update (polynomial 0xEDB88320) with no
// inversion in or out; ESP-IDF and littlefs each wrap it their own way.
inline std::uint32_t crc32_register(std::uint32_t reg, std::span<const std::byte> bytes) {
    for (std::byte b : bytes) {
        reg ^= std::to_integer<std::uint32_t>(b);
        for (int bit = 0; bit < 8; ++bit) {
            reg = (reg >> 1) ^ (0xEDB88320u & (0u - (reg & 1u)));
        }
    }
    return reg;
}
