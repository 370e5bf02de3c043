#pragma once

#include "failure_cause.hpp"
#include "host_services.hpp"
#include "outcome.hpp"

// Sends "TEST" to the board so the device runs its light-and-horn sequence.
// Success means only that the four bytes were written; nothing is read back.
// On failure `why`, when given, learns the cause in words for the person.
Outcome<> test_light_cmd(const HostServices& services, FailureReason* why = nullptr);
