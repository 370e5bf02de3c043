#include "slip.hpp"

namespace {
constexpr std::uint8_t end_byte = 0xC0;
constexpr std::uint8_t escape_byte = 0xDB;
constexpr std::uint8_t escaped_end = 0xDC;
constexpr std::uint8_t escaped_escape = 0xDD;
}  // namespace

SlipDecoder::Step SlipDecoder::feed(std::uint8_t byte) {
    if (byte == end_byte) {
        const bool had_frame = in_sync_ && !building_.empty();
        const bool was_broken = broken_ || escaped_;
        in_sync_ = true;
        escaped_ = broken_ = false;
        if (!had_frame) return Step::more;
        frame_.swap(building_);
        building_.clear();
        return was_broken ? Step::broken : Step::frame;
    }
    if (!in_sync_) return Step::more;
    if (escaped_) {
        escaped_ = false;
        if (byte == escaped_end)
            building_.push_back(end_byte);
        else if (byte == escaped_escape)
            building_.push_back(escape_byte);
        else
            broken_ = true;
        return Step::more;
    }
    if (byte == escape_byte)
        escaped_ = true;
    else
        building_.push_back(byte);
    return Step::more;
}

void SlipDecoder::lose_sync() {
    building_.clear();
    in_sync_ = escaped_ = broken_ = false;
}

std::vector<std::uint8_t> slip_encode(std::span<const std::uint8_t> packet) {
    std::vector<std::uint8_t> out;
    out.reserve(packet.size() + 8);
    out.push_back(end_byte);
    for (auto b : packet) {
        if (b == end_byte)
            out.insert(out.end(), {escape_byte, escaped_end});
        else if (b == escape_byte)
            out.insert(out.end(), {escape_byte, escaped_escape});
        else
            out.push_back(b);
    }
    out.push_back(end_byte);
    return out;
}
