#include "rom_clock.hpp"

namespace {

constexpr std::uint64_t kFastCrystal = 40'000'000;
constexpr std::uint64_t kSlowCrystal = 26'000'000;
constexpr std::uint64_t kCrystalThreshold = 33'000'000;

}  // namespace

std::uint32_t compensated_baud(std::uint32_t baud, std::uint32_t rtc_calibration, std::uint32_t efuse_word4) {
    const std::uint64_t value = (rtc_calibration >> 7) & 0x1FFFFFF;
    const std::uint64_t ck8m = efuse_word4 & 0xFF;
    const std::uint64_t estimate = value * 15625 * ck8m / 40;
    const std::uint64_t crystal = estimate > kCrystalThreshold ? kFastCrystal : kSlowCrystal;
    // A register that reads nothing sensible (a chip or loader that does not
    // keep it) must not turn the rate into nonsense: beyond a fifth off,
    // this is no drift but no estimate at all.
    if (estimate * 5 < crystal * 4 || estimate * 5 > crystal * 6) return baud;
    return static_cast<std::uint32_t>(std::uint64_t{baud} * estimate / crystal);
}
