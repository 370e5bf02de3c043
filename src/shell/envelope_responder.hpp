#pragma once

#include <atomic>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "command_bridge.hpp"

// The text a page call settles with: {"ok":true,"value":...} or
// {"ok":false,"error":...}. Text that is not valid UTF-8 is mended with
// U+FFFD rather than lost.
std::string envelope_text(bool ok, const nlohmann::json& value);

// Answers one page call with its envelope. The first answer wins and later
// ones are dropped; a call nobody answered is rejected when the responder is
// destroyed, so the page never waits forever. `send` takes the envelope on
// the answering thread and must carry it to the page from there.
class EnvelopeResponder : public Responder {
public:
    using Send = std::function<void(std::string envelope)>;

    explicit EnvelopeResponder(Send send) : send_(std::move(send)) {}
    ~EnvelopeResponder() override;
    EnvelopeResponder(const EnvelopeResponder&) = delete;
    EnvelopeResponder& operator=(const EnvelopeResponder&) = delete;

    void resolve(nlohmann::json value) override { answer(true, value); }
    void reject(nlohmann::json value) override { answer(false, value); }

private:
    void answer(bool ok, const nlohmann::json& value);

    Send send_;
    std::atomic<bool> answered_{false};
};

// The rejection a call gets when the host drops it without an answer.
inline constexpr std::string_view unanswered_call_text = "the installer ended the call without answering it";
