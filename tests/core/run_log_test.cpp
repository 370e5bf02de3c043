#include "run_log.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "console.hpp"
#include "fakes.hpp"

namespace {

using Lines = std::vector<std::string>;

const std::string kFailureLine =
    "The run log could not be written: couldn't write /state/run.log: No space left on device; the installer goes "
    "on without it";

TEST(RunLog, EachEntryHasItsTimeAndSourceAndStandardOutputStaysAsItWas) {
    ScopedRunLog log(0, {"Tolvane Installer 1.0.0"});
    ConsoleCapture console;
    print_line("Port Name: /dev/ttyUSB0");
    log_note("port seen: /dev/ttyUSB0");
    log_line(LogSource::ToolOutput, "Chip is ESP32\tV3");
    log_line(LogSource::ToolError, "reply \x1b[2J\r\nend\x7f");
    EXPECT_EQ(console.lines(), Lines{"Port Name: /dev/ttyUSB0"});

    const std::regex entry(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d{4}) (.*)\n)");
    Lines rest;
    for (const std::string& text : log.entries()) {
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(text, parts, entry)) << text;
        rest.push_back(parts[2]);
    }
    // Control characters escaped, so every entry is one line of the file.
    EXPECT_EQ(rest, (Lines{"note     Tolvane Installer 1.0.0", "console  Port Name: /dev/ttyUSB0",
                           "note     port seen: /dev/ttyUSB0", "tool-out Chip is ESP32\\x09V3",
                           "tool-err reply \\x1b[2J\\x0d\\x0aend\\x7f"}));
}

TEST(RunLog, NothingIsLoggedBeforeItStartsOrAfterItStops) {
    auto shared = std::make_shared<RecordingRunLog::Shared>();
    ConsoleCapture console;
    print_line("before");
    EXPECT_FALSE(start_run_log(std::unique_ptr<RunLogFile>(std::make_unique<RecordingRunLog>(shared)), {}));
    print_line("during");
    stop_run_log();
    print_line("after");
    EXPECT_EQ(console.lines(), (Lines{"before", "during", "after"}));
    ASSERT_EQ(shared->entries.size(), 1u);
    EXPECT_TRUE(shared->entries[0].ends_with(" console  during\n")) << shared->entries[0];
}

// A log that cannot be made, or stops being writable (a full disk), costs
// exactly one console line, where it happened, and is not tried again.
TEST(RunLog, ALogThatCannotBeWrittenCostsOneConsoleLine) {
    {
        ConsoleCapture console;
        const RunLogFailure failure =
            start_run_log(fail("couldn't create /home/me/.local/state: Read-only file system"), {"header"});
        if (failure) print_line(*failure);
        for (const char* line : {"one", "two"}) print_line(line);
        EXPECT_EQ(console.lines(), (Lines{"The run log could not be written: couldn't create /home/me/.local/state: "
                                          "Read-only file system; the installer goes on without it",
                                          "one", "two"}));
    }
    {
        ScopedRunLog log(3, {"header"});
        ConsoleCapture console;
        for (const char* line : {"one", "two", "three", "four"}) print_line(line);
        log_line(LogSource::ToolOutput, "tool line");
        EXPECT_EQ(console.lines(), (Lines{"one", "two", kFailureLine, "three", "four"}));
        EXPECT_EQ(log.appends(), 3u) << "the log is not tried again once it failed";
    }
    {
        // The line that fails is a note, or one of the header: the console
        // still says so once, though the failing line itself is not printed.
        ScopedRunLog log(2, {"header"});
        ConsoleCapture console;
        log_note("port seen: /dev/ttyUSB0");
        print_line("one");
        EXPECT_EQ(console.lines(), (Lines{kFailureLine, "one"}));
    }
    {
        ConsoleCapture console;
        ScopedRunLog log(2, {"Tolvane Installer 1.0.0", "system: Debian"});
        print_line("one");
        EXPECT_EQ(console.lines(), (Lines{kFailureLine, "one"}));
        EXPECT_EQ(log.appends(), 2u);
    }
}

}  // namespace
