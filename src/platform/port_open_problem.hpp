#pragma once

#include <cerrno>

// Why a serial port could not be opened, in the classes a person can act on
// differently: another program holds it; this user may not open it; it is
// not there (unplugged, or gone since the port search); anything else.
enum class PortOpenProblem { none, busy, not_permitted, missing, other };

// The class of the system's error from a failed open().
inline PortOpenProblem port_open_problem_of(int error) {
    switch (error) {
        case EBUSY:
        case EWOULDBLOCK: return PortOpenProblem::busy;
        case EACCES:
        case EPERM: return PortOpenProblem::not_permitted;
        case ENOENT:
        case ENXIO:
        case ENODEV: return PortOpenProblem::missing;
        default: return PortOpenProblem::other;
    }
}
