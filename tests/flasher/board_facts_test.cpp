// What the flasher reads off a board: the flash's size code, the boot mode
// in the chip's boot text, the security eFuses; and how much each block of
// a compressed image stands for.

#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "boot_text.hpp"
#include "deflate.hpp"
#include "flash_params.hpp"
#include "security_fuses.hpp"

namespace {

TEST(JedecSize, EveryCodeMakersUseAndNoOther) {
    constexpr std::uint32_t KB = 1024, MB = 1024 * KB;
    const std::vector<std::pair<std::uint8_t, std::uint32_t>> known = {
        {0x12, 256 * KB}, {0x13, 512 * KB}, {0x14, 1 * MB},   {0x15, 2 * MB},   {0x16, 4 * MB},
        {0x17, 8 * MB},   {0x18, 16 * MB},  {0x19, 32 * MB},  {0x1A, 64 * MB},  {0x1B, 128 * MB},
        {0x1C, 256 * MB}, {0x20, 64 * MB},  {0x21, 128 * MB}, {0x22, 256 * MB}, {0x32, 256 * KB},
        {0x33, 512 * KB}, {0x34, 1 * MB},   {0x38, 16 * MB},  {0x39, 32 * MB},  {0x3A, 64 * MB},
    };
    for (const auto& [code, size] : known) EXPECT_EQ(jedec_flash_size(code), size) << std::hex << int(code);
    for (const std::uint8_t code : {0x00, 0x11, 0x1D, 0x1F, 0x23, 0x31, 0x3B, 0xFF}) {
        EXPECT_EQ(jedec_flash_size(code), std::nullopt) << std::hex << int(code);
    }
}

TEST(BootText, TheLastBootModeTheChipPrinted) {
    struct Case {
        const char* text;
        std::optional<unsigned> value;
        const char* shown;
        bool from_flash;
    };
    const std::vector<Case> cases = {
        {"ets Jun  8 2016 00:22:57\r\n\r\nrst:0x1 (POWERON_RESET),boot:0x13 (SPI_FAST_FLASH_BOOT)\r\n", 0x13,
         "boot:0x13 (SPI_FAST_FLASH_BOOT)", true},
        {"rst:0x1 (POWERON_RESET),boot:0x3 (DOWNLOAD_BOOT(UART0/UART1/SDIO_REI_REO_V2))\r\nwaiting for download\r\n",
         0x3, "boot:0x3 (DOWNLOAD_BOOT(UART0/UART1/SDIO_REI_REO_V2))", false},
        // A download boot first, then a reset that booted the application.
        {"boot:0x3 (DOWNLOAD_BOOT(UART0))\r\n...boot:0x1b (SPI_FAST_FLASH_BOOT)\r\n", 0x1b,
         "boot:0x1b (SPI_FAST_FLASH_BOOT)", true},
        // Cut off before the name ends: the number still says it.
        {"rst:0x1 (POWERON_RESET),boot:0x13 (SPI_FA", 0x13, "boot:0x13", true},
        {"boot:0x13 (SPI\x01\x02)", 0x13, "boot:0x13", true},
        {"I (31) boot: ESP-IDF v5.1 2nd stage bootloader\r\n", std::nullopt, "", false},
        {"", std::nullopt, "", false},
    };
    for (const Case& c : cases) {
        const auto mode = last_boot_mode(c.text);
        ASSERT_EQ(mode.has_value(), c.value.has_value()) << c.text;
        if (!mode) continue;
        EXPECT_EQ(mode->value, *c.value) << c.text;
        EXPECT_EQ(mode->text, c.shown) << c.text;
        EXPECT_EQ(mode->from_flash(), c.from_flash) << c.text;
    }
}

TEST(SecurityFuses, EncryptionByAnOddCountAndSecureBootByEitherBit) {
    struct Case {
        std::uint32_t word0, word6;
        bool encryption, secure_boot;
    };
    const std::vector<Case> cases = {
        {0, 0, false, false},
        {1u << 20, 0, true, false},
        {3u << 20, 0, false, false},  // switched on, then off
        {7u << 20, 1u << 7, true, false},
        {0x7Fu << 20, 0, true, false},
        {1u << 27 | 0xFFFFF, 0, false, false},  // bits beside the count
        {0, 1u << 4, false, true},
        {0, 1u << 5, false, true},
        {0, ~(1u << 4 | 1u << 5), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word0 << " " << c.word6);
        const SecurityFuses fuses = decode_security_fuses(c.word0, c.word6);
        EXPECT_EQ(fuses.flash_encryption, c.encryption);
        EXPECT_EQ(fuses.secure_boot, c.secure_boot);
        EXPECT_EQ(security_refusal(fuses).has_value(), c.encryption || c.secure_boot);
    }
    const auto both = security_refusal({true, true});
    ASSERT_TRUE(both);
    EXPECT_NE(both->find("flash encryption and secure boot are on"), std::string::npos) << *both;
    EXPECT_NE(both->find("the board was left as it was"), std::string::npos) << *both;
}

TEST(InflatedBlockSizes, AnErasedTailLandsInTheLastBlocks) {
    // A file-system image as the tools make it: some data, then erased
    // flash to the partition's end.
    std::mt19937 random(3);
    Bytes image(1441792, 0xFF);
    for (std::size_t at = 0; at < 65536; ++at) image[at] = static_cast<std::uint8_t>(random());
    const auto stream = deflate_image(image);
    ASSERT_TRUE(stream.ok());
    const auto sizes = inflated_block_sizes(stream.value(), 0x400);
    ASSERT_TRUE(sizes.ok()) << sizes.error();
    EXPECT_EQ(sizes.value().size(), (stream.value().size() + 0x3FF) / 0x400);
    EXPECT_EQ(std::accumulate(sizes.value().begin(), sizes.value().end(), std::uint64_t{0}), image.size());
    // Random data barely shrinks; the tail's 1.3 MB comes in one or two
    // blocks of several hundred KB.
    EXPECT_LT(sizes.value().front(), 0x500u);
    EXPECT_GT(*std::max_element(sizes.value().begin(), sizes.value().end()), 500'000u);
}

}  // namespace
