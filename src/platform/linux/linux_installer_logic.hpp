#pragma once

#include <string>

#include "platform/process.hpp"

// The installation job's platform type on Linux. The staged esptool there is
// our own flasher, which reads esptool's command lines, so they are the same
// as on macOS.
struct LinuxInstallerLogic {
    // Our flasher ends each kind of failure with a status of its own
    // (flasher_exit_status.hpp).
    static constexpr bool tool_exit_names_failure = true;

    static Command get_esptool_firmware_flash_cmd(const std::string& port);
    static Command get_esptool_fs_flash_cmd(const std::string& port);
};
