#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

#include "outcome.hpp"

// Creates `name` in the open directory `directory`; the name must not exist
// there yet, not even as a link. Writes all of `bytes` to it. Fails with the
// system's description.
Outcome<> write_new_file(int directory, const std::string& name, std::span<const std::byte> bytes);

// Writes all of `bytes` to the open file `fd`, however many writes that
// takes. Fails with the system's description.
Outcome<> write_all(int fd, std::span<const std::byte> bytes);

// Makes `directory` and every missing folder above it, each readable by the
// user alone. Fails with "couldn't create FOLDER: " and the system's
// description.
Outcome<> make_private_directories(const std::filesystem::path& directory);
