#include "printable_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>

#include "run_log.hpp"

namespace {

// One rule for the flasher's messages and the run log: a byte that is not
// printable ASCII, or a backslash, is shown as \xNN.
struct Case {
    const char* what;
    std::string bytes;
    std::string shown;
};

const Case kCases[] = {
    {"printable ASCII, space and tilde included", "Chip is ESP32 (rev 3) ~", "Chip is ESP32 (rev 3) ~"},
    {"a backslash, so a shown \\x41 is one byte", "\\x41", "\\x5cx41"},
    {"tab", "Chip\tV3", "Chip\\x09V3"},
    {"carriage return and line feed", "one\r\ntwo", "one\\x0d\\x0atwo"},
    {"NUL", std::string("cut\0here", 8), "cut\\x00here"},
    {"terminal escape", "\x1b[2J", "\\x1b[2J"},
    {"DEL", "\x7f", "\\x7f"},
    {"high bytes: an 8-bit CSI and UTF-8", "\x9b"
                                           "31m \xc3\xa9",
     "\\x9b31m \\xc3\\xa9"},
    {"nothing", "", ""},
};

TEST(PrintableText, BytesThatAreNotPrintableAndTheBackslashShowAsHexInMessagesAndTheRunLog) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(printable_text(c.bytes), c.shown);
        const std::span<const std::uint8_t> board_bytes(reinterpret_cast<const std::uint8_t*>(c.bytes.data()),
                                                        c.bytes.size());
        EXPECT_EQ(printable_text(board_bytes), c.shown);
        const std::string entry = run_log_entry(LogSource::ToolError, c.bytes);
        EXPECT_TRUE(entry.ends_with(" tool-err " + c.shown + "\n")) << entry;
    }
}

}  // namespace
