#pragma once

#include <string>

#include "platform/process.hpp"

// The installation job's platform type on Linux. The staged esptool there is
// our own flasher, which reads esptool's command lines, so they are the same
// as on macOS.
struct LinuxInstallerLogic {
    static Command get_esptool_firmware_flash_cmd(const std::string& port);
    static Command get_esptool_fs_flash_cmd(const std::string& port);
};
