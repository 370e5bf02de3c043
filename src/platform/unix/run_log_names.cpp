/*
 * Builds run log names and recognises them by matching each character against one of two shapes.
 * Ordering by age rests on the same shapes: within one naming, the date and time fields have fixed
 * widths and run from year down to millisecond, so comparing text compares time.
 */
#include "platform/unix/run_log_names.hpp"

#include <time.h>

#include <cctype>
#include <cstdio>

namespace {

// `shape` spells the name: '#' is one digit, '*' the process id (1 to 10
// digits), any other character itself.
bool has_shape(std::string_view name, std::string_view shape) {
    std::size_t at = 0;
    for (const char want : shape) {
        if (want == '*') {
            // Takes the whole run of digits, so the shape must go on with something other than a
            // digit.
            std::size_t digits = 0;
            while (at < name.size() && std::isdigit(static_cast<unsigned char>(name[at]))) ++at, ++digits;
            if (digits == 0 || digits > 10) return false;
        } else if (want == '#') {
            if (at >= name.size() || !std::isdigit(static_cast<unsigned char>(name[at]))) return false;
            ++at;
        } else {
            if (at >= name.size() || name[at] != want) return false;
            ++at;
        }
    }
    // Anything left over refuses the name, such as a further ".bak" after ".log".
    return at == name.size();
}

constexpr std::string_view kUtcShape = "run-########T######.###Z-*.log";
constexpr std::string_view kLocalTimeShape = "run-########-######.###-*.log";

}  // namespace

std::string run_log_name(std::chrono::system_clock::time_point started, long pid) {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(started.time_since_epoch());
    const std::time_t seconds = static_cast<std::time_t>(since_epoch.count() / 1000);
    std::tm fields{};
    ::gmtime_r(&seconds, &fields);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &fields);
    char name[80];
    // Padding keeps text order true to time: 7 ms becomes ".007", which sorts before ".123".
    std::snprintf(name, sizeof name, "run-%s.%03dZ-%ld.log", stamp, static_cast<int>(since_epoch.count() % 1000), pid);
    return name;
}

bool is_run_log_name(std::string_view name) { return has_shape(name, kUtcShape) || has_shape(name, kLocalTimeShape); }

bool run_log_is_older(std::string_view a, std::string_view b) {
    const bool a_in_utc = has_shape(a, kUtcShape);
    const bool b_in_utc = has_shape(b, kUtcShape);
    if (a_in_utc != b_in_utc) return b_in_utc;
    // Within the same millisecond the process ids decide, as text: "-10.log" sorts before
    // "-9.log".
    return a < b;
}
