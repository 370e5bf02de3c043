#pragma once

// SLIP framing as the ROM loader uses it: 0xC0 ends a frame, 0xDB 0xDC
// stands for 0xC0 and 0xDB 0xDD for 0xDB.

#include <cstdint>
#include <span>
#include <vector>

class SlipDecoder {
public:
    enum class Step { more, frame, broken };

    // Takes one byte off the wire. `frame` when it ended a frame (see
    // frame()); `broken` when it ended one that held a bad escape, which is
    // dropped.
    Step feed(std::uint8_t byte);
    const std::vector<std::uint8_t>& frame() const { return frame_; }

    // Forgets the frame in progress and waits for the next 0xC0, as after
    // garbage on the line: what follows it up to the next 0xC0 is never
    // taken for a frame.
    void lose_sync();

private:
    std::vector<std::uint8_t> building_, frame_;
    bool in_sync_ = false;
    bool escaped_ = false;
    bool broken_ = false;
};

std::vector<std::uint8_t> slip_encode(std::span<const std::uint8_t> packet);
