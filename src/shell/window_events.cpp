#include "shell/window_events.hpp"

#include <nlohmann/json.hpp>

namespace {

std::string js_string(std::string_view text) {
    // JSON string syntax is JS string syntax (U+2028 and U+2029 included
    // since ES2019); invalid UTF-8 is mended rather than thrown on.
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string drag_event_payload(std::span<const std::string> paths, double x, double y) {
    nlohmann::json list = nlohmann::json::array();
    for (const std::string& path : paths) list.push_back(path);
    nlohmann::json payload = {{"paths", list}, {"position", {{"x", x}, {"y", y}}}};
    return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string event_delivery_script(std::string_view event, std::string_view payload) {
    return "window.__tolvaneHost && window.__tolvaneHost.deliver(" + js_string(event) + ", " + js_string(payload) +
           ");";
}
