#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// A test setting from the environment read as a whole number: one to
// `most_digits` decimal digits and nothing else (no sign, no space, no
// unit), or nothing at all when it is unset or anything else. `most_digits`
// stays at 18 or below, so a long run of digits is refused before it could
// overflow.
//
// Header only: the flasher, a program of its own, reads its test setting
// the same way the installer reads its own.
inline std::optional<long long> whole_number_setting(const char* setting, std::size_t most_digits) {
    if (setting == nullptr) return std::nullopt;
    const std::string_view text(setting);
    if (text.empty() || text.size() > most_digits) return std::nullopt;
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}
