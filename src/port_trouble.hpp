#pragma once

#include <optional>
#include <string>
#include <vector>

// Why the board's port is missing or cannot be opened, where the system can
// tell: the one console line a person can act on, and the facts behind it
// for the run log.
struct PortDiagnosis {
    std::string line;
    std::vector<std::string> facts;
};

// Each platform's way of finding out; none is a valid answer.
class PortTrouble {
public:
    virtual ~PortTrouble() = default;
    // After the port search found no board.
    virtual std::optional<PortDiagnosis> why_no_board() = 0;
    // After opening `path` failed with `failure`, the serial-port facility's text.
    virtual std::optional<PortDiagnosis> why_not_opened(const std::string& path, const std::string& failure) = 0;
};

// After the console lines a failure has always printed, one more saying
// why, where `trouble` (none on some platforms) can tell; its facts go to
// the run log.
void report_no_board(PortTrouble* trouble);
void report_not_opened(PortTrouble* trouble, const std::string& path, const std::string& failure);
