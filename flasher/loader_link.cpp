#include "loader_link.hpp"

#include <array>
#include <cstdio>

#include "command_line.hpp"
#include "console.hpp"
#include "stop_signals.hpp"

using namespace std::chrono_literals;

namespace {

constexpr int kConnectAttempts = 7;
constexpr int kSyncsPerAttempt = 5;
constexpr auto kSyncTimeLimit = 100ms;
// How long the ROM gets to take a request, beyond the time the bytes need
// on the wire.
constexpr auto kWriteTimeLimit = 3s;
constexpr auto kLongestWait = 200ms;

std::string seconds_text(std::chrono::milliseconds duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(duration.count()) / 1000.0);
    return text;
}

}  // namespace

Outcome<LoaderLink> LoaderLink::open(const std::string& port_path) {
    auto port = TtyPort::open(port_path, kRomBaud);
    if (!port) return fail("cannot open " + port_path + ": " + port.error());
    return LoaderLink(std::move(port).value());
}

Outcome<> LoaderLink::send(const Request& request) {
    if (stop_signal() != 0) return fail("interrupted");
    const Bytes frame = slip_encode(encode_request(request));
    // Ten bits a byte on the wire: start, eight data bits, stop.
    const auto on_the_wire = std::chrono::milliseconds(frame.size() * 10 * 1000 / static_cast<std::size_t>(baud_));
    return port_.write_all(frame, Clock::now() + kWriteTimeLimit + on_the_wire);
}

Outcome<std::optional<Bytes>> LoaderLink::read_frame(Clock::time_point deadline) {
    std::array<std::uint8_t, 4096> buffer{};
    while (true) {
        if (auto frame = decoder_.next_frame()) return std::optional<Bytes>(std::move(*frame));
        if (stop_signal() != 0) return fail("interrupted");
        if (Clock::now() >= deadline) return std::optional<Bytes>();
        // A stop signal that lands just before the wait begins would not cut
        // it short, so no single wait is long.
        auto got = port_.read_some(buffer, std::min(deadline, Clock::now() + kLongestWait));
        if (!got) return fail(got.error());
        decoder_.feed(std::span(buffer).first(got.value()));
    }
}

Outcome<Response> LoaderLink::exchange(const Request& request, std::chrono::milliseconds time_limit) {
    if (auto sent = send(request); !sent) return fail(sent.error());
    const auto deadline = Clock::now() + time_limit;
    while (true) {
        auto frame = read_frame(deadline);
        if (!frame) return fail(frame.error());
        if (!frame.value()) return fail("no reply to " + opcode_name(request.opcode) + " within " + seconds_text(time_limit));
        // Anything but this request's reply is noise or a late answer to an
        // earlier request; the reply may still follow.
        auto response = decode_response(*frame.value());
        if (response && response.value().opcode == static_cast<std::uint8_t>(request.opcode)) return response;
    }
}

Outcome<Response> LoaderLink::command(const Request& request, std::chrono::milliseconds time_limit) {
    auto response = exchange(request, time_limit);
    if (response && !response.value().succeeded()) {
        return fail(opcode_name(request.opcode) + " failed: " + describe_status(response.value()));
    }
    return response;
}

Outcome<> LoaderLink::reset_into_loader(bool tight) {
    // DevKit wiring: EN = not (RTS and not DTR), IO0 = not (DTR and not RTS).
    // Hold the chip in reset, then let it run with IO0 low, which starts
    // the ROM loader. The tight variant sets both lines in one call, so the
    // chip never sees a state in between.
    if (tight) {
        if (auto set = port_.set_rts_dtr(true, false); !set) return set;
        if (auto paused = pause_for(100ms); !paused) return paused;
        if (auto set = port_.set_rts_dtr(false, true); !set) return set;
        if (auto paused = pause_for(50ms); !paused) return paused;
        return port_.set_rts_dtr(false, false);
    }
    if (auto set = port_.set_dtr(false); !set) return set;
    if (auto set = port_.set_rts(true); !set) return set;
    if (auto paused = pause_for(100ms); !paused) return paused;
    if (auto set = port_.set_dtr(true); !set) return set;
    if (auto set = port_.set_rts(false); !set) return set;
    if (auto paused = pause_for(50ms); !paused) return paused;
    return port_.set_dtr(false);
}

Outcome<bool> LoaderLink::try_sync() {
    for (int sync = 0; sync < kSyncsPerAttempt; ++sync) {
        if (auto sent = send(sync_request()); !sent) return fail(sent.error());
        const auto deadline = Clock::now() + kSyncTimeLimit;
        while (true) {
            auto frame = read_frame(deadline);
            if (!frame) return fail(frame.error());
            if (!frame.value()) break;
            auto response = decode_response(*frame.value());
            if (response && response.value().opcode == static_cast<std::uint8_t>(Opcode::sync)) return true;
        }
    }
    return false;
}

Outcome<> LoaderLink::drain_extra_replies() {
    // The ROM answers one SYNC several times. Read until the line is quiet,
    // so those answers do not stand in the way of the next request.
    const auto give_up = Clock::now() + 1s;
    while (Clock::now() < give_up) {
        auto frame = read_frame(std::min(give_up, Clock::now() + kSyncTimeLimit));
        if (!frame) return fail(frame.error());
        if (!frame.value()) break;
    }
    decoder_.clear();
    return {};
}

Outcome<> LoaderLink::connect() {
    say_part("Connecting");
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        say_part(".");
        if (auto reset = reset_into_loader(attempt % 2 == 1); !reset) {
            say("");
            return fail("resetting the chip: " + reset.error());
        }
        // What the chip printed while it started is no reply.
        if (auto discarded = port_.discard_input(); !discarded) return discarded;
        decoder_.clear();
        auto synced = try_sync();
        if (!synced) {
            say("");
            return fail(synced.error());
        }
        if (synced.value()) {
            say("");
            return drain_extra_replies();
        }
    }
    say("");
    return fail("no answer from the ESP32 ROM loader on " + port_.path() + " after " +
                std::to_string(kConnectAttempts) +
                " resets: is the board plugged in, and does it have the auto-reset circuit?");
}

Outcome<> LoaderLink::change_baud(int baud) {
    if (auto changed = command(change_baudrate_request(static_cast<std::uint32_t>(baud)), 3s); !changed) {
        return fail(changed.error());
    }
    if (auto set = port_.set_baud(baud); !set) return set;
    baud_ = baud;
    // The ROM needs a moment at its new rate; what came in between is noise.
    if (auto paused = pause_for(50ms); !paused) return paused;
    if (auto discarded = port_.discard_input(); !discarded) return discarded;
    decoder_.clear();
    return {};
}

Outcome<> LoaderLink::hard_reset() {
    if (auto set = port_.set_rts(true); !set) return set;
    if (auto paused = pause_for(100ms); !paused) return paused;
    return port_.set_rts(false);
}
