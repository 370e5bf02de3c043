#pragma once

#include <functional>
#include <span>
#include <string>

#include "outcome.hpp"
#include "payloads.hpp"
#include "tool_end.hpp"
#include "tool_time_limits.hpp"

// The three esptool runs of an installation. Each starts "./esptool" in the
// current working directory (the staging directory), waits for it at most
// its time limit in `limits`, ending it past that, and judges how it ended.
// A tool ended for its time counts as one ended by a signal. A failure
// carries how the tool ended (tool_end), so that it can be put in words for
// the person.

Outcome<> erase_firmware_from_board(const std::string& port, const ToolTimeLimits& limits);
// What a writing run reports as it goes: the share of its images written,
// in whole percent of the run, each time it rises, read from the tool's
// "Writing at 0x… (N %)" lines. `images` gives the sizes (the staged
// payloads by file name). A tool that prints no such line reports nothing;
// what reaches our streams and the run log is the same either way.
struct ShareWatch {
    std::span<const Payload> images;
    std::function<void(unsigned percent)> on_rise;
};

Outcome<> flash_firmware_to_board(const std::string& port, const ToolTimeLimits& limits);
Outcome<> flash_filesystem_to_board(const std::string& port, const ToolTimeLimits& limits);
// The same runs, telling `watch` the share written as they go.
Outcome<> flash_firmware_watched(const std::string& port, const ToolTimeLimits& limits, const ShareWatch& watch);
Outcome<> flash_filesystem_watched(const std::string& port, const ToolTimeLimits& limits, const ShareWatch& watch);
