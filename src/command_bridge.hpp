#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "window_handle.hpp"

// Answers one page call, exactly once, from any thread. The window shell
// implements it and carries the answer back to the page on its own thread.
class Responder {
public:
    virtual ~Responder() = default;
    virtual void resolve(nlohmann::json value) = 0;
    virtual void reject(nlohmann::json value) = 0;
};

// One host command as a page sent it.
struct CommandMessage {
    std::string name;
    nlohmann::json args;                   // ignored by every command
    std::shared_ptr<WindowHandle> window;  // the calling window
    std::unique_ptr<Responder> responder;  // consumed by the answer
};

// The one command handler the window shell calls, on its main thread, for
// every host command a page sends. It must return without waiting for
// long-running work.
using CommandHandler = std::function<void(CommandMessage)>;
