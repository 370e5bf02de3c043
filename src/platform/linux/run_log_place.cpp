#include "platform/run_log_place.hpp"

std::filesystem::path linux_run_log_directory(const char* xdg_state_home, const std::filesystem::path& home) {
    // A relative value is invalid and to be ignored, as for every XDG
    // directory setting.
    std::filesystem::path state = xdg_state_home ? std::filesystem::path(xdg_state_home) : std::filesystem::path();
    if (state.empty() || !state.is_absolute()) state = home / ".local" / "state";
    return state / "tolvane-installer";
}
