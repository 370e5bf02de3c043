#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bytes.hpp"
#include "loader_commands.hpp"
#include "platform/unix/owned_fd.hpp"
#include "program_run.hpp"

// The chip's side of a pseudo-terminal, answering the flasher's requests as
// a test scripts them. By default it answers every request with success,
// holds an ESP32's chip id and a 4 MB flash id in the registers the flasher
// reads, inflates what the flasher writes and reports its MD5, so a script
// only states where it departs from a cooperative chip.
class ScriptedPeer {
public:
    struct Request {
        std::uint8_t opcode = 0;
        std::uint32_t checksum = 0;
        Bytes data;
        std::uint32_t word(std::size_t index) const { return read_u32(data, 4 * index); }
    };

    // What the peer does with one request.
    struct Action {
        // stream: a frame start, then bytes that never end the frame until
        // the peer is finished: `flood` of them as fast as the line takes
        // them, then a few every 10 ms, which keeps the line busy without
        // keeping a core busy.
        enum class Kind { reply, silence, hang_up, stream } kind = Kind::reply;
        std::uint32_t value = 0;
        Bytes data;
        std::uint8_t status = 0;
        std::uint8_t error = 0;
        int copies = 1;
        std::size_t flood = 0;
    };
    static Action silence() { return kind(Action::Kind::silence); }
    static Action hang_up() { return kind(Action::Kind::hang_up); }
    static Action stream(std::size_t flood) {
        Action action = kind(Action::Kind::stream);
        action.flood = flood;
        return action;
    }
    static Action refuse(std::uint8_t error) {
        Action action;
        action.status = 1;
        action.error = error;
        return action;
    }
    static Action answer(std::uint32_t value, Bytes data = {}) {
        Action action;
        action.value = value;
        action.data = std::move(data);
        return action;
    }

    // Returns an action to depart from the default, or nothing to keep it.
    using Script = std::function<std::optional<Action>(const Request&, int index_of_this_opcode)>;

    explicit ScriptedPeer(Script script = {});
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    // The device path the flasher opens.
    const std::string& port() const { return port_; }

    // Stops answering and returns everything the flasher sent.
    std::vector<Request> finish();
    std::size_t bytes_received() const { return bytes_received_; }
    std::size_t bytes_streamed() const { return bytes_streamed_; }
    // What the flasher wrote, inflated, by flash address.
    const std::map<std::uint32_t, Bytes>& written() const { return written_; }

    // What a READ_REG of an address answers; the chip id is there.
    std::map<std::uint32_t, std::uint32_t> registers;
    // What the flash answers to "read JEDEC id": 4 MB by default.
    std::uint32_t flash_id = 0x1640EF;

private:
    static Action kind(Action::Kind kind) {
        Action action;
        action.kind = kind;
        return action;
    }
    void serve();
    void stream_until_finished(std::size_t flood);
    Action respond(const Request& request);
    Action default_action(const Request& request);

    Script script_;
    OwnedFd master_, slave_;
    std::string port_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> bytes_received_{0};
    std::atomic<std::size_t> bytes_streamed_{0};
    std::vector<Request> requests_;
    std::map<std::uint8_t, int> seen_;
    std::map<std::uint32_t, Bytes> written_;
    std::uint32_t writing_at_ = 0;
    Bytes compressed_;
    std::thread thread_;
};

// A finished run of the flasher program, with the modem-line requests it
// made.
struct FlasherRun : ProgramRun {
    // One entry per modem-line request: "RTS true", "DTR false"...
    std::vector<std::string> line_events;
    std::vector<double> line_event_times;
    // From the SIGTERM that `stop_after` sent to the end of the run.
    double seconds_after_stop = 0;
};

// The most heap a flasher run may take: every run here needs a few
// megabytes, so a run that grows past this fails instead of swapping.
inline constexpr std::size_t kFlasherDataLimit = 32u << 20;

// Runs tolvane-flasher with the arguments, its modem-line requests answered
// by the fake board's preloaded library, its heap held to
// kFlasherDataLimit. `stop_after` sends SIGTERM that many seconds after the
// flasher first sets a modem line, when its run has begun and its stop
// handlers are in place, however slowly a busy machine started it;
// `started_by`, when given, is the command that starts the flasher (one that
// changes its user, say).
FlasherRun run_flasher(const std::vector<std::string>& args, std::optional<double> stop_after = std::nullopt,
                       const std::vector<std::string>& started_by = {});
