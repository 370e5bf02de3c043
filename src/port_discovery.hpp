#pragma once

#include <optional>
#include <string>

#include "host_services.hpp"
#include "outcome.hpp"
#include "serial_ports.hpp"

// Finds the board: the first kept USB port whose product name contains
// "CP210", printing every port it looks at on the way.
Outcome<std::string> get_available_port(SerialPorts& ports, PortNameRule keep_port);

// An optional text as the console shows it: None, or Some("...") with quotes,
// backslashes and non-printable characters escaped.
std::string render_optional_text(const std::optional<std::string>& text);
