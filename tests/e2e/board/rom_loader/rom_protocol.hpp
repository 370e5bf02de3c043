#pragma once

// The ROM serial loader's vocabulary as Espressif documents it, and the
// flasher stub's: opcodes, error codes, packet layout. Shared by the parts of
// the simulated chip.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

namespace op {
inline constexpr std::uint8_t flash_begin = 0x02;
inline constexpr std::uint8_t flash_data = 0x03;
inline constexpr std::uint8_t flash_end = 0x04;
inline constexpr std::uint8_t mem_begin = 0x05;
inline constexpr std::uint8_t mem_end = 0x06;
inline constexpr std::uint8_t mem_data = 0x07;
inline constexpr std::uint8_t sync = 0x08;
inline constexpr std::uint8_t write_reg = 0x09;
inline constexpr std::uint8_t read_reg = 0x0A;
inline constexpr std::uint8_t spi_set_params = 0x0B;
inline constexpr std::uint8_t spi_attach = 0x0D;
inline constexpr std::uint8_t change_baudrate = 0x0F;
inline constexpr std::uint8_t flash_defl_begin = 0x10;
inline constexpr std::uint8_t flash_defl_data = 0x11;
inline constexpr std::uint8_t flash_defl_end = 0x12;
inline constexpr std::uint8_t spi_flash_md5 = 0x13;
// The flasher stub's alone.
inline constexpr std::uint8_t erase_flash = 0xD0;
inline constexpr std::uint8_t erase_region = 0xD1;
}  // namespace op

// The second status byte when the first says failure.
namespace rom_error {
inline constexpr std::uint8_t invalid_message = 0x05;  // parameters or length
inline constexpr std::uint8_t failed_to_act = 0x06;
inline constexpr std::uint8_t invalid_crc = 0x07;
inline constexpr std::uint8_t deflate_error = 0x0B;
}  // namespace rom_error

// The flasher stub's error codes, in the second of its two status bytes.
namespace stub_error {
inline constexpr std::uint8_t bad_data_length = 0xC0;
inline constexpr std::uint8_t bad_data_checksum = 0xC1;
inline constexpr std::uint8_t bad_blocksize = 0xC2;
inline constexpr std::uint8_t invalid_command = 0xC3;
inline constexpr std::uint8_t failed_spi_op = 0xC4;
inline constexpr std::uint8_t inflate_error = 0xC7;
inline constexpr std::uint8_t not_enough_data = 0xC8;
inline constexpr std::uint8_t too_much_data = 0xC9;
inline constexpr std::uint8_t not_implemented = 0xFF;
}  // namespace stub_error

inline constexpr std::size_t rom_status_size = 4;
inline constexpr std::size_t stub_status_size = 2;

// "FLASH_DEFL_DATA" for 0x11, "0xD0" for an opcode the ROM does not know.
std::string opcode_name(std::uint8_t opcode);
// The inverse, also taking a number ("0x11", "17"); nothing for unknown names.
std::optional<std::uint8_t> opcode_from_name(std::string_view name);

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at);
void append_u32(Bytes& out, std::uint32_t value);

// A request as it stands inside one SLIP frame: direction 0, opcode, data
// length, checksum, data.
struct Request {
    std::uint8_t opcode = 0;
    std::uint16_t declared_size = 0;
    std::uint32_t checksum = 0;
    std::span<const std::uint8_t> data;
};

// Nothing when the frame is no request at all (too short, wrong direction):
// the ROM cannot even tell which command to answer then.
std::optional<Request> parse_request(std::span<const std::uint8_t> frame);

// A response packet, before SLIP: direction 1, the request's opcode, length,
// value, data and the status bytes: the ESP32 ROM's four, or the stub's two.
Bytes response_packet(std::uint8_t opcode, std::uint32_t value, std::span<const std::uint8_t> data,
                      std::uint8_t error, std::size_t status_size = rom_status_size);

// The data blocks' checksum: 0xEF exclusive-or every byte.
std::uint8_t block_checksum(std::span<const std::uint8_t> bytes);
