#include "rom_protocol.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

constexpr std::array<std::pair<std::uint8_t, std::string_view>, 18> names{{
    {op::flash_begin, "FLASH_BEGIN"},
    {op::flash_data, "FLASH_DATA"},
    {op::flash_end, "FLASH_END"},
    {op::mem_begin, "MEM_BEGIN"},
    {op::mem_end, "MEM_END"},
    {op::mem_data, "MEM_DATA"},
    {op::sync, "SYNC"},
    {op::write_reg, "WRITE_REG"},
    {op::read_reg, "READ_REG"},
    {op::spi_set_params, "SPI_SET_PARAMS"},
    {op::spi_attach, "SPI_ATTACH"},
    {op::change_baudrate, "CHANGE_BAUDRATE"},
    {op::flash_defl_begin, "FLASH_DEFL_BEGIN"},
    {op::flash_defl_data, "FLASH_DEFL_DATA"},
    {op::flash_defl_end, "FLASH_DEFL_END"},
    {op::spi_flash_md5, "SPI_FLASH_MD5"},
    {op::erase_flash, "ERASE_FLASH"},
    {op::erase_region, "ERASE_REGION"},
}};

}  // namespace

std::string opcode_name(std::uint8_t opcode) {
    for (auto [code, name] : names)
        if (code == opcode) return std::string(name);
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", opcode);
    return text;
}

std::optional<std::uint8_t> opcode_from_name(std::string_view name) {
    for (auto [code, known] : names)
        if (known == name) return code;
    std::string text(name);
    char* end = nullptr;
    unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || value > 0xFF) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

void append_u32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::optional<Request> parse_request(std::span<const std::uint8_t> frame) {
    if (frame.size() < 8 || frame[0] != 0x00) return std::nullopt;
    return Request{frame[1], static_cast<std::uint16_t>(frame[2] | frame[3] << 8), read_u32(frame, 4),
                   frame.subspan(8)};
}

Bytes response_packet(std::uint8_t opcode, std::uint32_t value, std::span<const std::uint8_t> data,
                      std::uint8_t error, std::size_t status_size) {
    const std::size_t size = data.size() + status_size;
    Bytes packet{0x01, opcode, static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8)};
    append_u32(packet, value);
    packet.insert(packet.end(), data.begin(), data.end());
    packet.insert(packet.end(), {static_cast<std::uint8_t>(error ? 1 : 0), error});
    packet.insert(packet.end(), status_size - 2, 0);
    return packet;
}

std::uint8_t block_checksum(std::span<const std::uint8_t> bytes) {
    std::uint8_t sum = 0xEF;
    for (auto b : bytes) sum ^= b;
    return sum;
}
