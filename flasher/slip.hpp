#pragma once

#include <deque>
#include <optional>
#include <span>

#include "bytes.hpp"

// SLIP framing as the ESP32 ROM loader uses it in both directions: every
// frame starts and ends with 0xC0; inside, 0xDB 0xDC stands for 0xC0 and
// 0xDB 0xDD for 0xDB.

Bytes slip_encode(std::span<const std::uint8_t> packet);

// Collects whole frames from bytes that arrive in pieces of any size.
// Bytes before the first 0xC0 (the boot messages a chip prints after a
// reset) are dropped, and so is a frame with a broken escape or one longer
// than `longest_frame` decoded bytes: none of them can be what the reader
// waits for, and a peer that never ends its frame must not fill the memory.
class SlipDecoder {
public:
    explicit SlipDecoder(std::size_t longest_frame) : longest_frame_(longest_frame) {}

    void feed(std::span<const std::uint8_t> bytes);
    // The oldest complete frame not yet taken, if any.
    std::optional<Bytes> next_frame();
    // Forgets partial and waiting frames, as after a reset of the chip.
    void clear();

private:
    enum class State { outside, inside, escape };
    void keep(std::uint8_t byte);

    std::size_t longest_frame_;
    State state_ = State::outside;
    // The frame in progress is dropped at its end: a broken escape, or too
    // long.
    bool broken_ = false;
    Bytes current_;
    std::deque<Bytes> frames_;
};
