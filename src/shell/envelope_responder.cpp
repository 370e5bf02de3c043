#include "shell/envelope_responder.hpp"

#include "json_text.hpp"

std::string envelope_text(bool ok, const nlohmann::json& value) {
    return json_text({{"ok", ok}, {ok ? "value" : "error", value}});
}

EnvelopeResponder::~EnvelopeResponder() { answer(false, std::string(unanswered_call_text)); }

void EnvelopeResponder::answer(bool ok, const nlohmann::json& value) {
    if (answered_.exchange(true)) return;
    send_(envelope_text(ok, value));
}
