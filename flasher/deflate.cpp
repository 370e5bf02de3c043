#include "deflate.hpp"

#include <zlib.h>

#include <array>
#include <memory>

Outcome<Bytes> deflate_image(std::span<const std::uint8_t> image) {
    uLongf size = compressBound(static_cast<uLong>(image.size()));
    Bytes out(size);
    const int result = compress2(out.data(), &size, image.data(), static_cast<uLong>(image.size()), 9);
    if (result != Z_OK) return fail(std::string("zlib could not compress the image: ") + zError(result));
    out.resize(size);
    return out;
}

Outcome<std::vector<std::uint32_t>> inflated_block_sizes(std::span<const std::uint8_t> stream, std::size_t block_size) {
    z_stream inflater{};
    if (inflateInit(&inflater) != Z_OK) return fail("zlib could not start inflating");
    const std::unique_ptr<z_stream, int (*)(z_stream*)> end_inflater(&inflater, &inflateEnd);
    // Only the counts matter: the output goes round one small buffer.
    std::array<std::uint8_t, 65536> scratch{};
    std::vector<std::uint32_t> sizes;
    for (std::size_t offset = 0; offset < stream.size(); offset += block_size) {
        const std::size_t length = std::min(block_size, stream.size() - offset);
        inflater.next_in = const_cast<Bytef*>(stream.data() + offset);
        inflater.avail_in = static_cast<uInt>(length);
        std::uint32_t produced = 0;
        int result = Z_OK;
        while (result == Z_OK) {
            inflater.next_out = scratch.data();
            inflater.avail_out = static_cast<uInt>(scratch.size());
            result = inflate(&inflater, Z_NO_FLUSH);
            produced += static_cast<std::uint32_t>(scratch.size() - inflater.avail_out);
            // All of this block taken in and nothing more to give out.
            if (result == Z_OK && inflater.avail_in == 0 && inflater.avail_out != 0) break;
        }
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
            return fail(std::string("zlib could not inflate its own stream: ") + zError(result));
        }
        sizes.push_back(produced);
    }
    return sizes;
}
