#pragma once

#include <string>

// Why an installation or a light test failed, in words for the person in
// front of the window: what happened, and what to do about it. The job's
// and the light test's own error texts stay what the page has always been
// given; this is told beside them. The texts live in failure_cause.cpp.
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
