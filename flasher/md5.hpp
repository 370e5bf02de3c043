#pragma once

#include <cstdint>
#include <span>
#include <string>

// The ROM reports the MD5 digest of a flash region, and the flasher
// compares it with the digest of what it meant to write (libnettle's MD5).

// The digest in the ROM's own form: 32 lower-case hex digits.
std::string md5_hex(std::span<const std::uint8_t> bytes);
