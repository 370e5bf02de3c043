#pragma once

#include <filesystem>
#include <optional>

#include "outcome.hpp"

Outcome<std::filesystem::path> current_directory();
Outcome<> change_directory(const std::filesystem::path& path);

// HOME, else the home directory of the user's account; none when neither is
// known.
std::optional<std::filesystem::path> home_directory();
