#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/process.hpp"

// esptool's command lines. The tool and the images are named relative to the
// working directory, which is the staging directory while they run.

// Erases the whole flash.
Command esptool_erase_command(const std::string& port);

// Writes boot loader, partition table, boot selector and application at
// their flash offsets in one run.
Command esptool_app_images_command(const std::string& port);

// Writes the file-system image into its partition (offset 0x290000, given in
// decimal).
Command esptool_filesystem_command(const std::string& port);

// Where a writing run puts each image, in the order it writes them: the
// offsets and file names its command line gives.
struct ImagePlacement {
    std::uint32_t offset;
    const char* file;
};
std::span<const ImagePlacement> app_image_placements();
std::span<const ImagePlacement> filesystem_placements();
