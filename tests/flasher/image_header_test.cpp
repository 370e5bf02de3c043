#include <gtest/gtest.h>

#include <vector>

#include "flash_params.hpp"
#include "image_header.hpp"

namespace {

constexpr std::uint8_t kQio = 0, kDio = 2, kDout = 3;
constexpr std::uint8_t k40m = 0x0, k80m = 0xF;
constexpr std::uint8_t k2MB = 0x10, k4MB = 0x20, k16MB = 0x40;

// An image as the device's build writes it: DIO, 4 MB, 40 MHz, and the given
// digest flag; 32 bytes, so the header is whole.
Bytes image(std::uint8_t digest_flag, std::uint8_t size_frequency = k4MB | k40m) {
    Bytes bytes(32, 0x00);
    bytes[0] = 0xE9;
    bytes[1] = 3;
    bytes[2] = kDio;
    bytes[3] = size_frequency;
    bytes[23] = digest_flag;
    return bytes;
}

Bytes with_fields(Bytes bytes, std::uint8_t mode, std::uint8_t size_frequency) {
    bytes[2] = mode;
    bytes[3] = size_frequency;
    return bytes;
}

struct HeaderCase {
    const char* name;
    Bytes before;
    std::uint32_t address;
    HeaderSettings settings;
    Bytes after;
    std::size_t warnings;
};

TEST(ImageHeader, TakesTheCommandLineSettingsAsEsptoolDoes) {
    const HeaderSettings everything{kQio, k80m, k16MB};
    const std::vector<HeaderCase> cases = {
        {"no digest: every field set", image(0), 0x1000, everything, with_fields(image(0), kQio, k16MB | k80m), 0},
        {"the job's settings on the genuine boot loader", image(1), 0x1000, {kDio, k40m, k4MB}, image(1), 0},
        {"the job's file-system line keeps the frequency", image(0, k4MB | k80m), 0x1000, {kDio, {}, k2MB},
         with_fields(image(0), kDio, k2MB | k80m), 0},
        {"digest: every changing field kept, each warned", image(1), 0x1000, everything, image(1), 3},
        {"digest: an equal field is no change", image(1), 0x1000, {kDio, k40m, k16MB}, image(1), 1},
        {"digest flag other than 1 pins nothing", image(2), 0x1000, {kDout, {}, {}},
         with_fields(image(2), kDout, k4MB | k40m), 0},
        {"nothing asked", image(0), 0x1000, {}, image(0), 0},
        {"another address", image(0), 0x8000, everything, image(0), 0},
        {"address 0", image(0), 0x0, everything, image(0), 0},
    };
    for (const HeaderCase& c : cases) {
        Bytes bytes = c.before;
        const auto warnings = apply_header_settings(bytes, c.address, c.settings);
        EXPECT_EQ(bytes, c.after) << c.name;
        EXPECT_EQ(warnings.size(), c.warnings) << c.name;
    }
}

TEST(ImageHeader, LeavesWhatIsNoImageAlone) {
    const HeaderSettings everything{kQio, k80m, k16MB};
    Bytes no_magic = image(0);
    no_magic[0] = 0xEA;
    Bytes short_image = image(0);
    short_image.resize(23);  // no byte 23: the digest flag is unknown
    Bytes header_only = image(0);
    header_only.resize(24);

    for (Bytes* bytes : {&no_magic, &short_image}) {
        const Bytes before = *bytes;
        EXPECT_TRUE(apply_header_settings(*bytes, 0x1000, everything).empty());
        EXPECT_EQ(*bytes, before);
    }
    apply_header_settings(header_only, 0x1000, everything);
    EXPECT_EQ(header_only[2], kQio);
    EXPECT_EQ(header_only[3], k16MB | k80m);
}

TEST(ImageHeader, WarningNamesTheFieldAndBothValues) {
    Bytes bytes = image(1);
    const auto warnings = apply_header_settings(bytes, 0x1000, {kQio, {}, {}});
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "Warning: the image at 0x1000 has a SHA-256 digest appended, so its flash mode stays dio instead of qio.");
}

TEST(FlashParams, NamesAndCodesMatchTheHeaderFormat) {
    EXPECT_EQ(flash_mode_code("qio"), 0);
    EXPECT_EQ(flash_mode_code("qout"), 1);
    EXPECT_EQ(flash_mode_code("dio"), 2);
    EXPECT_EQ(flash_mode_code("dout"), 3);
    EXPECT_EQ(flash_mode_code("DIO"), std::nullopt);
    EXPECT_EQ(flash_frequency_code("40m"), 0x0);
    EXPECT_EQ(flash_frequency_code("26m"), 0x1);
    EXPECT_EQ(flash_frequency_code("20m"), 0x2);
    EXPECT_EQ(flash_frequency_code("80m"), 0xF);
    EXPECT_EQ(flash_frequency_code("40"), std::nullopt);
    const std::vector<std::pair<const char*, std::uint8_t>> sizes = {
        {"1MB", 0x00}, {"2MB", 0x10}, {"4MB", 0x20}, {"8MB", 0x30}, {"16MB", 0x40}};
    for (const auto& [name, bits] : sizes) {
        const auto size = flash_size_named(name);
        ASSERT_TRUE(size) << name;
        EXPECT_EQ(size->header_bits, bits) << name;
        EXPECT_EQ(flash_size_of(size->bytes)->name, name);
    }
    EXPECT_EQ(flash_size_named("32MB"), std::nullopt);
    EXPECT_EQ(flash_size_of(512 * 1024), std::nullopt);
}

}  // namespace

namespace {

TEST(ChipId, OnlyAnEspImageForAnotherChipNamesOne) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<std::uint16_t> foreign;
    };
    const auto with_id = [](Bytes bytes, std::uint16_t id) {
        bytes[12] = static_cast<std::uint8_t>(id);
        bytes[13] = static_cast<std::uint8_t>(id >> 8);
        return bytes;
    };
    Bytes many_segments = with_id(image(0), 9);
    many_segments[1] = 0x40;
    Bytes short_header = with_id(image(0), 9);
    short_header.resize(20);
    const std::vector<Case> cases = {
        {"ESP32", image(0), std::nullopt},
        {"ESP32-S3", with_id(image(0), 9), 9},
        {"an id no table holds", with_id(image(0), 0x0107), 0x0107},
        {"data that starts with 0xE9", many_segments, std::nullopt},
        {"a header cut short", short_header, std::nullopt},
        {"no ESP image", with_id(Bytes(32, 0xAA), 9), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(foreign_chip_id(c.bytes), c.foreign) << c.name;
    }
    EXPECT_EQ(chip_name(9), "ESP32-S3");
    EXPECT_EQ(chip_name(0x0107), std::nullopt);
}

}  // namespace
