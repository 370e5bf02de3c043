#include "deflate.hpp"

#include <zlib.h>

Outcome<Bytes> deflate_image(std::span<const std::uint8_t> image) {
    uLongf size = compressBound(static_cast<uLong>(image.size()));
    Bytes out(size);
    const int result = compress2(out.data(), &size, image.data(), static_cast<uLong>(image.size()), 9);
    if (result != Z_OK) return fail(std::string("zlib could not compress the image: ") + zError(result));
    out.resize(size);
    return out;
}
