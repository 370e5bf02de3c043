#pragma once

// A zlib stream inflated block by block, as FLASH_DEFL_DATA delivers it: a
// block may end anywhere inside the stream.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class Inflater {
public:
    enum class Result { more, ended, corrupt, too_long };

    Inflater();
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Appends what INPUT inflates to OUT; `too_long` as soon as OUT would
    // grow past LIMIT bytes. Input after the end of the stream is ignored.
    Result inflate(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out, std::size_t limit);

private:
    z_stream stream_{};
    bool ready_ = false;
    bool ended_ = false;
};
