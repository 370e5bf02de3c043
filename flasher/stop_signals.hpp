#pragma once

#include <chrono>

#include "outcome.hpp"

// SIGINT and SIGTERM end a run early but cleanly: the handler only notes the
// signal, and since it is installed without SA_RESTART, a wait on the port
// in progress fails at once with "interrupted". The run then unwinds, which
// closes the port, and the program exits with 128 + the signal number.
// A signal that was ignored when the program started stays ignored.
void install_stop_handlers();

// The signal that asked the run to stop, or 0.
int stop_signal();

// Sleeps, unless a stop signal arrives first.
Outcome<> pause_for(std::chrono::milliseconds duration);
