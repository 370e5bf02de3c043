#include "scripted_peer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "md5.hpp"
#include "slip.hpp"
#include "temp_tree.hpp"

namespace {

constexpr std::uint32_t kChipMagicAddress = 0x40001000;
constexpr std::uint32_t kSpiCmd = 0x3FF42000;
constexpr std::uint32_t kSpiW0 = 0x3FF42080;

Bytes reply_frame(std::uint8_t opcode, const ScriptedPeer::Action& action) {
    Bytes packet{0x01, opcode};
    Bytes data = action.data;
    data.insert(data.end(), {action.status, action.error, 0, 0});
    append_u16(packet, static_cast<std::uint16_t>(data.size()));
    append_u32(packet, action.value);
    packet.insert(packet.end(), data.begin(), data.end());
    return slip_encode(packet);
}

Bytes inflate(const Bytes& stream, std::size_t size) {
    Bytes out(size);
    uLongf out_size = size;
    if (uncompress(out.data(), &out_size, stream.data(), stream.size()) != Z_OK) return {};
    out.resize(out_size);
    return out;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

ScriptedPeer::ScriptedPeer(Script script) : script_(std::move(script)) {
    char name[128];
    int master = -1, slave = -1;
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    master_.reset(master);
    slave_.reset(slave);
    // The flasher must not inherit either side: a master kept open in the
    // child would hide a hang-up.
    fcntl(master_.get(), F_SETFD, FD_CLOEXEC);
    fcntl(slave_.get(), F_SETFD, FD_CLOEXEC);
    // Keeping a slave open keeps the master readable before the flasher
    // opens the device; raw, so nothing is echoed back meanwhile.
    termios settings{};
    tcgetattr(slave_.get(), &settings);
    cfmakeraw(&settings);
    tcsetattr(slave_.get(), TCSANOW, &settings);
    port_ = name;
    registers[kChipMagicAddress] = 0x00F01D83;
    thread_ = std::thread([this] { serve(); });
}

ScriptedPeer::~ScriptedPeer() {
    finish();
}

std::vector<ScriptedPeer::Request> ScriptedPeer::finish() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    master_.reset();
    return requests_;
}

void ScriptedPeer::serve() {
    // The longest request: a block of flash data behind its header and
    // four words.
    SlipDecoder decoder(8 + 16 + kFlashBlockSize);
    std::uint8_t buffer[4096];
    while (!stopping_) {
        pollfd waiting{master_.get(), POLLIN, 0};
        if (poll(&waiting, 1, 20) <= 0 || !(waiting.revents & POLLIN)) continue;
        const ssize_t got = read(master_.get(), buffer, sizeof buffer);
        if (got <= 0) continue;
        bytes_received_ += static_cast<std::size_t>(got);
        decoder.feed(std::span(buffer, static_cast<std::size_t>(got)));
        while (auto frame = decoder.next_frame()) {
            if (frame->size() < 8 || (*frame)[0] != 0x00) continue;
            Request request{(*frame)[1], read_u32(*frame, 4), Bytes(frame->begin() + 8, frame->end())};
            requests_.push_back(request);
            const Action action = respond(request);
            if (action.kind == Action::Kind::hang_up) {
                master_.reset();
                return;
            }
            if (action.kind == Action::Kind::stream) return stream_until_finished(action.flood);
            if (action.kind == Action::Kind::silence) continue;
            const Bytes reply = reply_frame(request.opcode, action);
            for (int copy = 0; copy < action.copies; ++copy) {
                if (write(master_.get(), reply.data(), reply.size()) < 0) return;
            }
        }
    }
}

void ScriptedPeer::stream_until_finished(std::size_t flood) {
    // Non-blocking, so a full line never keeps the peer from its finish.
    fcntl(master_.get(), F_SETFL, fcntl(master_.get(), F_GETFL) | O_NONBLOCK);
    Bytes noise(65536, 0x55);
    // A frame begins and never ends.
    noise[0] = 0xC0;
    while (!stopping_) {
        const bool flooding = bytes_streamed_ < flood;
        pollfd waiting{master_.get(), POLLOUT, 0};
        if (poll(&waiting, 1, 20) <= 0 || !(waiting.revents & POLLOUT)) continue;
        const ssize_t put = write(master_.get(), noise.data(), flooding ? noise.size() : 4096);
        if (put > 0) bytes_streamed_ += static_cast<std::size_t>(put);
        noise[0] = 0x55;
        if (!flooding) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

ScriptedPeer::Action ScriptedPeer::respond(const Request& request) {
    const int index = seen_[request.opcode]++;
    if (script_) {
        if (auto scripted = script_(request, index)) return *scripted;
    }
    return default_action(request);
}

ScriptedPeer::Action ScriptedPeer::default_action(const Request& request) {
    Action action;
    switch (static_cast<Opcode>(request.opcode)) {
    case Opcode::sync:
        action.copies = 4;  // the ROM answers a SYNC several times
        break;
    case Opcode::read_reg:
        action.value = registers[request.word(0)];
        break;
    case Opcode::write_reg:
        registers[request.word(0)] = request.word(1);
        // The controller runs a user command at once; the flash's answer
        // lands in W0. Only "read id" is ever asked.
        if (request.word(0) == kSpiCmd) {
            registers[kSpiCmd] = 0;
            registers[kSpiW0] = flash_id;
        }
        break;
    case Opcode::flash_defl_begin:
        writing_at_ = request.word(3);
        compressed_.clear();
        break;
    case Opcode::flash_defl_data: {
        const Bytes block(request.data.begin() + 16, request.data.end());
        if (request.word(0) != block.size() || request.checksum != block_checksum(block)) {
            return refuse(0x07);
        }
        compressed_.insert(compressed_.end(), block.begin(), block.end());
        break;
    }
    case Opcode::spi_flash_md5: {
        const Bytes image = inflate(compressed_, request.word(1));
        written_[writing_at_] = image;
        const std::string digest = md5_hex(image);
        action.data.assign(digest.begin(), digest.end());
        break;
    }
    default:
        break;
    }
    return action;
}

FlasherRun run_flasher(const std::vector<std::string>& args, std::optional<double> stop_after,
                       const std::vector<std::string>& started_by) {
    TempTree tree;
    const auto events_path = tree.path() / "events";
    std::filesystem::path flasher = TOLVANE_FLASHER_PATH;
    std::filesystem::path modem_lines = FAKE_MODEM_LINES_PATH;
    if (!started_by.empty()) {
        // The command may change the user, who may not reach the build tree
        // (a clone in root's 0700 home), so it runs copies from here.
        namespace fs = std::filesystem;
        fs::permissions(tree.path(), fs::perms(0755));
        for (fs::path* program : {&flasher, &modem_lines}) {
            const fs::path copy = tree.path() / program->filename();
            fs::copy_file(*program, copy);
            fs::permissions(copy, fs::perms(0755));
            *program = copy;
        }
    }
    std::vector<std::string> argv{"/usr/bin/prlimit", "--data=" + std::to_string(kFlasherDataLimit), "--"};
    argv.insert(argv.end(), started_by.begin(), started_by.end());
    argv.push_back(flasher.string());
    argv.insert(argv.end(), args.begin(), args.end());
    ProgramOptions options;
    // The scripted chip is the ROM loader alone; the flasher stub is tried
    // on the simulated board (e2e.flasher.*).
    options.env = {"LD_PRELOAD=" + modem_lines.string(), "FAKE_BOARD_EVENTS=" + events_path.string(),
                   "TOLVANE_FLASHER_TEST_ROM_PATH=1"};
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> began, stopped;
    if (stop_after) {
        options.stop_when = [&] {
            const auto now = Clock::now();
            if (!began) {
                std::error_code error;
                const auto size = std::filesystem::file_size(events_path, error);
                if (error || size == 0) return false;
                began = now;
            }
            if (now - *began < std::chrono::duration<double>(*stop_after)) return false;
            stopped = now;
            return true;
        };
    }
    FlasherRun run;
    static_cast<ProgramRun&>(run) = run_program(argv, options);
    if (stopped) run.seconds_after_stop = std::chrono::duration<double>(Clock::now() - *stopped).count();
    std::istringstream events(read_text(events_path));
    double time = 0;
    std::string line_name, level;
    std::string line;
    while (std::getline(events, line)) {
        std::istringstream fields(line);
        fields >> time >> line_name >> level;
        run.line_events.push_back(line_name + " " + level);
        run.line_event_times.push_back(time);
    }
    return run;
}
