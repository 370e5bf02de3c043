#pragma once

#include <span>

#include "bytes.hpp"
#include "outcome.hpp"

// A zlib stream at the best compression (level 9), which the ROM inflates
// as it writes.
Outcome<Bytes> deflate_image(std::span<const std::uint8_t> image);
