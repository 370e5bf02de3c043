#pragma once

#include <filesystem>
#include <span>
#include <string>

// What a support person first asks about the machine.

// The distribution's PRETTY_NAME (else NAME and VERSION) from an
// os-release file; empty when the file is missing or names none.
std::string distribution_from_os_release(const std::filesystem::path& file);

// The distribution from the first of the os-release `files` that names
// one; "unknown" when none does.
std::string distribution_name(std::span<const std::filesystem::path> files);

// The distribution from /etc/os-release, else /usr/lib/os-release; on a
// system without either (macOS), "unknown".
std::string distribution_name();

// The kernel as uname(2) gives it: name, release, version and machine.
std::string kernel_description();
