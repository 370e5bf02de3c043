#include "shell/gtk/gtk_file_manager.hpp"

#include <gio/gio.h>

#include <filesystem>
#include <memory>

#include "shell/gtk/gobject_ptr.hpp"

namespace {

constexpr const char* kService = "org.freedesktop.FileManager1";
constexpr const char* kObject = "/org/freedesktop/FileManager1";
// Long enough for the bus to start a file manager that is not running yet.
constexpr int kCallTimeoutMs = 10'000;

struct Request {
    GObjectPtr<GtkWindow> window;
    std::string file;
    std::function<void(Outcome<>)> done;
};

std::string uri_of(const std::string& path) {
    GErrorPtr error;
    GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, GErrorOut(error)));
    return uri ? std::string(uri.get()) : std::string();
}

// Without the service: the folder alone, with whatever the desktop opens
// folders with.
void open_folder(const Request& request, const std::string& why_not_selected) {
    const std::string folder = std::filesystem::path(request.file).parent_path().string();
    const std::string uri = uri_of(folder);
    GErrorPtr error;
    if (!uri.empty() && gtk_show_uri_on_window(request.window.get(), uri.c_str(), GDK_CURRENT_TIME, GErrorOut(error))) {
        request.done({});
        return;
    }
    request.done(fail("could not show " + folder + ": " + why_not_selected + "; " +
                      (error ? error->message : "its name is no valid file name")));
}

void shown(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Request> request(static_cast<Request*>(data));
    GErrorPtr error;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, GErrorOut(error));
    if (reply) {
        g_variant_unref(reply);
        request->done({});
        return;
    }
    open_folder(*request, error ? error->message : "the file manager did not answer");
}

void connected(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Request> request(static_cast<Request*>(data));
    GErrorPtr error;
    GObjectPtr<GDBusConnection> bus = adopt(g_bus_get_finish(result, GErrorOut(error)));
    const std::string uri = uri_of(request->file);
    if (!bus || uri.empty()) {
        open_folder(*request, bus ? "its name is no valid file name" : error->message);
        return;
    }
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", uri.c_str());
    g_dbus_connection_call(bus.get(), kService, kObject, kService, "ShowItems", g_variant_new("(ass)", &items, ""),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, shown, request.release());
}

}  // namespace

void show_in_file_manager(GtkWindow* window, const std::string& file, std::function<void(Outcome<>)> done) {
    auto* request = new Request{retain(window), file, std::move(done)};
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, connected, request);
}
