#include "shell/page_bridge.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "shell/envelope_responder.hpp"

using nlohmann::json;

namespace {

const std::string own_page = std::string(page_origin) + "/index.html";

class FakeWindow : public WindowHandle {
public:
    const std::string& label() const override { return label_; }
    Outcome<> emit(std::string_view, std::string) const override { return {}; }

private:
    std::string label_ = "main";
};

class FakeHost : public PageHost {
public:
    WindowFacts window_facts() const override { return {"Tolvane Installer - v1.0.0", 700, 511, 2}; }
    Outcome<> open_outside(const std::string& target, const std::optional<std::string>& app) override {
        opened.push_back({target, app});
        if (!open_error.empty()) return fail(open_error);
        return {};
    }
    void end_process(int code) override { exit_codes.push_back(code); }

    std::vector<std::pair<std::string, std::optional<std::string>>> opened;
    std::string open_error;
    std::vector<int> exit_codes;
};

// The envelopes a page received, in order, from whatever thread sent them.
class Page {
public:
    std::unique_ptr<Responder> responder() {
        return std::make_unique<EnvelopeResponder>([this](std::string envelope) {
            std::lock_guard lock(mutex_);
            envelopes_.push_back(json::parse(envelope));
        });
    }
    std::vector<json> envelopes() {
        std::lock_guard lock(mutex_);
        return envelopes_;
    }

private:
    std::mutex mutex_;
    std::vector<json> envelopes_;
};

struct Call {
    std::string name;
    json args;
    std::string window;
};

class Bridge : public testing::Test {
protected:
    // Commands of a test host: "greet" answers at once, "later" keeps its
    // responder to answer from elsewhere, "drop" never answers, "throw"
    // throws; everything else is unknown.
    CommandHandler handler() {
        return [this](CommandMessage message) {
            calls.push_back({message.name, message.args, message.window ? message.window->label() : ""});
            if (message.name == "greet")
                message.responder->resolve("hello");
            else if (message.name == "later")
                kept = std::move(message.responder);
            else if (message.name == "throw")
                throw std::runtime_error("broken command");
            else if (message.name != "drop")
                message.responder->reject("command " + message.name + " not found");
        };
    }

    PageBridge make_bridge(AppSettings settings = app_settings, CommandHandler command_handler = {}) {
        return PageBridge(settings, OpenTargetPattern::compile(open_target_pattern).value(),
                          PageOrigins({std::string(page_origin)}),
                          command_handler ? std::move(command_handler) : handler());
    }

    json send(const PageBridge& bridge, std::optional<std::string> text, std::string uri = own_page) {
        std::size_t before = page.envelopes().size();
        bridge.handle(PageMessage{std::move(text), std::move(uri)}, host, window, page.responder());
        auto envelopes = page.envelopes();
        EXPECT_EQ(envelopes.size(), before + 1) << "the call must be answered exactly once";
        return envelopes.size() > before ? envelopes.back() : json();
    }

    Page page;
    FakeHost host;
    std::shared_ptr<WindowHandle> window = std::make_shared<FakeWindow>();
    std::vector<Call> calls;
    std::unique_ptr<Responder> kept;
};

json ok(json value) { return {{"ok", true}, {"value", value}}; }
json error(json value) { return {{"ok", false}, {"error", value}}; }

TEST_F(Bridge, InvokeReachesTheHandlerWithNameArgumentsAndWindow) {
    auto bridge = make_bridge();
    EXPECT_EQ(send(bridge, R"({"kind":"invoke","name":"greet","args":{"a":[1,2]}})"), ok("hello"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "greet");
    EXPECT_EQ(calls[0].args, json({{"a", {1, 2}}}));
    EXPECT_EQ(calls[0].window, "main");

    send(bridge, R"({"kind":"invoke","name":"greet"})");
    EXPECT_EQ(calls.at(1).args, json::object()) << "a call without arguments gets an empty object";
}

TEST_F(Bridge, UnknownCommandIsRejectedByTheHandler) {
    auto bridge = make_bridge();
    EXPECT_EQ(send(bridge, R"({"kind":"invoke","name":"Greet ","args":{}})"), error("command Greet  not found"));
}

TEST_F(Bridge, WithoutAnInstalledHandlerEveryCommandIsUnknown) {
    PageBridge bridge(app_settings, OpenTargetPattern::compile(open_target_pattern).value(),
                      PageOrigins({std::string(page_origin)}), CommandHandler());
    EXPECT_EQ(send(bridge, R"({"kind":"invoke","name":"install_firmware","args":{}})"),
              error("command install_firmware not found"));
}

TEST_F(Bridge, CommandsMayAnswerLaterFromAnotherThread) {
    auto bridge = make_bridge();
    bridge.handle(PageMessage{R"({"kind":"invoke","name":"later","args":{}})", own_page}, host, window,
                  page.responder());
    EXPECT_TRUE(page.envelopes().empty());
    ASSERT_TRUE(kept);
    std::thread worker([responder = std::move(kept)] {
        responder->reject("Couldn't identify the device com port");
        responder->resolve(nullptr);  // a second answer is dropped
    });
    worker.join();
    EXPECT_EQ(page.envelopes(), std::vector<json>{error("Couldn't identify the device com port")});
}

TEST_F(Bridge, ACallTheHandlerDropsOrThrowsOnIsStillAnswered) {
    auto bridge = make_bridge();
    EXPECT_EQ(send(bridge, R"({"kind":"invoke","name":"drop"})"), error(std::string(unanswered_call_text)));
    EXPECT_EQ(send(bridge, R"({"kind":"invoke","name":"throw"})"), error(std::string(unanswered_call_text)));
    EXPECT_EQ(send(bridge, R"({"kind":"invoke","name":"greet"})"), ok("hello")) << "and the bridge goes on";
}

struct Refusal {
    std::optional<std::string> message;
    std::string error;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << testing::PrintToString(c.message); }

class BridgeRefusal : public Bridge, public testing::WithParamInterface<Refusal> {};

TEST_P(BridgeRefusal, AnswersWithAClearErrorAndDoesNothingElse) {
    auto bridge = make_bridge();
    EXPECT_EQ(send(bridge, GetParam().message), error(GetParam().error));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(host.opened.empty());
    EXPECT_TRUE(host.exit_codes.empty());
}

const std::string not_json = "the installer could not read the request: it is not valid JSON";
const std::string no_kind = "the installer could not read the request: it has no \"kind\"";
const std::string bad_exit = "exit needs a whole-number code";
const std::string bad_open = "open_target needs a target text and, optionally, an application name";

INSTANTIATE_TEST_SUITE_P(
    Requests, BridgeRefusal,
    testing::Values(
        // Unreadable requests.
        Refusal{std::nullopt, "the installer could not read the request: it must be JSON text"},
        Refusal{"", not_json}, Refusal{"{", not_json}, Refusal{"invoke greet", not_json},
        Refusal{"{\"kind\":\"invoke\",\"name\":\"greet\"} trailing", not_json},
        Refusal{"[]", no_kind}, Refusal{"{}", no_kind}, Refusal{R"({"kind":5})", no_kind}, Refusal{"null", no_kind},
        Refusal{R"({"kind":"invoke"})", "invoke needs a command name"},
        Refusal{R"({"kind":"invoke","name":7})", "invoke needs a command name"},
        Refusal{R"({"kind":"exit"})", bad_exit}, Refusal{R"({"kind":"exit","code":"3"})", bad_exit},
        Refusal{R"({"kind":"exit","code":1.5})", bad_exit}, Refusal{R"({"kind":"exit","code":4294967296})", bad_exit},
        Refusal{R"({"kind":"exit","code":18446744073709551615})", bad_exit},
        Refusal{R"({"kind":"exit","code":-9223372036854775808})", bad_exit},
        Refusal{R"({"kind":"open_target"})", bad_open},
        Refusal{R"({"kind":"open_target","target":"https://ab","app":5})", bad_open},
        // A target the pattern refuses is never handed on.
        Refusal{R"({"kind":"open_target","target":"file:///etc/passwd","app":null})",
                "the installer does not open \"file:///etc/passwd\": only mail, telephone and web addresses are "
                "allowed"},
        Refusal{R"({"kind":"open_target","target":"HTTPS://ab"})",
                "the installer does not open \"HTTPS://ab\": only mail, telephone and web addresses are allowed"},
        Refusal{R"({"kind":"query","what":"position"})", "the installer window does not answer the query \"position\""},
        Refusal{R"({"kind":"query"})", "the installer window does not answer the query \"null\""},
        // Page-side features the installer does not offer.
        Refusal{R"({"kind":"set_title","title":"x"})", "the installer window does not offer \"set_title\" to its pages"},
        Refusal{R"({"kind":"set_size","width":1,"height":1})",
                "the installer window does not offer \"set_size\" to its pages"},
        Refusal{R"({"kind":"create_window"})", "the installer window does not offer \"create_window\" to its pages"},
        Refusal{R"({"kind":"dialog"})", "the installer window does not offer \"dialog\" to its pages"},
        Refusal{R"({"kind":"read_file","path":"/etc/passwd"})",
                "the installer window does not offer \"read_file\" to its pages"},
        Refusal{R"({"kind":"clipboard"})", "the installer window does not offer \"clipboard\" to its pages"},
        Refusal{R"({"kind":"notification"})", "the installer window does not offer \"notification\" to its pages"},
        Refusal{R"({"kind":"restart"})", "the installer window does not offer \"restart\" to its pages"},
        Refusal{R"({"kind":"fetch","url":"https://example.com"})",
                "the installer window does not offer \"fetch\" to its pages"}));

TEST_F(Bridge, DeeplyNestedRequestsAreRefusedAndTheProgramGoesOn) {
    auto bridge = make_bridge();
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const std::string too_deep = "the installer could not read the request: it is nested too deeply";
    // Deep enough to overflow the stack of anything that walks it by
    // recursion; in any field, and also when it is not even valid JSON.
    for (const std::string& request :
         {R"({"kind":"invoke","name":"greet","args":{"a":)" + nested(100'000) + "}}",
          R"({"kind":"query","what":)" + nested(100'000) + "}",
          R"({"kind":"invoke","name":"greet","extra":)" + nested(100'000) + R"(,"args":{}})",
          R"({"kind":"invoke","name":"greet","args":)" + std::string(100'000, '[')}) {
        EXPECT_EQ(send(bridge, request), error(too_deep)) << request.substr(0, 40);
    }
    EXPECT_TRUE(calls.empty());

    // What a page may reasonably send still arrives whole.
    const json modest = json::parse(nested(20));
    EXPECT_EQ(send(bridge, json({{"kind", "invoke"}, {"name", "greet"}, {"args", {{"a", modest}}}}).dump()),
              ok("hello"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, json({{"a", modest}}));
}

TEST_F(Bridge, OversizedRequestsAreRefusedBeforeTheyAreRead) {
    auto bridge = make_bridge();
    const std::string too_large = "the installer could not read the request: it is larger than 1 MiB";
    // A valid request padded to an exact length with spaces, which JSON
    // allows after the value.
    const auto request_of = [](std::size_t length) {
        std::string text = R"({"kind":"invoke","name":"greet","args":{}})";
        text.resize(length, ' ');
        return text;
    };
    EXPECT_EQ(send(bridge, request_of(PageBridge::kMaxRequestBytes + 1)), error(too_large));
    // Refused for its size, not for what a parser made of it.
    EXPECT_EQ(send(bridge, std::string(PageBridge::kMaxRequestBytes + 1, '[')), error(too_large));
    // One the window's backend measured and left unread.
    bridge.handle(PageMessage{std::nullopt, own_page, /*text_too_long=*/true}, host, window, page.responder());
    EXPECT_EQ(page.envelopes().back(), error(too_large));
    EXPECT_TRUE(calls.empty());

    EXPECT_EQ(send(bridge, request_of(PageBridge::kMaxRequestBytes)), ok("hello"));
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(Bridge, RequestsFromForeignPagesAreRefused) {
    auto bridge = make_bridge();
    for (const char* uri : {"https://example.com/", "tolvane://localhost.example.com/index.html", "file:///tmp/x.html",
                            "about:blank", ""}) {
        for (const char* request : {R"({"kind":"invoke","name":"greet"})", R"({"kind":"exit","code":0})",
                                    R"({"kind":"open_target","target":"https://ab"})"})
            EXPECT_EQ(send(bridge, request, uri), error("only the installer's own pages may call the installer"))
                << uri;
    }
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(host.exit_codes.empty());
    EXPECT_TRUE(host.opened.empty());
}

TEST_F(Bridge, ExitEndsTheProcessWithThePagesCode) {
    auto bridge = make_bridge();
    send(bridge, R"({"kind":"exit","code":3})");
    send(bridge, R"({"kind":"exit","code":0})");
    EXPECT_EQ(host.exit_codes, (std::vector<int>{3, 0}));
}

TEST_F(Bridge, DisabledFeaturesAreRefused) {
    AppSettings settings = app_settings;
    settings.features = {.process_exit = false, .open_target = false};
    auto bridge = make_bridge(settings);
    EXPECT_EQ(send(bridge, R"({"kind":"exit","code":0})"),
              error("the installer window does not offer \"exit\" to its pages"));
    EXPECT_EQ(send(bridge, R"({"kind":"open_target","target":"https://ab"})"),
              error("the installer window does not offer \"open_target\" to its pages"));
    EXPECT_TRUE(host.exit_codes.empty());
    EXPECT_TRUE(host.opened.empty());
}

TEST_F(Bridge, OpenTargetHandsAMatchingTargetOnAndReportsFailure) {
    auto bridge = make_bridge();
    EXPECT_EQ(send(bridge, R"({"kind":"open_target","target":"mailto:help@tolvane.example","app":null})"), ok(nullptr));
    EXPECT_EQ(send(bridge, R"({"kind":"open_target","target":"https://tolvane.example","app":"firefox"})"),
              ok(nullptr));
    host.open_error = "no application named mosaic is installed";
    EXPECT_EQ(send(bridge, R"({"kind":"open_target","target":"https://tolvane.example","app":"mosaic"})"),
              error("no application named mosaic is installed"));
    ASSERT_EQ(host.opened.size(), 3u);
    EXPECT_EQ(host.opened[0], (std::pair<std::string, std::optional<std::string>>{"mailto:help@tolvane.example", {}}));
    EXPECT_EQ(host.opened[1].second, "firefox");
}

TEST_F(Bridge, QueriesAnswer) {
    auto bridge = make_bridge();
    const std::pair<const char*, json> queries[] = {
        {"product_name", "Tolvane_Installer"},
        {"version", "1.0.0"},
        {"window_title", "Tolvane Installer - v1.0.0"},
        {"window_size", {{"width", 700}, {"height", 511}}},
        {"scale_factor", 2},
    };
    for (const auto& [what, value] : queries)
        EXPECT_EQ(send(bridge, json({{"kind", "query"}, {"what", what}}).dump()), ok(value)) << what;
}

TEST(EnvelopeResponder, MendsTextThatIsNotUtf8) {
    std::string sent;
    {
        EnvelopeResponder responder([&](std::string envelope) { sent = std::move(envelope); });
        responder.reject(std::string("esptool said \xff\xfe"));
    }
    EXPECT_EQ(json::parse(sent), error("esptool said \xef\xbf\xbd\xef\xbf\xbd"));
}

}  // namespace
