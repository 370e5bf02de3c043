#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "window_handle.hpp"

inline constexpr std::string_view kProgressEvent = "progress-bar-message";

// The event payload: a small JSON object whose code travels as a string,
// e.g. { "message": "Done!", "code": "7" }.
std::string progress_payload(std::string_view message, std::uint32_t code);

// Tells the page which stage the job has reached. A failed delivery (the page
// is gone) changes nothing for the job.
void send_to_front(const WindowHandle& window, std::string_view message, std::uint32_t code);
