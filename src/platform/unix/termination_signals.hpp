#pragma once

// Hands SIGTERM, SIGINT and SIGHUP (a logout, a closed terminal, Ctrl+C) to
// `ending` on a thread of its own, where it may do what no signal handler
// can: take locks, end processes, remove files. `ending` gets the signal's
// number and must not return; a second signal meanwhile changes nothing.
//
// Call once, early; the handlers are reset to their defaults in every
// program the process starts.
void on_termination_signals(void (*ending)(int signal));
