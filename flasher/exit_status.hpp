#pragma once

#include "run_outcome.hpp"

// The status the program ends with after a run: 0 when it succeeded; 128 +
// the signal's number when SIGINT or SIGTERM cut it short, whatever it
// failed with then (a stopped run fails by being stopped); else its
// failure's class.
int exit_status(const RunOutcome<>& run, int stop_signal);
