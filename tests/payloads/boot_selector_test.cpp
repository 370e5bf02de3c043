#include <gtest/gtest.h>

#include "payload_bytes.hpp"

namespace {

constexpr std::size_t sector_size = 0x1000;
constexpr std::size_t entry_size = 32;

// The CRC the boot loader checks an OTA selection entry against: the ROM's
// crc32_le(UINT32_MAX, ...) over the sequence number, whose inverted start
// value leaves the register at zero.
std::uint32_t ota_entry_crc(std::span<const std::byte> sequence_bytes) {
    return ~crc32_register(0, sequence_bytes);
}

struct OtaEntry {
    std::uint32_t sequence;
    std::uint32_t state;
    std::uint32_t crc;
    bool label_erased;
    bool crc_valid;
};

OtaEntry read_entry(std::span<const std::byte> sector) {
    bool label_erased = true;
    for (std::size_t i = 4; i < 24; ++i) {
        label_erased = label_erased && byte_at(sector, i) == 0xFF;
    }
    const std::uint32_t crc = le32(sector, 28);
    return {le32(sector, 0), le32(sector, 24), crc, label_erased, crc == ota_entry_crc(sector.first(4))};
}

TEST(BootSelector, IsTheTwoSectorsOfOtadata) {
    EXPECT_EQ(carried("boot_app0.bin").size(), 2 * sector_size);
}

TEST(BootSelector, FirstSectorHoldsTheValidEntryThatSelectsApp0) {
    const auto image = carried("boot_app0.bin");
    ASSERT_EQ(image.size(), 2 * sector_size);
    const OtaEntry entry = read_entry(image.first(sector_size));

    EXPECT_EQ(entry.sequence, 1u);  // sequence 1 selects the first OTA slot, app0
    EXPECT_TRUE(entry.label_erased);
    EXPECT_EQ(entry.state, 0xFFFFFFFFu);
    EXPECT_TRUE(entry.crc_valid) << std::hex << entry.crc;
    EXPECT_EQ(entry.crc, 0x4743989Au);
}

TEST(BootSelector, SecondSectorHoldsSequenceZero) {
    const auto image = carried("boot_app0.bin");
    ASSERT_EQ(image.size(), 2 * sector_size);
    const OtaEntry entry = read_entry(image.subspan(sector_size, sector_size));

    EXPECT_EQ(entry.sequence, 0u);
    EXPECT_TRUE(entry.label_erased);
    EXPECT_EQ(entry.state, 0xFFFFFFFFu);
    EXPECT_EQ(entry.crc, 0xFFFFFFFFu);
}

// The boot loader's choice: of the entries whose sequence is set (not
// 0xFFFFFFFF) and whose CRC matches, the highest sequence wins, and sequence
// n selects OTA slot (n - 1) modulo the number of slots.
TEST(BootSelector, BootLoaderStartsTheFirstOtaSlotApp0) {
    constexpr std::uint32_t ota_slots = 2;  // app0, app1
    const auto image = carried("boot_app0.bin");
    ASSERT_EQ(image.size(), 2 * sector_size);

    bool found = false;
    std::uint32_t best_sequence = 0;
    for (std::size_t sector = 0; sector < 2; ++sector) {
        const OtaEntry entry = read_entry(image.subspan(sector * sector_size, sector_size));
        if (entry.sequence != 0xFFFFFFFF && entry.crc_valid && (!found || entry.sequence > best_sequence)) {
            found = true;
            best_sequence = entry.sequence;
        }
    }
    ASSERT_TRUE(found) << "no entry the boot loader would use";
    EXPECT_EQ((best_sequence - 1) % ota_slots, 0u);
}

TEST(BootSelector, RestOfEachSectorIsErased) {
    const auto image = carried("boot_app0.bin");
    ASSERT_EQ(image.size(), 2 * sector_size);
    for (std::size_t sector = 0; sector < 2; ++sector) {
        EXPECT_TRUE(erased_from(image.subspan(sector * sector_size, sector_size), entry_size)) << "sector " << sector;
    }
}

}  // namespace
