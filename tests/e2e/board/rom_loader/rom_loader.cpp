#include "rom_loader.hpp"

#include <algorithm>
#include <cstdio>

#include "digest.hpp"

namespace {

constexpr std::uint32_t chip_magic_address = 0x40001000;
constexpr std::uint32_t esp32_chip_magic = 0x00F01D83;

// The SPI controller that talks to the flash, and the registers a host uses
// to send the flash a command of its own.
constexpr std::uint32_t spi_base = 0x3FF42000;
constexpr std::uint32_t spi_cmd = spi_base + 0x00;
constexpr std::uint32_t spi_usr2 = spi_base + 0x24;
constexpr std::uint32_t spi_w0 = spi_base + 0x80;
constexpr std::uint32_t spi_cmd_usr = 1u << 18;
constexpr std::uint32_t read_jedec_id = 0x9F;
// Manufacturer, memory type, capacity (log2 of the size: 0x16 is 4 MB).
constexpr std::uint32_t jedec_id_4mb = 0xEF | 0x40 << 8 | 0x16 << 16;

constexpr std::uint8_t sync_pattern_head[] = {0x07, 0x07, 0x12, 0x20};
constexpr std::size_t sync_size = 36;
// The ROM answers one SYNC with several identical responses.
constexpr int sync_answers = 8;

constexpr std::size_t data_header = 16;

// Espressif's ESP32 flasher stub (esp-flasher-stub 1.2.2): where its text and
// data go, its entry point and their MD5s. Only these bytes run.
constexpr std::uint32_t stub_text_address = 0x400A8000;
constexpr std::uint32_t stub_data_address = 0x3FFDED6C;
constexpr std::uint32_t stub_entry = 0x400A902C;
constexpr char stub_text_md5[] = "d495f63a306a3f0e012700cc1c031cb6";
constexpr char stub_data_md5[] = "5db21ce4a452000bffbd831714e0468a";
constexpr std::uint8_t stub_greeting[] = {'O', 'H', 'A', 'I'};

// The ROM's estimate of its crystal comes from the RTC's calibration of the
// internal 8 MHz clock, (register >> 7) & 0x1FFFFFF, and the eFuse's CK8M
// figure (low byte of word 4): estimate = value x 15625 x CK8M / 40 Hz.
constexpr std::uint32_t rtc_calibration = 0x3FF5F06C;
constexpr std::uint32_t efuse_base = 0x3FF5A000;
constexpr std::uint32_t efuse_word0 = efuse_base + 0x00;
constexpr std::uint32_t efuse_word4 = efuse_base + 0x10;
constexpr std::uint32_t efuse_word6 = efuse_base + 0x18;
constexpr std::uint32_t ck8m = 0x80;
constexpr double crystal_hz = 40e6;
// FLASH_CRYPT_CNT (word 0, bits 20-26): encryption is on while an odd
// number of its bits are set.
constexpr std::uint32_t flash_crypt_cnt_one = 1u << 20;
constexpr std::uint32_t abs_done_0 = 1u << 4;          // secure boot
constexpr std::uint32_t disable_dl_encrypt = 1u << 7;  // word 6

std::uint32_t calibration_value(double drift) {
    return static_cast<std::uint32_t>(crystal_hz * (1 + drift) * 40 / (15625.0 * ck8m) + 0.5);
}

double crystal_estimate(std::uint32_t calibration_register) {
    return ((calibration_register >> 7) & 0x1FFFFFF) * 15625.0 * ck8m / 40;
}

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t limit) { return offset + length <= limit; }

}  // namespace

RomLoader::RomLoader(NorFlash& flash, FaultPlan& faults, const ChipSettings& chip, Log log)
    : flash_(flash), faults_(faults), chip_(chip), log_(std::move(log)) {
    reset_registers_[rtc_calibration] = calibration_value(chip.crystal_drift) << 7;
    reset_registers_[efuse_word4] = ck8m;
    // A device made with encryption on also has its download-mode
    // encryption disabled, as production settings do.
    reset_registers_[efuse_word0] = chip.flash_encryption ? flash_crypt_cnt_one : 0;
    reset_registers_[efuse_word6] =
        (chip.secure_boot ? abs_done_0 : 0) | (chip.flash_encryption ? disable_dl_encrypt : 0);
}

void RomLoader::start() {
    silent_ = false;
    attached_ = false;
    declared_flash_size_.reset();
    registers_ = reset_registers_;
    session_.reset();
    stub_running_ = false;
    memory_load_.reset();
    ram_.clear();
}

RomLoader::Reaction RomLoader::handle(std::span<const std::uint8_t> frame) {
    Reaction reaction;
    const auto request = parse_request(frame);
    if (!request) {
        log_("ignored a frame that is no request (" + std::to_string(frame.size()) + " bytes)");
        return reaction;
    }
    const std::string name = (stub_running_ ? "stub " : "") + opcode_name(request->opcode);
    // The ROM's replies end in four status bytes, the stub's in two; MEM_END
    // is the ROM's last.
    const std::size_t status_size = stub_running_ ? stub_status_size : rom_status_size;
    if (silent_) {
        log_(name + ": no answer, the chip has gone silent");
        return reaction;
    }

    std::uint8_t fault_code = 0;
    switch (faults_.on_request(request->opcode, &fault_code)) {
    case FaultEffect::unplug:
        log_(name + ": fault, unplugging the board");
        reaction.then = Reaction::Then::unplug;
        return reaction;
    case FaultEffect::fall_silent:
        log_(name + ": fault, the chip goes silent until it is reset");
        silent_ = true;
        return reaction;
    case FaultEffect::reboot:
        log_(name + ": fault, the chip resets itself");
        reaction.then = Reaction::Then::reboot;
        return reaction;
    case FaultEffect::no_answer:
        log_(name + ": fault, no answer");
        return reaction;
    case FaultEffect::error:
        log_(name + ": fault, answering error " + hex(fault_code));
        reaction.replies.push_back(response_packet(request->opcode, 0, {}, fault_code, status_size));
        return reaction;
    case FaultEffect::none:
        break;
    }

    Answer answer;
    last_refusal_.clear();
    if (request->declared_size != request->data.size()) {
        answer = refuse(rom_error::invalid_message, "the length field says " + std::to_string(request->declared_size) +
                                                         ", the frame holds " + std::to_string(request->data.size()));
    } else {
        switch (request->opcode) {
        case op::sync: answer = sync(*request, reaction); break;
        case op::read_reg: answer = read_reg(*request); break;
        case op::write_reg: answer = write_reg(*request); break;
        case op::spi_attach: answer = spi_attach(*request); break;
        case op::spi_set_params: answer = spi_set_params(*request); break;
        case op::change_baudrate: answer = change_baudrate(*request, reaction); break;
        case op::flash_begin: answer = begin(*request, false, reaction); break;
        case op::flash_defl_begin: answer = begin(*request, true, reaction); break;
        case op::flash_data: answer = data(*request, false, reaction); break;
        case op::flash_defl_data: answer = data(*request, true, reaction); break;
        case op::flash_end:
        case op::flash_defl_end: answer = end(*request, reaction); break;
        case op::spi_flash_md5: answer = md5(*request); break;
        case op::mem_begin: answer = mem_begin(*request); break;
        case op::mem_data: answer = mem_data(*request); break;
        case op::mem_end: answer = mem_end(*request, reaction); break;
        case op::erase_flash: answer = erase_flash(*request, reaction); break;
        case op::erase_region: answer = erase_region(*request, reaction); break;
        default:
            answer = refuse(stub_running_ ? stub_error::not_implemented : rom_error::invalid_message,
                            "unknown command");
            break;
        }
    }
    if (answer.error != 0) {
        // A refused request changes nothing that comes after it.
        reaction.new_baud.reset();
        reaction.then = Reaction::Then::stay;
        reaction.replies.clear();
        log_(name + ": error " + hex(answer.error) + ", " + last_refusal_);
    } else {
        log_(name + ": ok");
    }
    if (reaction.replies.empty() || request->opcode == op::mem_end)
        reaction.replies.insert(reaction.replies.begin(),
                                response_packet(request->opcode, answer.value, answer.data, answer.error, status_size));
    return reaction;
}

RomLoader::Answer RomLoader::refuse(std::uint8_t error, const std::string& why) {
    last_refusal_ = why;
    return Answer{error, 0, {}};
}

std::optional<std::uint32_t> RomLoader::usable_flash() const {
    if (!attached_ || !declared_flash_size_) return std::nullopt;
    return std::min(*declared_flash_size_, flash_.size());
}

RomLoader::Answer RomLoader::sync(const Request& request, Reaction& reaction) {
    const auto& d = request.data;
    const bool well_formed = d.size() == sync_size && std::equal(std::begin(sync_pattern_head),
                                                                 std::end(sync_pattern_head), d.begin()) &&
                             std::all_of(d.begin() + 4, d.end(), [](std::uint8_t b) { return b == 0x55; });
    if (!well_formed) return refuse(rom_error::invalid_message, "not the SYNC pattern");
    for (int i = 0; i < sync_answers; ++i) reaction.replies.push_back(response_packet(op::sync, 0, {}, 0));
    return {};
}

RomLoader::Answer RomLoader::read_reg(const Request& request) {
    if (request.data.size() != 4) return refuse(rom_error::invalid_message, "READ_REG takes one address");
    const std::uint32_t address = read_u32(request.data, 0);
    if (address == chip_magic_address) return Answer{0, esp32_chip_magic, {}};
    const auto found = registers_.find(address);
    return Answer{0, found == registers_.end() ? 0 : found->second, {}};
}

RomLoader::Answer RomLoader::write_reg(const Request& request) {
    if (request.data.size() != 16)
        return refuse(rom_error::invalid_message, "WRITE_REG takes address, value, mask and delay");
    const std::uint32_t address = read_u32(request.data, 0);
    const std::uint32_t value = read_u32(request.data, 4);
    const std::uint32_t mask = read_u32(request.data, 8);
    auto& reg = registers_[address];
    reg = (reg & ~mask) | (value & mask);
    if (address == spi_cmd && (reg & spi_cmd_usr)) run_spi_user_command();
    return {};
}

// The controller sends the command in USR2's low bits and reads the flash's
// answer into W0; the USR bit clears when it is done, which is what the host
// polls for.
void RomLoader::run_spi_user_command() {
    const std::uint32_t command = registers_[spi_usr2] & 0xFF;
    registers_[spi_w0] = command == read_jedec_id ? jedec_id_4mb : 0;
    registers_[spi_cmd] &= ~spi_cmd_usr;
    log_("SPI user command " + hex(command) + " -> W0 " + hex(registers_[spi_w0]));
}

RomLoader::Answer RomLoader::spi_attach(const Request& request) {
    // The ESP32 ROM takes four more bytes than the stub.
    if (stub_running_ && request.data.size() != 4)
        return refuse(stub_error::bad_data_length, "SPI_ATTACH takes one word on the stub");
    if (!stub_running_ && request.data.size() != 8)
        return refuse(rom_error::invalid_message, "SPI_ATTACH takes 8 bytes on the ROM");
    attached_ = true;
    return {};
}

RomLoader::Answer RomLoader::spi_set_params(const Request& request) {
    if (request.data.size() != 24) return refuse(rom_error::invalid_message, "SPI_SET_PARAMS takes six words");
    const std::uint32_t total = read_u32(request.data, 4);
    if (total == 0) return refuse(rom_error::invalid_message, "flash size 0");
    declared_flash_size_ = total;
    return {};
}

RomLoader::Answer RomLoader::change_baudrate(const Request& request, Reaction& reaction) {
    if (request.data.size() != 8) return refuse(rom_error::invalid_message, "CHANGE_BAUDRATE takes two words");
    const std::uint32_t baud = read_u32(request.data, 0);
    if (baud == 0) return refuse(rom_error::invalid_message, "baud rate 0");
    if (stub_running_) {
        // The stub measures its own clock against the crystal: the rate it
        // is asked for is the rate it gets, drift or not.
        reaction.new_baud = baud;
        if (chip_.crystal_drift != 0)
            log_("the stub sets " + std::to_string(baud) + " Bd by its own clock; the ROM's crystal estimate is " +
                 std::to_string(static_cast<long>(crystal_estimate(registers_[rtc_calibration]))) + " Hz");
        return {};
    }
    // The divisor is set for the crystal the ROM believes it has; the real
    // one makes the rate off by as much as that belief.
    const double estimate = crystal_estimate(registers_[rtc_calibration]);
    reaction.new_baud = static_cast<std::uint32_t>(baud * crystal_hz / estimate + 0.5);
    if (*reaction.new_baud != baud)
        log_("asked for " + std::to_string(baud) + " Bd with the crystal estimated at " +
             std::to_string(static_cast<long>(estimate)) + " Hz: " + std::to_string(*reaction.new_baud) + " Bd");
    return {};
}

RomLoader::Answer RomLoader::begin(const Request& request, bool compressed, Reaction& reaction) {
    if (request.data.size() != 16) return refuse(rom_error::invalid_message, "a begin takes four words");
    const auto usable = usable_flash();
    if (!usable) return refuse(rom_error::failed_to_act, "the flash is not attached and described yet");
    const std::uint32_t erase_size = read_u32(request.data, 0);
    const std::uint32_t blocks = read_u32(request.data, 4);
    const std::uint32_t block_size = read_u32(request.data, 8);
    const std::uint32_t offset = read_u32(request.data, 12);
    if (blocks > 0 && block_size == 0) return refuse(rom_error::invalid_message, "block size 0");
    // A plain write lays its blocks side by side; a compressed one may only
    // inflate into what it erases.
    const std::uint64_t write_size = compressed ? erase_size : std::uint64_t{blocks} * block_size;
    if (!fits(offset, erase_size, *usable) || !fits(offset, write_size, *usable))
        return refuse(rom_error::invalid_message, "region " + hex(offset) + " + " + hex(static_cast<std::uint32_t>(
                                                      std::max<std::uint64_t>(erase_size, write_size))) +
                                                      " is not within the flash");

    // The ROM erases the whole region before it answers; the stub erases as
    // it writes.
    const std::uint32_t sectors = stub_running_ ? 0 : flash_.erase(offset, erase_size);
    reaction.erased_sectors = sectors;
    reaction.erase_seconds = sectors * chip_.erase_seconds_per_sector;
    reaction.busy_seconds = reaction.erase_seconds;
    session_ = WriteSession{compressed, offset, static_cast<std::uint32_t>(write_size), blocks, block_size, 0, 0,
                            compressed ? std::make_unique<Inflater>() : nullptr, offset};
    log_(std::string(compressed ? "compressed" : "plain") + " write begun at " + hex(offset) + ", " +
         std::to_string(blocks) + " blocks, " + std::to_string(sectors) + " sectors erased");
    return {};
}

RomLoader::Answer RomLoader::data(const Request& request, bool compressed, Reaction& reaction) {
    if (!session_ || session_->compressed != compressed)
        return refuse(rom_error::failed_to_act, compressed ? "no compressed write begun" : "no plain write begun");
    const auto& d = request.data;
    if (d.size() < data_header) return refuse(rom_error::invalid_message, "a data block needs its 16-byte header");
    const auto block = d.subspan(data_header);
    const std::uint32_t length = read_u32(d, 0);
    const std::uint32_t sequence = read_u32(d, 4);
    if (length != block.size())
        return refuse(rom_error::invalid_message, "the block says " + std::to_string(length) + " bytes, holds " +
                                                      std::to_string(block.size()));
    if (request.checksum != block_checksum(block))
        return refuse(rom_error::invalid_crc, "checksum " + hex(request.checksum) + ", the block sums to " +
                                                  hex(block_checksum(block)));
    auto& session = *session_;
    if (sequence != session.next_sequence)
        return refuse(rom_error::invalid_message, "sequence number " + std::to_string(sequence) + ", expected " +
                                                      std::to_string(session.next_sequence));
    if (sequence >= session.blocks || block.size() > session.block_size)
        return refuse(rom_error::invalid_message, "block " + std::to_string(sequence) + " lies past the begun region");

    const std::uint32_t written_before = session.written;
    if (compressed) {
        Bytes out;
        const auto room = session.size - session.written;
        switch (session.inflater->inflate(block, out, room)) {
        case Inflater::Result::corrupt: return refuse(rom_error::deflate_error, "the compressed stream is corrupt");
        case Inflater::Result::too_long:
            return refuse(rom_error::invalid_message, "the data inflates past the begun region");
        case Inflater::Result::more:
        case Inflater::Result::ended: break;
        }
        const std::uint32_t at = session.offset + session.written;
        if (stub_running_) reaction.erased_sectors = erase_ahead(session, at + static_cast<std::uint32_t>(out.size()));
        flash_.program(at, out);
        session.written += static_cast<std::uint32_t>(out.size());
        reaction.write_seconds = static_cast<double>(out.size()) * chip_.write_seconds_per_byte;
    } else {
        const std::uint32_t at = session.offset + sequence * session.block_size;
        if (stub_running_) reaction.erased_sectors = erase_ahead(session, at + static_cast<std::uint32_t>(block.size()));
        flash_.program(at, block);
        session.written += static_cast<std::uint32_t>(block.size());
        reaction.write_seconds = static_cast<double>(block.size()) * chip_.write_seconds_per_byte;
    }
    reaction.erase_seconds = reaction.erased_sectors * chip_.erase_seconds_per_sector;
    // The ROM writes a block before it answers it; the stub answers at once
    // and writes while the next block comes, which it takes only then.
    (stub_running_ ? reaction.after_seconds : reaction.busy_seconds) = reaction.erase_seconds + reaction.write_seconds;
    if (reaction.write_seconds >= 1) {
        char text[96];
        std::snprintf(text, sizeof text, "block %u: programming %u bytes takes %.1f s", sequence,
                      compressed ? session.written - written_before : static_cast<unsigned>(block.size()),
                      reaction.write_seconds);
        log_(text);
    }
    ++session.next_sequence;
    return {};
}

RomLoader::Answer RomLoader::end(const Request& request, Reaction& reaction) {
    if (request.data.size() != 4) return refuse(rom_error::invalid_message, "an end takes one word");
    if (stub_running_ && session_ && session_->compressed && session_->written < session_->size) {
        const auto short_by = std::to_string(session_->size - session_->written);
        session_.reset();
        return refuse(stub_error::not_enough_data, "the write ended " + short_by + " bytes short of its size");
    }
    session_.reset();
    // 0 reboots (the straps are read again). Anything else leaves the ROM
    // for the application in flash, but keeps the stub running for the next
    // request.
    const bool reboot = read_u32(request.data, 0) == 0;
    if (reboot) {
        reaction.then = Reaction::Then::reboot;
    } else if (!stub_running_) {
        reaction.then = Reaction::Then::run_user_code;
    }
    return {};
}

std::uint32_t RomLoader::erase_ahead(WriteSession& session, std::uint32_t end) {
    std::uint32_t erased = 0;
    for (; session.erased_until < end; session.erased_until += NorFlash::sector_size) {
        if (flash_.sector_blank(session.erased_until)) continue;
        erased += flash_.erase(session.erased_until, NorFlash::sector_size);
    }
    return erased;
}

RomLoader::Answer RomLoader::mem_begin(const Request& request) {
    if (stub_running_) return refuse(stub_error::invalid_command, "the stub loads no code");
    if (request.data.size() != 16) return refuse(rom_error::invalid_message, "MEM_BEGIN takes four words");
    MemoryLoad load;
    load.size = read_u32(request.data, 0);
    load.blocks = read_u32(request.data, 4);
    load.block_size = read_u32(request.data, 8);
    load.address = read_u32(request.data, 12);
    if (load.block_size == 0 || std::uint64_t{load.blocks} * load.block_size < load.size)
        return refuse(rom_error::invalid_message, "the blocks do not hold the size");
    memory_load_ = std::move(load);
    log_("loading " + std::to_string(memory_load_->size) + " bytes into RAM at " + hex(memory_load_->address));
    return {};
}

RomLoader::Answer RomLoader::mem_data(const Request& request) {
    if (!memory_load_) return refuse(rom_error::failed_to_act, "no MEM_BEGIN");
    const auto& d = request.data;
    if (d.size() < data_header) return refuse(rom_error::invalid_message, "a data block needs its 16-byte header");
    const auto block = d.subspan(data_header);
    auto& load = *memory_load_;
    if (read_u32(d, 0) != block.size() || block.size() > load.block_size)
        return refuse(rom_error::invalid_message, "the block's length is wrong");
    if (request.checksum != block_checksum(block))
        return refuse(rom_error::invalid_crc, "checksum " + hex(request.checksum) + ", the block sums to " +
                                                  hex(block_checksum(block)));
    if (read_u32(d, 4) != load.next_sequence)
        return refuse(rom_error::invalid_message, "sequence number " + std::to_string(read_u32(d, 4)) +
                                                      ", expected " + std::to_string(load.next_sequence));
    if (load.bytes.size() + block.size() > load.size)
        return refuse(rom_error::invalid_message, "more bytes than MEM_BEGIN said");
    load.bytes.insert(load.bytes.end(), block.begin(), block.end());
    ++load.next_sequence;
    if (load.bytes.size() == load.size) {
        ram_[load.address] = std::move(load.bytes);
        memory_load_.reset();
    }
    return {};
}

bool RomLoader::stub_loaded() const {
    const auto digest = [this](std::uint32_t address) {
        const auto found = ram_.find(address);
        return found == ram_.end() ? std::string() : md5_hex(std::as_bytes(std::span(found->second)));
    };
    return digest(stub_text_address) == stub_text_md5 && digest(stub_data_address) == stub_data_md5;
}

RomLoader::Answer RomLoader::mem_end(const Request& request, Reaction& reaction) {
    if (request.data.size() != 8) return refuse(rom_error::invalid_message, "MEM_END takes two words");
    if (memory_load_) return refuse(rom_error::failed_to_act, "a segment is loaded only in part");
    const bool run = read_u32(request.data, 0) == 0;
    const std::uint32_t entry = read_u32(request.data, 4);
    if (!run) return {};
    // The answer goes out, then the chip jumps.
    if (entry != stub_entry || !stub_loaded()) {
        log_("jumping to " + hex(entry) + ": not the flasher stub; the chip crashes and is silent until reset");
        silent_ = true;
        return {};
    }
    if (faults_.no_stub()) {
        log_("jumping to the flasher stub: fault, it never starts; silent until reset");
        silent_ = true;
        return {};
    }
    log_("jumping to the flasher stub: OHAI");
    stub_running_ = true;
    reaction.replies.push_back(Bytes(std::begin(stub_greeting), std::end(stub_greeting)));
    return {};
}

RomLoader::Answer RomLoader::erase_flash(const Request& request, Reaction& reaction) {
    if (!stub_running_) return refuse(rom_error::invalid_message, "unknown command");
    if (!request.data.empty()) return refuse(stub_error::bad_data_length, "ERASE_FLASH takes no data");
    const auto usable = usable_flash();
    if (!usable) return refuse(stub_error::failed_spi_op, "the flash is not attached and described yet");
    reaction.erased_sectors = flash_.erase(0, *usable);
    reaction.erase_seconds = reaction.erased_sectors * chip_.erase_seconds_per_sector;
    reaction.busy_seconds = reaction.erase_seconds;
    log_("chip erase: " + std::to_string(reaction.erased_sectors) + " sectors");
    return {};
}

RomLoader::Answer RomLoader::erase_region(const Request& request, Reaction& reaction) {
    if (!stub_running_) return refuse(rom_error::invalid_message, "unknown command");
    if (request.data.size() != 8) return refuse(stub_error::bad_data_length, "ERASE_REGION takes two words");
    const auto usable = usable_flash();
    if (!usable) return refuse(stub_error::failed_spi_op, "the flash is not attached and described yet");
    const std::uint32_t offset = read_u32(request.data, 0);
    const std::uint32_t size = read_u32(request.data, 4);
    if (offset % NorFlash::sector_size != 0 || size % NorFlash::sector_size != 0)
        return refuse(stub_error::bad_data_length, "offset and size must be whole sectors");
    if (!fits(offset, size, *usable)) return refuse(stub_error::failed_spi_op, "region is not within the flash");
    reaction.erased_sectors = flash_.erase(offset, size);
    reaction.erase_seconds = reaction.erased_sectors * chip_.erase_seconds_per_sector;
    reaction.busy_seconds = reaction.erase_seconds;
    return {};
}

RomLoader::Answer RomLoader::md5(const Request& request) {
    if (request.data.size() != 16) return refuse(rom_error::invalid_message, "SPI_FLASH_MD5 takes four words");
    const auto usable = usable_flash();
    if (!usable) return refuse(rom_error::failed_to_act, "the flash is not attached and described yet");
    const std::uint32_t offset = read_u32(request.data, 0);
    const std::uint32_t size = read_u32(request.data, 4);
    if (!fits(offset, size, *usable)) return refuse(rom_error::invalid_message, "region is not within the flash");
    if (stub_running_) {
        // The stub answers with the digest's 16 bytes.
        Bytes digest = flash_.md5_raw(offset, size);
        if (faults_.wrong_md5()) digest[0] ^= 0x01;
        return Answer{0, 0, digest};
    }
    std::string digest = flash_.md5_hex(offset, size);
    if (faults_.wrong_md5()) digest[0] = digest[0] == '0' ? '1' : '0';
    return Answer{0, 0, Bytes(digest.begin(), digest.end())};
}
