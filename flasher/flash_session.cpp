#include "flash_session.hpp"

#include <cstdio>
#include <cstdlib>

#include "command_line.hpp"
#include "flash_params.hpp"
#include "flash_regions.hpp"
#include "output_lines.hpp"
#include "rom_clock.hpp"
#include "security_fuses.hpp"
#include "stub_start.hpp"

using namespace std::chrono_literals;

namespace {

constexpr auto kCommandTimeLimit = 3s;
constexpr std::uint32_t kChipMagicAddress = 0x40001000;
constexpr std::uint32_t kEsp32Magic = 0x00F01D83;
constexpr std::uint32_t kFallbackFlashSize = 4u << 20;

// The SPI controller the ROM drives the flash with (SPI1), and the registers
// a user command needs.
constexpr std::uint32_t kSpiBase = 0x3FF42000;
constexpr std::uint32_t kSpiCmd = kSpiBase + 0x00;
constexpr std::uint32_t kSpiUser = kSpiBase + 0x1C;
constexpr std::uint32_t kSpiUser2 = kSpiBase + 0x24;
constexpr std::uint32_t kSpiMosiBitLength = kSpiBase + 0x28;
constexpr std::uint32_t kSpiMisoBitLength = kSpiBase + 0x2C;
constexpr std::uint32_t kSpiW0 = kSpiBase + 0x80;
constexpr std::uint32_t kCmdStartUser = 1u << 18;
constexpr std::uint32_t kUserCommandPhase = 1u << 31;
constexpr std::uint32_t kUserReadPhase = 1u << 28;
constexpr std::uint32_t kReadJedecId = 0x9F;
constexpr int kJedecIdBits = 24;
constexpr int kCommandBits = 8;
// The controller finishes a 32-bit exchange long before the ROM answers the
// next request; a few polls are plenty.
constexpr int kSpiPolls = 10;

// A register read or write that the ROM refused is kept apart from a lost
// link: the first means "no flash id", the second ends the run.
struct RegisterAccess {
    LoaderLink& link;
    bool refused = false;

    RunOutcome<std::uint32_t> read(std::uint32_t address) {
        auto response = link.exchange(read_reg_request(address), kCommandTimeLimit);
        if (!response) return response.failure();
        refused = refused || !response.value().succeeded();
        return response.value().value;
    }

    RunOutcome<> write(std::uint32_t address, std::uint32_t value) {
        auto response = link.exchange(write_reg_request(address, value), kCommandTimeLimit);
        if (!response) return response.failure();
        refused = refused || !response.value().succeeded();
        return {};
    }
};

// Runs the flash's "read JEDEC id" command (0x9F, 24 bits back) through the
// controller's user command, and puts its registers back afterwards.
// Nothing when the ROM refused a step or the controller never finished.
RunOutcome<std::optional<std::uint32_t>> read_flash_id(LoaderLink& link) {
    RegisterAccess registers{link};
    auto user = registers.read(kSpiUser);
    if (!user) return user.failure();
    auto user2 = registers.read(kSpiUser2);
    if (!user2) return user2.failure();

    for (const auto& [address, value] : {
             std::pair{kSpiMosiBitLength, 0u},
             std::pair{kSpiMisoBitLength, static_cast<std::uint32_t>(kJedecIdBits - 1)},
             std::pair{kSpiUser, kUserCommandPhase | kUserReadPhase},
             std::pair{kSpiUser2, static_cast<std::uint32_t>(kCommandBits - 1) << 28 | kReadJedecId},
             std::pair{kSpiW0, 0u},
             std::pair{kSpiCmd, kCmdStartUser},
         }) {
        if (auto written = registers.write(address, value); !written) return written.failure();
    }
    bool finished = false;
    for (int poll = 0; poll < kSpiPolls && !finished; ++poll) {
        auto command = registers.read(kSpiCmd);
        if (!command) return command.failure();
        finished = (command.value() & kCmdStartUser) == 0;
    }
    auto id = registers.read(kSpiW0);
    if (!id) return id.failure();
    if (auto restored = registers.write(kSpiUser, user.value()); !restored) return restored.failure();
    if (auto restored = registers.write(kSpiUser2, user2.value()); !restored) return restored.failure();

    if (!finished || registers.refused) return std::optional<std::uint32_t>();
    return std::optional<std::uint32_t>(id.value() & 0xFFFFFF);
}

// The flash size the JEDEC id gives (its third byte), or the fallback with
// a warning when there is no id or its size byte is unknown.
RunOutcome<std::uint32_t> detect_flash_size(LoaderLink& link) {
    auto id = read_flash_id(link);
    if (!id) return within("reading the flash id", id);
    if (id.value()) {
        const auto capacity = static_cast<std::uint8_t>(*id.value() >> 16);
        if (const auto size = jedec_flash_size(capacity)) {
            char text[96];
            std::snprintf(text, sizeof text, "Flash id 0x%06x: manufacturer 0x%02x, detected flash size %s",
                          *id.value(), *id.value() & 0xFF, size_text(*size).c_str());
            say(text);
            return *size;
        }
        say("Warning: the flash id " + hex32(*id.value()) + " names no flash size known; using " +
            size_text(kFallbackFlashSize));
        return kFallbackFlashSize;
    }
    say("Warning: could not read the flash id; using " + size_text(kFallbackFlashSize));
    return kFallbackFlashSize;
}

// Refuses a board whose security eFuses would keep it from starting plain,
// unsigned images, before anything is erased or written; the board is
// restarted into what it ran before.
RunOutcome<> check_security(LoaderLink& link) {
    auto word0 = link.command(read_reg_request(kEfuseWord0), kCommandTimeLimit);
    if (!word0) return within("reading the security eFuses", word0);
    auto word6 = link.command(read_reg_request(kEfuseWord6), kCommandTimeLimit);
    if (!word6) return within("reading the security eFuses", word6);
    const auto refusal = security_refusal(decode_security_fuses(word0.value().value, word6.value().value));
    if (!refusal) return {};
    say("Hard resetting via RTS pin...");
    (void)link.hard_reset();  // the refusal says more than a failed reset would
    return fail_as(FlasherExit::security_fuses, *refusal);
}

// The rate to ask the ROM for, so that its UART, timed by its drifted
// clock, runs at `baud`.
RunOutcome<std::uint32_t> rate_for_rom(LoaderLink& link, int baud) {
    auto calibration = link.command(read_reg_request(kRtcCalibrationRegister), kCommandTimeLimit);
    if (!calibration) return within("reading the ROM's clock calibration", calibration);
    auto efuse = link.command(read_reg_request(kEfuseWord4), kCommandTimeLimit);
    if (!efuse) return within("reading the ROM's clock calibration", efuse);
    return compensated_baud(static_cast<std::uint32_t>(baud), calibration.value().value, efuse.value().value);
}

// Connects and makes the checks that need only the ROM: the chip, its security
// eFuses, the flash attached, its size, told to the ROM.
RunOutcome<std::uint32_t> prepare_on_rom(LoaderLink& link, std::optional<std::uint32_t> flash_size,
                                         bool stub_to_follow) {
    if (auto connected = link.connect(); !connected) return connected.failure();

    auto magic = link.command(read_reg_request(kChipMagicAddress), kCommandTimeLimit);
    if (!magic) return within("reading the chip type", magic);
    if (magic.value().value != kEsp32Magic) {
        return fail_as(FlasherExit::not_esp32, "the chip is not an ESP32: it holds " + hex32(magic.value().value) +
                                                   " at " + hex32(kChipMagicAddress) + ", where an ESP32 holds " +
                                                   hex32(kEsp32Magic));
    }
    say(stub_to_follow ? "Chip is ESP32" : "Chip is ESP32 (ROM loader, no stub)");
    if (auto secure = check_security(link); !secure) return secure.failure();

    if (auto attached = link.command(spi_attach_request(), kCommandTimeLimit); !attached) {
        return within("attaching the flash", attached);
    }
    std::uint32_t size = 0;
    if (flash_size) {
        size = *flash_size;
        say("Flash size " + size_text(size) + ", as given");
    } else {
        auto detected = detect_flash_size(link);
        if (!detected) return detected.failure();
        size = detected.value();
    }
    if (auto set = link.command(spi_set_params_request(size), kCommandTimeLimit); !set) {
        return within("setting the flash parameters", set);
    }
    return size;
}

RunOutcome<> change_rom_baud(LoaderLink& link, int baud) {
    if (baud == kRomBaud) return {};
    say("Changing baud rate to " + std::to_string(baud));
    auto asked = rate_for_rom(link, baud);
    if (!asked) return within("changing the baud rate", asked);
    if (auto changed = link.change_baud(baud, change_baudrate_request(asked.value())); !changed) {
        return within("changing the baud rate", changed);
    }
    say("Changed.");
    return {};
}

// The stub measures its own clock, so it is asked for the rate itself; then
// it attaches the flash and learns its size as the ROM did.
RunOutcome<> settle_stub(LoaderLink& link, int baud, std::uint32_t size) {
    if (baud != link.baud()) {
        say("Changing baud rate to " + std::to_string(baud));
        const auto request = stub_change_baudrate_request(static_cast<std::uint32_t>(baud),
                                                          static_cast<std::uint32_t>(link.baud()));
        if (auto changed = link.change_baud(baud, request); !changed) return within("changing the baud rate", changed);
        say("Changed.");
    }
    if (auto attached = link.command(stub_spi_attach_request(), kCommandTimeLimit); !attached) {
        return within("attaching the flash", attached);
    }
    if (auto set = link.command(spi_set_params_request(size), kCommandTimeLimit); !set) {
        return within("setting the flash parameters", set);
    }
    return {};
}

}  // namespace

RunOutcome<FlashSession> start_flash_session(const std::string& port, int baud,
                                             std::optional<std::uint32_t> flash_size) {
    say("Serial port " + port);
    auto link = LoaderLink::open(port);
    if (!link) return link.failure();
    const bool rom_only = rom_path_forced(std::getenv(kTestRomPathVariable));
    auto size = prepare_on_rom(link.value(), flash_size, !rom_only);
    if (!size) return size.failure();
    if (rom_only) {
        say(std::string("Flashing through the ROM loader: ") + kTestRomPathVariable + " is set");
    } else {
        say("Uploading the flasher stub...");
        auto started = start_stub(link.value(), kFlasherStub);
        if (!started) return within("uploading the flasher stub", started);
        if (!started.value()) {
            say("Stub running.");
            if (auto settled = settle_stub(link.value(), baud, size.value()); !settled) return settled.failure();
            return FlashSession{std::move(link).value(), size.value(), true};
        }
        say("The flasher stub did not start (" + *started.value() +
            "); resetting into the ROM loader to flash without it");
        size = prepare_on_rom(link.value(), flash_size, false);
        if (!size) return size.failure();
    }
    if (auto changed = change_rom_baud(link.value(), baud); !changed) return changed.failure();
    return FlashSession{std::move(link).value(), size.value(), false};
}
