#pragma once

#include <cstddef>
#include <span>
#include <string_view>

// A file the program carries inside its executable, handed out whole and
// read-only under its file name.
struct Payload {
    std::string_view name;
    std::span<const std::byte> bytes;
};

// The six carried payloads, in the order the installation job writes them:
// firmware.bin, littlefs.bin, esptool, bootloader.bin, boot_app0.bin,
// partitions.bin.
std::span<const Payload> carried_payloads();

// Whether the carried device images are development stand-ins rather than
// the device's own software (decided when the program was built, from the
// payload table). Writing stand-ins to a real board would wipe its firmware
// and file system.
bool carried_images_are_stand_ins();
