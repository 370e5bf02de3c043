#pragma once

#include <string_view>

// Writes one console line (the text and a line feed) to standard output and
// flushes it, so our lines and the flashing tool's own output, which shares
// the stream, stay in the order they happened.
void print_line(std::string_view text);
