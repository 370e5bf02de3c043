#pragma once

#include <string>

#include "outcome.hpp"

// Makes the staged flashing tool, `name` in the open directory `directory`,
// executable (0755). A failure says which step failed, with the system's
// error number beside it for the caller's console line.
Outcome<> set_file_permission(int directory, const std::string& name);
