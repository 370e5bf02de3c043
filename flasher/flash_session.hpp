#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "loader_link.hpp"
#include "run_outcome.hpp"

// A board in its ROM loader, ready for flash work: an ESP32, its SPI flash
// attached and described to the ROM, the transfer rate set.
struct FlashSession {
    LoaderLink link;
    std::uint32_t flash_size;
};

// Opens the port, connects, checks that the chip is an ESP32, attaches the
// flash, learns its size (from the flash's JEDEC id unless `flash_size`
// names one), tells the ROM that size and moves to `baud`. A chip that is no
// ESP32, or one whose security eFuses forbid plain images, is refused with
// its own class.
RunOutcome<FlashSession> start_flash_session(const std::string& port, int baud,
                                             std::optional<std::uint32_t> flash_size);
