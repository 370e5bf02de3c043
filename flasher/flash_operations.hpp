#pragma once

#include "command_line.hpp"
#include "outcome.hpp"

// The two commands, from the command line to the hard reset. Everything that
// can be checked without the board (the image files, their layout) is
// checked before the port is opened.
Outcome<> run_erase_flash(const Invocation& invocation);
Outcome<> run_write_flash(const Invocation& invocation);
