#include "progress.hpp"

#include <nlohmann/json.hpp>

std::string progress_payload(std::string_view message, std::uint32_t code) {
    // The message is escaped as a JSON string so that no text can make the
    // payload invalid; the job's own texts need no escapes and come out as
    // they are.
    const std::string quoted =
        nlohmann::json(std::string(message)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return "{ \"message\": " + quoted + ", \"code\": \"" + std::to_string(code) + "\" }";
}

void send_to_front(const WindowHandle& window, std::string_view message, std::uint32_t code) {
    (void)window.emit(kProgressEvent, progress_payload(message, code));
}
