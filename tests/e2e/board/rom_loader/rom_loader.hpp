#pragma once

// The ESP32 ROM's serial loader while the chip sits in it: answers one
// request frame at a time, keeps the registers the host reads and writes, and
// writes the flash. Code loaded into RAM (MEM_BEGIN, MEM_DATA, MEM_END) runs
// only when it is Espressif's flasher stub, recognised by its digest: the
// loader then answers as the stub does (two status bytes, its own commands,
// each data block answered before it is written) until the next reset. Any
// other code crashes the chip, silent until reset. Knows nothing of the wire,
// the reset lines or time; the board around it decides when a frame reaches
// it and when its answers go out.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "faults.hpp"
#include "inflater.hpp"
#include "nor_flash.hpp"
#include "rom_protocol.hpp"

// What sets one chip apart from another: how fast its flash is, how far
// its own clock estimate is off, which security eFuses are burned.
struct ChipSettings {
    double erase_seconds_per_sector = 0;
    // The ROM programs what a data block inflates to before it answers.
    double write_seconds_per_byte = 0;
    // How far the ROM's estimate of its 40 MHz crystal is off (0.05: 5 %
    // high). The ROM derives its UART divisor from that estimate.
    double crystal_drift = 0;
    bool flash_encryption = false;
    bool secure_boot = false;
};

class RomLoader {
public:
    using Log = std::function<void(const std::string&)>;

    RomLoader(NorFlash& flash, FaultPlan& faults, const ChipSettings& chip, Log log);

    // The chip has just been reset into the loader: nothing attached, no
    // write begun, registers at their reset values, answering again.
    void start();

    struct Reaction {
        enum class Then { stay, reboot, run_user_code, unplug };

        std::vector<Bytes> replies;  // response packets, before SLIP framing
        double busy_seconds = 0;     // erase or write time spent before the replies go out
        // Erase and write time spent after the replies went out, before the
        // chip takes the next request (the stub writes a block it has
        // answered while the next one crosses the wire).
        double after_seconds = 0;
        std::optional<std::uint32_t> new_baud;  // takes effect after the replies
        std::uint32_t erased_sectors = 0;
        double erase_seconds = 0;  // of busy_seconds
        double write_seconds = 0;  // of busy_seconds
        Then then = Then::stay;
    };
    Reaction handle(std::span<const std::uint8_t> frame);

private:
    struct Answer {
        std::uint8_t error = 0;
        std::uint32_t value = 0;
        Bytes data;
    };
    struct WriteSession {
        bool compressed = false;
        std::uint32_t offset = 0;
        std::uint32_t size = 0;  // bytes the session may write from offset
        std::uint32_t blocks = 0;
        std::uint32_t block_size = 0;
        std::uint32_t next_sequence = 0;
        std::uint32_t written = 0;
        std::unique_ptr<Inflater> inflater;
        // The stub's: sectors from offset up to here are erased or were
        // blank when it came to them.
        std::uint32_t erased_until = 0;
    };
    struct MemoryLoad {
        std::uint32_t address = 0;
        std::uint32_t size = 0;
        std::uint32_t blocks = 0;
        std::uint32_t block_size = 0;
        std::uint32_t next_sequence = 0;
        Bytes bytes;
    };

    Answer sync(const Request& request, Reaction& reaction);
    Answer read_reg(const Request& request);
    Answer write_reg(const Request& request);
    Answer spi_attach(const Request& request);
    Answer spi_set_params(const Request& request);
    Answer change_baudrate(const Request& request, Reaction& reaction);
    Answer begin(const Request& request, bool compressed, Reaction& reaction);
    Answer data(const Request& request, bool compressed, Reaction& reaction);
    Answer end(const Request& request, Reaction& reaction);
    Answer md5(const Request& request);
    Answer mem_begin(const Request& request);
    Answer mem_data(const Request& request);
    Answer mem_end(const Request& request, Reaction& reaction);
    Answer erase_flash(const Request& request, Reaction& reaction);
    Answer erase_region(const Request& request, Reaction& reaction);
    // The stub erases each sector it comes to that is not blank, just
    // before it writes there; returns how many.
    std::uint32_t erase_ahead(WriteSession& session, std::uint32_t end);
    bool stub_loaded() const;

    Answer refuse(std::uint8_t error, const std::string& why);
    // The flash as far as the host has described it (SPI_SET_PARAMS), within
    // the real chip; nothing before SPI_ATTACH and SPI_SET_PARAMS.
    std::optional<std::uint32_t> usable_flash() const;
    void run_spi_user_command();

    NorFlash& flash_;
    FaultPlan& faults_;
    ChipSettings chip_;
    // What the chip's registers hold after a reset: eFuses, calibration.
    std::map<std::uint32_t, std::uint32_t> reset_registers_;
    Log log_;

    bool silent_ = false;
    bool attached_ = false;
    std::optional<std::uint32_t> declared_flash_size_;
    std::map<std::uint32_t, std::uint32_t> registers_;
    std::optional<WriteSession> session_;
    std::string last_refusal_;
    bool stub_running_ = false;
    std::optional<MemoryLoad> memory_load_;
    std::map<std::uint32_t, Bytes> ram_;  // loaded segments by address
};
