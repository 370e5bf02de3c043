#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/process.hpp"

// esptool's command lines: knowledge of the job, the same on every
// platform, since the tool each build carries reads them alike (our own
// flasher on Linux, Espressif's esptool on macOS). The tool and the images
// are named relative to the working directory, which is the staging
// directory while they run. Each returns the command ready to start.

// Erases the whole flash.
Command esptool_erase_command(const std::string& port);

// Writes boot loader, partition table, boot selector and application at
// their flash offsets in one run.
Command get_esptool_firmware_flash_cmd(const std::string& port);

// Writes the file-system image into its partition (offset 0x290000, given in
// decimal).
Command get_esptool_fs_flash_cmd(const std::string& port);

// Whether the carried tool's exit status names the kind of failure: our
// flasher's does (flasher_exit_status.hpp); Espressif's esptool ends every
// failure with 1 or 2, which says nothing about why.
#if defined(__APPLE__)
inline constexpr bool carried_tool_names_failures = false;
#else
inline constexpr bool carried_tool_names_failures = true;
#endif

// Where a writing run puts each image, in the order it writes them: the
// offsets and file names its command line gives.
struct ImagePlacement {
    std::uint32_t offset;
    const char* file;
};
std::span<const ImagePlacement> app_image_placements();
std::span<const ImagePlacement> filesystem_placements();
