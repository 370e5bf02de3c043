#include "security_fuses.hpp"

#include <bit>

namespace {

// FLASH_CRYPT_CNT: each time encryption is switched on or off one more of
// its seven bits is burned, so an odd count means on.
constexpr int kCryptCountShift = 20;
constexpr std::uint32_t kCryptCountMask = 0x7F;
// ABS_DONE_0 (secure boot version 1) and ABS_DONE_1 (version 2, on chip
// revision 3; unused before, so never burned there).
constexpr std::uint32_t kSecureBootBits = 1u << 4 | 1u << 5;

}  // namespace

SecurityFuses decode_security_fuses(std::uint32_t word0, std::uint32_t word6) {
    SecurityFuses fuses;
    fuses.flash_encryption = std::popcount((word0 >> kCryptCountShift) & kCryptCountMask) % 2 == 1;
    fuses.secure_boot = (word6 & kSecureBootBits) != 0;
    return fuses;
}

std::optional<std::string> security_refusal(const SecurityFuses& fuses) {
    std::string cause;
    if (fuses.flash_encryption && fuses.secure_boot) {
        cause = "flash encryption and secure boot are on (eFuses FLASH_CRYPT_CNT and ABS_DONE): it would not start "
                "plain, unsigned images";
    } else if (fuses.flash_encryption) {
        cause = "flash encryption is on (eFuse FLASH_CRYPT_CNT): it would not start plain images";
    } else if (fuses.secure_boot) {
        cause = "secure boot is on (eFuse ABS_DONE): it would not start unsigned images";
    } else {
        return std::nullopt;
    }
    return "the board's " + cause + ". Nothing was erased or written: the board was left as it was.";
}
