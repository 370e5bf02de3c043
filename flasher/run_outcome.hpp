#pragma once

#include <string>
#include <utility>

#include "flasher_exit_status.hpp"
#include "outcome.hpp"

// A run's failure with its class, which becomes the exit status. The class
// is decided where the failure is found (the port's open, the loader's
// silence, the eFuses, the digest), because only there is it known: the
// text that travels up gets context added, and must never be read again to
// guess the class.
struct RunFailure {
    FlasherExit status = FlasherExit::failed;
    std::string text;
};

inline RunFailure fail_as(FlasherExit status, std::string text) { return {status, std::move(text)}; }

// No plain Failure converts to it: every failure names its class on purpose.
template <class T = void>
using RunOutcome = Outcome<T, RunFailure>;

// The failure of `failed`, its text after "CONTEXT: ", its class kept.
template <class T>
RunFailure within(const std::string& context, const RunOutcome<T>& failed) {
    return {failed.status(), context + ": " + failed.error()};
}
