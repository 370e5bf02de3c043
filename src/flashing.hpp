#pragma once

#include <string>

#include "outcome.hpp"

// The three esptool runs of an installation. Each starts "./esptool" in the
// current working directory (the staging directory), waits for it with no
// time limit and judges how it ended.

Outcome<> erase_firmware_from_board(const std::string& port);
Outcome<> flash_firmware_to_board(const std::string& port);
Outcome<> flash_filesystem_to_board(const std::string& port);
