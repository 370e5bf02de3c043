#include "flash_operations.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "deflate.hpp"
#include "flash_params.hpp"
#include "flash_regions.hpp"
#include "flash_session.hpp"
#include "image_header.hpp"
#include "md5.hpp"
#include "output_lines.hpp"
#include "printable_text.hpp"
#include "time_limits.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// A block the ROM refused, or did not answer in time, is sent again with
// the same sequence number: a noisy link garbles one now and then.
constexpr int kBlockAttempts = 3;

std::string seconds_since(Clock::time_point start) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", std::chrono::duration<double>(Clock::now() - start).count());
    return text;
}

std::string hex_text(std::span<const std::uint8_t> bytes) {
    std::string text;
    char digits[3];
    for (const std::uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

RunOutcome<> verify_region(FlashSession& session, std::uint32_t address, const Bytes& image) {
    const auto size = static_cast<std::uint32_t>(image.size());
    auto response =
        session.link.command(spi_flash_md5_request(address, size), scaled_limit(kDigestSecondsPerMb, size));
    if (!response) return within("verifying " + hex32(address), response);
    // The ROM answers with the digest in 32 hex digits, the stub with its 16
    // bytes.
    const Bytes& answer = response.value().data;
    const bool raw = session.stub && answer.size() == 16;
    const std::string flash_digest = raw ? hex_text(answer) : std::string(answer.begin(), answer.end());
    const std::string expected = md5_hex(image);
    if (flash_digest != expected) {
        return fail_as(FlasherExit::verify_failed, "the flash at " + hex32(address) +
                                                       " does not hold what was written: its MD5 is " +
                                                       (raw ? flash_digest : printable_text(answer)) + ", expected " +
                                                       expected);
    }
    say("Hash of data verified.");
    return {};
}

// Sends one block until the ROM takes it, at most kBlockAttempts times. The
// last attempt's problem is the one that counts: a board that stopped
// answering is lost, one that refused the block was still there.
RunOutcome<> write_block(LoaderLink& link, const Request& request, std::chrono::milliseconds time_limit,
                         const std::string& where) {
    RunFailure problem;
    for (int attempt = 1; attempt <= kBlockAttempts; ++attempt) {
        auto reply = link.try_exchange(request, time_limit);
        if (!reply) return reply.failure();
        if (reply.value() && reply.value()->succeeded()) return {};
        problem = reply.value() ? fail_as(FlasherExit::failed,
                                          opcode_name(request.opcode) + " failed: " + describe_status(*reply.value()))
                                : fail_as(FlasherExit::board_lost, no_reply_text(request.opcode, time_limit));
        if (attempt < kBlockAttempts) say("Sending the block at " + where + " again: " + problem.text);
    }
    return fail_as(problem.status, problem.text + " (" + std::to_string(kBlockAttempts) + " attempts)");
}

// Where the run of erased flash (0xFF) that ends the image starts, at a
// sector, when it is long enough to be worth asking the flash about it.
std::optional<std::size_t> erased_tail_start(const Bytes& image) {
    constexpr std::size_t kSector = 0x1000;
    constexpr std::size_t kWorthAsking = 64 * 1024;
    std::size_t start = image.size();
    while (start > 0 && image[start - 1] == 0xFF) --start;
    start = (start + kSector - 1) / kSector * kSector;
    if (start == 0 || start >= image.size() || image.size() - start < kWorthAsking) return std::nullopt;
    return start;
}

// The stub writes a file system's free space (the erased tail that follows
// its data) from its last one or two blocks, after everything else has
// crossed the wire, so nothing hides that write. Where the flash there is
// blank already (the installer erased the chip first) the tail need not be
// written at all: its digest says so, and the whole image's digest at the
// end checks it with the rest. How much of the image to send.
RunOutcome<std::size_t> bytes_to_send(FlashSession& session, std::uint32_t address, const Bytes& image,
                                      const std::string& path) {
    const auto tail = session.stub ? erased_tail_start(image) : std::nullopt;
    if (!tail) return image.size();
    const auto tail_address = address + static_cast<std::uint32_t>(*tail);
    const auto tail_size = static_cast<std::uint32_t>(image.size() - *tail);
    auto response = session.link.command(spi_flash_md5_request(tail_address, tail_size),
                                         scaled_limit(kDigestSecondsPerMb, tail_size));
    if (!response) return within("reading the flash at " + hex32(tail_address), response);
    if (hex_text(response.value().data) != md5_hex(std::span(image).subspan(*tail))) return image.size();
    say("The last " + std::to_string(tail_size) + " bytes of " + path + " are erased flash, and so is the flash at " +
        hex32(tail_address) + ": sending the first " + std::to_string(*tail));
    return *tail;
}

// Takes the region's image over and changes it in place (header, padding):
// copying a megabyte image would keep the wire idle for milliseconds.
RunOutcome<> write_region(FlashSession& session, Region region, const HeaderSettings& header) {
    LoaderLink& link = session.link;
    const bool stub = session.stub;
    const std::uint32_t block_size = stub ? kStubFlashBlockSize : kFlashBlockSize;
    Bytes image = std::move(region.image);
    for (const std::string& warning : apply_header_settings(image, region.address, header)) say(warning);
    pad_to_words(image);
    auto sent = bytes_to_send(session, region.address, image, region.path);
    if (!sent) return sent.failure();
    const auto to_send = std::span(image).first(sent.value());
    auto compressed = deflate_image(to_send);
    if (!compressed) return fail_as(FlasherExit::failed, compressed.error());
    const Bytes& stream = compressed.value();
    // What each block inflates to is what the chip writes before it answers
    // that block (the ROM) or the next one (the stub), so it sets that
    // answer's time limit.
    auto inflated = inflated_block_sizes(stream, block_size);
    if (!inflated) return fail_as(FlasherExit::failed, inflated.error());
    const auto blocks = static_cast<std::uint32_t>(inflated.value().size());
    // The ROM erases the region it is told before it answers, in whole
    // blocks; the stub erases as it writes and wants the exact size.
    const auto erase_size = stub ? static_cast<std::uint32_t>(to_send.size())
                                 : static_cast<std::uint32_t>((image.size() + kFlashBlockSize - 1) / kFlashBlockSize *
                                                              kFlashBlockSize);
    const auto block_wait = [&](std::uint32_t sequence) {
        if (!stub) return block_limit(inflated.value()[sequence]);
        return stub_block_limit(sequence == 0 ? 0 : inflated.value()[sequence - 1]);
    };
    say("Compressed " + std::to_string(to_send.size()) + " bytes to " + std::to_string(stream.size()) + "...");

    const auto start = Clock::now();
    if (auto begun = link.command(flash_defl_begin_request(erase_size, blocks, region.address, block_size),
                                  stub ? std::chrono::milliseconds(kMinimumTimeLimit)
                                       : scaled_limit(kEraseSecondsPerMb, erase_size));
        !begun) {
        return within((stub ? "beginning the write at " : "erasing ") + hex32(region.address) + " for " + region.path,
                      begun);
    }
    int shown_percent = -1;
    std::uint32_t at = region.address;
    for (std::uint32_t sequence = 0; sequence < blocks; ++sequence) {
        const std::size_t offset = std::size_t{sequence} * block_size;
        const auto block = std::span(stream).subspan(offset, std::min<std::size_t>(block_size, stream.size() - offset));
        const int percent = static_cast<int>(std::uint64_t{sequence} * 100 / blocks);
        if (percent != shown_percent) {
            say("Writing at " + hex32(at) + "... (" + std::to_string(percent) + " %)");
            shown_percent = percent;
        }
        const std::uint32_t block_bytes = inflated.value()[sequence];
        if (auto written = write_block(link, flash_defl_data_request(block, sequence), block_wait(sequence), hex32(at));
            !written) {
            return within("writing " + region.path + " at " + hex32(at), written);
        }
        at += block_bytes;
    }
    // The stub answers the end once it has written the last block.
    if (stub) {
        const std::uint32_t last = blocks == 0 ? 0 : inflated.value()[blocks - 1];
        if (auto ended = link.command(flash_defl_end_request(), stub_block_limit(last)); !ended) {
            return within("writing " + region.path + " at " + hex32(at - last), ended);
        }
    }
    say("Writing at " + hex32(region.address + static_cast<std::uint32_t>(image.size())) + "... (100 %)");
    say("Wrote " + std::to_string(image.size()) + " bytes (" + std::to_string(stream.size()) + " compressed) at " +
        hex32(region.address) + " in " + seconds_since(start) + " seconds.");
    return verify_region(session, region.address, image);
}

// An image built for another chip would not start on an ESP32: refused
// before the port is opened, so the board is not even reset.
RunOutcome<> check_images_for_esp32(const std::vector<Region>& regions) {
    for (const Region& region : regions) {
        if (const auto id = foreign_chip_id(region.image)) {
            const auto name = chip_name(*id);
            return fail_as(FlasherExit::wrong_chip, region.path + " is built for " +
                                                        (name ? "the " + *name : std::string("another chip")) +
                                                        " (chip id " + std::to_string(*id) +
                                                        " in its header), not the ESP32; nothing was written");
        }
    }
    return {};
}

RunOutcome<> finish(FlashSession& session) {
    say("Hard resetting via RTS pin...");
    if (auto reset = session.link.hard_reset(); !reset) return within("resetting the chip", reset);
    return {};
}

}  // namespace

RunOutcome<> run_erase_flash(const Invocation& invocation) {
    auto session = start_flash_session(invocation.port, invocation.baud, std::nullopt);
    if (!session) return session.failure();
    const std::uint32_t size = session.value().flash_size;
    // The ROM has no chip erase; beginning a write over the whole flash
    // erases all of it before the ROM answers. The stub has one.
    say("Erasing the whole " + size_text(size) + " flash (this may take a while)...");
    const auto start = Clock::now();
    const Request erase =
        session.value().stub ? erase_flash_request() : flash_begin_request(size, size / kFlashBlockSize, 0);
    if (auto erased = session.value().link.command(erase, scaled_limit(kEraseSecondsPerMb, size)); !erased) {
        return within("erasing the flash", erased);
    }
    say("Chip erase completed successfully in " + seconds_since(start) + " seconds.");
    return finish(session.value());
}

RunOutcome<> run_write_flash(const Invocation& invocation) {
    auto regions = load_regions(invocation.images, invocation.flash_size.value_or(kLargestFlash));
    if (!regions) return regions.failure();
    if (auto esp32 = check_images_for_esp32(regions.value()); !esp32) return esp32;
    auto session = start_flash_session(invocation.port, invocation.baud, invocation.flash_size);
    if (!session) return session.failure();
    const std::uint32_t size = session.value().flash_size;
    if (auto fits = check_regions_fit(regions.value(), size); !fits) return fits;

    HeaderSettings header = invocation.header;
    // A size the header has no code for (below 1MB, above 16MB) leaves the
    // image's own.
    const auto named = flash_size_of(size);
    header.size_bits = named ? std::optional<std::uint8_t>(named->header_bits) : std::nullopt;
    for (Region& region : regions.value()) {
        if (auto written = write_region(session.value(), std::move(region), header); !written) return written;
    }
    say("Leaving...");
    return finish(session.value());
}
