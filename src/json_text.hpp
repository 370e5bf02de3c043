#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// JSON text for anything the host sends to a page. Text that is not valid
// UTF-8 (a device string, a path) is mended with U+FFFD instead of making
// the serialiser throw.
inline std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// `text` as a quoted JSON string, which is also a valid JavaScript string.
inline std::string json_quoted(std::string_view text) { return json_text(std::string(text)); }
