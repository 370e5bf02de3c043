#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "digest.hpp"
#include "partition_table.hpp"

namespace {

constexpr std::size_t checksum_entry_offset = 0xC0;

auto as_tuple(const PartitionEntry& e) { return std::tie(e.label, e.type, e.subtype, e.offset, e.size, e.flags); }

TEST(PartitionTable, ListsTheDevicePartitions) {
    const std::vector<PartitionEntry> expected = {
        {"nvs", 0x01, 0x02, 0x9000, 0x5000, 0},
        {"otadata", 0x01, 0x00, 0xE000, 0x2000, 0},
        {"app0", 0x00, 0x10, 0x10000, 0x140000, 0},
        {"app1", 0x00, 0x11, 0x150000, 0x140000, 0},
        {"spiffs", 0x01, 0x82, 0x290000, 0x160000, 0},
        {"coredump", 0x01, 0x03, 0x3F0000, 0x10000, 0},
    };
    const auto entries = read_partition_entries(carried("partitions.bin"));
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(as_tuple(entries[i]), as_tuple(expected[i])) << "entry " << i + 1;
    }
}

TEST(PartitionTable, ChecksumEntryHoldsTheMd5OfTheEntries) {
    const auto table = carried("partitions.bin");
    ASSERT_GE(table.size(), checksum_entry_offset + partition_entry_size);
    ASSERT_EQ(read_partition_entries(table).size() * partition_entry_size, checksum_entry_offset);

    EXPECT_EQ(byte_at(table, 0xC0), 0xEBu);
    EXPECT_EQ(byte_at(table, 0xC1), 0xEBu);
    for (std::size_t i = 0xC2; i < 0xD0; ++i) {
        EXPECT_EQ(byte_at(table, i), 0xFFu) << "offset 0x" << std::hex << i;
    }
    EXPECT_EQ(to_hex(table.subspan(0xD0, 16)), md5_hex(table.first(checksum_entry_offset)));
    EXPECT_EQ(to_hex(table.subspan(0xD0, 16)), "972dae2ff872a0142d60bad124c0666b");
}

TEST(PartitionTable, IsErasedFromTheEndOfTheChecksumEntry) {
    const auto table = carried("partitions.bin");
    EXPECT_EQ(table.size(), 0xC00u);
    EXPECT_TRUE(erased_from(table, 0xE0));
}

TEST(PartitionTable, PartitionsAreAlignedAndFitTheFourMegabyteFlash) {
    auto entries = read_partition_entries(carried("partitions.bin"));
    ASSERT_FALSE(entries.empty());
    std::ranges::sort(entries, {}, &PartitionEntry::offset);

    // The boot loader and the table itself own everything below 0x9000.
    std::uint32_t free_from = 0x9000;
    for (const PartitionEntry& entry : entries) {
        SCOPED_TRACE(entry.label);
        EXPECT_GE(entry.offset, free_from) << "overlaps what comes before it";
        // Application partitions must start on a 64 KiB boundary to be
        // mapped into the address space; data partitions on a flash sector.
        EXPECT_EQ(entry.offset % (entry.type == 0x00 ? 0x10000 : 0x1000), 0u);
        EXPECT_EQ(entry.size % 0x1000, 0u);
        free_from = entry.offset + entry.size;
    }
    EXPECT_EQ(free_from, 0x400000u);
}

}  // namespace
