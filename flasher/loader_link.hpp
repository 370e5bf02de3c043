#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "bytes.hpp"
#include "command_line.hpp"
#include "loader_commands.hpp"
#include "outcome.hpp"
#include "platform/unix/tty_port.hpp"
#include "run_outcome.hpp"
#include "slip.hpp"

// The serial conversation with the ESP32 ROM loader: SLIP frames over the
// port, each request answered by a reply with the same opcode, every wait
// bounded. This is the one place that drives the port. Once the port is
// open, any failure of the port itself, and any reply that does not come in
// time, means the board was lost (FlasherExit::board_lost); a reply with an
// error status is the ROM's refusal, which has no class of its own.
class LoaderLink {
public:
    using Clock = TtyPort::Clock;

    static RunOutcome<LoaderLink> open(const std::string& port_path);

    const std::string& port_path() const { return port_.path(); }

    // Resets the chip into its loader and synchronises with it: up to seven
    // resets, each followed by a few SYNCs. Prints a dot per reset.
    RunOutcome<> connect();

    // Sends the request and waits up to `time_limit` for its reply; replies
    // to other requests (the extra SYNC answers) are passed over. Fails when
    // no reply comes in time, when the port fails, or when the ROM reports
    // an error.
    RunOutcome<Response> command(const Request& request, std::chrono::milliseconds time_limit);
    // The same, but a reply with an error status is returned, not failed.
    RunOutcome<Response> exchange(const Request& request, std::chrono::milliseconds time_limit);
    // The same, but no reply in time is nothing, not a failure: only the
    // port's own failures fail.
    RunOutcome<std::optional<Response>> try_exchange(const Request& request, std::chrono::milliseconds time_limit);

    // Moves both sides to `baud`: the chip, asked by `request` (of the ROM,
    // a rate that makes up for its drifted clock), answers at the old rate,
    // then switches.
    RunOutcome<> change_baud(int baud, const Request& request);
    int baud() const { return baud_; }

    // Sends `request` (MEM_END), after which the chip runs the code it was
    // given, and waits up to `time_limit` for that code's greeting: a frame
    // holding just `greeting`. The request's own reply, which comes first,
    // may refuse it instead. Only the port's failures fail.
    struct Start {
        bool greeted = false;
        std::optional<Response> refusal;
    };
    RunOutcome<Start> start_code(const Request& request, std::span<const std::uint8_t> greeting,
                                 std::chrono::milliseconds time_limit);
    // From now on the replies come from the flasher stub, with its two
    // status bytes; a reset into the loader goes back to the ROM's four.
    void replies_from_stub() { status_size_ = kStubStatusSize; }

    // Pulses RTS so the chip restarts and runs what is in its flash.
    RunOutcome<> hard_reset();

private:
    explicit LoaderLink(TtyPort port) : port_(std::move(port)) {}

    Outcome<> send(const Request& request);
    // The next whole frame, or nothing when the deadline passes first.
    Outcome<std::optional<Bytes>> read_frame(Clock::time_point deadline);
    Outcome<> reset_into_loader(bool tight, std::chrono::milliseconds io0_hold);
    // True once the ROM has answered a SYNC.
    Outcome<bool> try_sync();
    Outcome<> drain_extra_replies();
    // Keeps what the chip printed as it started, for the boot mode it names.
    Outcome<> take_boot_text();
    void keep_text(std::span<const std::uint8_t> bytes);

    TtyPort port_;
    SlipDecoder decoder_{kLongestReply};
    int baud_ = kRomBaud;
    std::size_t status_size_ = kRomStatusSize;
    // While connecting: the latest bytes read, frames or not.
    bool keep_boot_text_ = false;
    std::string boot_text_;
    std::size_t bytes_since_reset_ = 0;
    // What the chip printed since the last reset named a boot from flash.
    bool booted_application_ = false;
};

// "3.0 s"
std::string time_limit_text(std::chrono::milliseconds time_limit);

// "no reply to FLASH_DEFL_DATA within 3.0 s"
std::string no_reply_text(Opcode opcode, std::chrono::milliseconds time_limit);

// Why no SYNC was answered after every reset, from what the chip printed
// meanwhile: a board that named a boot from flash booted its application
// (FlasherExit::boots_application), else the loader never answered
// (FlasherExit::no_answer).
RunFailure no_loader_answer(const std::string& port_path, std::string_view boot_text);
