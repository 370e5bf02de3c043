#include "digest.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdlib>

namespace {

std::string digest_hex(const EVP_MD* algorithm, std::span<const std::byte> bytes) {
    std::array<std::byte, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()),
                   &length, algorithm, nullptr) != 1) {
        // Only an OpenSSL set-up fault gets here; no test can go on then.
        std::abort();
    }
    return to_hex(std::span(digest).first(length));
}

}  // namespace

std::string sha256_hex(std::span<const std::byte> bytes) { return digest_hex(EVP_sha256(), bytes); }

std::string md5_hex(std::span<const std::byte> bytes) { return digest_hex(EVP_md5(), bytes); }

std::string to_hex(std::span<const std::byte> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::byte b : bytes) {
        const auto value = std::to_integer<unsigned>(b);
        text += digits[value >> 4];
        text += digits[value & 0xF];
    }
    return text;
}
