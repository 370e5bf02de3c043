#include "board.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>

#include "board_wire.h"
#include "host_speed.hpp"
#include "reset_lines.hpp"
#include "rom_loader.hpp"
#include "slip.hpp"
#include "platform/unix/owned_fd.hpp"
#include "wire_counters.hpp"

extern char** environ;

namespace {

constexpr std::uint32_t rom_baud = 115200;
constexpr double bits_per_byte = 10;  // start, 8 data, stop
// The straps are judged by the lines' time stamps; waiting this much longer
// before judging lets a record that was stamped in time but written late
// (its process descheduled in between) still count.
constexpr double straggler_grace = 0.01;
// The counters file is rewritten once the wire has been quiet this long, not
// at every byte: a rewrite costs a fraction of a millisecond, which would
// otherwise delay the next answer and show up as the host's time.
constexpr double counters_quiet = 0.005;
// How far apart the two ends' rates may be before a UART misreads the bits:
// half a bit over the ten of a byte is 5 %, less the edges' slack.
constexpr double uart_tolerance = 0.03;

bool rates_agree(std::uint32_t a, std::uint32_t b) {
    if (a == 0 || b == 0) return a == b;
    const double ratio = static_cast<double>(a) / b;
    return ratio > 1 - uart_tolerance && ratio < 1 + uart_tolerance;
}

// What the ROM prints on the UART as the chip leaves reset.
constexpr char loader_boot_log[] =
    "ets Jun  8 2016 00:22:57\r\n\r\nrst:0x1 (POWERON_RESET),boot:0x3 (DOWNLOAD_BOOT(UART0/UART1/SDIO_REI_REO_V2))\r\n"
    "waiting for download\r\n";
constexpr char application_boot_log[] =
    "ets Jun  8 2016 00:22:57\r\n\r\nrst:0x1 (POWERON_RESET),boot:0x13 (SPI_FAST_FLASH_BOOT)\r\n";

double monotonic_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

class Board {
public:
    Board(const BoardSettings& settings, NorFlash flash);
    Outcome<void> open();
    void run(volatile std::sig_atomic_t& stop, const sigset_t& wait_mask);

private:
    enum class Mode { application, held_in_reset, leaving_reset, loader, unplugged };

    struct Frame {
        double ready_at;
        Bytes bytes;
    };
    struct Output {
        double due_at;
        Bytes bytes;
        std::uint32_t rate;
    };

    double next_wake() const;
    void follow_lines();
    void hold_in_reset();
    void leave_reset();
    void receive();
    void take_in(const std::uint8_t* bytes, std::size_t count);
    void serve_frames();
    void queue_output(Bytes bytes, double at);
    void send_due();
    void unplug();
    void log(const std::string& text);

    const BoardSettings& settings_;
    NorFlash flash_;
    FaultPlan faults_;
    RomLoader loader_;
    ResetLines lines_;
    FollowedFile events_;
    WireCounters counters_;
    OwnedFd master_, slave_, events_fd_, received_fd_, log_fd_;

    Mode mode_ = Mode::application;
    double straps_read_at_ = 0;
    bool io0_low_while_leaving_reset_ = false;
    std::uint32_t chip_baud_ = rom_baud;
    SlipDecoder decoder_;
    std::deque<Frame> frames_;
    std::deque<Output> outgoing_;
    double chip_free_at_ = 0;
    double rx_wire_free_at_ = 0;
    double tx_wire_free_at_ = 0;
    bool reported_garbage_ = false;
    double last_traffic_ = 0;
};

Board::Board(const BoardSettings& settings, NorFlash flash)
    : settings_(settings),
      flash_(std::move(flash)),
      faults_(settings.faults),
      loader_(flash_, faults_, settings.chip, [this](const std::string& text) { log(text); }),
      lines_(settings.lines_at_start),
      events_(settings.events_file),
      counters_((settings.board_dir / "rom-counters").string()) {}

Outcome<void> Board::open() {
    const auto failed = [](const std::string& what) { return fail(what + ": " + std::strerror(errno)); };
    events_fd_.reset(board_open_record(settings_.events_file.c_str()));
    if (events_fd_.get() < 0) return failed(settings_.events_file);
    received_fd_.reset(board_open_record(settings_.received_file.c_str()));
    if (received_fd_.get() < 0) return failed(settings_.received_file);
    log_fd_.reset(board_open_record((settings_.board_dir / "rom-loader.log").c_str()));
    if (log_fd_.get() < 0) return failed("rom-loader.log");
    int master = -1, slave = -1;
    char slave_name[256];
    if (board_open_pty(&master, &slave, slave_name, sizeof slave_name) != 0) return failed("openpty");
    master_.reset(master);
    slave_.reset(slave);
    if (board_publish_slave_path(settings_.slave_path_file.c_str(), slave_name) != 0)
        return failed("publishing the slave path");
    if (lines_.en()) {
        log("powered on, running the application in flash");
    } else {
        mode_ = Mode::held_in_reset;
        log("powered on, held in reset");
    }
    counters_.save();
    return {};
}

void Board::log(const std::string& text) {
    char stamp[32];
    const int length = std::snprintf(stamp, sizeof stamp, "%.3f ", monotonic_now());
    std::string line(stamp, static_cast<std::size_t>(length));
    line += text;
    line += '\n';
    ssize_t ignored = ::write(log_fd_.get(), line.data(), line.size());
    (void)ignored;
}

double Board::next_wake() const {
    double wake = std::numeric_limits<double>::infinity();
    if (mode_ == Mode::leaving_reset) wake = std::min(wake, straps_read_at_ + straggler_grace);
    if (!frames_.empty() && mode_ == Mode::loader) wake = std::min(wake, std::max(frames_.front().ready_at, chip_free_at_));
    if (!outgoing_.empty()) wake = std::min(wake, outgoing_.front().due_at);
    // Only a save still to come; one that failed waits for the next change.
    if (counters_.dirty() && last_traffic_ + counters_quiet > monotonic_now())
        wake = std::min(wake, last_traffic_ + counters_quiet);
    return wake;
}

void Board::run(volatile std::sig_atomic_t& stop, const sigset_t& wait_mask) {
    while (!stop) {
        pollfd watched[2] = {{master_.get(), POLLIN, 0}, {events_.watch_fd(), POLLIN, 0}};
        double wait = next_wake() - monotonic_now();
        // Without a watch on the events file, look at it every few ms.
        if (events_.watch_fd() < 0) wait = std::min(wait, 0.005);
        timespec timeout{};
        const bool forever = std::isinf(wait);
        if (!forever) {
            wait = std::max(wait, 0.0);
            timeout.tv_sec = static_cast<time_t>(wait);
            timeout.tv_nsec = static_cast<long>((wait - static_cast<double>(timeout.tv_sec)) * 1e9);
        }
        if (::ppoll(watched, 2, forever ? nullptr : &timeout, &wait_mask) < 0 && errno != EINTR) {
            log(std::string("ppoll: ") + std::strerror(errno));
            break;
        }
        // The lines first: bytes that arrive with a reset are judged by the
        // state the reset left.
        follow_lines();
        if (mode_ == Mode::leaving_reset && monotonic_now() >= straps_read_at_ + straggler_grace) leave_reset();
        if (watched[0].revents & POLLIN) receive();
        serve_frames();
        send_due();
        if (monotonic_now() >= last_traffic_ + counters_quiet) counters_.save();
    }
    if (master_.get() >= 0) receive();
    counters_.save();
}

void Board::follow_lines() {
    for (const auto& line : events_.new_lines()) {
        const auto request = parse_line_request(line);
        if (!request || mode_ == Mode::unplugged) continue;
        // The chip read its straps before this change came.
        if (mode_ == Mode::leaving_reset && request->at > straps_read_at_) leave_reset();
        const auto change = lines_.set(*request);
        if (mode_ == Mode::leaving_reset && !lines_.io0()) io0_low_while_leaving_reset_ = true;
        if (!change) continue;
        if (change->en_fell) {
            hold_in_reset();
        } else if (mode_ == Mode::held_in_reset) {
            mode_ = Mode::leaving_reset;
            straps_read_at_ = change->at + settings_.strap_delay_seconds;
            io0_low_while_leaving_reset_ = !lines_.io0();
        }
    }
}

void Board::hold_in_reset() {
    if (mode_ != Mode::held_in_reset) log("EN low: held in reset");
    mode_ = Mode::held_in_reset;
    // Whatever the chip was saying or about to say is cut off.
    frames_.clear();
    outgoing_.clear();
    decoder_.lose_sync();
    rx_wire_free_at_ = tx_wire_free_at_ = 0;
}

void Board::leave_reset() {
    chip_baud_ = rom_baud;
    decoder_.lose_sync();
    frames_.clear();
    const double now = std::max(straps_read_at_, monotonic_now());
    chip_free_at_ = now;
    if (!lines_.io0() && !settings_.boots_application) {
        mode_ = Mode::loader;
        loader_.start();
        log("left reset with IO0 low: ROM serial loader, waiting for download");
        queue_output(Bytes(std::begin(loader_boot_log), std::end(loader_boot_log) - 1), now);
    } else {
        mode_ = Mode::application;
        log(io0_low_while_leaving_reset_ && !settings_.boots_application
                ? "left reset with IO0 high: booting the application (IO0 was low after EN rose, but let go before "
                  "the straps were read)"
                : "left reset with IO0 high: booting the application");
        queue_output(Bytes(std::begin(application_boot_log), std::end(application_boot_log) - 1), now);
    }
}

void Board::receive() {
    std::uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master_.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        take_in(buffer, static_cast<std::size_t>(n));
    }
}

void Board::take_in(const std::uint8_t* bytes, std::size_t count) {
    if (board_take_in(bytes, count, events_fd_.get(), received_fd_.get()) != 0)
        log(std::string("cannot record received bytes: ") + std::strerror(errno));
    const std::uint32_t host_rate = host_speed(master_.get());
    const bool listening = mode_ == Mode::loader;
    const bool garbage = listening && !rates_agree(host_rate, chip_baud_);
    counters_.received(host_rate, count, garbage);
    last_traffic_ = monotonic_now();
    if (!listening) return;
    if (garbage) {
        // A frame the chip cannot read is lost whole, with whatever of it
        // came before.
        decoder_.lose_sync();
        if (!reported_garbage_)
            log("bytes at " + std::to_string(host_rate) + " Bd while the chip listens at " +
                std::to_string(chip_baud_) + " Bd: garbage");
        reported_garbage_ = true;
        return;
    }
    reported_garbage_ = false;
    const double now = monotonic_now();
    for (std::size_t i = 0; i < count; ++i) {
        double ready_at = now;
        if (settings_.pace) {
            rx_wire_free_at_ = std::max(rx_wire_free_at_, now) + bits_per_byte / host_rate;
            ready_at = rx_wire_free_at_;
        }
        switch (decoder_.feed(bytes[i])) {
        case SlipDecoder::Step::frame: frames_.push_back({ready_at, decoder_.frame()}); break;
        case SlipDecoder::Step::broken: log("dropped a frame with a bad SLIP escape"); break;
        case SlipDecoder::Step::more: break;
        }
    }
}

void Board::serve_frames() {
    while (mode_ == Mode::loader && !frames_.empty()) {
        const double start = std::max(frames_.front().ready_at, chip_free_at_);
        if (start > monotonic_now()) return;
        const Bytes frame = std::move(frames_.front().bytes);
        frames_.pop_front();

        auto reaction = loader_.handle(frame);
        counters_.erased(reaction.erased_sectors, reaction.erase_seconds);
        counters_.wrote(reaction.write_seconds);
        last_traffic_ = monotonic_now();
        const double answer_at = start + reaction.busy_seconds;
        chip_free_at_ = answer_at + reaction.after_seconds;
        for (const auto& reply : reaction.replies) queue_output(slip_encode(reply), answer_at);
        if (reaction.new_baud) {
            chip_baud_ = *reaction.new_baud;
            log("now at " + std::to_string(chip_baud_) + " Bd");
        }
        switch (reaction.then) {
        case RomLoader::Reaction::Then::stay: break;
        case RomLoader::Reaction::Then::reboot:
            log("rebooting");
            mode_ = Mode::leaving_reset;
            straps_read_at_ = answer_at;
            return;
        case RomLoader::Reaction::Then::run_user_code:
            log("leaving the loader for the application");
            mode_ = Mode::application;
            frames_.clear();
            return;
        case RomLoader::Reaction::Then::unplug: unplug(); return;
        }
    }
}

void Board::queue_output(Bytes bytes, double at) {
    double due_at = at;
    if (settings_.pace) {
        tx_wire_free_at_ = std::max(tx_wire_free_at_, at) + bytes.size() * bits_per_byte / chip_baud_;
        due_at = tx_wire_free_at_;
    }
    outgoing_.push_back({due_at, std::move(bytes), chip_baud_});
}

void Board::send_due() {
    const double now = monotonic_now();
    while (!outgoing_.empty() && outgoing_.front().due_at <= now) {
        Output output = std::move(outgoing_.front());
        outgoing_.pop_front();
        const std::uint32_t host_rate = host_speed(master_.get());
        const bool garbage = !rates_agree(host_rate, output.rate);
        counters_.sent(output.rate, output.bytes.size(), garbage);
        last_traffic_ = now;
        if (garbage) {
            log(std::to_string(output.bytes.size()) + " bytes at " + std::to_string(output.rate) +
                " Bd while the host listens at " + std::to_string(host_rate) + " Bd: garbage");
            std::fill(output.bytes.begin(), output.bytes.end(), std::uint8_t{0});
        }
        // A UART does not wait for its listener: what the host's buffer
        // cannot take is lost.
        const ssize_t n = ::write(master_.get(), output.bytes.data(), output.bytes.size());
        if (n < static_cast<ssize_t>(output.bytes.size()))
            log("the host took " + std::to_string(std::max<ssize_t>(n, 0)) + " of " +
                std::to_string(output.bytes.size()) + " bytes");
    }
}

void Board::unplug() {
    log("unplugging");
    const char* argv[] = {settings_.launcher.c_str(), "unplug", nullptr};
    pid_t pid = -1;
    // The launcher gets the stop signals this program keeps blocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    const bool spawned =
        !settings_.launcher.empty() &&
        ::posix_spawn(&pid, argv[0], nullptr, &attributes, const_cast<char* const*>(argv), environ) == 0;
    posix_spawnattr_destroy(&attributes);
    if (!spawned) {
        log("cannot run the launcher's unplug; closing the port only");
    } else {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) log("the launcher's unplug failed");
    }
    // With both sides of the pty closed, the host's port hangs up and its
    // device path leads nowhere.
    master_.reset();
    slave_.reset();
    mode_ = Mode::unplugged;
    frames_.clear();
    outgoing_.clear();
}

}  // namespace

Outcome<void> run_board(const BoardSettings& settings, volatile std::sig_atomic_t& stop, const sigset_t& wait_mask) {
    auto flash = NorFlash::create(settings.board_dir / "flash.bin", settings.flash_size, settings.flash_start);
    if (!flash) return fail(flash.error());
    Board board(settings, std::move(flash).value());
    if (auto opened = board.open(); !opened) return opened;
    board.run(stop, wait_mask);
    return {};
}
