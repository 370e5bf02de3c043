#pragma once

#include <string>
#include <utility>
#include <variant>

#include "flasher_exit_status.hpp"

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

// Like Outcome (src/outcome.hpp), with a failure that keeps its class. No
// plain Failure converts to it: every failure names its class on purpose.
template <class T = void>
class [[nodiscard]] RunOutcome {
public:
    RunOutcome(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    RunOutcome(RunFailure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }

    const RunFailure& failure() const { return std::get<1>(state_); }
    const std::string& error() const { return failure().text; }
    FlasherExit status() const { return failure().status; }

private:
    std::variant<T, RunFailure> state_;
};

template <>
class [[nodiscard]] RunOutcome<void> {
public:
    RunOutcome() = default;
    RunOutcome(RunFailure failure) : failed_(true), failure_(std::move(failure)) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }

    const RunFailure& failure() const { return failure_; }
    const std::string& error() const { return failure_.text; }
    FlasherExit status() const { return failure_.status; }

private:
    bool failed_ = false;
    RunFailure failure_;
};

// The failure of `failed`, its text after "CONTEXT: ", its class kept.
template <class T>
RunFailure within(const std::string& context, const RunOutcome<T>& failed) {
    return {failed.status(), context + ": " + failed.error()};
}
