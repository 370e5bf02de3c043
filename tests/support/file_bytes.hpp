#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "outcome.hpp"

// The whole content of a file, or a text naming the file and what went wrong.
Outcome<std::vector<std::byte>> read_file_bytes(const std::filesystem::path& path);
