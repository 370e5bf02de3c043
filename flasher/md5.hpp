#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

// MD5 (RFC 1321): the ROM reports the digest of a flash region, and the
// flasher compares it with the digest of what it meant to write.
class Md5 {
public:
    void update(std::span<const std::uint8_t> bytes);
    std::array<std::uint8_t, 16> finish();

private:
    void process_block(const std::uint8_t* block);

    std::array<std::uint32_t, 4> state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    std::array<std::uint8_t, 64> pending_{};
    std::size_t pending_size_ = 0;
    std::uint64_t total_bytes_ = 0;
};

// The digest in the ROM's own form: 32 lower-case hex digits.
std::string md5_hex(std::span<const std::uint8_t> bytes);
