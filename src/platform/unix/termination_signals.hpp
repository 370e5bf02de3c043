#pragma once

// Hands SIGTERM, SIGINT and SIGHUP (a logout, a closed terminal, Ctrl+C) to
// `ending` on a thread of its own, where it may do what no signal handler
// can: take locks, end processes, remove files. `ending` gets the signal's
// number and must not return; a second signal meanwhile changes nothing.
//
// A signal that was ignored when the program started stays ignored, as
// `nohup` (SIGHUP) and a shell's background start (SIGINT) intend; programs
// the process starts inherit it ignored too.
//
// Call once, early, before anything changes those signals; the handlers
// are reset to their defaults in every program the process starts.
void on_termination_signals(void (*ending)(int signal));
