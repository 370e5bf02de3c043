#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bytes.hpp"
#include "outcome.hpp"

// A zlib stream at the best compression (level 9), which the ROM inflates
// as it writes.
Outcome<Bytes> deflate_image(std::span<const std::uint8_t> image);

// How many bytes each `block_size` piece of the stream inflates to: what
// the ROM writes before it acknowledges that piece. Compression is far from
// even: an image that ends in a long erased stretch packs most of its bytes
// into its last one or two pieces.
Outcome<std::vector<std::uint32_t>> inflated_block_sizes(std::span<const std::uint8_t> stream, std::size_t block_size);
