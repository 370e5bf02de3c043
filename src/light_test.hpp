#pragma once

#include "board_choice.hpp"
#include "failure_cause.hpp"
#include "host_services.hpp"
#include "outcome.hpp"

// Sends "TEST" to the board so the device runs its light-and-horn sequence.
// Success means only that the four bytes were written; nothing is read back.
// A failure carries the cause in words for the person (reason). `board` is
// the run's choice among several ports that could be the board, as for the
// installation job.
Outcome<> test_light_cmd(const HostServices& services, BoardChoice* board = nullptr);
