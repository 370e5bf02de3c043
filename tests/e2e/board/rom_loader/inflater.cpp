#include "inflater.hpp"

Inflater::Inflater() { ready_ = inflateInit(&stream_) == Z_OK; }

Inflater::~Inflater() {
    if (ready_) inflateEnd(&stream_);
}

Inflater::Result Inflater::inflate(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out,
                                   std::size_t limit) {
    if (!ready_) return Result::corrupt;
    if (ended_) return Result::ended;
    stream_.next_in = const_cast<Bytef*>(input.data());
    stream_.avail_in = static_cast<uInt>(input.size());
    constexpr std::size_t step = 64 * 1024;
    for (;;) {
        const std::size_t before = out.size();
        out.resize(before + step);
        stream_.next_out = out.data() + before;
        stream_.avail_out = static_cast<uInt>(step);
        const int rc = ::inflate(&stream_, Z_NO_FLUSH);
        out.resize(before + (step - stream_.avail_out));
        if (out.size() > limit) return Result::too_long;
        if (rc == Z_STREAM_END) {
            ended_ = true;
            return Result::ended;
        }
        // Z_BUF_ERROR: no progress possible until the next block comes.
        if (rc == Z_BUF_ERROR || (rc == Z_OK && stream_.avail_in == 0 && stream_.avail_out != 0))
            return Result::more;
        if (rc != Z_OK) return Result::corrupt;
    }
}
