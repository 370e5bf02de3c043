#pragma once

#include <string>

#include "platform/process.hpp"

// The installation job's platform type on macOS: no state, two builders that
// return commands ready to start.
struct MacInstallerLogic {
    // esptool ends every failure with 1 or 2, which says nothing about why.
    static constexpr bool tool_exit_names_failure = false;

    static Command get_esptool_firmware_flash_cmd(const std::string& port);
    static Command get_esptool_fs_flash_cmd(const std::string& port);
};
