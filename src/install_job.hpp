#pragma once

#include "board_choice.hpp"
#include "failure_cause.hpp"
#include "host_services.hpp"
#include "outcome.hpp"
#include "platform/unix/staging_directory.hpp"
#include "window_handle.hpp"

// The job's first step: writes the carried files into a fresh staging
// directory, the tool made executable, printing what it does. Fails with the
// job's text for the page and the cause for the person; the directory is
// gone by then.
Outcome<StagingDirectory> stage_payloads(std::span<const Payload> payloads);

// The whole installation in one blocking pass: stage the carried files, find
// the board, erase it, write the application images and the file-system
// image, clean up. Progress goes to `window`; the result is success or one
// of the job's error texts for the page, with the cause in words for the
// person (reason). `board` is the run's choice among several ports that
// could be the board (none: one that starts afresh, so only a single
// candidate is used).
Outcome<> install_firmware_sync(const WindowHandle& window, const HostServices& services,
                                BoardChoice* board = nullptr);
