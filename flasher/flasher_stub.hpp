#pragma once

#include <cstdint>
#include <span>

// Espressif's ESP32 flasher stub (esp-flasher-stub 1.2.2, Apache-2.0 OR MIT),
// which the flasher loads into the chip's RAM through the ROM loader and then
// talks to instead of the ROM. Built in from the pinned npm package's
// esp32.json (flasher/stub/), whose bytes the build checks.
struct FlasherStub {
    std::uint32_t entry;
    std::uint32_t text_address;
    std::span<const std::uint8_t> text;
    std::uint32_t data_address;
    std::span<const std::uint8_t> data;
};

extern const FlasherStub kFlasherStub;
