#pragma once

#include <string>

#include "outcome.hpp"

// Makes the staged flashing tool, `name` in the open directory `directory`,
// executable (0755), printing what went wrong.
Outcome<> set_file_permission(int directory, const std::string& name);
