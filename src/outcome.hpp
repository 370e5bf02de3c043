#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "failure_reason.hpp"
#include "platform/port_open_problem.hpp"
#include "tool_end.hpp"

// Every operation ends in success (with a value for Outcome<T>) or in a
// failure that says why, as one value: never an exception, never detail
// handed back beside the result. Callers can wrap or replace the text with
// their own and pass the rest on.

struct Failure {
    // Plain, human-readable.
    std::string text;
    // The system's error number behind it (errno), where one is known and a
    // caller may need to tell, say, a full disk from other failures; else 0.
    int system_error = 0;
    // The cause in words for the person, where the failing step knows it.
    std::optional<FailureReason> reason;
    // How the flashing tool ended, for a failed tool run.
    std::optional<ToolEnd> tool_end;
    // Which kind of failure a failed port open was; none for anything else.
    PortOpenProblem port_problem = PortOpenProblem::none;
};

inline Failure fail(std::string text) {
    Failure failure;
    failure.text = std::move(text);
    return failure;
}
inline Failure fail_system(std::string text, int system_error) {
    Failure failure = fail(std::move(text));
    failure.system_error = system_error;
    return failure;
}

// `failure`, with the cause the person is told.
inline Failure with_reason(Failure failure, FailureReason reason) {
    failure.reason = std::move(reason);
    return failure;
}

// `E` is Failure, or a failure of another kind with a text of its own (the
// flasher's, which keeps its exit class). Only an `E` converts to a failed
// outcome, so a failure of one kind never turns into another unseen.
template <class T = void, class E = Failure>
class [[nodiscard]] Outcome {
public:
    Outcome(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Outcome(E failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }

    const E& failure() const& { return std::get<1>(state_); }
    E&& failure() && { return std::get<1>(std::move(state_)); }
    const std::string& error() const { return failure().text; }
    int system_error() const
        requires requires(const E& e) { e.system_error; }
    {
        return failure().system_error;
    }
    auto status() const
        requires requires(const E& e) { e.status; }
    {
        return failure().status;
    }

private:
    std::variant<T, E> state_;
};

// Success holds nothing; its failure reads as empty (no text, no system
// error), so a caller may print it without asking first.
template <class E>
class [[nodiscard]] Outcome<void, E> {
public:
    Outcome() = default;
    Outcome(E failure) : failed_(true), failure_(std::move(failure)) {}

    static Outcome success() { return {}; }

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }

    const E& failure() const& { return failure_; }
    E&& failure() && { return std::move(failure_); }
    const std::string& error() const { return failure_.text; }
    int system_error() const
        requires requires(const E& e) { e.system_error; }
    {
        return failure_.system_error;
    }
    auto status() const
        requires requires(const E& e) { e.status; }
    {
        return failure_.status;
    }

private:
    bool failed_ = false;
    E failure_{};
};
