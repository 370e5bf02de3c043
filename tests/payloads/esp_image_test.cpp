#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "digest.hpp"
#include "payload_bytes.hpp"

namespace {

constexpr std::size_t header_size = 24;
constexpr std::size_t segment_header_size = 8;
constexpr std::size_t sha256_size = 32;

struct Segment {
    std::uint32_t load_address;
    std::uint32_t length;
    std::size_t data_offset;
};

struct EspImage {
    std::vector<Segment> segments;
    std::size_t segments_end = 0;
};

// Walks the segment headers the image header announces.
EspImage read_segments(std::span<const std::byte> image) {
    EspImage parsed;
    std::size_t at = header_size;
    const std::uint32_t count = byte_at(image, 1);
    for (std::uint32_t i = 0; i < count && within(image, at, segment_header_size); ++i) {
        const Segment segment{le32(image, at), le32(image, at + 4), at + segment_header_size};
        if (!within(image, segment.data_offset, segment.length)) {
            break;
        }
        parsed.segments.push_back(segment);
        at = segment.data_offset + segment.length;
    }
    parsed.segments_end = at;
    return parsed;
}

struct ImageLayout {
    const char* name;
    std::uint32_t entry_point;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> segments;  // load address, length
    std::size_t checksum_offset;
    std::uint32_t checksum;
};

const ImageLayout layouts[] = {
    {"firmware.bin",
     0x4008309C,
     {{0x3F400020, 241848}, {0x3FFBDB60, 20280}, {0x400D0020, 934116}, {0x3FFC2A98, 4760}, {0x40080000, 87548}},
     0x13A9AF,
     0x6E},
    {"bootloader.bin", 0x400805E4, {{0x3FFF0030, 1184}, {0x40078000, 13232}, {0x40080400, 3028}}, 0x445F, 0x64},
};

void PrintTo(const ImageLayout& layout, std::ostream* out) { *out << layout.name; }

class EspApplicationImage : public testing::TestWithParam<ImageLayout> {
protected:
    std::span<const std::byte> image = carried(GetParam().name);
};

TEST_P(EspApplicationImage, HeaderDescribesAnEsp32WithFourMegabytesOfDioFlashAt40MHz) {
    ASSERT_GE(image.size(), header_size);
    EXPECT_EQ(byte_at(image, 0), 0xE9u);  // magic
    EXPECT_EQ(byte_at(image, 1), GetParam().segments.size());
    EXPECT_EQ(byte_at(image, 2), 2u);     // DIO
    EXPECT_EQ(byte_at(image, 3), 0x20u);  // 4 MB, 40 MHz
    EXPECT_EQ(le32(image, 4), GetParam().entry_point);
    EXPECT_EQ(byte_at(image, 8), 0xEEu);  // no write-protect pin
    EXPECT_EQ(byte_at(image, 9) | byte_at(image, 10) | byte_at(image, 11), 0u);
    EXPECT_EQ(le16(image, 12), 0u);        // ESP32
    EXPECT_EQ(byte_at(image, 14), 0u);     // minimum chip revision
    EXPECT_EQ(le16(image, 15), 0u);        // minimum chip revision, full
    EXPECT_EQ(le16(image, 17), 0xFFFFu);   // maximum chip revision, full
    EXPECT_EQ(le32(image, 19), 0u);        // reserved
    EXPECT_EQ(byte_at(image, 23), 1u);     // SHA-256 appended
}

TEST_P(EspApplicationImage, SegmentsHaveTheirLoadAddressesAndLengths) {
    const EspImage parsed = read_segments(image);
    ASSERT_EQ(parsed.segments.size(), GetParam().segments.size());
    for (std::size_t i = 0; i < parsed.segments.size(); ++i) {
        EXPECT_EQ(parsed.segments[i].load_address, GetParam().segments[i].first) << "segment " << i;
        EXPECT_EQ(parsed.segments[i].length, GetParam().segments[i].second) << "segment " << i;
    }
}

TEST_P(EspApplicationImage, ChecksumByteEndsASixteenByteBlockAndCoversAllSegmentData) {
    const EspImage parsed = read_segments(image);
    ASSERT_EQ(parsed.segments.size(), GetParam().segments.size());

    std::size_t checksum_offset = parsed.segments_end;
    while ((checksum_offset + 1) % 16 != 0) {
        ASSERT_EQ(byte_at(image, checksum_offset), 0u) << "padding at 0x" << std::hex << checksum_offset;
        ++checksum_offset;
    }
    EXPECT_EQ(checksum_offset, GetParam().checksum_offset);

    std::uint32_t checksum = 0xEF;
    for (const Segment& segment : parsed.segments) {
        for (std::byte b : image.subspan(segment.data_offset, segment.length)) {
            checksum ^= std::to_integer<std::uint32_t>(b);
        }
    }
    EXPECT_EQ(byte_at(image, checksum_offset), checksum);
    EXPECT_EQ(checksum, GetParam().checksum);
}

TEST_P(EspApplicationImage, EndsWithTheSha256OfEverythingBeforeIt) {
    ASSERT_EQ(image.size(), GetParam().checksum_offset + 1 + sha256_size);
    const std::size_t digest_offset = image.size() - sha256_size;
    EXPECT_EQ(to_hex(image.subspan(digest_offset)), sha256_hex(image.first(digest_offset)));
}

INSTANTIATE_TEST_SUITE_P(Images, EspApplicationImage, testing::ValuesIn(layouts),
                         [](const testing::TestParamInfo<ImageLayout>& info) {
                             std::string name = info.param.name;
                             return name.substr(0, name.find('.'));
                         });

TEST(FirmwareImage, FirstSegmentBeginsWithTheApplicationDescription) {
    const auto image = carried("firmware.bin");
    const EspImage parsed = read_segments(image);
    ASSERT_FALSE(parsed.segments.empty());
    const std::size_t record = parsed.segments[0].data_offset;
    ASSERT_GE(parsed.segments[0].length, 256u);

    EXPECT_EQ(le32(image, record), 0xABCD5432u);
    std::string idf_version;
    for (std::size_t i = 0; i < 32 && byte_at(image, record + 0x70 + i) != 0; ++i) {
        idf_version += static_cast<char>(byte_at(image, record + 0x70 + i));
    }
    EXPECT_EQ(idf_version, "v4.4.6");
}

}  // namespace
