#include <gtest/gtest.h>

#include <string>

#include "partition_table.hpp"

namespace {

// Where each image goes: the offset exactly as the flashing command lines
// write it, and either the partition it goes into or, below the first
// partition, the address it must stay under.
struct Placement {
    const char* image;
    const char* command_line_offset;
    const char* partition;
    bool fills_partition;
    std::uint32_t ends_by;
};

constexpr Placement placements[] = {
    {"bootloader.bin", "0x1000", nullptr, false, 0x8000},  // the table starts there
    {"partitions.bin", "0x8000", nullptr, false, 0x9000},  // "nvs" starts there
    {"boot_app0.bin", "0xe000", "otadata", true, 0},
    {"firmware.bin", "0x10000", "app0", false, 0},
    {"littlefs.bin", "2686976", "spiffs", true, 0},
};

TEST(FlashLayout, EveryImageFitsItsPlaceInTheFlash) {
    const auto entries = read_partition_entries(carried("partitions.bin"));
    ASSERT_FALSE(entries.empty());

    for (const Placement& placement : placements) {
        SCOPED_TRACE(placement.image);
        const std::uint32_t offset = std::stoul(placement.command_line_offset, nullptr, 0);
        const std::size_t size = carried(placement.image).size();
        ASSERT_GT(size, 0u);

        if (placement.partition == nullptr) {
            EXPECT_LE(offset + size, placement.ends_by);
            continue;
        }
        const auto partition = find_partition(entries, placement.partition);
        ASSERT_TRUE(partition.has_value()) << placement.partition;
        EXPECT_EQ(offset, partition->offset);
        if (placement.fills_partition) {
            EXPECT_EQ(size, partition->size);
        } else {
            EXPECT_LE(size, partition->size);
        }
    }
}

}  // namespace
