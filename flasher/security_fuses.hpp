#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The ESP32's security eFuses, as the ROM loader lets a host read them
// (block 0 at 0x3FF5A000). A board whose flash is encrypted, or which
// starts only signed images, cannot take the installer's plain, unsigned
// images: written anyway, they would leave it unable to start.

inline constexpr std::uint32_t kEfuseWord0 = 0x3FF5A000;
inline constexpr std::uint32_t kEfuseWord6 = 0x3FF5A018;

struct SecurityFuses {
    bool flash_encryption = false;
    bool secure_boot = false;
};

SecurityFuses decode_security_fuses(std::uint32_t word0, std::uint32_t word6);

// The one line saying why the board is refused, or nothing when it may be
// written.
std::optional<std::string> security_refusal(const SecurityFuses& fuses);
