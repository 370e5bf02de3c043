#include "platform/linux/linux_installer_logic.hpp"

#include "platform/esptool_commands.hpp"

Command LinuxInstallerLogic::get_esptool_firmware_flash_cmd(const std::string& port) {
    return esptool_app_images_command(port);
}

Command LinuxInstallerLogic::get_esptool_fs_flash_cmd(const std::string& port) {
    return esptool_filesystem_command(port);
}
