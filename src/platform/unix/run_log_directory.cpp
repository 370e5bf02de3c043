/*
 * Chooses the run log folder from the user's home directory by the platform's own rule, and gives
 * none when no home is known.
 */
#include <cstdlib>

#include "platform/run_log_place.hpp"
#include "platform/unix/working_directory.hpp"

std::optional<std::filesystem::path> platform_run_log_directory() {
    const std::optional<std::filesystem::path> home = home_directory();
    if (!home) return std::nullopt;
#if defined(__APPLE__)
    return macos_run_log_directory(*home);
#else
    return linux_run_log_directory(std::getenv("XDG_STATE_HOME"), *home);
#endif
}
