#include "progress.hpp"

#include "json_text.hpp"

std::string progress_payload(std::string_view message, std::uint32_t code) {
    // The message is escaped as a JSON string so that no text can make the
    // payload invalid; the job's own texts need no escapes and come out as
    // they are.
    return "{ \"message\": " + json_quoted(message) + ", \"code\": \"" + std::to_string(code) + "\" }";
}

void send_to_front(const WindowHandle& window, std::string_view message, std::uint32_t code) {
    (void)window.emit(kProgressEvent, progress_payload(message, code));
}

std::string share_payload(std::uint32_t code, unsigned percent) {
    return "{ \"code\": \"" + std::to_string(code) + "\", \"share\": \"" + std::to_string(percent) + "\" }";
}

void send_share_to_front(const WindowHandle& window, std::uint32_t code, unsigned percent) {
    (void)window.emit(kShareEvent, share_payload(code, percent));
}
