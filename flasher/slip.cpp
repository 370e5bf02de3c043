#include "slip.hpp"

namespace {

constexpr std::uint8_t kEnd = 0xC0;
constexpr std::uint8_t kEscape = 0xDB;
constexpr std::uint8_t kEscapedEnd = 0xDC;
constexpr std::uint8_t kEscapedEscape = 0xDD;

}  // namespace

Bytes slip_encode(std::span<const std::uint8_t> packet) {
    Bytes out;
    out.reserve(packet.size() + packet.size() / 16 + 2);
    out.push_back(kEnd);
    for (const std::uint8_t byte : packet) {
        if (byte == kEnd) {
            out.insert(out.end(), {kEscape, kEscapedEnd});
        } else if (byte == kEscape) {
            out.insert(out.end(), {kEscape, kEscapedEscape});
        } else {
            out.push_back(byte);
        }
    }
    out.push_back(kEnd);
    return out;
}

void SlipDecoder::feed(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) {
        if (byte == kEnd) {
            // An end marker closes the frame in progress and may open the
            // next one, so back-to-back frames need no byte in between.
            if (state_ != State::outside && !current_.empty() && !broken_ && state_ != State::escape) {
                frames_.push_back(std::move(current_));
            }
            current_.clear();
            broken_ = false;
            state_ = State::inside;
            continue;
        }
        switch (state_) {
        case State::outside:
            break;
        case State::inside:
            if (byte == kEscape) {
                state_ = State::escape;
            } else {
                keep(byte);
            }
            break;
        case State::escape:
            if (byte == kEscapedEnd) {
                keep(kEnd);
            } else if (byte == kEscapedEscape) {
                keep(kEscape);
            } else {
                broken_ = true;
            }
            state_ = State::inside;
            break;
        }
    }
}

void SlipDecoder::keep(std::uint8_t byte) {
    // A dropped frame keeps what it has until its end, never more than the
    // limit.
    if (current_.size() == longest_frame_) broken_ = true;
    if (!broken_) current_.push_back(byte);
}

std::optional<Bytes> SlipDecoder::next_frame() {
    if (frames_.empty()) return std::nullopt;
    Bytes frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
}

void SlipDecoder::clear() {
    state_ = State::outside;
    broken_ = false;
    current_.clear();
    frames_.clear();
}
