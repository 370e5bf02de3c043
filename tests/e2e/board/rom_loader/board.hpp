#pragma once

// The whole simulated board on its side of the pseudo-terminal: the wire
// (recording, rates, pacing), the reset circuit and the chip, which is held
// in reset, runs its application or sits in the ROM serial loader.

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>

#include "faults.hpp"
#include "nor_flash.hpp"
#include "rom_loader.hpp"
#include "outcome.hpp"

struct BoardSettings {
    // From the launcher, as for the recording helper.
    std::string slave_path_file;
    std::string events_file;
    std::string received_file;
    // Where the flash, the counters and the log go.
    std::filesystem::path board_dir;
    // The launcher itself, which unplugs the board ("SCRIPT unplug").
    std::string launcher;
    std::string lines_at_start = "DTR";

    std::uint32_t flash_size = 4 * 1024 * 1024;
    NorFlash::Start flash_start = NorFlash::Start::old_firmware;
    bool pace = false;
    ChipSettings chip;
    // How long after EN rises the chip reads IO0: the EN pin's RC delay,
    // which lets a host change both lines one after the other. A large
    // capacitor on EN, or an early chip revision, makes it several hundred
    // ms.
    double strap_delay_seconds = 0.02;
    // IO0 does not follow the bridge's lines (a board without that half of
    // the auto-reset circuit): the chip always boots its application.
    bool boots_application = false;
    Faults faults;
};

// Runs the board until STOP is set (by a signal let in only while waiting,
// through WAIT_MASK). Fails only when it cannot set up.
Outcome<void> run_board(const BoardSettings& settings, volatile std::sig_atomic_t& stop, const sigset_t& wait_mask);
