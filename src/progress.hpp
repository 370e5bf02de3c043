#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "window_handle.hpp"

inline constexpr std::string_view kProgressEvent = "progress-bar-message";
// The second event: how much of the stage's tool run is written.
inline constexpr std::string_view kShareEvent = "progress-bar-share";

// The event payload: a small JSON object whose code travels as a string,
// e.g. { "message": "Done!", "code": "7" }.
std::string progress_payload(std::string_view message, std::uint32_t code);

// Tells the page which stage the job has reached. A failed delivery (the page
// is gone) changes nothing for the job.
void send_to_front(const WindowHandle& window, std::string_view message, std::uint32_t code);

// The share payload: the code of the stage the run belongs to and the share
// of the run written, in whole percent, both as strings like the code of the
// progress payload, e.g. { "code": "4", "share": "42" }.
std::string share_payload(std::uint32_t code, unsigned percent);

// Tells the page how far the stage `code`'s tool run has written; dropped
// like a progress message when the page is gone.
void send_share_to_front(const WindowHandle& window, std::uint32_t code, unsigned percent);
