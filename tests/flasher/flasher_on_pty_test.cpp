// The flasher program against a scripted chip on a real pseudo-terminal:
// the reset and SYNC retries, a whole write checked byte for byte, and how
// each kind of fault ends the run, with the exit status of its class.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "flasher_exit_status.hpp"
#include "platform/unix/owned_fd.hpp"
#include "scripted_peer.hpp"
#include "temp_tree.hpp"

namespace {

using Action = ScriptedPeer::Action;
using Request = ScriptedPeer::Request;

std::uint8_t op(Opcode opcode) { return static_cast<std::uint8_t>(opcode); }

std::vector<std::string> erase_line(const ScriptedPeer& peer) {
    return {"--chip", "esp32", "--port", peer.port(), "erase_flash"};
}

// The installer's write line, with the given ADDR FILE pairs.
std::vector<std::string> write_line(const ScriptedPeer& peer, const std::vector<std::string>& pairs) {
    std::vector<std::string> args{"--chip",  "esp32",         "--port",  peer.port(),   "--baud",
                                  "460800",  "--before",      "default_reset", "--after", "hard_reset",
                                  "write_flash", "-z",        "--flash_mode", "dio",    "--flash_freq",
                                  "40m",     "--flash_size",  "detect"};
    args.insert(args.end(), pairs.begin(), pairs.end());
    return args;
}

std::vector<Request> of(const std::vector<Request>& requests, Opcode opcode) {
    std::vector<Request> found;
    std::copy_if(requests.begin(), requests.end(), std::back_inserter(found),
                 [&](const Request& request) { return request.opcode == op(opcode); });
    return found;
}

std::ptrdiff_t first_index(const std::vector<Request>& requests, Opcode opcode) {
    const auto found = std::find_if(requests.begin(), requests.end(),
                                    [&](const Request& request) { return request.opcode == op(opcode); });
    return found - requests.begin();
}

// A console line a person's terminal shows as it is: nothing but printable
// ASCII, which no board's bytes can turn into a control sequence.
bool printable_line(const std::string& line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// Started by this, the flasher waits 0.5 s for a data block's answer, not
// the real 3 s: for cases about what follows a block's silence rather than
// how long the wait is. flasher.TimeLimits holds the shipped limits, and
// e2e.flasher.fault.silence_mid_write waits them out, three times, on the
// simulated board and checks the line that names them.
const std::vector<std::string> kShortBlockWait = {"/usr/bin/env", "TOLVANE_FLASHER_TEST_BLOCK_LIMIT_MS=500"};

Bytes random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random() % 7);  // compressible, not trivially
    return bytes;
}

std::string write_file(const TempTree& tree, const std::string& name, const Bytes& bytes) {
    return tree.write(name, std::string(bytes.begin(), bytes.end())).string();
}

struct SeenReset {
    bool tight;  // both lines set in one call
    double io0_hold;
};

// Each reset into the loader ends with IO0 let go (DTR false) after it was
// held low (DTR true) while EN rose.
std::vector<SeenReset> resets_seen(const FlasherRun& run) {
    std::vector<SeenReset> resets;
    const auto& events = run.line_events;
    for (std::size_t at = 1; at < events.size(); ++at) {
        if (events[at] != "DTR true") continue;
        const auto released = std::find(events.begin() + static_cast<std::ptrdiff_t>(at), events.end(), "DTR false");
        if (released == events.end()) break;
        const auto index = static_cast<std::size_t>(released - events.begin());
        resets.push_back({events[at - 1] == "RTS false", run.line_event_times[index] - run.line_event_times[at]});
    }
    return resets;
}

TEST(FlasherOnPty, ResetsWithEachVariantInTurnUntilTheRomAnswers) {
    // The chip ignores the first four resets' five SYNCs each and answers
    // after the fifth reset.
    ScriptedPeer peer([](const Request& request, int index) -> std::optional<Action> {
        if (request.opcode == op(Opcode::sync) && index < 20) return ScriptedPeer::silence();
        return std::nullopt;
    });
    const FlasherRun run = run_flasher(erase_line(peer));
    const auto requests = peer.finish();

    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(of(requests, Opcode::sync).size(), 21u);
    // Tight, then the classic sequence (one line per call), each with IO0
    // held low 50 ms, then 550 ms for a board that reads it late; then
    // round again.
    const auto resets = resets_seen(run);
    ASSERT_EQ(resets.size(), 5u) << ::testing::PrintToString(run.line_events);
    const SeenReset expected[] = {{true, 0.05}, {true, 0.55}, {false, 0.05}, {false, 0.55}, {true, 0.05}};
    // A busy machine wakes the flasher late, which only lengthens a hold;
    // 0.25 s over still tells the 50 ms hold from the 550 ms one and catches
    // a hold left far too long.
    for (std::size_t i = 0; i < resets.size(); ++i) {
        SCOPED_TRACE("reset " + std::to_string(i + 1));
        EXPECT_EQ(resets[i].tight, expected[i].tight);
        EXPECT_GE(resets[i].io0_hold, expected[i].io0_hold);
        EXPECT_LT(resets[i].io0_hold, expected[i].io0_hold + 0.25);
    }
    ASSERT_GE(run.line_events.size(), 2u);
    const std::size_t last = run.line_events.size() - 1;
    EXPECT_EQ(run.line_events[last - 1], "RTS true");
    EXPECT_EQ(run.line_events[last], "RTS false");
    EXPECT_GE(run.line_event_times[last] - run.line_event_times[last - 1], 0.09);
    EXPECT_NE(run.out.find("Hard resetting via RTS pin..."), std::string::npos) << run.out;
}

TEST(FlasherOnPty, ErasesTheWholeDetectedFlashWithOneFlashBegin) {
    ScriptedPeer peer;
    peer.flash_id = 0x1840C8;  // 2^0x18: a 16 MB flash
    const FlasherRun run = run_flasher(erase_line(peer));
    const auto requests = peer.finish();

    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const auto params = of(requests, Opcode::spi_set_params);
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0].word(1), 16u << 20);
    const auto begins = of(requests, Opcode::flash_begin);
    ASSERT_EQ(begins.size(), 1u);
    EXPECT_EQ(begins[0].word(0), 16u << 20);
    EXPECT_EQ(begins[0].word(1), (16u << 20) / 0x400);
    EXPECT_EQ(begins[0].word(2), 0x400u);
    EXPECT_EQ(begins[0].word(3), 0u);
    // The erase line asks for no rate: the ROM's own 115200 stays.
    EXPECT_TRUE(of(requests, Opcode::change_baudrate).empty());
    EXPECT_NE(run.out.find("detected flash size 16MB"), std::string::npos) << run.out;
}

TEST(FlasherOnPty, WritesEachImageAsTheBootLoaderRuleSaysAndVerifiesIt) {
    TempTree tree;
    // A boot loader without a digest, in QIO and 16 MB: its header takes the
    // command line's DIO, 40m and the detected 4MB.
    Bytes boot_loader = random_bytes(5000, 1);
    boot_loader[0] = 0xE9;
    boot_loader[2] = 0x00;
    boot_loader[3] = 0x4F;
    boot_loader[12] = boot_loader[13] = 0x00;  // built for the ESP32
    boot_loader[23] = 0x00;
    Bytes application = random_bytes(70001, 2);  // not a multiple of 4
    ScriptedPeer peer;
    const FlasherRun run = run_flasher(write_line(peer, {"0x1000", write_file(tree, "boot.bin", boot_loader), "65536",
                                                         write_file(tree, "app.bin", application)}));
    const auto requests = peer.finish();
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;

    Bytes expected_boot = boot_loader;
    expected_boot[2] = 0x02;
    expected_boot[3] = 0x20;
    Bytes expected_app = application;
    expected_app.resize(70004, 0xFF);
    ASSERT_EQ(peer.written().size(), 2u);
    EXPECT_TRUE(peer.written().at(0x1000) == expected_boot);
    EXPECT_TRUE(peer.written().at(0x10000) == expected_app);

    const auto begins = of(requests, Opcode::flash_defl_begin);
    ASSERT_EQ(begins.size(), 2u);
    EXPECT_EQ(begins[1].word(0), 70656u);  // 70004 rounded up to 0x400
    EXPECT_EQ(begins[1].word(2), 0x400u);
    EXPECT_EQ(begins[1].word(3), 0x10000u);
    const auto blocks = of(requests, Opcode::flash_defl_data);
    EXPECT_EQ(blocks.size(), begins[0].word(1) + begins[1].word(1));
    for (const Request& block : blocks) EXPECT_LE(block.word(0), 0x400u);
    const auto digests = of(requests, Opcode::spi_flash_md5);
    ASSERT_EQ(digests.size(), 2u);
    EXPECT_EQ(digests[1].word(0), 0x10000u);
    EXPECT_EQ(digests[1].word(1), 70004u);
    // The rate changes once the flash is set up, before anything is written,
    // and no FLASH_DEFL_END follows the last region.
    EXPECT_LT(first_index(requests, Opcode::spi_set_params), first_index(requests, Opcode::change_baudrate));
    EXPECT_LT(first_index(requests, Opcode::change_baudrate), first_index(requests, Opcode::flash_defl_begin));
    EXPECT_EQ(of(requests, Opcode::change_baudrate)[0].word(0), 460800u);
    EXPECT_TRUE(of(requests, Opcode::flash_defl_end).empty());

    std::size_t verified = 0;
    for (std::size_t at = 0; (at = run.out.find("Hash of data verified.", at)) != std::string::npos; ++at) ++verified;
    EXPECT_EQ(verified, 2u) << run.out;
    EXPECT_NE(run.out.find("Writing at 0x00010000... (0 %)"), std::string::npos) << run.out;
}

TEST(FlasherOnPty, AFlashLargerThanTheHeaderCanNameKeepsTheBootLoadersSizeField) {
    TempTree tree;
    Bytes boot_loader = random_bytes(4096, 6);
    boot_loader[0] = 0xE9;
    boot_loader[1] = 3;
    boot_loader[3] = 0x2F;  // 4MB, 80m
    boot_loader[12] = boot_loader[13] = 0x00;
    boot_loader[23] = 0x00;
    ScriptedPeer peer;
    peer.flash_id = 0x1940EF;  // 2^0x19: 32 MB
    const FlasherRun run = run_flasher(write_line(peer, {"0x1000", write_file(tree, "boot.bin", boot_loader)}));
    const auto requests = peer.finish();
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(of(requests, Opcode::spi_set_params).at(0).word(1), 32u << 20);
    EXPECT_NE(run.out.find("detected flash size 32MB"), std::string::npos) << run.out;
    // The command line's 40m goes in; the size stays the image's own.
    EXPECT_EQ(peer.written().at(0x1000).at(3), 0x20);
}

TEST(FlasherOnPty, UnknownFlashIdFallsBackToFourMegabytesWithAWarning) {
    TempTree tree;
    ScriptedPeer peer;
    peer.flash_id = 0xFFFFFF;
    const FlasherRun run = run_flasher(write_line(peer, {"0x3ff000", write_file(tree, "end.bin", Bytes(4096, 1))}));
    const auto requests = peer.finish();
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(of(requests, Opcode::spi_set_params).at(0).word(1), 4u << 20);
    EXPECT_NE(run.out.find("Warning: the flash id 0x00ffffff names no flash size known; using 4MB"), std::string::npos)
        << run.out;
}

TEST(FlasherOnPty, ABlockRefusedOnceOrUnansweredIsSentAgainWithItsSequenceNumber) {
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "unanswered" : "refused");
        TempTree tree;
        const Bytes application = random_bytes(20000, 4);
        ScriptedPeer peer([silent](const Request& request, int index) -> std::optional<Action> {
            if (request.opcode != op(Opcode::flash_defl_data) || index != 2) return std::nullopt;
            return silent ? ScriptedPeer::silence() : ScriptedPeer::refuse(0x08);
        });
        const FlasherRun run = run_flasher(write_line(peer, {"0x10000", write_file(tree, "app.bin", application)}),
                                           std::nullopt, kShortBlockWait);
        const auto requests = peer.finish();
        ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
        const auto blocks = of(requests, Opcode::flash_defl_data);
        ASSERT_GE(blocks.size(), 4u);
        EXPECT_EQ(blocks[2].word(1), 2u);
        EXPECT_EQ(blocks[3].word(1), 2u);
        EXPECT_TRUE(blocks[2].data == blocks[3].data);
        EXPECT_TRUE(peer.written().at(0x10000) == application);
        EXPECT_NE(run.out.find("again: " + std::string(silent ? "no reply to FLASH_DEFL_DATA within 0.5 s"
                                                              : "FLASH_DEFL_DATA failed: status 1, error 0x08")),
                  std::string::npos)
            << run.out;
    }
}

TEST(FlasherOnPty, AsksTheRomForTheRateItsDriftedClockTurnsIntoTheOneWanted) {
    struct Case {
        const char* name;
        std::uint32_t calibration;  // the RTC register's value field
        std::uint32_t ck8m;
        std::uint32_t asked;
    };
    // value x 15625 x CK8M / 40: 800 x 15625 x 128 / 40 is 40 MHz exactly.
    const Case cases[] = {
        {"estimate 5 % high", 840, 128, 483840},  // 460800 x 42 / 40
        {"estimate 5 % low", 760, 128, 437760},
        {"estimate exact", 800, 128, 460800},
        {"26 MHz crystal, 1.9 % high", 530, 128, 469661},  // 26.5 MHz estimate
        {"no calibration to be had", 0, 0, 460800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        ScriptedPeer peer;
        peer.registers[0x3FF5F06C] = c.calibration << 7 | 0x5A;  // the low bits are not the value's
        peer.registers[0x3FF5A010] = 0xAB00 | c.ck8m;
        const FlasherRun run =
            run_flasher(write_line(peer, {"0x10000", write_file(tree, "app.bin", random_bytes(5000, 5))}));
        const auto requests = peer.finish();
        ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
        ASSERT_EQ(of(requests, Opcode::change_baudrate).size(), 1u);
        EXPECT_EQ(of(requests, Opcode::change_baudrate)[0].word(0), c.asked);
    }
}

// A chip whose register at ADDRESS reads VALUE.
ScriptedPeer::Script register_reads(std::uint32_t address, std::uint32_t value) {
    return [address, value](const Request& request, int) -> std::optional<Action> {
        if (request.opcode == op(Opcode::read_reg) && request.word(0) == address) return ScriptedPeer::answer(value);
        return std::nullopt;
    };
}

struct FaultCase {
    const char* name;
    ScriptedPeer::Script script;
    bool write;  // the write line, else the erase line
    std::vector<const char*> says;
    double within_seconds;
    FlasherExit status;
    std::uint32_t image_address = 0x10000;
    std::vector<std::string> started_by = {};  // before the flasher's path: env SETTING=VALUE
};

TEST(FlasherOnPty, EachFaultEndsTheRunWithOneLineSayingWhatAndWhere) {
    const std::vector<FaultCase> cases = {
        // Seven resets, their holds and five 100 ms SYNC waits each take about
        // 6 s; the rest is room for a busy machine's late wake-ups. The
        // other runs take well under a second.
        {"silent chip",
         [](const Request&, int) -> std::optional<Action> { return ScriptedPeer::silence(); },
         false, {"no answer from the ESP32 ROM loader", "after 7 resets"}, 9, FlasherExit::no_answer},
        // Each of the block's three waits is the short one.
        {"stalls mid-transfer",
         [](const Request& request, int index) -> std::optional<Action> {
             if (request.opcode == op(Opcode::flash_defl_data) && index >= 2) return ScriptedPeer::silence();
             return std::nullopt;
         },
         true, {"writing ", "image.bin at 0x0001", "no reply to FLASH_DEFL_DATA within 0.5 s (3 attempts)"}, 6,
         FlasherExit::board_lost, 0x10000, kShortBlockWait},
        // Refused twice, then never answered: the board was there, then lost.
        {"refuses a block, then stalls",
         [](const Request& request, int index) -> std::optional<Action> {
             if (request.opcode != op(Opcode::flash_defl_data) || index < 1) return std::nullopt;
             return index < 3 ? ScriptedPeer::refuse(0x08) : ScriptedPeer::silence();
         },
         true, {"at 0x0001", "no reply to FLASH_DEFL_DATA within 0.5 s (3 attempts)"}, 4, FlasherExit::board_lost,
         0x10000, kShortBlockWait},
        {"hangs up during the erase",
         [](const Request& request, int) -> std::optional<Action> {
             if (request.opcode == op(Opcode::flash_defl_begin)) return ScriptedPeer::hang_up();
             return std::nullopt;
         },
         true, {"erasing 0x00010000 for ", "image.bin"}, 4, FlasherExit::board_lost},
        {"refuses the erase",
         [](const Request& request, int) -> std::optional<Action> {
             if (request.opcode == op(Opcode::flash_defl_begin)) return ScriptedPeer::refuse(0x05);
             return std::nullopt;
         },
         true, {"erasing 0x00010000", "FLASH_DEFL_BEGIN failed: status 1, error 0x05 (received message is invalid)"},
         4, FlasherExit::failed},
        {"refuses a block every time",
         [](const Request& request, int index) -> std::optional<Action> {
             if (request.opcode == op(Opcode::flash_defl_data) && index >= 1) return ScriptedPeer::refuse(0x08);
             return std::nullopt;
         },
         true, {"at 0x0001", "FLASH_DEFL_DATA failed: status 1, error 0x08 (flash write error) (3 attempts)"}, 4,
         FlasherExit::failed},
        {"secure boot burned", register_reads(0x3FF5A018, 1u << 4), true,
         {"secure boot is on", "Nothing was erased or written: the board was left as it was."}, 4,
         FlasherExit::security_fuses},
        // Three of FLASH_CRYPT_CNT's bits: switched on, off and on again.
        {"flash encryption on", register_reads(0x3FF5A000, 0x7u << 20), false,
         {"flash encryption is on", "Nothing was erased or written: the board was left as it was."}, 4,
         FlasherExit::security_fuses},
        {"another chip", register_reads(0x40001000, 0x000007C6), false,
         {"not an ESP32: it holds 0x000007c6 at 0x40001000"}, 4, FlasherExit::not_esp32},
        // The flash id (in the SPI controller's W0) names a 1 MB flash.
        {"a 1 MB flash under an image past its end", register_reads(0x3FF42080, 0x1440EF), true,
         {"image.bin at 0x000fc000 (20000 bytes) does not fit in the 1MB flash"}, 4, FlasherExit::flash_too_small,
         0xFC000},
        {"flash holds something else",
         [](const Request& request, int) -> std::optional<Action> {
             if (request.opcode == op(Opcode::spi_flash_md5)) {
                 return ScriptedPeer::answer(0, Bytes(32, '0'));
             }
             return std::nullopt;
         },
         true, {"the flash at 0x00010000 does not hold what was written", "00000000000000000000000000000000"}, 4,
         FlasherExit::verify_failed},
        {"digest with a NUL, terminal escapes and a line feed",
         [](const Request& request, int) -> std::optional<Action> {
             if (request.opcode == op(Opcode::spi_flash_md5)) {
                 const std::string reply("\0\x1b[2J\x1b]0;title\x07ok\\\r\nDone\xff", 25);
                 return ScriptedPeer::answer(0, Bytes(reply.begin(), reply.end()));
             }
             return std::nullopt;
         },
         true, {"its MD5 is \\x00\\x1b[2J\\x1b]0;title\\x07ok\\x5c\\x0d\\x0aDone\\xff, expected "}, 4,
         FlasherExit::verify_failed},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        ScriptedPeer peer(c.script);
        const auto image = write_file(tree, "image.bin", random_bytes(20000, 3));
        const FlasherRun run =
            run_flasher(c.write ? write_line(peer, {std::to_string(c.image_address), image}) : erase_line(peer),
                        std::nullopt, c.started_by);
        const auto requests = peer.finish();
        if (c.status == FlasherExit::security_fuses || c.status == FlasherExit::not_esp32 ||
            c.status == FlasherExit::flash_too_small) {
            // Refused before the first erase.
            EXPECT_TRUE(of(requests, Opcode::flash_begin).empty());
            EXPECT_TRUE(of(requests, Opcode::flash_defl_begin).empty());
        }
        EXPECT_EQ(run.exit_code, static_cast<int>(c.status)) << run.out << run.err;
        EXPECT_LT(run.seconds, c.within_seconds);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_TRUE(printable_line(run.err.substr(0, run.err.find('\n')))) << run.err;
        for (const char* text : c.says) EXPECT_NE(run.err.find(text), std::string::npos) << text << " in " << run.err;
    }
}

TEST(FlasherOnPty, WhatNeedsNoBoardIsRefusedBeforeThePortIsTouched) {
    TempTree tree;
    const auto image = write_file(tree, "image.bin", Bytes(8192, 1));
    // Nothing here may be read: a FIFO without a writer would wait forever,
    // /dev/zero never ends, and the sparse file is far beyond the memory a
    // run may take.
    const auto fifo = (tree.path() / "image.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto huge = write_file(tree, "huge.bin", {});
    std::filesystem::resize_file(huge, 3ull << 30);
    Bytes s3(4096, 0);
    s3[0] = 0xE9;
    s3[1] = 3;  // segments
    s3[12] = 9;
    const auto s3_image = write_file(tree, "s3.bin", s3);
    const auto empty = write_file(tree, "empty.bin", {});
    constexpr int kArguments = static_cast<int>(FlasherExit::bad_arguments);
    constexpr int kImageFile = static_cast<int>(FlasherExit::bad_image_file);
    constexpr int kTooSmall = static_cast<int>(FlasherExit::flash_too_small);
    struct Case {
        std::vector<std::string> args;  // after --port PORT
        int exit_code;
        const char* says;
    };
    const std::vector<Case> cases = {
        {{"erase_flash", "now"}, kArguments, "erase_flash takes no arguments"},
        {{"--baud", "1000000", "erase_flash"}, kArguments, "--baud \"1000000\""},
        {{"write_flash", "0x1000", image}, kArguments, "needs -z"},
        {{"write_flash", "-z", "0x1000", (tree.path() / "absent.bin").string()}, kImageFile,
         "absent.bin: No such file"},
        {{"write_flash", "-z", "0x1000", empty}, kImageFile, "empty.bin is empty"},
        {{"write_flash", "-z", "0x1000", image, "0x2000", image}, kImageFile, "overlaps"},
        // Images a larger flash would hold: the flash named is too small.
        {{"write_flash", "-z", "--flash_size", "4MB", "0x3ff000", image}, kTooSmall, "does not fit in the 4MB flash"},
        {{"write_flash", "-z", "0x1000000", image}, kImageFile, "does not fit in the 16MB flash"},
        {{"write_flash", "-z", "0x1000", image, "0x10000", fifo}, kImageFile,
         "image.fifo is a FIFO, not an image file"},
        {{"write_flash", "-z", "0x10000", "/dev/zero"}, kImageFile,
         "/dev/zero is a character device, not an image file"},
        {{"write_flash", "-z", "0x10000", tree.path().string()}, kImageFile, " is a directory, not an image file"},
        {{"write_flash", "-z", "0x10000", huge}, kImageFile,
         "huge.bin at 0x00010000 (3221225472 bytes) does not fit in the 16MB flash"},
        {{"write_flash", "-z", "--flash_size", "4MB", "0x10000", huge}, kImageFile,
         "(3221225472 bytes) does not fit in the 4MB flash"},
        {{"write_flash", "-z", "0x1000", image, "0x10000", s3_image}, static_cast<int>(FlasherExit::wrong_chip),
         "s3.bin is built for the ESP32-S3 (chip id 9 in its header), not the ESP32; nothing was written"},
    };
    for (const Case& c : cases) {
        ScriptedPeer peer;
        std::vector<std::string> args{"--chip", "esp32", "--port", peer.port()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const FlasherRun run = run_flasher(args);
        const auto requests = peer.finish();
        SCOPED_TRACE(c.says);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(peer.bytes_received(), 0u);
        EXPECT_TRUE(run.line_events.empty()) << ::testing::PrintToString(run.line_events);
    }
}

TEST(FlasherOnPty, ABoardThatStreamsWithoutAFrameEndIsNoiseUntilTheReplyDeadline) {
    // Once asked for its chip type, the board sends bytes and never a frame
    // end: more of them than this run may hold in memory, then a trickle
    // until the run ends. The run's heap is held to 4 MiB (the flasher
    // needs under 1 MiB), not the usual 32 MiB, so the flood that proves it
    // keeps no noise is short and takes two cores for a moment, not 3 s.
    constexpr std::size_t kHeld = 4u << 20;
    ScriptedPeer peer([](const Request& request, int) -> std::optional<Action> {
        if (request.opcode == op(Opcode::read_reg)) return ScriptedPeer::stream(2 * kHeld);
        return std::nullopt;
    });
    const FlasherRun run =
        run_flasher(erase_line(peer), std::nullopt, {"/usr/bin/prlimit", "--data=" + std::to_string(kHeld), "--"});
    peer.finish();
    EXPECT_EQ(run.exit_code, static_cast<int>(FlasherExit::board_lost)) << run.out << run.err;
    EXPECT_LT(run.seconds, 6);
    EXPECT_NE(run.err.find("reading the chip type: no reply to READ_REG within 3.0 s"), std::string::npos) << run.err;
    EXPECT_GT(peer.bytes_streamed(), kHeld);
}

TEST(FlasherOnPty, APortThatCannotBeHadIsNamedAndClassedByWhy) {
    const FlasherRun missing = run_flasher({"--chip", "esp32", "--port", "/dev/tolvane-no-such-port", "erase_flash"});
    EXPECT_EQ(missing.exit_code, static_cast<int>(FlasherExit::port_missing));
    EXPECT_NE(missing.err.find("cannot open /dev/tolvane-no-such-port: No such file or directory"), std::string::npos)
        << missing.err;

    // Another program holds the board.
    {
        ScriptedPeer peer;
        OwnedFd holder(::open(peer.port().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        ASSERT_TRUE(holder);
        ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
        const FlasherRun busy = run_flasher(erase_line(peer));
        holder.reset();
        peer.finish();
        EXPECT_EQ(busy.exit_code, static_cast<int>(FlasherExit::port_busy)) << busy.err;
        EXPECT_NE(busy.err.find("the port is busy"), std::string::npos) << busy.err;
        EXPECT_EQ(peer.bytes_received(), 0u);
    }

    // A user who may not open the board's port, as before udev gives it to
    // the user at the desk. Root opens whatever the mode says, so as root
    // the flasher runs as nobody.
    ScriptedPeer peer;
    ASSERT_EQ(::chmod(peer.port().c_str(), 0), 0);
    std::vector<std::string> other_user;
    if (::geteuid() == 0) other_user = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    const FlasherRun refused = run_flasher(erase_line(peer), std::nullopt, other_user);
    peer.finish();
    EXPECT_EQ(refused.exit_code, static_cast<int>(FlasherExit::port_not_permitted)) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("cannot open " + peer.port() + ": Permission denied"), std::string::npos)
        << refused.err;
    // That line alone: the other user reached the flasher and its preloaded
    // library wherever the build tree lives.
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    EXPECT_EQ(peer.bytes_received(), 0u);
}

TEST(FlasherOnPty, StopSignalEndsTheRunAtOnce) {
    ScriptedPeer peer([](const Request&, int) -> std::optional<Action> { return ScriptedPeer::silence(); });
    // SIGTERM 0.4 s into the resets; silent, the chip would keep it
    // resetting for about 6 s.
    const FlasherRun run = run_flasher(erase_line(peer), 0.4);
    peer.finish();
    EXPECT_EQ(run.exit_code, 128 + SIGTERM) << run.out << run.err;
    EXPECT_LT(run.seconds_after_stop, 1.1);
    EXPECT_NE(run.err.find("Stopped by SIGTERM"), std::string::npos) << run.err;
}

}  // namespace
