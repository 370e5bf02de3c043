#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

#include "outcome.hpp"

// Creates `path`, which must not exist yet, and writes all of `bytes` to it.
// Fails with the system's description.
Outcome<> write_new_file(const std::filesystem::path& path, std::span<const std::byte> bytes);
