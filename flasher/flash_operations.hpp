#pragma once

#include "command_line.hpp"
#include "run_outcome.hpp"

// The two commands, from the command line to the hard reset. Everything that
// can be checked without the board (the image files, their layout) is
// checked before the port is opened. A failure carries the class the
// program's exit status gives.
RunOutcome<> run_erase_flash(const Invocation& invocation);
RunOutcome<> run_write_flash(const Invocation& invocation);
