#pragma once

#include <optional>

#include "platform/port_open_problem.hpp"

// How tolvane-flasher (the esptool the Linux build carries) ends, so that
// the installer can tell a person why a run failed without reading the
// tool's text. Espressif's esptool (the macOS build's) ends every failure
// with 1 or 2, which says nothing more.
//
// Only the statuses below are used; a stop by SIGINT or SIGTERM ends with
// 128 + the signal's number, once the port is closed.
enum class FlasherExit : int {
    done = 0,
    failed = 1,              // for a reason not listed below, such as a request the ROM refused with an error
    bad_arguments = 2,       // a command line it does not take
    bad_image_file = 3,      // an image missing, unreadable, empty, no regular file, laid out wrongly, or
                             // ending beyond any flash (16 MB)
    port_busy = 4,           // the port could not be opened: another program holds it
    port_not_permitted = 5,  // the port could not be opened: this user may not open it
    port_missing = 6,        // the port could not be opened: it is not there (unplugged)
    no_answer = 7,           // no answer from the ROM loader after every reset
    boots_application = 8,   // no answer, and the board printed that it booted its application
    board_lost = 9,          // the board stopped answering in time, or its port failed or vanished, once open
    security_fuses = 10,     // flash encryption or secure boot is on; nothing was written
    wrong_chip = 11,         // an image is built for another chip
    verify_failed = 12,      // the flash does not hold what was written (MD5)
    flash_too_small = 13,    // the images would fit a larger flash, but not the board's (or the size named)
    not_esp32 = 14,          // the board's chip is not an ESP32
};

// A port that would not open, in the flasher's status and back: the flasher
// ends with the first, the installer reads the second to ask the platform
// why the port would not open. Kept together so the two never disagree.
inline FlasherExit port_open_failure(PortOpenProblem problem) {
    switch (problem) {
        case PortOpenProblem::busy: return FlasherExit::port_busy;
        case PortOpenProblem::not_permitted: return FlasherExit::port_not_permitted;
        case PortOpenProblem::missing: return FlasherExit::port_missing;
        case PortOpenProblem::none:
        case PortOpenProblem::other: break;
    }
    return FlasherExit::failed;
}

// The port-open class of a flasher's exit `status`; none for the other statuses.
inline std::optional<PortOpenProblem> port_problem_of_flasher_exit(int status) {
    switch (static_cast<FlasherExit>(status)) {
        case FlasherExit::port_busy: return PortOpenProblem::busy;
        case FlasherExit::port_not_permitted: return PortOpenProblem::not_permitted;
        case FlasherExit::port_missing: return PortOpenProblem::missing;
        default: return std::nullopt;
    }
}
