#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "outcome.hpp"

// Creates `name` in the open directory `directory`; the name must not exist
// there yet, not even as a link. Writes all of `bytes` to it. Fails with the
// system's description.
Outcome<> write_new_file(int directory, const std::string& name, std::span<const std::byte> bytes);
