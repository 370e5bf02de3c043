// The event script runs in a real JavaScript engine (JavaScriptCore, no
// browser): what the page's listener receives must be the payload exactly.

#include "shell/window_events.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <nlohmann/json.hpp>

namespace {

struct Js {
    Js() : context(jsc_context_new()) {}
    ~Js() { g_object_unref(context); }
    nlohmann::json run(const std::string& script) {
        JSCValue* value = jsc_context_evaluate(context, script.c_str(), -1);
        JSCException* exception = jsc_context_get_exception(context);
        EXPECT_EQ(exception, nullptr) << (exception ? jsc_exception_get_message(exception) : "");
        char* json = jsc_value_to_json(value, 0);
        g_object_unref(value);
        nlohmann::json result = json ? nlohmann::json::parse(json) : nlohmann::json();
        g_free(json);
        return result;
    }
    JSCContext* context;
};

TEST(EventDelivery, ThePageReceivesEventAndPayloadUnchanged) {
    const std::string payloads[] = {
        R"({ "message": "Searching for the Tolvane...", "code": "0" })",
        "quote \" backslash \\ newline \n tab \t",
        "line separators \xe2\x80\xa8 \xe2\x80\xa9 and </script><script>",
        "'); window.hacked = true; ('",
        "${not_a_template} `backtick`",
        "\xc3\xbc \xf0\x9f\x98\x80",
        "",
    };
    Js js;
    js.run("var window = globalThis; var got = [];"
           "window.__tolvaneHost = { deliver(event, payload) { got.push([event, payload]); } };");
    nlohmann::json expected = nlohmann::json::array();
    for (const std::string& payload : payloads) {
        js.run(event_delivery_script("progress-bar-message", payload));
        expected.push_back({"progress-bar-message", payload});
    }
    EXPECT_EQ(js.run("got"), expected);
    EXPECT_EQ(js.run("typeof window.hacked"), "undefined");
}

TEST(EventDelivery, APageWithoutTheHostModuleIgnoresEvents) {
    Js js;
    js.run("var window = globalThis;");
    js.run(event_delivery_script("drag-drop", "{}"));  // no exception
}

TEST(EventDelivery, DragPayloadsCarryPathsAndPosition) {
    const std::string paths[] = {"/home/ann/firmware.bin", "/tmp/with \"quote\".txt"};
    EXPECT_EQ(nlohmann::json::parse(drag_event_payload(paths, 12, 34.5)),
              nlohmann::json({{"paths", {"/home/ann/firmware.bin", "/tmp/with \"quote\".txt"}},
                              {"position", {{"x", 12}, {"y", 34.5}}}}));
}

}  // namespace
