#pragma once

#include <optional>
#include <string>

#include "board_choice.hpp"
#include "host_services.hpp"
#include "outcome.hpp"
#include "serial_ports.hpp"

// Finds the board among the kept USB ports whose product name contains
// "CP210" (the candidates), printing every port it looks at on the way.
// With one candidate, that is the board, and the walk stops there. With
// several, `board` (none: a choice that starts afresh) decides, and the walk
// stops at the one it picks; when it picks none, every kept port is
// printed and the search fails without naming one: its failure's reason
// then names every candidate, for the person to tell them apart by.
Outcome<BoardSearch> find_board(SerialPorts& ports, PortNameRule keep_port, BoardChoice* board = nullptr);

// The same search, answering with the board's port name alone.
Outcome<std::string> get_available_port(SerialPorts& ports, PortNameRule keep_port, BoardChoice* board = nullptr);

// An optional text as the console shows it: None, or Some("...") with quotes,
// backslashes and non-printable characters escaped.
std::string render_optional_text(const std::optional<std::string>& text);
