#include "failure_cause.hpp"

#include "board_choice.hpp"
#include "console.hpp"
#include "flasher_exit_status.hpp"

namespace {

struct CauseEntry {
    FailureCause cause;
    const char* name;
    const char* text;
};

// Every text a person may be shown about a failure, but the lines of the
// platform's port diagnosis, which are written the same way: one sentence
// saying what happened, one saying what to do. They end in "try again",
// which is Try Again on the error page and Enter on the test page.
constexpr CauseEntry kCauses[] = {
    {FailureCause::stand_in_images, "stand_in_images",
     "This copy of the installer is a development build and carries none of the Tolvane's real software, so it "
     "wrote nothing. Install the released Tolvane Installer and run that one instead."},
    {FailureCause::no_staging_place, "no_staging_place",
     "The installer found no folder where it may both write its files and run its flashing tool (each is "
     "read-only, someone else's, or forbids running programs). Start it with TMPDIR set to a folder of yours that "
     "allows running programs."},
    {FailureCause::disk_full, "disk_full",
     "The disk is full, so the installer could not write its files for the update. Free a few megabytes of disk "
     "space, then try again."},
    {FailureCause::file_not_written, "file_not_written",
     "The installer could not write its files for the update to this computer's temporary folder. Check that your "
     "temporary folder can be written to, then try again; the run log names the file."},
    {FailureCause::no_board, "no_board",
     "No Tolvane was found on the USB ports. Plug it in with a USB cable that carries data (many charging cables do "
     "not), wait a few seconds, then try again."},
    {FailureCause::port_diagnosed, "port_diagnosed", ""},
    {FailureCause::port_busy, "port_busy",
     "Another program is using the Tolvane's serial port. Close programs that talk to serial devices, such as a "
     "serial monitor, then try again."},
    {FailureCause::port_not_permitted, "port_not_permitted",
     "You are not allowed to open the Tolvane's serial port. Install the Tolvane Installer's package, which gives "
     "you access, then unplug the Tolvane, plug it in again and try again."},
    {FailureCause::port_missing, "port_missing",
     "The Tolvane's serial port went away: the Tolvane was unplugged or its connection dropped. Plug it in again, "
     "wait a few seconds, then try again."},
    {FailureCause::port_not_opened, "port_not_opened",
     "The installer could not open the Tolvane's serial port. Unplug the Tolvane, plug it in again, wait a few "
     "seconds, then try again."},
    {FailureCause::working_folder, "working_folder",
     "The installer could not use its working folder on this computer. Close the installer and start it again from "
     "your applications menu."},
    {FailureCause::tool_not_started, "tool_not_started",
     "The installer could not start its flashing tool on this computer. Close the installer and start it again; if "
     "this happens again, send the run log to support."},
    {FailureCause::tool_timed_out, "tool_timed_out",
     "Writing the Tolvane took far longer than it should, so the installer stopped it. Plug the Tolvane straight "
     "into the computer rather than through a hub, then try again."},
    {FailureCause::tool_failed, "tool_failed",
     "The flashing tool could not finish writing the Tolvane. Unplug the Tolvane, plug it in again, then try again; "
     "if it fails again, send the run log to support."},
    {FailureCause::installer_damaged, "installer_damaged",
     "The installer's own files are damaged, so it could not write the Tolvane's software. Install the Tolvane "
     "Installer again, then run it once more."},
    {FailureCause::loader_no_answer, "loader_no_answer",
     "The Tolvane did not answer when the installer tried to put it into its update mode. Unplug it, plug it in "
     "again and try again; if that does not help, hold down the board's BOOT button while you try again."},
    {FailureCause::boots_application, "boots_application",
     "The Tolvane started its own program instead of its update mode. Hold down the board's BOOT button, try again, "
     "and let go once the progress bar moves."},
    {FailureCause::board_lost, "board_lost",
     "The Tolvane stopped answering in the middle of the update: it was unplugged, or its cable or USB socket is "
     "loose. Plug it in firmly, straight into the computer, then try again to write everything anew."},
    {FailureCause::security_fuses, "security_fuses",
     "This Tolvane's board is locked (secure boot or flash encryption is on) and cannot run this software, so "
     "nothing on it was changed. Contact support about the board."},
    {FailureCause::wrong_chip, "wrong_chip",
     "The software in this installer is built for another kind of board, so it was not written to the Tolvane. "
     "Install the Tolvane Installer again, then run it once more."},
    {FailureCause::not_esp32, "not_esp32",
     "The device on the USB port is not a Tolvane board, so nothing was written to it. Unplug other USB serial "
     "devices, plug in the Tolvane, then try again."},
    {FailureCause::verify_failed, "verify_failed",
     "The Tolvane's memory did not hold what was written to it. Try again to write it once more; if it fails again, "
     "contact support about the board."},
    {FailureCause::flash_too_small, "flash_too_small",
     "The Tolvane's memory is smaller than its software needs, so the software was not written. Contact support: "
     "this board is not the one this installer is for."},
    {FailureCause::test_not_sent, "test_not_sent",
     "The test command did not reach the Tolvane: its serial port stopped taking data. Unplug the Tolvane, plug it "
     "in again, wait a few seconds, then try again."},
    {FailureCause::several_candidates, "several_candidates",
     "More than one USB serial device here could be the Tolvane, so the installer touched none of them: {}. Unplug "
     "the ones that are not the Tolvane, or unplug the Tolvane and plug it in again, then try again."},
    {FailureCause::chosen_no_answer, "chosen_no_answer",
     "The device the installer took for the Tolvane, {}, did not answer as one, so the Tolvane may be one of the "
     "other USB serial devices plugged in. Unplug the ones that are not the Tolvane, or unplug the Tolvane and plug "
     "it in again, then try again."},
};

const CauseEntry& entry_of(FailureCause cause) {
    for (const CauseEntry& entry : kCauses)
        if (entry.cause == cause) return entry;
    return entry_of(FailureCause::tool_failed);
}

}  // namespace

std::string_view cause_text(FailureCause cause) { return entry_of(cause).text; }

std::string_view cause_name(FailureCause cause) { return entry_of(cause).name; }

FailureReason reason_for(FailureCause cause) { return {cause, std::string(cause_text(cause))}; }

FailureReason reason_naming(FailureCause cause, std::string_view devices) {
    std::string text(cause_text(cause));
    if (const auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, devices);
    return {cause, std::move(text)};
}

FailureReason reason_from(const std::optional<PortDiagnosis>& diagnosis, FailureCause otherwise) {
    if (diagnosis && !diagnosis->line.empty()) return {FailureCause::port_diagnosed, diagnosis->line};
    return reason_for(otherwise);
}

FailureReason report_cause(FailureReason reason) {
    log_note("cause for the window: " + std::string(cause_name(reason.cause)));
    return reason;
}

FailureReason report_no_board_found(const Failure& failed, PortTrouble* trouble) {
    if (failed.reason) return report_cause(*failed.reason);
    return report_cause(reason_from(report_no_board(trouble), FailureCause::no_board));
}

FailureCause cause_of_port_problem(PortOpenProblem problem) {
    switch (problem) {
        case PortOpenProblem::busy: return FailureCause::port_busy;
        case PortOpenProblem::not_permitted: return FailureCause::port_not_permitted;
        case PortOpenProblem::missing: return FailureCause::port_missing;
        case PortOpenProblem::none:
        case PortOpenProblem::other: return FailureCause::port_not_opened;
    }
    return FailureCause::port_not_opened;
}

FailureCause cause_of_flasher_exit(int status) {
    if (const auto problem = port_problem_of_flasher_exit(status)) return cause_of_port_problem(*problem);
    switch (static_cast<FlasherExit>(status)) {
        case FlasherExit::bad_arguments:
        case FlasherExit::bad_image_file: return FailureCause::installer_damaged;
        case FlasherExit::no_answer: return FailureCause::loader_no_answer;
        case FlasherExit::boots_application: return FailureCause::boots_application;
        case FlasherExit::board_lost: return FailureCause::board_lost;
        case FlasherExit::security_fuses: return FailureCause::security_fuses;
        case FlasherExit::wrong_chip: return FailureCause::wrong_chip;
        case FlasherExit::not_esp32: return FailureCause::not_esp32;
        case FlasherExit::verify_failed: return FailureCause::verify_failed;
        case FlasherExit::flash_too_small: return FailureCause::flash_too_small;
        default: return FailureCause::tool_failed;
    }
}
