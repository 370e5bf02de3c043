// The floor of the window benchmarks: the least a WebKitGTK window can cost
// for the installer's pages. A plain 700 x 511 window with one web view that
// loads the same built pages, read straight from disk, and reports the first
// paint through the same watch as the installer's window. Nothing else: no
// page bridge, no host commands, no carried files.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "first_paint.hpp"
#include "shell/gtk/gtk_first_paint.hpp"

namespace {

constexpr const char* scheme = "bare";
constexpr int width = 700;
constexpr int height = 511;

const char* mime_type(std::string_view path) {
    struct Kind {
        std::string_view suffix;
        const char* type;
    };
    static constexpr Kind kinds[] = {
        {".html", "text/html"},  {".js", "text/javascript"}, {".css", "text/css"},     {".png", "image/png"},
        {".svg", "image/svg+xml"}, {".json", "application/json"}, {".ico", "image/x-icon"},
        {".woff2", "font/woff2"}, {".txt", "text/plain"},
    };
    for (const Kind& kind : kinds)
        if (path.ends_with(kind.suffix)) return kind.type;
    return "application/octet-stream";
}

// bare://localhost/<path> answers with <pages>/<path>. The pages ask for
// /assets/... and /images/..., which is why they need an origin of their own
// rather than file://.
void serve(WebKitURISchemeRequest* request, gpointer pages) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (path.find("..") != std::string::npos) {
        error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "outside the pages");
    } else {
        std::string file = static_cast<const char*>(pages) + path;
        g_file_get_contents(file.c_str(), &contents, &length, &error);
    }
    if (error) {
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GBytes* bytes = g_bytes_new_take(contents, length);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), mime_type(path));
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// The pages still call host commands; each is refused, as a command the
// installer does not know would be, so they go on as they would.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    JSCValue* answer =
        jsc_value_new_from_json(jsc_value_get_context(value), R"({"ok":false,"error":"not in the bare window"})");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "bare window: cannot open the display\n");
        return 1;
    }
    // The installer keeps nothing between runs either.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context, scheme, serve, const_cast<char*>(BARE_PAGES_DIR), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);

    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    g_signal_connect(manager, "script-message-with-reply-received::tolvane", G_CALLBACK(on_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "tolvane", nullptr);
    watch_first_paint(manager, print_first_paint_line);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare WebKitGTK window");
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         gtk_main_quit();
                         return TRUE;
                     }),
                     nullptr);

    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager, nullptr));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, (std::string(scheme) + "://localhost/index.html").c_str());
    gtk_widget_show_all(window);

    gtk_main();
    return 0;
}
