#include "loader_link.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "command_line.hpp"
#include "boot_text.hpp"
#include "output_lines.hpp"
#include "stop_signals.hpp"

using namespace std::chrono_literals;

namespace {

constexpr int kConnectAttempts = 7;
constexpr int kSyncsPerAttempt = 5;
// The resets tried in turn. Most boards read IO0 within a few ms of EN
// rising; one with a large capacitor on EN, or an early chip revision,
// reads it hundreds of ms later, so IO0 is also held low that long.
struct ResetVariant {
    bool tight;
    std::chrono::milliseconds io0_hold;
};
constexpr ResetVariant kResetVariants[] = {{true, 50ms}, {true, 550ms}, {false, 50ms}, {false, 550ms}};
constexpr std::size_t kBootTextKept = 4096;
constexpr auto kSyncTimeLimit = 100ms;
// How long the ROM gets to take a request, beyond the time the bytes need
// on the wire.
constexpr auto kWriteTimeLimit = 3s;
constexpr auto kLongestWait = 200ms;

// The port failed under an open link: the board was unplugged, or its
// adapter stopped working. (A stop signal's "interrupted" comes this way
// too; the program's exit status then is the signal's.)
template <class T>
RunFailure lost(const Outcome<T>& failed) {
    return fail_as(FlasherExit::board_lost, failed.error());
}

}  // namespace

std::string time_limit_text(std::chrono::milliseconds time_limit) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(time_limit.count()) / 1000.0);
    return text;
}

std::string no_reply_text(Opcode opcode, std::chrono::milliseconds time_limit) {
    return "no reply to " + opcode_name(opcode) + " within " + time_limit_text(time_limit);
}

RunFailure no_loader_answer(const std::string& port_path, std::string_view boot_text) {
    const std::string prefix = "no answer from the ESP32 ROM loader on " + port_path + " after " +
                               std::to_string(kConnectAttempts) + " resets: ";
    const auto mode = last_boot_mode(boot_text);
    if (mode && mode->from_flash()) {
        return fail_as(FlasherExit::boots_application,
                       prefix + "the board booted its application instead of its download mode (it printed \"" +
                           mode->text +
                           "\"); hold its BOOT button down while it resets, or check its auto-reset circuit");
    }
    return fail_as(FlasherExit::no_answer,
                   prefix + "is the board plugged in, and does it have the auto-reset circuit?");
}

RunOutcome<LoaderLink> LoaderLink::open(const std::string& port_path) {
    auto port = TtyPort::open(port_path, kRomBaud);
    if (!port) {
        return fail_as(port_open_failure(port.failure().port_problem),
                       "cannot open " + port_path + ": " + port.error());
    }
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
        const auto bytes = std::span(buffer).first(got.value());
        decoder_.feed(bytes);
        if (keep_boot_text_) {
            keep_text(bytes);
            // The chip has just said it runs its application: no frame will
            // come from it until the next reset.
            if (booted_application_) return std::optional<Bytes>();
        }
    }
}

RunOutcome<std::optional<Response>> LoaderLink::try_exchange(const Request& request,
                                                             std::chrono::milliseconds time_limit) {
    if (auto sent = send(request); !sent) return lost(sent);
    const auto deadline = Clock::now() + time_limit;
    while (true) {
        auto frame = read_frame(deadline);
        if (!frame) return lost(frame);
        if (!frame.value()) return std::optional<Response>();
        // Anything but this request's reply is noise or a late answer to an
        // earlier request; the reply may still follow.
        auto response = decode_response(*frame.value(), status_size_);
        if (response && response.value().opcode == static_cast<std::uint8_t>(request.opcode)) {
            return std::optional<Response>(std::move(response).value());
        }
    }
}

RunOutcome<LoaderLink::Start> LoaderLink::start_code(const Request& request, std::span<const std::uint8_t> greeting,
                                                     std::chrono::milliseconds time_limit) {
    if (auto sent = send(request); !sent) return lost(sent);
    const auto deadline = Clock::now() + time_limit;
    while (true) {
        auto frame = read_frame(deadline);
        if (!frame) return lost(frame);
        if (!frame.value()) return Start{};
        const Bytes& bytes = *frame.value();
        if (std::equal(bytes.begin(), bytes.end(), greeting.begin(), greeting.end())) return Start{true, {}};
        auto response = decode_response(bytes, status_size_);
        if (response && response.value().opcode == static_cast<std::uint8_t>(request.opcode) &&
            !response.value().succeeded()) {
            return Start{false, std::move(response).value()};
        }
    }
}

RunOutcome<Response> LoaderLink::exchange(const Request& request, std::chrono::milliseconds time_limit) {
    auto response = try_exchange(request, time_limit);
    if (!response) return response.failure();
    if (!response.value()) return fail_as(FlasherExit::board_lost, no_reply_text(request.opcode, time_limit));
    return std::move(*response.value());
}

RunOutcome<Response> LoaderLink::command(const Request& request, std::chrono::milliseconds time_limit) {
    auto response = exchange(request, time_limit);
    if (response && !response.value().succeeded()) {
        return fail_as(FlasherExit::failed,
                       opcode_name(request.opcode) + " failed: " + describe_status(response.value()));
    }
    return response;
}

Outcome<> LoaderLink::reset_into_loader(bool tight, std::chrono::milliseconds io0_hold) {
    // DevKit wiring: EN = not (RTS and not DTR), IO0 = not (DTR and not RTS).
    // Hold the chip in reset, then let it run with IO0 low, which starts
    // the ROM loader. The tight variant sets both lines in one call, so the
    // chip never sees a state in between.
    if (tight) {
        if (auto set = port_.set_rts_dtr(true, false); !set) return set;
        if (auto paused = pause_for(100ms); !paused) return paused;
        if (auto set = port_.set_rts_dtr(false, true); !set) return set;
        if (auto paused = pause_for(io0_hold); !paused) return paused;
        return port_.set_rts_dtr(false, false);
    }
    if (auto set = port_.set_dtr(false); !set) return set;
    if (auto set = port_.set_rts(true); !set) return set;
    if (auto paused = pause_for(100ms); !paused) return paused;
    if (auto set = port_.set_dtr(true); !set) return set;
    if (auto set = port_.set_rts(false); !set) return set;
    if (auto paused = pause_for(io0_hold); !paused) return paused;
    return port_.set_dtr(false);
}

Outcome<bool> LoaderLink::try_sync() {
    for (int sync = 0; sync < kSyncsPerAttempt && !booted_application_; ++sync) {
        if (auto sent = send(sync_request()); !sent) return fail(sent.error());
        const auto deadline = Clock::now() + kSyncTimeLimit;
        while (true) {
            auto frame = read_frame(deadline);
            if (!frame) return fail(frame.error());
            if (!frame.value()) break;
            auto response = decode_response(*frame.value(), status_size_);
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

void LoaderLink::keep_text(std::span<const std::uint8_t> bytes) {
    boot_text_.append(bytes.begin(), bytes.end());
    if (boot_text_.size() > kBootTextKept) boot_text_.erase(0, boot_text_.size() - kBootTextKept);
    const std::size_t since_reset = std::min(boot_text_.size(), bytes_since_reset_ += bytes.size());
    const auto mode = last_boot_mode(std::string_view(boot_text_).substr(boot_text_.size() - since_reset));
    booted_application_ = mode && mode->from_flash();
}

Outcome<> LoaderLink::take_boot_text() {
    // What the chip printed while it started is no reply, but it names the
    // boot mode; it is in the port's buffer by now, or follows shortly.
    std::array<std::uint8_t, 4096> buffer{};
    while (true) {
        auto got = port_.read_some(buffer, Clock::now());
        if (!got) return fail(got.error());
        if (got.value() == 0) break;
        keep_text(std::span(buffer).first(got.value()));
    }
    decoder_.clear();
    return {};
}

RunOutcome<> LoaderLink::connect() {
    say_part("Connecting");
    // A reset ends whatever ran in RAM: the ROM answers again, at its rate.
    status_size_ = kRomStatusSize;
    if (baud_ != kRomBaud) {
        if (auto set = port_.set_baud(kRomBaud); !set) return lost(set);
        baud_ = kRomBaud;
    }
    keep_boot_text_ = true;
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        say_part(".");
        const ResetVariant& variant = kResetVariants[attempt % std::size(kResetVariants)];
        bytes_since_reset_ = 0;
        booted_application_ = false;
        if (auto reset = reset_into_loader(variant.tight, variant.io0_hold); !reset) {
            say("");
            return fail_as(FlasherExit::board_lost, "resetting the chip: " + reset.error());
        }
        if (auto taken = take_boot_text(); !taken) return lost(taken);
        auto synced = try_sync();
        if (!synced) {
            say("");
            return lost(synced);
        }
        if (synced.value()) {
            say("");
            keep_boot_text_ = false;
            if (auto drained = drain_extra_replies(); !drained) return lost(drained);
            return {};
        }
    }
    say("");
    keep_boot_text_ = false;
    return no_loader_answer(port_.path(), boot_text_);
}

RunOutcome<> LoaderLink::change_baud(int baud, const Request& request) {
    if (auto changed = command(request, 3s); !changed) return changed.failure();
    if (auto set = port_.set_baud(baud); !set) return lost(set);
    baud_ = baud;
    // The ROM needs a moment at its new rate; what came in between is noise.
    if (auto paused = pause_for(50ms); !paused) return lost(paused);
    if (auto discarded = port_.discard_input(); !discarded) return lost(discarded);
    decoder_.clear();
    return {};
}

RunOutcome<> LoaderLink::hard_reset() {
    if (auto set = port_.set_rts(true); !set) return lost(set);
    if (auto paused = pause_for(100ms); !paused) return lost(paused);
    if (auto set = port_.set_rts(false); !set) return lost(set);
    return {};
}
