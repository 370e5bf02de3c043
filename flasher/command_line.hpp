#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image_header.hpp"
#include "outcome.hpp"

// The command line, in esptool's syntax, for what the installer runs:
//
//   --chip esp32 --port PORT [--baud N] [--before default_reset]
//       [--after hard_reset] erase_flash
//   ... write_flash -z [--flash_mode M] [--flash_freq F] [--flash_size S]
//       ADDR FILE [ADDR FILE ...]
//   version | --help

enum class Action { help, version, erase_flash, write_flash };

struct ImageArgument {
    std::uint32_t address;
    std::string path;
};

// The rate the ROM loader starts at, and every connection with it.
inline constexpr int kRomBaud = 115200;

struct Invocation {
    Action action = Action::help;
    std::string port;
    int baud = kRomBaud;
    // write_flash only. An empty size means "detect"; an empty mode or
    // frequency keeps the one in the image.
    HeaderSettings header;
    std::optional<std::uint32_t> flash_size;
    std::vector<ImageArgument> images;
};

// Fails with one line saying what is wrong with the arguments (those after
// the program name).
Outcome<Invocation> parse_command_line(std::span<const std::string_view> args);

// esptool reads an address as hex with 0x, or as decimal.
std::optional<std::uint32_t> parse_address(std::string_view text);

std::string usage_text();
