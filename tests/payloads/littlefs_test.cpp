#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "payload_bytes.hpp"

namespace {

constexpr std::size_t block_size = 4096;
constexpr std::uint32_t type_superblock = 0x0FF;
constexpr std::uint32_t type_inline_struct = 0x201;

struct Tag {
    std::uint32_t type;  // 11-bit type
    std::uint32_t id;
    std::span<const std::byte> data;
};

struct MetadataCommit {
    std::uint32_t revision = 0;
    std::vector<Tag> tags;  // before the CRC tag
    bool closed_by_valid_crc = false;
};

// The first commit of a littlefs metadata block: tags are big-endian, each
// stored XORed with the previous tag (the first with 0xFFFFFFFF); a CRC tag
// ends the commit, its CRC covering the revision count and every byte from
// there through the CRC tag itself.
MetadataCommit read_first_commit(std::span<const std::byte> block) {
    MetadataCommit commit;
    commit.revision = le32(block, 0);
    std::uint32_t crc = crc32_register(0xFFFFFFFF, block.first(4));
    std::uint32_t previous = 0xFFFFFFFF;
    for (std::size_t at = 4; within(block, at, 4);) {
        const std::uint32_t tag = be32(block, at) ^ previous;
        if (tag & 0x80000000u) {
            break;  // not a valid tag: nothing more was written
        }
        crc = crc32_register(crc, block.subspan(at, 4));
        const std::uint32_t type = (tag >> 20) & 0x7FF;
        const std::uint32_t length = tag & 0x3FF;
        if ((type & 0x700) == 0x500) {
            commit.closed_by_valid_crc = le32(block, at + 4) == crc;
            break;
        }
        const std::size_t data_length = length == 0x3FF ? 0 : length;  // 0x3FF marks a deleted tag
        if (!within(block, at + 4, data_length)) {
            break;
        }
        commit.tags.push_back({type, (tag >> 10) & 0x3FF, block.subspan(at + 4, data_length)});
        crc = crc32_register(crc, block.subspan(at + 4, data_length));
        previous = tag;
        at += 4 + data_length;
    }
    return commit;
}

const Tag* find_tag(const MetadataCommit& commit, std::uint32_t type, std::uint32_t id) {
    for (const Tag& tag : commit.tags) {
        if (tag.type == type && tag.id == id) {
            return &tag;
        }
    }
    return nullptr;
}

class LittlefsSuperblock : public testing::TestWithParam<std::pair<std::size_t, std::uint32_t>> {};

TEST_P(LittlefsSuperblock, BlockOpensWithAValidSuperblockCommit) {
    const auto [block_index, revision] = GetParam();
    const auto image = carried("littlefs.bin");
    ASSERT_GE(image.size(), (block_index + 1) * block_size);
    const MetadataCommit commit = read_first_commit(image.subspan(block_index * block_size, block_size));

    EXPECT_EQ(commit.revision, revision);
    EXPECT_TRUE(commit.closed_by_valid_crc);
    ASSERT_FALSE(commit.tags.empty());

    // The superblock entry comes first, so tools can find it by offset.
    EXPECT_EQ(commit.tags[0].type, type_superblock);
    EXPECT_EQ(commit.tags[0].id, 0u);
    const auto magic = commit.tags[0].data;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(magic.data()), magic.size()), "littlefs");

    const Tag* superblock = find_tag(commit, type_inline_struct, 0);
    ASSERT_NE(superblock, nullptr);
    ASSERT_EQ(superblock->data.size(), 24u);
    EXPECT_EQ(le32(superblock->data, 0), 0x00020000u);  // on-disk version 2.0
    EXPECT_EQ(le32(superblock->data, 4), block_size);
    EXPECT_EQ(le32(superblock->data, 8), 352u);           // block count
    EXPECT_EQ(le32(superblock->data, 12), 32u);           // longest name
    EXPECT_EQ(le32(superblock->data, 16), 0x7FFFFFFFu);   // largest file
    EXPECT_EQ(le32(superblock->data, 20), 1022u);         // largest attribute
}

// Block 0 carries the newer revision, so it is the copy a mount uses.
INSTANTIATE_TEST_SUITE_P(SuperblockPair, LittlefsSuperblock,
                         testing::Values(std::pair<std::size_t, std::uint32_t>{0, 3},
                                         std::pair<std::size_t, std::uint32_t>{1, 2}),
                         [](const auto& info) { return "Block" + std::to_string(info.param.first); });

TEST(LittlefsImage, SpansTheBlocksItsSuperblockCounts) {
    const auto image = carried("littlefs.bin");
    ASSERT_GE(image.size(), block_size);
    // The tag points into the commit, which must outlive it.
    const MetadataCommit commit = read_first_commit(image.first(block_size));
    const Tag* superblock = find_tag(commit, type_inline_struct, 0);
    ASSERT_NE(superblock, nullptr);
    ASSERT_EQ(superblock->data.size(), 24u);
    EXPECT_EQ(image.size(), std::size_t{le32(superblock->data, 4)} * le32(superblock->data, 8));
}

}  // namespace
