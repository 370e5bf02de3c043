#include "image_header.hpp"

#include "flash_params.hpp"

namespace {

constexpr std::uint8_t kImageMagic = 0xE9;
constexpr std::size_t kHeaderSize = 24;
constexpr std::size_t kModeByte = 2;
constexpr std::size_t kSizeFrequencyByte = 3;
constexpr std::size_t kDigestFlagByte = 23;
constexpr std::size_t kChipIdByte = 12;
constexpr std::uint8_t kMostSegments = 16;

struct ChipId {
    std::uint16_t id;
    const char* name;
};
constexpr ChipId kChipIds[] = {{0x0000, "ESP32"},    {0x0002, "ESP32-S2"}, {0x0005, "ESP32-C3"},
                               {0x0009, "ESP32-S3"}, {0x000C, "ESP32-C2"}, {0x000D, "ESP32-C6"},
                               {0x0010, "ESP32-H2"}, {0x0012, "ESP32-P4"}};

// Takes the asked value into `field`, unless a digest pins the image's own
// value; then warns instead.
void settle(std::uint8_t& field, std::optional<std::uint8_t> asked, bool has_digest, const char* what,
            std::string (*name)(std::uint8_t), std::vector<std::string>& warnings) {
    if (!asked || *asked == field) return;
    if (has_digest) {
        warnings.push_back(std::string("Warning: the image at 0x1000 has a SHA-256 digest appended, so its flash ") +
                           what + " stays " + name(field) + " instead of " + name(*asked) + ".");
        return;
    }
    field = *asked;
}

}  // namespace

std::vector<std::string> apply_header_settings(Bytes& image, std::uint32_t address, const HeaderSettings& settings) {
    std::vector<std::string> warnings;
    if (address != kBootLoaderOffset || image.size() < kHeaderSize || image[0] != kImageMagic) return warnings;
    const bool has_digest = image[kDigestFlagByte] == 1;

    std::uint8_t mode = image[kModeByte];
    std::uint8_t size_bits = image[kSizeFrequencyByte] & 0xF0;
    std::uint8_t frequency = image[kSizeFrequencyByte] & 0x0F;

    settle(mode, settings.mode, has_digest, "mode", flash_mode_name, warnings);
    settle(frequency, settings.frequency, has_digest, "frequency", flash_frequency_name, warnings);
    settle(size_bits, settings.size_bits, has_digest, "size", flash_size_name, warnings);
    image[kModeByte] = mode;
    image[kSizeFrequencyByte] = static_cast<std::uint8_t>(size_bits | frequency);
    return warnings;
}

std::optional<std::uint16_t> foreign_chip_id(const Bytes& image) {
    // Byte 1 counts the segments, at most 16: data that merely starts with
    // 0xE9 (a file-system image can) is no ESP image.
    if (image.size() < kHeaderSize || image[0] != kImageMagic || image[1] > kMostSegments) return std::nullopt;
    const std::uint16_t id = read_u16(image, kChipIdByte);
    if (id == 0) return std::nullopt;
    return id;
}

std::optional<std::string> chip_name(std::uint16_t id) {
    for (const ChipId& known : kChipIds) {
        if (known.id == id) return known.name;
    }
    return std::nullopt;
}
