#pragma once

#include <cstdint>

// The ESP32 ROM sets its UART divisor for the crystal it believes it has,
// and that belief comes from its internal 8 MHz clock, which drifts: the
// RTC's calibration of that clock ((register >> 7) & 0x1FFFFFF) and the
// eFuse's CK8M figure (low byte of word 4) give the estimate,
// value x 15625 x CK8M / 40 Hz. The crystal is 40 MHz when the estimate is
// above 33 MHz, else 26 MHz.

inline constexpr std::uint32_t kRtcCalibrationRegister = 0x3FF5F06C;
inline constexpr std::uint32_t kEfuseWord4 = 0x3FF5A010;

// The rate to ask the ROM for, so that its drifted divisor gives `baud`.
// `baud` itself when the registers give no usable estimate.
std::uint32_t compensated_baud(std::uint32_t baud, std::uint32_t rtc_calibration, std::uint32_t efuse_word4);
