#pragma once

#include <chrono>

// How long one run of the flashing tool may take before the job ends it. A
// board that stops answering would otherwise keep the tool, and with it the
// wizard, waiting for ever. The limits are generous: a healthy erase of the
// 4 MB flash takes well under a minute, and each write a minute or two.
struct ToolTimeLimits {
    std::chrono::milliseconds erase = std::chrono::minutes(3);
    std::chrono::milliseconds write = std::chrono::minutes(10);  // each of the two writing runs
    // Between asking the tool to stop (SIGTERM) and making it (SIGKILL).
    std::chrono::milliseconds grace = std::chrono::seconds(2);
};
