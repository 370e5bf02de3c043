// A simulated ESP32 board for the end-to-end tests: takes the recording
// helper's place on the board's side of the fake-board launcher, and plays
// an ESP32 whose reset circuit follows RTS and DTR and whose ROM serial
// loader answers a flashing tool.
//
//   fake_rom_loader --slave-path-file FILE --events FILE --received FILE
//                   [--erased] [--pace] [--erase-ms-per-sector MS]
//                   [--write-us-per-byte US] [--strap-delay-ms MS]
//                   [--crystal-drift PERCENT] [--boots-application]
//                   [--efuse flash-encryption|secure-boot]... [--fault FAULT]...
//
// The first three come from the launcher; the rest through its
// --helper-args. What a real board does that a plain simulation does not:
//
//   --write-us-per-byte     the ROM programs what each data block inflates
//                           to before it answers it (real flash: several
//                           seconds per MB)
//   --strap-delay-ms        the chip reads IO0 this long after EN rises
//                           (20 ms; a large capacitor on EN: 300 or more)
//   --crystal-drift         the ROM's estimate of its crystal is this many
//                           percent high, and so is the divisor it sets at
//                           CHANGE_BAUDRATE (not the flasher stub's, which
//                           times its UART by its own clock); the UART
//                           tolerates 3 %
//   --boots-application     IO0 is not wired: every reset boots the
//                           application, which prints its boot text
//   --efuse NAME            a burned security eFuse: flash-encryption
//                           (with download encryption disabled) or
//                           secure-boot
//
// The flash (flash.bin), the wire counters (rom-counters) and a log of what
// the chip did (rom-loader.log) go to the board's directory, FAKE_BOARD_DIR.
// See faults.hpp for the faults, wire_counters.hpp for the counters.
//
// Ends on SIGTERM, SIGINT or SIGHUP, or when the parent dies.

#include <sys/prctl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "board.hpp"
#include "board_wire.h"

namespace {

volatile std::sig_atomic_t stop_requested;

constexpr char usage[] =
    "usage: fake_rom_loader --slave-path-file FILE --events FILE --received FILE\n"
    "                       [--erased] [--pace] [--erase-ms-per-sector MS] [--write-us-per-byte US]\n"
    "                       [--strap-delay-ms MS] [--crystal-drift PERCENT] [--boots-application]\n"
    "                       [--efuse flash-encryption|secure-boot]... [--fault FAULT]...\n";

// A number of UNITs, as a fraction of them (ms: 1000).
Outcome<double> scaled(const char* option, const char* text, const char* unit, double per) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (*text == '\0' || *end != '\0' || !(value >= 0))
        return fail(std::string(option) + ": not a number of " + unit + ": " + text);
    return value / per;
}

Outcome<BoardSettings> parse(int argc, char** argv) {
    BoardSettings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        const bool has_value = i + 1 < argc;
        if (option == "--erased") {
            settings.flash_start = NorFlash::Start::erased;
        } else if (option == "--pace") {
            settings.pace = true;
        } else if (option == "--boots-application") {
            settings.boots_application = true;
        } else if (!has_value) {
            return fail("unknown option or missing value: " + std::string(option));
        } else if (option == "--slave-path-file") {
            settings.slave_path_file = argv[++i];
        } else if (option == "--events") {
            settings.events_file = argv[++i];
        } else if (option == "--received") {
            settings.received_file = argv[++i];
        } else if (option == "--erase-ms-per-sector" || option == "--strap-delay-ms" ||
                   option == "--write-us-per-byte" || option == "--crystal-drift") {
            const bool micro = option == "--write-us-per-byte";
            const bool percent = option == "--crystal-drift";
            auto value = scaled(argv[i], argv[i + 1], micro ? "us" : percent ? "percent" : "ms",
                                micro ? 1e6 : percent ? 100 : 1000);
            if (!value) return fail(value.error());
            (option == "--erase-ms-per-sector" ? settings.chip.erase_seconds_per_sector
             : option == "--strap-delay-ms"    ? settings.strap_delay_seconds
             : micro                           ? settings.chip.write_seconds_per_byte
                                               : settings.chip.crystal_drift) = value.value();
            ++i;
        } else if (option == "--efuse") {
            const std::string_view name = argv[++i];
            if (name == "flash-encryption") {
                settings.chip.flash_encryption = true;
            } else if (name == "secure-boot") {
                settings.chip.secure_boot = true;
            } else {
                return fail("--efuse: flash-encryption or secure-boot, not " + std::string(name));
            }
        } else if (option == "--fault") {
            if (auto added = add_fault(settings.faults, argv[++i]); !added) return fail(added.error());
        } else {
            return fail("unknown option: " + std::string(option));
        }
    }
    if (settings.slave_path_file.empty() || settings.events_file.empty() || settings.received_file.empty())
        return fail("--slave-path-file, --events and --received are needed");

    // The launcher names the board's directory; run by hand, the events file
    // stands in it.
    const char* dir = std::getenv("FAKE_BOARD_DIR");
    settings.board_dir = dir && *dir ? std::filesystem::path(dir)
                                     : std::filesystem::absolute(settings.events_file).parent_path();
    if (const char* launcher = std::getenv("FAKE_BOARD_SCRIPT")) settings.launcher = launcher;
    if (const char* lines = std::getenv("FAKE_BOARD_LINES_AT_START")) settings.lines_at_start = lines;
    return settings;
}

}  // namespace

int main(int argc, char** argv) {
    auto settings = parse(argc, argv);
    if (!settings) {
        std::fprintf(stderr, "fake_rom_loader: %s\n%s", settings.error().c_str(), usage);
        return 2;
    }
    // Paced bytes are due to the microsecond; the kernel's default 50 us of
    // slack on every timed wait would add up over thousands of blocks.
    prctl(PR_SET_TIMERSLACK, 1UL);
    sigset_t wait_mask;
    if (board_catch_stop_signals(&stop_requested, &wait_mask) != 0) return 0;
    if (auto ran = run_board(settings.value(), stop_requested, wait_mask); !ran) {
        std::fprintf(stderr, "fake_rom_loader: %s\n", ran.error().c_str());
        return 1;
    }
    return 0;
}
