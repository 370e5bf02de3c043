#pragma once

#include <filesystem>

#include "outcome.hpp"

// Makes the staged flashing tool executable (0755), printing what went wrong.
Outcome<> set_file_permission(const std::filesystem::path& path);
