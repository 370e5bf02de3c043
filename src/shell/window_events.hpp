#pragma once

#include <span>
#include <string>
#include <string_view>

// Events the window shell itself sends to a window's page, beside the ones
// host code emits. Files dragged onto the window are never loaded; instead:
//   "drag-enter"  files are dragged over the window
//   "drag-drop"   they were dropped on it
//   "drag-leave"  the drag left the window or was cancelled
// The first two carry {"paths": [...], "position": {"x": .., "y": ..}} as
// JSON text (local file paths; position in logical pixels of the content
// area), "drag-leave" carries "null".
namespace window_event {
inline constexpr std::string_view drag_enter = "drag-enter";
inline constexpr std::string_view drag_drop = "drag-drop";
inline constexpr std::string_view drag_leave = "drag-leave";
}  // namespace window_event

std::string drag_event_payload(std::span<const std::string> paths, double x, double y);

// The script that hands one event to the page-side host module, if the page
// has loaded it. Event name and payload reach the page as JS strings,
// unchanged.
std::string event_delivery_script(std::string_view event, std::string_view payload);
