#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "loader_link.hpp"
#include "run_outcome.hpp"

// A board ready for flash work: an ESP32 running the flasher stub (`stub`)
// or, where the stub would not start, in its ROM loader; its SPI flash
// attached and described, the transfer rate set.
struct FlashSession {
    LoaderLink link;
    std::uint32_t flash_size;
    bool stub = false;
};

// Opens the port, connects, checks that the chip is an ESP32, attaches the
// flash and learns its size (from the flash's JEDEC id unless `flash_size`
// names one). Then loads the flasher stub, moves to `baud` and describes the
// flash to it. When the stub does not start (the ROM refuses it, it never
// greets, the chip resets or falls silent while it is loaded), the chip is
// reset into its loader again and the session goes on with the ROM, which is
// told the size and moved to `baud` itself; the output says which way and
// why. A chip that is no ESP32, or one whose security eFuses forbid plain
// images, is refused with its own class.
RunOutcome<FlashSession> start_flash_session(const std::string& port, int baud,
                                             std::optional<std::uint32_t> flash_size);
