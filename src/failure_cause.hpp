#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "failure_reason.hpp"
#include "flasher_exit_status.hpp"
#include "platform/port_open_problem.hpp"
#include "port_trouble.hpp"

// The cause's text from the one table of them; port_diagnosed has none of
// its own (empty).
std::string_view cause_text(FailureCause cause);

// A short name for the run log and the tests, such as "board_lost".
std::string_view cause_name(FailureCause cause);

FailureReason reason_for(FailureCause cause);

// A cause whose text names devices: `devices` in place of its {}.
FailureReason reason_naming(FailureCause cause, std::string_view devices);

// The platform's diagnosis when it has one, else `otherwise`.
FailureReason reason_from(const std::optional<PortDiagnosis>& diagnosis, FailureCause otherwise);

// Notes the name of `reason` in the run log, where support looks for it,
// and hands it back for the failure that carries it to the window.
FailureReason report_cause(FailureReason reason);

struct Failure;

// A search that found no board to use (`failed`), reported: several
// candidates and no way to tell them apart, as its reason names them, or
// none, in the platform's words where it has some.
FailureReason report_no_board_found(const Failure& failed, PortTrouble* trouble);

// A port that would not open, when nothing more is known than the kind of
// failure.
FailureCause cause_of_port_problem(PortOpenProblem problem);

// A run of tolvane-flasher that ended with `status` (not 0). Statuses it
// does not use, and 128 + a signal, are a failure of the tool as such.
FailureCause cause_of_flasher_exit(int status);
