#pragma once

#include <string>
#include <utility>
#include <variant>

// Every host operation ends in success (with a value for Outcome<T>) or in a
// plain human-readable failure text. Failures travel as values, never as
// exceptions, so callers can wrap or replace the text with their own.

struct Failure {
    std::string text;
    // The system's error number behind it (errno), where one is known and a
    // caller may need to tell, say, a full disk from other failures; else 0.
    int system_error = 0;
};

inline Failure fail(std::string text) { return Failure{std::move(text)}; }
inline Failure fail_system(std::string text, int system_error) { return Failure{std::move(text), system_error}; }

template <class T = void>
class [[nodiscard]] Outcome {
public:
    Outcome(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Outcome(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }

    const std::string& error() const { return std::get<1>(state_).text; }
    int system_error() const { return std::get<1>(state_).system_error; }

private:
    std::variant<T, Failure> state_;
};

template <>
class [[nodiscard]] Outcome<void> {
public:
    Outcome() = default;
    Outcome(Failure failure)
        : failed_(true), error_(std::move(failure.text)), system_error_(failure.system_error) {}

    static Outcome success() { return {}; }

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }

    const std::string& error() const { return error_; }
    int system_error() const { return system_error_; }

private:
    bool failed_ = false;
    std::string error_;
    int system_error_ = 0;
};
