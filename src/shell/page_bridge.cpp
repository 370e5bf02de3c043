#include "shell/page_bridge.hpp"

#include <limits>
#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The page's exit code, if it is a whole number an int can hold.
std::optional<int> exit_code(const json& code) {
    if (code.is_number_unsigned()) {
        auto value = code.get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
        return static_cast<int>(value);
    }
    if (code.is_number_integer()) {
        auto value = code.get<std::int64_t>();
        if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return std::nullopt;
        return static_cast<int>(value);
    }
    return std::nullopt;
}

std::string not_offered(std::string_view kind) {
    return "the installer window does not offer " + in_quotes(kind) + " to its pages";
}

// Far deeper than any request of our pages, and shallow enough that nothing
// which walks a value by recursion (copying, dumping, comparing) can run out
// of stack on what a page sent.
constexpr int kMaxRequestDepth = 64;

struct ParsedRequest {
    json value;  // discarded when the text is not valid JSON
    bool too_deep = false;
};

// The parser itself keeps its own stack and never recurses; the callback
// drops every array or object below the limit before it is built.
ParsedRequest parse_request(const std::string& text) {
    ParsedRequest parsed;
    parsed.value = json::parse(
        text,
        [&parsed](int depth, json::parse_event_t event, json&) {
            const bool opens = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
            if (opens && depth >= kMaxRequestDepth) {
                parsed.too_deep = true;
                return false;
            }
            return true;
        },
        /*allow_exceptions=*/false);
    return parsed;
}

// A member of a request object, read where it stands; null when absent.
const json& member(const json& object, const char* name) {
    static const json absent;
    const auto found = object.find(name);
    return found == object.end() ? absent : *found;
}

}  // namespace

CommandHandler no_command_handler() {
    return [](CommandMessage message) { message.responder->reject("command " + message.name + " not found"); };
}

PageBridge::PageBridge(const AppSettings& settings, OpenTargetPattern pattern, PageOrigins origins,
                       CommandHandler handler)
    : settings_(settings),
      pattern_(std::move(pattern)),
      origins_(std::move(origins)),
      handler_(handler ? std::move(handler) : no_command_handler()) {}

Outcome<> PageBridge::open_target(PageHost& host, const std::string& target,
                                  const std::optional<std::string>& app) const {
    if (!pattern_.matches(target))
        return fail("the installer does not open " + in_quotes(target) +
                    ": only mail, telephone and web addresses are allowed");
    return host.open_outside(target, app);
}

void PageBridge::handle(const PageMessage& message, PageHost& host, std::shared_ptr<WindowHandle> window,
                        std::unique_ptr<Responder> responder) const {
    if (!origins_.owns(message.page_uri)) {
        responder->reject("only the installer's own pages may call the installer");
        return;
    }
    // Refused by its length alone: parsing a huge text would hold the main
    // thread for seconds and take several times its size in memory.
    if (message.text_too_long || (message.text && message.text->size() > kMaxRequestBytes)) {
        responder->reject("the installer could not read the request: it is larger than 1 MiB");
        return;
    }
    if (!message.text) {
        responder->reject("the installer could not read the request: it must be JSON text");
        return;
    }
    const ParsedRequest parsed = parse_request(*message.text);
    if (parsed.too_deep) {
        responder->reject("the installer could not read the request: it is nested too deeply");
        return;
    }
    const json& request = parsed.value;
    if (request.is_discarded()) {
        responder->reject("the installer could not read the request: it is not valid JSON");
        return;
    }
    if (!request.is_object() || !member(request, "kind").is_string()) {
        responder->reject("the installer could not read the request: it has no \"kind\"");
        return;
    }
    const std::string kind = member(request, "kind");

    if (kind == "invoke") {
        const json& name = member(request, "name");
        if (!name.is_string()) {
            responder->reject("invoke needs a command name");
            return;
        }
        // The message owns its arguments: one copy, of a value of bounded depth.
        json args = request.contains("args") ? member(request, "args") : json::object();
        CommandMessage command{name, std::move(args), std::move(window), std::move(responder)};
        // A handler that throws has lost its responder on the way out, and the
        // responder rejects the call as unanswered; the program goes on.
        try {
            handler_(std::move(command));
        } catch (...) {
        }
        return;
    }

    if (kind == "exit" && settings_.features.process_exit) {
        std::optional<int> code = exit_code(member(request, "code"));
        if (!code) {
            responder->reject("exit needs a whole-number code");
            return;
        }
        host.end_process(*code);
        responder->resolve(nullptr);  // only reached where ending is faked
        return;
    }

    if (kind == "open_target" && settings_.features.open_target) {
        const json& target = member(request, "target");
        const json& app = member(request, "app");
        if (!target.is_string() || !(app.is_null() || app.is_string())) {
            responder->reject("open_target needs a target text and, optionally, an application name");
            return;
        }
        std::optional<std::string> app_name;
        if (app.is_string()) app_name = app.get<std::string>();
        Outcome<> opened = open_target(host, target.get<std::string>(), app_name);
        if (opened)
            responder->resolve(nullptr);
        else
            responder->reject(opened.error());
        return;
    }

    if (kind == "query") {
        const json& what = member(request, "what");
        const std::string name = what.is_string() ? what.get<std::string>() : what.dump();
        if (name == "product_name") {
            responder->resolve(std::string(settings_.package.product_name));
        } else if (name == "version") {
            responder->resolve(std::string(settings_.package.version));
        } else if (name == "window_title") {
            responder->resolve(host.window_facts().title);
        } else if (name == "window_size") {
            WindowFacts facts = host.window_facts();
            responder->resolve({{"width", facts.width}, {"height", facts.height}});
        } else if (name == "scale_factor") {
            responder->resolve(host.window_facts().scale_factor);
        } else {
            responder->reject("the installer window does not answer the query " + in_quotes(name));
        }
        return;
    }

    responder->reject(not_offered(kind));
}
