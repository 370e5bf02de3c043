#include "shell/envelope_responder.hpp"

std::string envelope_text(bool ok, const nlohmann::json& value) {
    nlohmann::json envelope = {{"ok", ok}, {ok ? "value" : "error", value}};
    return envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

EnvelopeResponder::~EnvelopeResponder() { answer(false, std::string(unanswered_call_text)); }

void EnvelopeResponder::answer(bool ok, const nlohmann::json& value) {
    if (answered_.exchange(true)) return;
    send_(envelope_text(ok, value));
}
