#include "loader_commands.hpp"

#include <cstdio>

namespace {

constexpr std::uint8_t kRequestDirection = 0x00;
constexpr std::uint8_t kResponseDirection = 0x01;
constexpr std::size_t kHeaderSize = 8;

std::string hex_byte(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

Request words_request(Opcode opcode, std::initializer_list<std::uint32_t> words) {
    Request request{opcode, {}};
    for (const std::uint32_t word : words) append_u32(request.data, word);
    return request;
}

}  // namespace

std::string opcode_name(std::uint8_t opcode) {
    switch (static_cast<Opcode>(opcode)) {
    case Opcode::flash_begin: return "FLASH_BEGIN";
    case Opcode::flash_data: return "FLASH_DATA";
    case Opcode::flash_end: return "FLASH_END";
    case Opcode::mem_begin: return "MEM_BEGIN";
    case Opcode::mem_end: return "MEM_END";
    case Opcode::mem_data: return "MEM_DATA";
    case Opcode::sync: return "SYNC";
    case Opcode::write_reg: return "WRITE_REG";
    case Opcode::read_reg: return "READ_REG";
    case Opcode::spi_set_params: return "SPI_SET_PARAMS";
    case Opcode::spi_attach: return "SPI_ATTACH";
    case Opcode::change_baudrate: return "CHANGE_BAUDRATE";
    case Opcode::flash_defl_begin: return "FLASH_DEFL_BEGIN";
    case Opcode::flash_defl_data: return "FLASH_DEFL_DATA";
    case Opcode::flash_defl_end: return "FLASH_DEFL_END";
    case Opcode::spi_flash_md5: return "SPI_FLASH_MD5";
    case Opcode::erase_flash: return "ERASE_FLASH";
    }
    return "opcode " + hex_byte(opcode);
}

std::uint32_t block_checksum(std::span<const std::uint8_t> block) {
    std::uint8_t sum = 0xEF;
    for (const std::uint8_t byte : block) sum ^= byte;
    return sum;
}

Bytes encode_request(const Request& request) {
    Bytes packet;
    packet.reserve(kHeaderSize + request.data.size());
    packet.push_back(kRequestDirection);
    packet.push_back(static_cast<std::uint8_t>(request.opcode));
    append_u16(packet, static_cast<std::uint16_t>(request.data.size()));
    append_u32(packet, request.checksum);
    packet.insert(packet.end(), request.data.begin(), request.data.end());
    return packet;
}

Request sync_request() {
    Request request{Opcode::sync, {0x07, 0x07, 0x12, 0x20}};
    request.data.insert(request.data.end(), 32, 0x55);
    return request;
}

Request read_reg_request(std::uint32_t address) { return words_request(Opcode::read_reg, {address}); }

Request write_reg_request(std::uint32_t address, std::uint32_t value) {
    return words_request(Opcode::write_reg, {address, value, 0xFFFFFFFF, 0});
}

Request spi_attach_request() {
    // The ESP32 ROM reads one more word than the pin setting: the legacy
    // flag, zero here.
    return words_request(Opcode::spi_attach, {0, 0});
}

Request spi_set_params_request(std::uint32_t flash_size) {
    return words_request(Opcode::spi_set_params, {0, flash_size, 64 * 1024, 4 * 1024, 256, 0xFFFF});
}

Request change_baudrate_request(std::uint32_t baud) {
    // The second word is the current rate; the ROM wants zero there.
    return words_request(Opcode::change_baudrate, {baud, 0});
}

Request stub_spi_attach_request() { return words_request(Opcode::spi_attach, {0}); }

Request stub_change_baudrate_request(std::uint32_t baud, std::uint32_t current_baud) {
    return words_request(Opcode::change_baudrate, {baud, current_baud});
}

Request mem_begin_request(std::uint32_t size, std::uint32_t blocks, std::uint32_t address) {
    return words_request(Opcode::mem_begin, {size, blocks, kMemoryBlockSize, address});
}

Request mem_data_request(std::span<const std::uint8_t> block, std::uint32_t sequence) {
    Request request = words_request(Opcode::mem_data, {static_cast<std::uint32_t>(block.size()), sequence, 0, 0});
    request.data.insert(request.data.end(), block.begin(), block.end());
    request.checksum = block_checksum(block);
    return request;
}

Request mem_end_request(std::uint32_t entry) {
    // 0: jump to the entry point once the reply is out.
    return words_request(Opcode::mem_end, {0, entry});
}

Request erase_flash_request() { return Request{Opcode::erase_flash, {}}; }

Request flash_defl_end_request() { return words_request(Opcode::flash_defl_end, {1}); }

Request flash_begin_request(std::uint32_t erase_size, std::uint32_t blocks, std::uint32_t offset) {
    return words_request(Opcode::flash_begin, {erase_size, blocks, kFlashBlockSize, offset});
}

Request flash_defl_begin_request(std::uint32_t erase_size, std::uint32_t blocks, std::uint32_t offset,
                                 std::uint32_t block_size) {
    return words_request(Opcode::flash_defl_begin, {erase_size, blocks, block_size, offset});
}

Request flash_defl_data_request(std::span<const std::uint8_t> block, std::uint32_t sequence) {
    Request request = words_request(Opcode::flash_defl_data, {static_cast<std::uint32_t>(block.size()), sequence, 0, 0});
    request.data.insert(request.data.end(), block.begin(), block.end());
    request.checksum = block_checksum(block);
    return request;
}

Request spi_flash_md5_request(std::uint32_t address, std::uint32_t size) {
    return words_request(Opcode::spi_flash_md5, {address, size, 0, 0});
}

Outcome<Response> decode_response(std::span<const std::uint8_t> frame, std::size_t status_size) {
    if (frame.size() < kHeaderSize) {
        return fail("a reply of " + std::to_string(frame.size()) + " bytes, shorter than a header");
    }
    if (frame[0] != kResponseDirection) return fail("a frame that is not a reply (direction " + hex_byte(frame[0]) + ")");
    const std::size_t length = read_u16(frame, 2);
    if (frame.size() - kHeaderSize != length) {
        return fail("a " + opcode_name(frame[1]) + " reply whose length field says " + std::to_string(length) +
                    " bytes but which carries " + std::to_string(frame.size() - kHeaderSize));
    }
    if (length < status_size) return fail("a " + opcode_name(frame[1]) + " reply without status bytes");
    Response response;
    response.opcode = frame[1];
    response.value = read_u32(frame, 4);
    const auto data = frame.subspan(kHeaderSize, length - status_size);
    response.data.assign(data.begin(), data.end());
    response.status = frame[kHeaderSize + length - status_size];
    response.error = frame[kHeaderSize + length - status_size + 1];
    return response;
}

std::string describe_status(const Response& response) {
    std::string text = "status " + std::to_string(response.status) + ", error " + hex_byte(response.error);
    const char* meaning = nullptr;
    switch (response.error) {
    case 0x05: meaning = "received message is invalid"; break;
    case 0x06: meaning = "failed to act on received message"; break;
    case 0x07: meaning = "invalid CRC in message"; break;
    case 0x08: meaning = "flash write error"; break;
    case 0x09: meaning = "flash read error"; break;
    case 0x0A: meaning = "flash read length error"; break;
    case 0x0B: meaning = "deflate error"; break;
    default: break;
    }
    if (meaning != nullptr) text += std::string(" (") + meaning + ")";
    return text;
}
