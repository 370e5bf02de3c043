#pragma once

#include <filesystem>
#include <optional>

// Where a platform keeps the run logs, from the settings a user's session
// gives. Both rules build everywhere, so each can be tested on any machine.

// Linux: $XDG_STATE_HOME/tolvane-installer, or ~/.local/state/tolvane-installer
// when XDG_STATE_HOME is unset, empty or not an absolute path.
std::filesystem::path linux_run_log_directory(const char* xdg_state_home, const std::filesystem::path& home);

// macOS: ~/Library/Logs/Tolvane Installer, where Console.app looks.
std::filesystem::path macos_run_log_directory(const std::filesystem::path& home);

// This platform's directory for this user; none when no home is known.
std::optional<std::filesystem::path> platform_run_log_directory();
