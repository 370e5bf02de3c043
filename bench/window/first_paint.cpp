#include "first_paint.hpp"

#include <cstdio>
#include <ctime>
#include <string>

namespace {

// Paint timing reports "first-contentful-paint" once text or a picture has
// reached the screen; the pages' index.html holds none until the wizard has
// rendered, so this is the welcome page's first paint. `buffered` delivers
// the entry even when it came before the observer.
constexpr std::string_view script_head = R"js(
(() => {
  const request = )js";
constexpr std::string_view script_tail = R"js(;
  const observer = new PerformanceObserver((list) => {
    if (!list.getEntriesByName('first-contentful-paint').length) return;
    observer.disconnect();
    window.webkit.messageHandlers.tolvane.postMessage(request);
  });
  observer.observe({ type: 'paint', buffered: true });
})();
)js";

}  // namespace

void add_first_paint_script(WebKitUserContentManager* manager) {
    // The request as a JavaScript string literal; it holds no ' or \.
    std::string source = std::string(script_head) + "'" + std::string(first_paint_request) + "'" +
                         std::string(script_tail);
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

void print_first_paint_line() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long ns = static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
    std::printf("first-paint %lld\n", ns);
    std::fflush(stdout);
}
