#pragma once

#include <string_view>

// Writes one console line (the text and a line feed) to standard output and
// flushes it, so our lines and the flashing tool's own output, which shares
// the stream, stay in the order they happened. The line goes into the run
// log as well, in the same step.
void print_line(std::string_view text);

// For a program that is ending on a signal: from now on print_line prints
// and logs nothing, whichever thread calls it, and standard output and
// error lead to /dev/null, so the tool's output carried through them stops
// too. A line being printed meanwhile is finished first. Standard output
// keeps what it held.
void close_console();
