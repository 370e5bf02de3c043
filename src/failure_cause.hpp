#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "flasher_exit_status.hpp"
#include "platform/port_open_problem.hpp"
#include "port_trouble.hpp"

// Why an installation or a light test failed, in words for the person in
// front of the window: what happened, and what to do about it. The job's
// and the light test's own error texts stay what the page has always been
// given; this is told beside them.
enum class FailureCause {
    stand_in_images,
    no_staging_place,
    disk_full,
    file_not_written,
    no_board,
    port_diagnosed,  // the platform's diagnosis said why; its line is the text
    port_busy,
    port_not_permitted,
    port_missing,
    port_not_opened,
    working_folder,
    tool_not_started,
    tool_timed_out,
    tool_failed,
    installer_damaged,
    loader_no_answer,
    boots_application,
    board_lost,
    security_fuses,
    wrong_chip,
    not_esp32,
    verify_failed,
    flash_too_small,
    test_not_sent,
    several_candidates,  // its text names the devices ({})
    chosen_no_answer,    // its text names the device ({})
};

struct FailureReason {
    FailureCause cause;
    std::string text;
};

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

// Hands `reason` to the caller that asked (`why`, when given) and notes its
// name in the run log, where support looks for it.
void report_cause(FailureReason* why, FailureReason reason);

// A port that would not open, when nothing more is known than the kind of
// failure.
FailureCause cause_of_port_problem(PortOpenProblem problem);

// A run of tolvane-flasher that ended with `status` (not 0). Statuses it
// does not use, and 128 + a signal, are a failure of the tool as such.
FailureCause cause_of_flasher_exit(int status);
