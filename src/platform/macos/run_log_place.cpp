#include "platform/run_log_place.hpp"

std::filesystem::path macos_run_log_directory(const std::filesystem::path& home) {
    return home / "Library" / "Logs" / "Tolvane Installer";
}
