#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "digest.hpp"
#include "file_bytes.hpp"
#include "payload_manifest.hpp"
#include "payloads.hpp"

namespace {

const std::filesystem::path payload_dir = TOLVANE_TEST_PAYLOAD_DIR;

const Payload* find_payload(std::string_view name) {
    for (const Payload& payload : carried_payloads()) {
        if (payload.name == name) {
            return &payload;
        }
    }
    return nullptr;
}

TEST(CarriedPayloads, AreTheSixFilesInTheOrderTheyAreStaged) {
    constexpr std::array<std::string_view, 6> staging_order = {
        "firmware.bin", "littlefs.bin", "esptool", "bootloader.bin", "boot_app0.bin", "partitions.bin"};

    const auto payloads = carried_payloads();
    ASSERT_EQ(payloads.size(), staging_order.size());
    ASSERT_EQ(payload_manifest.size(), staging_order.size());
    for (std::size_t i = 0; i < staging_order.size(); ++i) {
        EXPECT_EQ(payloads[i].name, staging_order[i]) << "position " << i;
        EXPECT_EQ(payload_manifest[i].name, staging_order[i]) << "manifest position " << i;
    }
}

// Where each payload comes from: the payload directory, but esptool may be
// a program this tree builds.
std::filesystem::path source_of(std::string_view name) {
    return name == "esptool" ? std::filesystem::path(TOLVANE_TEST_ESPTOOL_FILE) : payload_dir / name;
}

TEST(CarriedPayloads, HoldTheirSourceFilesByteForByte) {
    for (const Payload& payload : carried_payloads()) {
        SCOPED_TRACE(payload.name);
        const auto file = read_file_bytes(source_of(payload.name));
        ASSERT_TRUE(file.ok()) << file.error();
        EXPECT_EQ(payload.bytes.size(), file.value().size());
        EXPECT_EQ(sha256_hex(payload.bytes), sha256_hex(file.value()));
    }
}

TEST(CarriedPayloads, DeviceImagesHaveTheirGenuineSizes) {
    // esptool is the one payload whose size may differ: the Linux build
    // carries its own flasher.
    for (const auto& entry : payload_manifest) {
        if (entry.name == "esptool") {
            continue;
        }
        const Payload* payload = find_payload(entry.name);
        ASSERT_NE(payload, nullptr) << entry.name;
        EXPECT_EQ(payload->bytes.size(), entry.size) << entry.name;
    }
}

TEST(CarriedPayloads, PartitionTableAndBootSelectorAreTheGenuineFiles) {
    for (std::string_view name : {"partitions.bin", "boot_app0.bin"}) {
        const auto entry = std::ranges::find(payload_manifest, name, &PayloadManifestEntry::name);
        ASSERT_NE(entry, payload_manifest.end()) << name;
        const Payload* payload = find_payload(name);
        ASSERT_NE(payload, nullptr) << name;
        EXPECT_EQ(sha256_hex(payload->bytes), entry->sha256) << name;
    }
}

#ifdef TOLVANE_CARRIES_FLASHER
// The Linux build's esptool is our flasher: staged as the job stages it, it
// runs and says what it is.
TEST(CarriedPayloads, EsptoolIsTheFlasherAndRunsFromAStagedFile) {
    const Payload* esptool = find_payload("esptool");
    ASSERT_NE(esptool, nullptr);
    char dir_template[] = "/tmp/tolvane-esptool-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    const std::filesystem::path dir = dir_template;
    const auto tool = dir / "esptool";
    {
        std::ofstream file(tool, std::ios::binary);
        file.write(reinterpret_cast<const char*>(esptool->bytes.data()),
                   static_cast<std::streamsize>(esptool->bytes.size()));
    }
    std::filesystem::permissions(tool, std::filesystem::perms(0755));
    const std::string command = tool.string() + " version";
    std::FILE* output = ::popen(command.c_str(), "r");
    ASSERT_NE(output, nullptr);
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, output) != nullptr;
    const int status = ::pclose(output);
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::string(line), "tolvane-flasher " TOLVANE_VERSION "\n");
    EXPECT_EQ(status, 0);
}
#endif

TEST(CarriedPayloads, KnowWhetherTheirImagesAreStandIns) {
    // Any device image that is not the genuine one makes the build one of
    // stand-ins; the tool does not count.
    bool any_stand_in = false;
    for (const auto& entry : payload_manifest) {
        if (entry.name == "esptool") continue;
        const Payload* payload = find_payload(entry.name);
        ASSERT_NE(payload, nullptr) << entry.name;
        any_stand_in = any_stand_in || sha256_hex(payload->bytes) != entry.sha256;
    }
    EXPECT_EQ(carried_images_are_stand_ins(), any_stand_in);
}

TEST(CarriedPayloadsDeathTest, AreReadOnlyMemory) {
    const Payload* payload = find_payload("partitions.bin");
    ASSERT_NE(payload, nullptr);
    auto* first = const_cast<volatile std::byte*>(payload->bytes.data());
    EXPECT_DEATH(*first = std::byte{0}, "");
}

}  // namespace
