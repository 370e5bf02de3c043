#include "shell/window_events.hpp"

#include "json_text.hpp"

std::string drag_event_payload(std::span<const std::string> paths, double x, double y) {
    nlohmann::json list = nlohmann::json::array();
    for (const std::string& path : paths) list.push_back(path);
    nlohmann::json payload = {{"paths", list}, {"position", {{"x", x}, {"y", y}}}};
    return json_text(payload);
}

std::string event_delivery_script(std::string_view event, std::string_view payload) {
    // JSON string syntax is JS string syntax (U+2028 and U+2029 included
    // since ES2019).
    return "window.__tolvaneHost && window.__tolvaneHost.deliver(" + json_quoted(event) + ", " +
           json_quoted(payload) + ");";
}
