#pragma once

#include <string_view>

#include "run_log.hpp"

// What the program tells. A console line goes to standard output and into
// the run log; a note, or a line of the flashing tool's output, goes into
// the log alone. When the log fails on any of them, its one line about that
// is printed here and not logged. The console writes into the log, never
// the other way round.

// Writes one console line (the text and a line feed) to standard output and
// flushes it, so our lines and the flashing tool's own output, which shares
// the stream, stay in the order they happened. The line goes into the run
// log as well, in the same step.
void print_line(std::string_view text);

// Adds one line to the run log only. From any thread.
void log_line(LogSource source, std::string_view text);

inline void log_note(std::string_view text) { log_line(LogSource::Note, text); }

// For a program that is ending on a signal: from now on print_line prints
// and logs nothing, whichever thread calls it, and standard output and
// error lead to /dev/null, so the tool's output carried through them stops
// too. A line being printed meanwhile is finished first. Standard output
// keeps what it held.
void close_console();
