#include "write_share.hpp"

#include <charconv>
#include <numeric>

namespace {

constexpr std::string_view kWritingAt = "Writing at 0x";

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::optional<WriteProgress> parse_write_progress(std::string_view line) {
    // Found anywhere in the line: what a terminal's line rewriting leaves
    // before it (blanks over a longer line) is no part of it.
    const std::size_t start = line.find(kWritingAt);
    if (start == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(start + kWritingAt.size());

    std::size_t digits = 0;
    while (digits < rest.size() && is_hex_digit(rest[digits])) ++digits;
    if (digits == 0 || digits > 8) return std::nullopt;
    WriteProgress progress;
    std::from_chars(rest.data(), rest.data() + digits, progress.address, 16);
    rest.remove_prefix(digits);

    if (!rest.starts_with("... (")) return std::nullopt;
    rest.remove_prefix(5);
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), progress.percent);
    if (error != std::errc{} || end == rest.data() || progress.percent > 100) return std::nullopt;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    if (!rest.starts_with(" %)")) return std::nullopt;
    return progress;
}

WriteShare::WriteShare(std::vector<FlashImage> images, Listener on_rise)
    : images_(std::move(images)), on_rise_(std::move(on_rise)) {
    total_ = std::accumulate(images_.begin(), images_.end(), std::uint64_t{0},
                             [](std::uint64_t sum, const FlashImage& image) { return sum + image.size; });
}

void WriteShare::line(std::string_view text) {
    while (!text.empty()) {
        const std::size_t cut = text.find('\r');
        if (auto at = parse_write_progress(text.substr(0, cut))) progress(*at);
        if (cut == std::string_view::npos) break;
        text.remove_prefix(cut + 1);
    }
}

void WriteShare::progress(WriteProgress at) {
    if (total_ == 0) return;
    // Which image the line is about, by its address. One image may end
    // exactly where the next begins (the boot selector ends at the
    // application's offset): a line there saying 100 % is the end of the
    // first, any other the start of the second. Our flasher's last line of an
    // image names its end address, esptool's the start of its last block.
    std::vector<std::size_t> holding;
    for (std::size_t i = 0; i < images_.size(); ++i) {
        if (at.address >= images_[i].offset && at.address <= images_[i].offset + images_[i].size) holding.push_back(i);
    }
    if (holding.empty()) return;
    const std::size_t image = holding.size() > 1 && at.percent < 100 ? holding.back() : holding.front();

    // esptool counts each image from 0 to 100 % on its own; weighted by
    // their sizes, the images written before this one and this one's share
    // of its own bytes make the share of the whole run. In the application
    // run the application is nearly all of the bytes, so its own share
    // decides, and the three small images before it count for what they
    // are.
    std::uint64_t before = 0;
    for (std::size_t i = 0; i < image; ++i) before += images_[i].size;
    // In hundredths of bytes, rounded once: a run of one image tells that
    // image's own share exactly.
    const auto share = static_cast<unsigned>((before * 100 + images_[image].size * at.percent) / total_);
    if (told_ && share <= *told_) return;
    told_ = share;
    if (on_rise_) on_rise_(share);
}
