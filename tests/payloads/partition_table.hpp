#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "payload_bytes.hpp"

// One 32-byte entry of an ESP-IDF partition table.
struct PartitionEntry {
    std::string label;
    std::uint32_t type;
    std::uint32_t subtype;
    std::uint32_t offset;
    std::uint32_t size;
    std::uint32_t flags;
};

inline constexpr std::size_t partition_entry_size = 32;

// The entries from the start of the table up to the first that does not
// begin with the entry magic 0xAA 0x50.
inline std::vector<PartitionEntry> read_partition_entries(std::span<const std::byte> table) {
    std::vector<PartitionEntry> entries;
    for (std::size_t at = 0; at + partition_entry_size <= table.size(); at += partition_entry_size) {
        if (byte_at(table, at) != 0xAA || byte_at(table, at + 1) != 0x50) {
            break;
        }
        std::string label;
        for (std::size_t i = 0; i < 16 && byte_at(table, at + 12 + i) != 0; ++i) {
            label += static_cast<char>(byte_at(table, at + 12 + i));
        }
        entries.push_back({label, byte_at(table, at + 2), byte_at(table, at + 3), le32(table, at + 4),
                           le32(table, at + 8), le32(table, at + 28)});
    }
    return entries;
}

inline std::optional<PartitionEntry> find_partition(const std::vector<PartitionEntry>& entries,
                                                    const std::string& label) {
    for (const PartitionEntry& entry : entries) {
        if (entry.label == label) {
            return entry;
        }
    }
    return std::nullopt;
}
