#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

// Bytes from outside (a board's answer, a tool's output) as text a person
// may read: printable ASCII as it is, anything else, and the backslash, as
// \xNN. A board that answers with terminal escapes, line feeds or a NUL can
// then neither steer the terminal, split a line nor cut it short, and a
// \x41 that is read back always stood for one byte, never for four.
//
// Header only: the flasher, a program of its own, uses it as the run log
// does, and links nothing of the installer for it.
inline void append_printable(std::string& text, std::string_view bytes) {
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            text.push_back(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        }
    }
}

inline std::string printable_text(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    append_printable(text, bytes);
    return text;
}

inline std::string printable_text(std::span<const std::uint8_t> bytes) {
    return printable_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
