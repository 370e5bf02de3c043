#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

// The board's bytes as a message may show them: printable ASCII as it is,
// anything else, and the backslash, as \xNN. A board that answers with
// terminal escapes, line feeds or a NUL can then neither steer the
// terminal, split the one error line nor cut it short.
inline std::string printable_text(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (const std::uint8_t byte : bytes) {
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            text.push_back(static_cast<char>(byte));
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        }
    }
    return text;
}
