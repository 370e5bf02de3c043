#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "bytes.hpp"
#include "outcome.hpp"

// The requests this flasher sends to the ESP32 ROM serial loader and to the
// flasher stub it loads, and their replies. A request packet is: direction
// 0x00, opcode, data length (u16), checksum (u32), data. A reply is:
// direction 0x01, the request's opcode, data length (u16), a u32 value,
// data; the ESP32 ROM ends the data with four status bytes (status, error,
// two reserved), the stub with two (status, error), status 0 meaning done.

enum class Opcode : std::uint8_t {
    flash_begin = 0x02,
    flash_data = 0x03,
    flash_end = 0x04,
    mem_begin = 0x05,
    mem_end = 0x06,
    mem_data = 0x07,
    sync = 0x08,
    write_reg = 0x09,
    read_reg = 0x0A,
    spi_set_params = 0x0B,
    spi_attach = 0x0D,
    change_baudrate = 0x0F,
    flash_defl_begin = 0x10,
    flash_defl_data = 0x11,
    flash_defl_end = 0x12,
    spi_flash_md5 = 0x13,
    // The stub's own: the ROM has no chip erase.
    erase_flash = 0xD0,
};

// "FLASH_DEFL_DATA" and so on, or "opcode 0x.." for any other value.
std::string opcode_name(std::uint8_t opcode);
inline std::string opcode_name(Opcode opcode) { return opcode_name(static_cast<std::uint8_t>(opcode)); }

struct Request {
    Opcode opcode;
    Bytes data;
    std::uint32_t checksum = 0;  // only data blocks carry one
};

// The ROM's largest block of flash data per request.
inline constexpr std::uint32_t kFlashBlockSize = 0x400;
// The stub's: it takes the next block while it writes the last one.
inline constexpr std::uint32_t kStubFlashBlockSize = 0x4000;
// The blocks code is loaded into RAM in.
inline constexpr std::uint32_t kMemoryBlockSize = 0x1800;

// Status bytes at the end of a reply.
inline constexpr std::size_t kRomStatusSize = 4;
inline constexpr std::size_t kStubStatusSize = 2;

// XOR of the bytes, seeded with 0xEF: the checksum of a data block.
std::uint32_t block_checksum(std::span<const std::uint8_t> block);

// The request as one packet, before SLIP framing.
Bytes encode_request(const Request& request);

Request sync_request();
Request read_reg_request(std::uint32_t address);
// Writes the whole register at once, with no delay after it.
Request write_reg_request(std::uint32_t address, std::uint32_t value);
Request spi_attach_request();
Request spi_set_params_request(std::uint32_t flash_size);
Request change_baudrate_request(std::uint32_t baud);
// The stub's: one word for the pin setting, no legacy flag.
Request stub_spi_attach_request();
// The stub times its UART by its own clock, and is told the rate it runs at.
Request stub_change_baudrate_request(std::uint32_t baud, std::uint32_t current_baud);
// Loading code into RAM: the size and blocks of one segment at `address`,
// each block, then the entry point to jump to.
Request mem_begin_request(std::uint32_t size, std::uint32_t blocks, std::uint32_t address);
Request mem_data_request(std::span<const std::uint8_t> block, std::uint32_t sequence);
Request mem_end_request(std::uint32_t entry);
Request erase_flash_request();
// FLASH_BEGIN and FLASH_DEFL_BEGIN share their fields: the size to erase,
// how many blocks follow, the block size and the flash offset.
Request flash_begin_request(std::uint32_t erase_size, std::uint32_t blocks, std::uint32_t offset);
Request flash_defl_begin_request(std::uint32_t erase_size, std::uint32_t blocks, std::uint32_t offset,
                                 std::uint32_t block_size = kFlashBlockSize);
// Ends a compressed write on the stub, which then writes what it still holds;
// it stays in the stub (flag 1) for the next request.
Request flash_defl_end_request();
Request flash_defl_data_request(std::span<const std::uint8_t> block, std::uint32_t sequence);
Request spi_flash_md5_request(std::uint32_t address, std::uint32_t size);

// Longer than any reply of the ROM loader can be: its longest, the MD5 of a
// region in 32 hex digits, is 44 bytes with header and status. A longer
// frame is noise.
inline constexpr std::size_t kLongestReply = 256;

struct Response {
    std::uint8_t opcode = 0;
    std::uint32_t value = 0;
    Bytes data;  // without the status bytes
    std::uint8_t status = 0;
    std::uint8_t error = 0;

    bool succeeded() const { return status == 0; }
};

// Reads one SLIP-decoded frame as a reply ending in `status_size` status
// bytes. Fails, saying why, when the frame is not a whole reply: wrong
// direction, too short, or a length field that disagrees with the frame.
Outcome<Response> decode_response(std::span<const std::uint8_t> frame, std::size_t status_size = kRomStatusSize);

// "status 1, error 0x05 (received message is invalid)": the ROM's own words
// for its documented error bytes.
std::string describe_status(const Response& response);
