#pragma once

#include <cstddef>
#include <span>
#include <string>

// Lower-case hex digests, the form the payload manifest uses.
std::string sha256_hex(std::span<const std::byte> bytes);
std::string md5_hex(std::span<const std::byte> bytes);

// Lower-case hex of the bytes themselves, to compare a digest stored inside
// a file with one computed over it.
std::string to_hex(std::span<const std::byte> bytes);
