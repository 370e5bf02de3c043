#include <gtest/gtest.h>

#include <vector>

#include "loader_commands.hpp"

namespace {

TEST(BlockChecksum, IsXorSeededWith0xEF) {
    EXPECT_EQ(block_checksum({}), 0xEFu);
    EXPECT_EQ(block_checksum(std::vector<std::uint8_t>{0xEF}), 0x00u);
    EXPECT_EQ(block_checksum(std::vector<std::uint8_t>{0x01, 0x02, 0x04}), 0xEFu ^ 0x07u);
    EXPECT_EQ(block_checksum(std::vector<std::uint8_t>(1024, 0xFF)), 0xEFu);  // an even count cancels
}

// The packet header and data of a request, little-endian words spelled out.
Bytes packet(std::uint8_t opcode, std::uint32_t checksum, const Bytes& data) {
    Bytes out{0x00, opcode, static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(data.size() >> 8)};
    append_u32(out, checksum);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes words(std::initializer_list<std::uint32_t> values) {
    Bytes out;
    for (const std::uint32_t value : values) append_u32(out, value);
    return out;
}

struct RequestCase {
    const char* name;
    Request request;
    Bytes expected;
};

TEST(Requests, EncodeAsTheRomExpects) {
    Bytes sync_data{0x07, 0x07, 0x12, 0x20};
    sync_data.insert(sync_data.end(), 32, 0x55);
    const Bytes block{0xC0, 0x01, 0x02};
    Bytes defl_data = words({3, 7, 0, 0});
    defl_data.insert(defl_data.end(), block.begin(), block.end());

    const std::vector<RequestCase> cases = {
        {"SYNC", sync_request(), packet(0x08, 0, sync_data)},
        {"READ_REG", read_reg_request(0x40001000), packet(0x0A, 0, words({0x40001000}))},
        {"WRITE_REG", write_reg_request(0x3FF42080, 0x12345678),
         packet(0x09, 0, words({0x3FF42080, 0x12345678, 0xFFFFFFFF, 0}))},
        {"SPI_ATTACH", spi_attach_request(), packet(0x0D, 0, words({0, 0}))},
        {"SPI_SET_PARAMS", spi_set_params_request(4u << 20),
         packet(0x0B, 0, words({0, 4u << 20, 0x10000, 0x1000, 0x100, 0xFFFF}))},
        {"CHANGE_BAUDRATE", change_baudrate_request(460800), packet(0x0F, 0, words({460800, 0}))},
        {"FLASH_BEGIN", flash_begin_request(4u << 20, 4096, 0), packet(0x02, 0, words({4u << 20, 4096, 0x400, 0}))},
        {"FLASH_DEFL_BEGIN", flash_defl_begin_request(0x4800, 12, 0x1000),
         packet(0x10, 0, words({0x4800, 12, 0x400, 0x1000}))},
        {"FLASH_DEFL_DATA", flash_defl_data_request(block, 7), packet(0x11, 0xEF ^ 0xC0 ^ 0x01 ^ 0x02, defl_data)},
        {"SPI_FLASH_MD5", spi_flash_md5_request(0x10000, 0x13A9D0), packet(0x13, 0, words({0x10000, 0x13A9D0, 0, 0}))},
        // Loading the stub into RAM, through the ROM.
        {"MEM_BEGIN", mem_begin_request(6456, 2, 0x400A8000), packet(0x05, 0, words({6456, 2, 0x1800, 0x400A8000}))},
        {"MEM_DATA", mem_data_request(block, 1), [&] {
             Bytes data = words({3, 1, 0, 0});
             data.insert(data.end(), block.begin(), block.end());
             return packet(0x07, 0xEF ^ 0xC0 ^ 0x01 ^ 0x02, data);
         }()},
        {"MEM_END", mem_end_request(0x400A902C), packet(0x06, 0, words({0, 0x400A902C}))},
        // The stub's own forms.
        {"stub SPI_ATTACH", stub_spi_attach_request(), packet(0x0D, 0, words({0}))},
        {"stub CHANGE_BAUDRATE", stub_change_baudrate_request(460800, 115200),
         packet(0x0F, 0, words({460800, 115200}))},
        {"stub FLASH_DEFL_BEGIN", flash_defl_begin_request(0x4801 * 4, 2, 0x1000, 0x4000),
         packet(0x10, 0, words({0x4801 * 4, 2, 0x4000, 0x1000}))},
        {"FLASH_DEFL_END, staying in the stub", flash_defl_end_request(), packet(0x12, 0, words({1}))},
        {"ERASE_FLASH", erase_flash_request(), packet(0xD0, 0, {})},
    };
    for (const RequestCase& c : cases) {
        EXPECT_EQ(encode_request(c.request), c.expected) << c.name;
    }
}

Bytes reply(std::uint8_t opcode, std::uint32_t value, const Bytes& data) {
    Bytes out{0x01, opcode, static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(data.size() >> 8)};
    append_u32(out, value);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

TEST(Responses, ReadValueDataAndStatus) {
    auto read = decode_response(reply(0x0A, 0x00F01D83, {0, 0, 0, 0}));
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read.value().opcode, 0x0A);
    EXPECT_EQ(read.value().value, 0x00F01D83u);
    EXPECT_TRUE(read.value().data.empty());
    EXPECT_TRUE(read.value().succeeded());

    Bytes md5_data(32, 'a');
    md5_data.resize(36, 0);  // the status bytes
    auto md5 = decode_response(reply(0x13, 0, md5_data));
    ASSERT_TRUE(md5.ok()) << md5.error();
    EXPECT_EQ(md5.value().data, Bytes(32, 'a'));

    auto refused = decode_response(reply(0x11, 0, {1, 0x07, 0, 0}));
    ASSERT_TRUE(refused.ok()) << refused.error();
    EXPECT_FALSE(refused.value().succeeded());
    EXPECT_EQ(refused.value().error, 0x07);
    EXPECT_EQ(describe_status(refused.value()), "status 1, error 0x07 (invalid CRC in message)");
    EXPECT_EQ(describe_status(Response{0x11, 0, {}, 1, 0xC1}), "status 1, error 0xc1");
}

TEST(Responses, FromTheStubEndInTwoStatusBytes) {
    Bytes md5_data(16, 0xAB);
    md5_data.insert(md5_data.end(), {0, 0});
    auto md5 = decode_response(reply(0x13, 0, md5_data), kStubStatusSize);
    ASSERT_TRUE(md5.ok()) << md5.error();
    EXPECT_EQ(md5.value().data, Bytes(16, 0xAB));
    EXPECT_TRUE(md5.value().succeeded());

    auto refused = decode_response(reply(0x11, 0, {1, 0xC1}), kStubStatusSize);
    ASSERT_TRUE(refused.ok()) << refused.error();
    EXPECT_FALSE(refused.value().succeeded());
    EXPECT_EQ(refused.value().error, 0xC1);
    // Read as the ROM's, two status bytes are too few.
    EXPECT_FALSE(decode_response(reply(0x11, 0, {1, 0xC1})).ok());
}

struct MalformedCase {
    const char* name;
    Bytes frame;
    const char* says;
};

TEST(Responses, RefuseFramesThatAreNoWholeReply) {
    Bytes long_length = reply(0x0A, 0, {0, 0, 0, 0});
    long_length[2] = 8;  // says 8 data bytes, carries 4
    const std::vector<MalformedCase> cases = {
        {"shorter than a header", {0x01, 0x0A, 0x04}, "shorter than a header"},
        {"a request, not a reply", packet(0x0A, 0, {0, 0, 0, 0}), "not a reply"},
        {"length field disagrees", long_length, "length field says 8"},
        {"no status bytes", reply(0x08, 0, {0, 0}), "without status bytes"},
    };
    for (const MalformedCase& c : cases) {
        auto response = decode_response(c.frame);
        ASSERT_FALSE(response.ok()) << c.name;
        EXPECT_NE(response.error().find(c.says), std::string::npos) << c.name << ": " << response.error();
    }
}

TEST(Responses, KeepTheirOpcodeSoALateReplyIsToldApart) {
    // A late SYNC answer decodes fine; telling it from the awaited reply is
    // the link's job, by opcode.
    auto late = decode_response(reply(0x08, 0, {0, 0, 0, 0}));
    ASSERT_TRUE(late.ok());
    EXPECT_NE(late.value().opcode, static_cast<std::uint8_t>(Opcode::read_reg));
    EXPECT_EQ(opcode_name(late.value().opcode), "SYNC");
    EXPECT_EQ(opcode_name(0x42), "opcode 0x42");
}

}  // namespace
