#include <gtest/gtest.h>

#include <vector>

#include "slip.hpp"

namespace {

struct EncodeCase {
    const char* name;
    Bytes packet;
    Bytes frame;
};

TEST(Slip, EncodesWithBothEscapes) {
    const std::vector<EncodeCase> cases = {
        {"empty", {}, {0xC0, 0xC0}},
        {"plain", {0x01, 0x02}, {0xC0, 0x01, 0x02, 0xC0}},
        {"end byte", {0xC0}, {0xC0, 0xDB, 0xDC, 0xC0}},
        {"escape byte", {0xDB}, {0xC0, 0xDB, 0xDD, 0xC0}},
        {"escape sequence as data", {0xDB, 0xDC}, {0xC0, 0xDB, 0xDD, 0xDC, 0xC0}},
        {"mixed", {0x00, 0xC0, 0xDB, 0xC0, 0xFF}, {0xC0, 0x00, 0xDB, 0xDC, 0xDB, 0xDD, 0xDB, 0xDC, 0xFF, 0xC0}},
    };
    for (const EncodeCase& c : cases) {
        EXPECT_EQ(slip_encode(c.packet), c.frame) << c.name;
    }
}

std::vector<Bytes> decode_all(SlipDecoder& decoder) {
    std::vector<Bytes> frames;
    while (auto frame = decoder.next_frame()) frames.push_back(*frame);
    return frames;
}

TEST(Slip, DecodesWhatItEncodesWhateverTheReadSizes) {
    const std::vector<Bytes> packets = {{0x01, 0x08, 0x04, 0x00}, {0xC0, 0xDB, 0xC0}, {0xDB, 0xDD, 0xDC}, {0x55}};
    Bytes stream;
    for (const Bytes& packet : packets) {
        const Bytes frame = slip_encode(packet);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    // Every split of the stream into reads of a fixed size, down to single
    // bytes, so an escape or a frame end is cut at every possible point.
    for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
        SlipDecoder decoder(64);
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            decoder.feed(std::span(stream).subspan(at, std::min(piece, stream.size() - at)));
        }
        EXPECT_EQ(decode_all(decoder), packets) << "reads of " << piece << " bytes";
    }
}

struct DecodeCase {
    const char* name;
    Bytes stream;
    std::vector<Bytes> frames;
};

TEST(Slip, DropsWhatCannotBeAFrame) {
    const std::vector<DecodeCase> cases = {
        {"boot text before the first frame", {'r', 's', 't', ':', 0x0D, 0x0A, 0xC0, 0x01, 0xC0}, {{0x01}}},
        {"back-to-back frames share no byte", {0xC0, 0x01, 0xC0, 0x02, 0xC0}, {{0x01}, {0x02}}},
        {"empty frames", {0xC0, 0xC0, 0xC0, 0x03, 0xC0}, {{0x03}}},
        {"broken escape drops its frame only", {0xC0, 0x01, 0xDB, 0x05, 0x02, 0xC0, 0x04, 0xC0}, {{0x04}}},
        {"escape cut by the end marker", {0xC0, 0x01, 0xDB, 0xC0, 0x06, 0xC0}, {{0x06}}},
        {"unfinished frame waits", {0xC0, 0x01, 0x02}, {}},
    };
    for (const DecodeCase& c : cases) {
        SlipDecoder decoder(64);
        decoder.feed(c.stream);
        EXPECT_EQ(decode_all(decoder), c.frames) << c.name;
    }
}

TEST(Slip, AFrameLongerThanTheLimitIsDroppedAsNoise) {
    const std::vector<DecodeCase> cases = {
        {"exactly the limit", {0xC0, 1, 2, 3, 4, 5, 6, 7, 8, 0xC0}, {{1, 2, 3, 4, 5, 6, 7, 8}}},
        {"one byte over", {0xC0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xC0, 0x0A, 0xC0}, {{0x0A}}},
        // The limit counts what the frame holds, not its escapes on the wire.
        {"escaped bytes at the limit",
         {0xC0, 0xDB, 0xDC, 0xDB, 0xDD, 0xDB, 0xDC, 0xDB, 0xDD, 0xDB, 0xDC, 0xDB, 0xDD, 0xDB, 0xDC, 0xDB, 0xDD, 0xC0},
         {{0xC0, 0xDB, 0xC0, 0xDB, 0xC0, 0xDB, 0xC0, 0xDB}}},
        {"escape over the limit", {0xC0, 1, 2, 3, 4, 5, 6, 7, 8, 0xDB, 0xDC, 0xC0, 0x0B, 0xC0}, {{0x0B}}},
    };
    for (const DecodeCase& c : cases) {
        SlipDecoder decoder(8);
        decoder.feed(c.stream);
        EXPECT_EQ(decode_all(decoder), c.frames) << c.name;
    }

    // A peer that starts a frame and never ends it: the megabytes are
    // noise, and the first frame after them comes through whole.
    SlipDecoder decoder(8);
    decoder.feed(std::vector<std::uint8_t>{0xC0});
    const Bytes noise(1 << 20, 0x55);
    for (int i = 0; i < 16; ++i) decoder.feed(noise);
    decoder.feed(std::vector<std::uint8_t>{0xC0, 0x01, 0x02, 0xC0});
    EXPECT_EQ(decode_all(decoder), (std::vector<Bytes>{{0x01, 0x02}}));
}

TEST(Slip, ClearForgetsPartialAndWaitingFrames) {
    SlipDecoder decoder(64);
    decoder.feed(std::vector<std::uint8_t>{0xC0, 0x01, 0xC0, 0x02, 0x03});
    decoder.clear();
    // After a clear the decoder is outside a frame again: the 0x04 is noise.
    decoder.feed(std::vector<std::uint8_t>{0x04, 0xC0, 0x05, 0xC0});
    EXPECT_EQ(decode_all(decoder), std::vector<Bytes>{{0x05}});
}

}  // namespace
