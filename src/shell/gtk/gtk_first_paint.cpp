#include "shell/gtk/gtk_first_paint.hpp"

#include <string>

namespace {

// A channel of its own rather than the page bridge: the report carries no
// command, expects no answer and must not wait behind one.
constexpr const char* message_handler_name = "tolvane_first_paint";

// `buffered` delivers the entry even when the paint came before the
// observer did.
constexpr const char* watching_script = R"js(
(() => {
  const observer = new PerformanceObserver((list) => {
    if (!list.getEntriesByName('first-contentful-paint').length) return;
    observer.disconnect();
    window.webkit.messageHandlers.tolvane_first_paint.postMessage(true);
  });
  observer.observe({ type: 'paint', buffered: true });
})();
)js";

void painted_cb(WebKitUserContentManager*, gpointer /* WebKitJavascriptResult* */, gpointer painted) {
    (*static_cast<std::function<void()>*>(painted))();
}

void forget_painted(gpointer painted, GClosure*) { delete static_cast<std::function<void()>*>(painted); }

}  // namespace

void watch_first_paint(WebKitUserContentManager* manager, std::function<void()> painted) {
    // Connect first, then register: a report must never find no handler.
    g_signal_connect_data(manager, (std::string("script-message-received::") + message_handler_name).c_str(),
                          G_CALLBACK(painted_cb), new std::function<void()>(std::move(painted)), forget_painted,
                          GConnectFlags{});
    webkit_user_content_manager_register_script_message_handler(manager, message_handler_name);

    WebKitUserScript* script =
        webkit_user_script_new(watching_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}
