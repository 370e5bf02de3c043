#pragma once

// The board's SPI NOR flash, kept in a file that tests can read while the
// board runs: erasing sets whole 4 KiB sectors to 0xFF, programming can only
// clear bits (it ANDs), as on the real chip.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "outcome.hpp"
#include "rom_protocol.hpp"

class NorFlash {
public:
    static constexpr std::uint32_t sector_size = 0x1000;

    enum class Start {
        old_firmware,  // a pattern without a single 0xFF byte, so erasing shows
        erased,
    };

    static Outcome<NorFlash> create(const std::filesystem::path& file, std::uint32_t size, Start start);

    NorFlash(NorFlash&& other) noexcept;
    NorFlash& operator=(NorFlash&&) = delete;
    NorFlash(const NorFlash&) = delete;
    ~NorFlash();

    std::uint32_t size() const { return size_; }

    // Erases every sector that [offset, offset + length) touches; returns how
    // many. The range must lie within the flash.
    std::uint32_t erase(std::uint32_t offset, std::uint32_t length);
    void program(std::uint32_t offset, std::span<const std::uint8_t> bytes);
    // Every byte of the sector at `offset` reads 0xFF.
    bool sector_blank(std::uint32_t offset) const;
    // The 16 bytes of the digest, as the flasher stub answers SPI_FLASH_MD5.
    Bytes md5_raw(std::uint32_t offset, std::uint32_t length) const;
    // Lower-case hex, as the ROM answers SPI_FLASH_MD5.
    std::string md5_hex(std::uint32_t offset, std::uint32_t length) const;

private:
    NorFlash(int fd, std::uint8_t* bytes, std::uint32_t size) : fd_(fd), bytes_(bytes), size_(size) {}

    int fd_;
    std::uint8_t* bytes_;
    std::uint32_t size_;
};
