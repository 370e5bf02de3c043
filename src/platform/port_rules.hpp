#pragma once

#include <string_view>

#include "host_services.hpp"

// macOS lists every serial device twice; the callout twin ("/dev/cu.*") is the
// one to open, the dial-in twin ("/dev/tty.*") would wait for carrier.
bool keep_macos_callout_port(std::string_view port_name);

// Linux has no dial-in twins: every listed port is a candidate.
bool keep_linux_port(std::string_view port_name);

#if defined(__APPLE__)
inline constexpr PortNameRule platform_port_rule = keep_macos_callout_port;
#else
inline constexpr PortNameRule platform_port_rule = keep_linux_port;
#endif
