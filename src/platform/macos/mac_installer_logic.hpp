#pragma once

#include <string>

#include "platform/process.hpp"

// The installation job's platform type on macOS: no state, two builders that
// return commands ready to start.
struct MacInstallerLogic {
    static Command get_esptool_firmware_flash_cmd(const std::string& port);
    static Command get_esptool_fs_flash_cmd(const std::string& port);
};
