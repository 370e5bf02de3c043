#pragma once

#include "host_services.hpp"
#include "outcome.hpp"
#include "window_handle.hpp"

// The whole installation in one blocking pass: stage the carried files, find
// the board, erase it, write the application images and the file-system
// image, clean up. Progress goes to `window`; the result is success or one
// of the job's error texts for the page.
Outcome<> install_firmware_sync(const WindowHandle& window, const HostServices& services);
