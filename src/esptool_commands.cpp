/*
 * Builds the argument lists for erasing the flash and for the two writing runs, and lists where
 * those runs put their images. Each command starts with the same chip and port arguments; the
 * writing runs add shared options before their pairs of offset and file. The offsets stand here
 * twice, as text in the commands and as numbers in the tables, so both must change together.
 */
#include "esptool_commands.hpp"

namespace {

constexpr const char* kTool = "./esptool";

std::vector<std::string> connection(const std::string& port) {
    return {"--chip", "esp32", "--port", port};
}

// Everything the two writing runs share, up to the flash size.
std::vector<std::string> write_flash_prefix(const std::string& port, bool with_flash_freq) {
    std::vector<std::string> args = connection(port);
    args.insert(args.end(), {"--baud", "460800", "--before", "default_reset", "--after", "hard_reset",
                             "write_flash", "-z", "--flash_mode", "dio"});
    // Given for the firmware run alone; the file-system run leaves the option out.
    if (with_flash_freq) args.insert(args.end(), {"--flash_freq", "40m"});
    args.insert(args.end(), {"--flash_size", "detect"});
    return args;
}

}  // namespace

Command esptool_erase_command(const std::string& port) {
    std::vector<std::string> args = connection(port);
    args.push_back("erase_flash");
    return {kTool, std::move(args)};
}

Command get_esptool_firmware_flash_cmd(const std::string& port) {
    std::vector<std::string> args = write_flash_prefix(port, true);
    args.insert(args.end(), {"0x1000", "bootloader.bin", "0x8000", "partitions.bin", "0xe000", "boot_app0.bin",
                             "0x10000", "firmware.bin"});
    return {kTool, std::move(args)};
}

Command get_esptool_fs_flash_cmd(const std::string& port) {
    std::vector<std::string> args = write_flash_prefix(port, false);
    // The same place as 0x290000 in the table below: 2 * 1048576 + 9 * 65536 = 2686976.
    args.insert(args.end(), {"2686976", "littlefs.bin"});
    return {kTool, std::move(args)};
}

namespace {

constexpr ImagePlacement kAppImages[] = {
    {0x1000, "bootloader.bin"}, {0x8000, "partitions.bin"}, {0xe000, "boot_app0.bin"}, {0x10000, "firmware.bin"}};
constexpr ImagePlacement kFilesystem[] = {{0x290000, "littlefs.bin"}};

}  // namespace

// The span points into a constant array that lives as long as the program, so callers may keep it.
std::span<const ImagePlacement> app_image_placements() { return kAppImages; }
std::span<const ImagePlacement> filesystem_placements() { return kFilesystem; }
