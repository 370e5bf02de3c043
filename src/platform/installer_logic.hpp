#pragma once

// The platform type whose builders the flashing runners use.
#if defined(__APPLE__)
#include "platform/macos/mac_installer_logic.hpp"
using InstallerLogic = MacInstallerLogic;
#else
#include "platform/linux/linux_installer_logic.hpp"
using InstallerLogic = LinuxInstallerLogic;
#endif
