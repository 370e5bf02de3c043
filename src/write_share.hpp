#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

// How far a flashing tool has come with one image, as its progress lines say:
// "Writing at 0x00010000... (42 %)". Our flasher and esptool both print them,
// each image counting from 0 to 100 % on its own.
struct WriteProgress {
    std::uint32_t address = 0;
    unsigned percent = 0;
};

// The progress of a "Writing at 0x… (N %)" line; nothing for any other line.
std::optional<WriteProgress> parse_write_progress(std::string_view line);

// One image of a writing run: where it lands in the flash and how large it is.
struct FlashImage {
    std::uint32_t offset = 0;
    std::uint64_t size = 0;
};

// Turns a writing run's progress lines into the share of the whole run
// written, in whole percent, and tells `on_rise` each time that share rises.
// The share never falls: a line out of step (a retried block, a line about
// an image already done) changes nothing.
class WriteShare {
public:
    using Listener = std::function<void(unsigned percent)>;

    // `images` in the order the run writes them, which is ascending offset.
    WriteShare(std::vector<FlashImage> images, Listener on_rise);

    // One line of the tool's standard output, as the relay hands it on. A
    // tool writing to a terminal ends its progress lines with a carriage
    // return instead; each part of such a line counts.
    void line(std::string_view text);

    // The share told last; nothing before the first rise.
    std::optional<unsigned> told() const { return told_; }

private:
    void progress(WriteProgress at);

    std::vector<FlashImage> images_;
    std::uint64_t total_ = 0;
    Listener on_rise_;
    std::optional<unsigned> told_;
};
