#pragma once

#include <cstdint>

// The speed the host has set on its side of the pseudo-terminal, in baud, read
// through the master (Linux hands the slave's settings to the master's
// TCGETS2); 0 when it cannot be read.
std::uint32_t host_speed(int pty_master);
