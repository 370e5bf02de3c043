#include "write_share.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(WriteProgressLine, ReadsTheAddressAndTheShareOfOurFlashersAndEsptoolsLines) {
    struct Case {
        const char* line;
        std::optional<WriteProgress> expected;
    };
    const Case cases[] = {
        {"Writing at 0x00010000... (42 %)", WriteProgress{0x10000, 42}},
        {"Writing at 0x0029f000... (100 %)", WriteProgress{0x29f000, 100}},
        {"Writing at 0x00001000... (0 %)", WriteProgress{0x1000, 0}},
        // what a terminal's rewriting of a longer line leaves before it
        {"   Writing at 0x0000E000... (7 %)", WriteProgress{0xe000, 7}},
        {"Writing at 0x00010000... (101 %)", std::nullopt},
        {"Writing at 0x00010000... (-1 %)", std::nullopt},
        {"Writing at 0x00010000 (42 %)", std::nullopt},
        {"Writing at 0x... (42 %)", std::nullopt},
        {"Writing at 0x1234567890... (42 %)", std::nullopt},
        {"Writing at 0x00010000... (42%)", std::nullopt},
        {"Writing firmware data", std::nullopt},
        {"Wrote 1288656 bytes (800000 compressed) at 0x00010000 in 20.1 seconds.", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto got = parse_write_progress(c.line);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(got->address, c.expected->address);
            EXPECT_EQ(got->percent, c.expected->percent);
        }
    }
}

// The application run's four images at their offsets, with the sizes of the
// device's own images.
const std::vector<FlashImage> kAppRun = {
    {0x1000, 17536}, {0x8000, 3072}, {0xe000, 8192}, {0x10000, 1288656}};

std::vector<unsigned> told(const std::vector<FlashImage>& images, const std::vector<std::string>& lines) {
    std::vector<unsigned> shares;
    WriteShare share(images, [&](unsigned percent) { shares.push_back(percent); });
    for (const std::string& line : lines) share.line(line);
    return shares;
}

TEST(WriteShare, WeighsEachImagesOwnShareByItsSize) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::vector<unsigned> shares;
    };
    const Case cases[] = {
        // Our flasher: 0 % at an image's start, 100 % at its end address;
        // the boot selector ends exactly where the application begins.
        {"flasher",
         {"Writing at 0x00001000... (0 %)", "Writing at 0x00005480... (100 %)", "Writing at 0x00008000... (0 %)",
          "Writing at 0x00008c00... (100 %)", "Writing at 0x0000e000... (0 %)", "Writing at 0x00010000... (100 %)",
          "Writing at 0x00010000... (0 %)", "Writing at 0x00090000... (50 %)", "Writing at 0x0013aad0... (100 %)"},
         // 17536 and 28800 of 1317456 bytes, then half the application
         {0, 1, 2, 51, 100}},
        // esptool: each image from its first block's share, the last line at
        // the start of its last block.
        {"esptool",
         {"Writing at 0x00001000... (50 %)", "Writing at 0x00005000... (100 %)", "Writing at 0x00008000... (100 %)",
          "Writing at 0x0000e000... (100 %)", "Writing at 0x00010000... (1 %)", "Writing at 0x00080000... (40 %)",
          "Writing at 0x00138000... (100 %)"},
         {0, 1, 2, 3, 41, 100}},
        // A block sent again, or a line about an image already done, never
        // takes the share back.
        {"never back",
         {"Writing at 0x00010000... (60 %)", "Writing at 0x00010000... (10 %)", "Writing at 0x00001000... (100 %)",
          "Writing at 0x00090000... (61 %)"},
         {60, 61}},
        // A terminal's progress lines, cut by carriage returns.
        {"carriage returns", {"Writing at 0x00010000... (10 %)\rWriting at 0x00020000... (20 %)\r"}, {11, 21}},
        {"outside every image", {"Writing at 0x00300000... (50 %)", "Writing at 0x00000000... (50 %)"}, {}},
        {"no progress lines", {"Compressed 1288656 bytes to 800000...", "Hash of data verified."}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(told(kAppRun, c.lines), c.shares);
    }
}

TEST(WriteShare, AOneImageRunIsThatImagesOwnShare) {
    const std::vector<FlashImage> filesystem = {{0x290000, 1441792}};
    EXPECT_EQ(told(filesystem, {"Writing at 0x00290000... (0 %)", "Writing at 0x00300000... (33 %)",
                                "Writing at 0x003f0000... (100 %)"}),
              (std::vector<unsigned>{0, 33, 100}));
    EXPECT_EQ(told({}, {"Writing at 0x00290000... (50 %)"}), std::vector<unsigned>{});
}

}  // namespace
