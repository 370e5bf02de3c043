#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/port_open_problem.hpp"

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
    // After opening `path` failed: `problem` is the kind of failure, and
    // `failure` the serial-port facility's text (empty when the port was
    // opened by another program, such as the flashing tool).
    virtual std::optional<PortDiagnosis> why_not_opened(const std::string& path, PortOpenProblem problem,
                                                        const std::string& failure) = 0;
};

// After the console lines a failure has always printed, one more saying
// why, where `trouble` (none on some platforms) can tell; its facts go to
// the run log. Returns what it reported.
std::optional<PortDiagnosis> report_no_board(PortTrouble* trouble);
std::optional<PortDiagnosis> report_not_opened(PortTrouble* trouble, const std::string& path, PortOpenProblem problem,
                                               const std::string& failure);
