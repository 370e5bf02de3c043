#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "flash_regions.hpp"
#include "temp_tree.hpp"

namespace {

constexpr std::uint32_t k4MB = 4u << 20;

constexpr std::uint32_t k16MB = 16u << 20;

struct LayoutCase {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::size_t>> regions;  // address, file size
    std::uint32_t flash_size;
    const char* says;  // nullptr: accepted
    // A layout no flash holds is the images' fault; one a larger flash
    // would hold, the flash's.
    FlasherExit status = FlasherExit::bad_image_file;
};

TEST(FlashRegions, LayoutIsCheckedBeforeTheBoard) {
    const std::vector<LayoutCase> cases = {
        {"the installer's firmware line",
         {{0x1000, 17536}, {0x8000, 3072}, {0xE000, 8192}, {0x10000, 1288656}}, k4MB, nullptr},
        {"the installer's file-system line", {{0x290000, 1441792}}, k4MB, nullptr},
        {"ends exactly at the flash end", {{0x3FF000, 4096}}, k4MB, nullptr},
        {"ends exactly at the largest flash's end", {{0xFFF000, 4096}}, k16MB, nullptr},
        {"padding reaches past the end", {{0x3FF000, 4095}}, 0x3FFFFE, "does not fit in the 4194302 bytes flash",
         FlasherExit::flash_too_small},
        {"past the end", {{0x3FF000, 4097}}, k4MB, "does not fit in the 4MB flash", FlasherExit::flash_too_small},
        {"past the end of any flash", {{0xFFF000, 4097}}, k16MB, "does not fit in the 16MB flash"},
        {"past a named flash and any other", {{0x1000000, 10}}, k4MB, "does not fit in the 4MB flash"},
        {"regions touch", {{0x1000, 0x1000}, {0x2000, 10}}, k4MB, nullptr},
        {"regions overlap", {{0x1000, 0x1001}, {0x2000, 10}}, k4MB, "overlaps"},
        {"later region inside an earlier one", {{0x10000, 0x20000}, {0x18000, 10}}, k4MB, "overlaps"},
        {"earlier region inside a later one", {{0x18000, 10}, {0x10000, 0x20000}}, k4MB, "overlaps"},
        {"not at a sector", {{0x1800, 10}}, k4MB, "does not start at a 4 KiB flash sector"},
    };
    for (const LayoutCase& c : cases) {
        TempTree tree;
        std::vector<ImageArgument> images;
        for (std::size_t i = 0; i < c.regions.size(); ++i) {
            const auto path = tree.write("image" + std::to_string(i) + ".bin", std::string(c.regions[i].second, 'x'));
            images.push_back({c.regions[i].first, path.string()});
        }
        auto regions = load_regions(images, c.flash_size);
        if (c.says == nullptr) {
            ASSERT_TRUE(regions.ok()) << c.name << ": " << regions.error();
            ASSERT_EQ(regions.value().size(), c.regions.size()) << c.name;
            EXPECT_EQ(regions.value().back().image.size(), c.regions.back().second) << c.name;
        } else {
            ASSERT_FALSE(regions.ok()) << c.name;
            EXPECT_NE(regions.error().find(c.says), std::string::npos) << c.name << ": " << regions.error();
            EXPECT_EQ(regions.status(), c.status) << c.name;
        }
    }
}

TEST(FlashRegions, FilesThatCannotBeWrittenAreNamed) {
    TempTree tree;
    const auto empty = tree.write("empty.bin", "");
    const auto good = tree.write("good.bin", "data");

    auto missing = load_regions({{0x1000, good.string()}, {0x8000, (tree.path() / "absent.bin").string()}}, k4MB);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "cannot read " + (tree.path() / "absent.bin").string() + ": No such file or directory");
    EXPECT_EQ(missing.status(), FlasherExit::bad_image_file);

    auto directory = load_regions({{0x1000, good.string()}, {0x8000, tree.path().string()}}, k4MB);
    ASSERT_FALSE(directory.ok());
    EXPECT_EQ(directory.error(), tree.path().string() + " is a directory, not an image file");
    EXPECT_EQ(directory.status(), FlasherExit::bad_image_file);

    auto nothing = load_regions({{0x1000, empty.string()}}, k4MB);
    ASSERT_FALSE(nothing.ok());
    EXPECT_NE(nothing.error().find("empty.bin is empty"), std::string::npos) << nothing.error();
    EXPECT_EQ(nothing.status(), FlasherExit::bad_image_file);
}

TEST(FlashRegions, ImagesThatOutgrowTheBoardsFlashAreTheFlashsFault) {
    // Loaded against the largest flash, then checked against the size the
    // board reported: a 1MB flash cannot take the installer's file system.
    TempTree tree;
    const auto file_system = tree.write("littlefs.bin", std::string(1441792, 'x'));
    auto regions = load_regions({{0x290000, file_system.string()}}, k16MB);
    ASSERT_TRUE(regions.ok()) << regions.error();
    EXPECT_TRUE(check_regions_fit(regions.value(), k4MB).ok());
    const auto small = check_regions_fit(regions.value(), 1u << 20);
    ASSERT_FALSE(small.ok());
    EXPECT_EQ(small.status(), FlasherExit::flash_too_small);
    EXPECT_EQ(small.error(), file_system.string() + " at 0x00290000 (1441792 bytes) does not fit in the 1MB flash");
}

TEST(FlashRegions, ImagesAreReadWholeWhateverLengthTheFileClaims) {
    TempTree tree;
    std::string bytes(200'000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
    const auto file = tree.write("image.bin", bytes);
    // /proc's files claim a length of 0 and still hold bytes.
    const std::string proc_file = "/proc/self/cmdline";
    std::ifstream proc(proc_file, std::ios::binary);
    const std::string proc_bytes((std::istreambuf_iterator<char>(proc)), std::istreambuf_iterator<char>());

    auto regions = load_regions({{0x1000, file.string()}, {0x40000, proc_file}}, k4MB);
    ASSERT_TRUE(regions.ok()) << regions.error();
    EXPECT_EQ(std::string(regions.value()[0].image.begin(), regions.value()[0].image.end()), bytes);
    EXPECT_EQ(std::string(regions.value()[1].image.begin(), regions.value()[1].image.end()), proc_bytes);

    // But never past the room the flash has: here 16 bytes, fewer than the
    // program's own path.
    ASSERT_GT(proc_bytes.size(), 16u);
    auto beyond = load_regions({{0x1000, proc_file}}, 0x1000 + 16);
    ASSERT_FALSE(beyond.ok());
    EXPECT_EQ(beyond.error(), proc_file + " at 0x00001000 (more than 16 bytes) does not fit in the 4112 bytes flash");
    EXPECT_EQ(beyond.status(), FlasherExit::flash_too_small);
}

TEST(FlashRegions, ImagesArePaddedToWholeWordsWithErasedBytes) {
    for (std::size_t size = 0; size <= 8; ++size) {
        Bytes image(size, 0x11);
        pad_to_words(image);
        EXPECT_EQ(image.size(), (size + 3) / 4 * 4);
        for (std::size_t i = size; i < image.size(); ++i) EXPECT_EQ(image[i], 0xFF);
    }
}

}  // namespace
