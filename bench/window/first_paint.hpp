#pragma once

// The start-up benchmark's report line, shared by the installer's benchmark
// program and the bare window it is measured against, so both report the
// same moment the same way. Both learn the moment from the window shell's
// own watch (shell/gtk/gtk_first_paint.hpp).

// Prints "first-paint <ns>" with the CLOCK_MONOTONIC time in nanoseconds,
// and flushes, so a driver reading the pipe sees it at once.
void print_first_paint_line();
