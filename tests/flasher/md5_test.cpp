#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "digest.hpp"
#include "md5.hpp"

namespace {

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Md5, MatchesTheRfc1321TestSuite) {
    const std::vector<std::pair<std::string, std::string>> suite = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [message, digest] : suite) {
        EXPECT_EQ(md5_hex(bytes_of(message)), digest) << "\"" << message << "\"";
    }
}

TEST(Md5, AgreesWithOpenSslAcrossBlockBoundariesAndPieces) {
    std::mt19937 random(7);
    // Every length around the padding boundaries (55, 56, 63, 64 bytes...),
    // then a few large ones.
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length <= 200; ++length) lengths.push_back(length);
    lengths.insert(lengths.end(), {1000, 4096, 65537, 1288656});
    for (const std::size_t length : lengths) {
        std::vector<std::uint8_t> data(length);
        for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
        const std::string expected = ::md5_hex(std::as_bytes(std::span(data)));
        ASSERT_EQ(md5_hex(data), expected) << length << " bytes";

        // Fed in uneven pieces, the digest is the same.
        Md5 md5;
        std::size_t at = 0;
        for (std::size_t piece = 1; at < length; piece = piece * 3 % 97 + 1) {
            const std::size_t take = std::min(piece, length - at);
            md5.update(std::span(data).subspan(at, take));
            at += take;
        }
        const auto digest = md5.finish();
        ASSERT_EQ(to_hex(std::as_bytes(std::span(digest))), expected) << length << " bytes in pieces";
    }
}

}  // namespace
