// The flasher program against a scripted chip on a real pseudo-terminal:
// the reset and SYNC retries, a whole write checked byte for byte, and how
// each kind of fault ends the run.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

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

bool contains_run(const std::vector<std::string>& events, const std::vector<std::string>& run) {
    return std::search(events.begin(), events.end(), run.begin(), run.end()) != events.end();
}

Bytes random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random() % 7);  // compressible, not trivially
    return bytes;
}

std::string write_file(const TempTree& tree, const std::string& name, const Bytes& bytes) {
    return tree.write(name, std::string(bytes.begin(), bytes.end())).string();
}

TEST(FlasherOnPty, ResetsAgainWithTheOtherTimingUntilTheRomAnswers) {
    // The chip ignores the first reset's five SYNCs and answers the second
    // SYNC after the second reset.
    ScriptedPeer peer([](const Request& request, int index) -> std::optional<Action> {
        if (request.opcode == op(Opcode::sync) && index < 6) return ScriptedPeer::silence();
        return std::nullopt;
    });
    const FlasherRun run = run_flasher(erase_line(peer));
    const auto requests = peer.finish();

    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(of(requests, Opcode::sync).size(), 7u);
    // First the classic sequence, one line per call; then the tight one,
    // both lines in each call; last the hard reset.
    EXPECT_TRUE(contains_run(run.line_events, {"DTR false", "RTS true", "DTR true", "RTS false", "DTR false",
                                               "RTS true", "DTR false", "RTS false", "DTR true", "RTS false",
                                               "DTR false"}))
        << ::testing::PrintToString(run.line_events);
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

TEST(FlasherOnPty, UnknownFlashIdFallsBackToFourMegabytesWithAWarning) {
    TempTree tree;
    ScriptedPeer peer;
    peer.flash_id = 0xFFFFFF;
    const FlasherRun run = run_flasher(write_line(peer, {"0x3ff000", write_file(tree, "end.bin", Bytes(4096, 1))}));
    const auto requests = peer.finish();
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(of(requests, Opcode::spi_set_params).at(0).word(1), 4u << 20);
    EXPECT_NE(run.out.find("Warning: the flash id 0x00ffffff names no flash size"), std::string::npos) << run.out;
}

struct FaultCase {
    const char* name;
    ScriptedPeer::Script script;
    bool write;  // the write line, else the erase line
    std::vector<const char*> says;
    double within_seconds;
};

TEST(FlasherOnPty, EachFaultEndsTheRunWithOneLineSayingWhatAndWhere) {
    const std::vector<FaultCase> cases = {
        {"silent chip",
         [](const Request&, int) -> std::optional<Action> { return ScriptedPeer::silence(); },
         false, {"no answer from the ESP32 ROM loader", "after 7 resets"}, 8},
        {"stalls mid-transfer",
         [](const Request& request, int index) -> std::optional<Action> {
             if (request.opcode == op(Opcode::flash_defl_data) && index == 2) return ScriptedPeer::silence();
             return std::nullopt;
         },
         true, {"writing ", "image.bin at 0x0001", "no reply to FLASH_DEFL_DATA within 3.0 s"}, 6},
        {"hangs up during the erase",
         [](const Request& request, int) -> std::optional<Action> {
             if (request.opcode == op(Opcode::flash_defl_begin)) return ScriptedPeer::hang_up();
             return std::nullopt;
         },
         true, {"erasing 0x00010000 for ", "image.bin"}, 4},
        {"refuses the erase",
         [](const Request& request, int) -> std::optional<Action> {
             if (request.opcode == op(Opcode::flash_defl_begin)) return ScriptedPeer::refuse(0x05);
             return std::nullopt;
         },
         true, {"erasing 0x00010000", "FLASH_DEFL_BEGIN failed: status 1, error 0x05 (received message is invalid)"},
         4},
        {"refuses a block",
         [](const Request& request, int index) -> std::optional<Action> {
             if (request.opcode == op(Opcode::flash_defl_data) && index == 1) return ScriptedPeer::refuse(0x08);
             return std::nullopt;
         },
         true, {"at 0x0001", "FLASH_DEFL_DATA failed: status 1, error 0x08 (flash write error)"}, 4},
        {"another chip",
         [](const Request& request, int) -> std::optional<Action> {
             if (request.opcode == op(Opcode::read_reg) && request.word(0) == 0x40001000) {
                 return ScriptedPeer::answer(0x000007C6);
             }
             return std::nullopt;
         },
         false, {"not an ESP32: it holds 0x000007c6 at 0x40001000"}, 4},
        {"flash holds something else",
         [](const Request& request, int) -> std::optional<Action> {
             if (request.opcode == op(Opcode::spi_flash_md5)) {
                 return ScriptedPeer::answer(0, Bytes(32, '0'));
             }
             return std::nullopt;
         },
         true, {"the flash at 0x00010000 does not hold what was written", "00000000000000000000000000000000"}, 4},
        {"digest with a NUL, terminal escapes and a line feed",
         [](const Request& request, int) -> std::optional<Action> {
             if (request.opcode == op(Opcode::spi_flash_md5)) {
                 const std::string reply("\0\x1b[2J\x1b]0;title\x07ok\\\r\nDone\xff", 25);
                 return ScriptedPeer::answer(0, Bytes(reply.begin(), reply.end()));
             }
             return std::nullopt;
         },
         true, {"its MD5 is \\x00\\x1b[2J\\x1b]0;title\\x07ok\\x5c\\x0d\\x0aDone\\xff, expected "}, 4},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        ScriptedPeer peer(c.script);
        const auto image = write_file(tree, "image.bin", random_bytes(20000, 3));
        const FlasherRun run = run_flasher(c.write ? write_line(peer, {"0x10000", image}) : erase_line(peer));
        peer.finish();
        EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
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
    struct Case {
        std::vector<std::string> args;  // after --port PORT
        int exit_code;
        const char* says;
    };
    const std::vector<Case> cases = {
        {{"erase_flash", "now"}, 2, "erase_flash takes no arguments"},
        {{"--baud", "1000000", "erase_flash"}, 2, "--baud \"1000000\""},
        {{"write_flash", "0x1000", image}, 2, "needs -z"},
        {{"write_flash", "-z", "0x1000", (tree.path() / "absent.bin").string()}, 1, "absent.bin: No such file"},
        {{"write_flash", "-z", "0x1000", image, "0x2000", image}, 1, "overlaps"},
        {{"write_flash", "-z", "--flash_size", "4MB", "0x3ff000", image}, 1, "does not fit in the 4MB flash"},
        {{"write_flash", "-z", "0x1000000", image}, 1, "does not fit in the 16MB flash"},
        {{"write_flash", "-z", "0x1000", image, "0x10000", fifo}, 1, "image.fifo is a FIFO, not an image file"},
        {{"write_flash", "-z", "0x10000", "/dev/zero"}, 1, "/dev/zero is a character device, not an image file"},
        {{"write_flash", "-z", "0x10000", tree.path().string()}, 1, " is a directory, not an image file"},
        {{"write_flash", "-z", "0x10000", huge}, 1,
         "huge.bin at 0x00010000 (3221225472 bytes) does not fit in the 16MB flash"},
        {{"write_flash", "-z", "--flash_size", "4MB", "0x10000", huge}, 1,
         "(3221225472 bytes) does not fit in the 4MB flash"},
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
    // end: more of them than a run may hold in memory.
    ScriptedPeer peer([](const Request& request, int) -> std::optional<Action> {
        if (request.opcode == op(Opcode::read_reg)) return ScriptedPeer::stream();
        return std::nullopt;
    });
    const FlasherRun run = run_flasher(erase_line(peer));
    peer.finish();
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_LT(run.seconds, 6);
    EXPECT_NE(run.err.find("reading the chip type: no reply to READ_REG within 3.0 s"), std::string::npos) << run.err;
    EXPECT_GT(peer.bytes_streamed(), kFlasherDataLimit);
}

TEST(FlasherOnPty, APortThatCannotBeHadIsNamed) {
    const FlasherRun missing = run_flasher({"--chip", "esp32", "--port", "/dev/tolvane-no-such-port", "erase_flash"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.err.find("cannot open /dev/tolvane-no-such-port: No such file or directory"), std::string::npos)
        << missing.err;

    // Another program holds the board.
    ScriptedPeer peer;
    const int holder = ::open(peer.port().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    const FlasherRun busy = run_flasher(erase_line(peer));
    ::close(holder);
    peer.finish();
    EXPECT_EQ(busy.exit_code, 1);
    EXPECT_NE(busy.err.find("the port is busy"), std::string::npos) << busy.err;
    EXPECT_EQ(peer.bytes_received(), 0u);
}

TEST(FlasherOnPty, StopSignalEndsTheRunAtOnce) {
    ScriptedPeer peer([](const Request&, int) -> std::optional<Action> { return ScriptedPeer::silence(); });
    const FlasherRun run = run_flasher(erase_line(peer), 0.4);
    peer.finish();
    EXPECT_EQ(run.exit_code, 128 + SIGTERM) << run.out << run.err;
    EXPECT_LT(run.seconds, 1.5);
    EXPECT_NE(run.err.find("Stopped by SIGTERM"), std::string::npos) << run.err;
}

}  // namespace
