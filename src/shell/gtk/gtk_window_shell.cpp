#include "shell/gtk/gtk_window_shell.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include "console.hpp"
#include "process_end.hpp"
#include "shell/gtk/gtk_page_scheme.hpp"
#include "shell/page_origin.hpp"

namespace {

std::string display_failure_text() {
    const char* display = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland))
        return "cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set";
    std::string names;
    if (display && *display) names += "DISPLAY=" + std::string(display);
    if (wayland && *wayland) names += std::string(names.empty() ? "" : ", ") + "WAYLAND_DISPLAY=" + wayland;
    return "cannot open the display (" + names + ")";
}

// The person's one installer without a session bus: the lock in their
// runtime folder. Should it not be taken, this start goes on as if it were
// the only one, so that nothing but a second window can come of it.
InstanceStart lock_instance(const AppSettings& settings, std::optional<InstanceLock>& held) {
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    const auto file = instance_lock_file(runtime ? runtime : "", ::geteuid(), settings.bundle.identifier);
    const auto taken = InstanceLock::take(file, ::geteuid(), held);
    if (!taken)
        return {InstanceStart::Kind::first, "No session bus, and the lock that keeps a second installer window out "
                                            "could not be taken: " + taken.error()};
    if (taken.value() == InstanceLock::Result::held_elsewhere) return {InstanceStart::Kind::other_running, {}};
    return {};
}

}  // namespace

std::unique_ptr<WindowShell> make_window_shell() { return std::make_unique<GtkWindowShell>(); }

Outcome<InstanceStart> GtkWindowShell::start_instance(const AppSettings& settings) {
    // A launcher on Wayland hands over its activation token in
    // XDG_ACTIVATION_TOKEN; GTK 3 reads only the older DESKTOP_STARTUP_ID,
    // and passes it to the running installer, whose window may then come to
    // the front. Nothing else runs yet that reads the environment.
    const char* token = g_getenv("XDG_ACTIVATION_TOKEN");
    if (token && *token && !g_getenv("DESKTOP_STARTUP_ID")) g_setenv("DESKTOP_STARTUP_ID", token, TRUE);
    // GTK reads the startup id when it opens the display, and the
    // application's start would abort where there is none.
    if (!gtk_init_check(nullptr, nullptr)) return fail(display_failure_text());

    // Unique per session bus: a second start in the same desktop session
    // finds the name taken, hands "activate" to the first and ends.
    application_ = adopt(gtk_application_new(std::string(settings.bundle.identifier).c_str(),
                                             G_APPLICATION_DEFAULT_FLAGS));
    GError* raw_error = nullptr;
    const bool registered = g_application_register(G_APPLICATION(application_.get()), nullptr, &raw_error);
    const GErrorPtr error(raw_error);
    GApplication* application = G_APPLICATION(application_.get());
    if (registered && g_application_get_is_remote(application)) {
        g_application_activate(application);
        // The call is only queued; it must leave before this process ends.
        if (GDBusConnection* bus = g_application_get_dbus_connection(application))
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        return InstanceStart{InstanceStart::Kind::raised_other, {}};
    }
    if (registered && g_application_get_dbus_connection(application)) {
        g_signal_connect(application, "activate", G_CALLBACK(activated_cb), this);
        return InstanceStart{};
    }
    // GLib runs the application as not unique where it finds no session
    // bus; a bus that refused the name is no better.
    InstanceStart start = lock_instance(settings, instance_lock_);
    if (!registered && start.note.empty() && start.kind == InstanceStart::Kind::first)
        start.note = std::string("The session bus refused the installer's name (") +
                     (error ? error->message : "no reason given") + "); the lock in the runtime folder keeps a second "
                     "installer window out instead";
    return start;
}

void GtkWindowShell::activated_cb(GApplication*, gpointer self) {
    // Another start in this session, which ended at once: the person looks
    // for the installer, so its window comes to the front.
    print_line("Tolvane Installer was started again; its window is brought to the front");
    for (const auto& window : static_cast<GtkWindowShell*>(self)->windows_) window->present();
}

Failure GtkWindowShell::run(const AppSettings& settings, std::span<const PageFile> pages,
                            OpenTargetPattern open_target) {
    if (!gtk_init_check(nullptr, nullptr)) return fail(display_failure_text());
    g_set_application_name(std::string(settings.package.description).c_str());
    // The pages are a fixed layout drawn for one set of glyph widths. How far
    // glyphs are hinted changes their widths: GTK's default on a bare X
    // server is medium, GNOME's (on Wayland, or through its settings daemon)
    // slight, whose narrower texts would shift every line the pages were
    // laid out and photographed with. So the window keeps one hinting on
    // every desktop.
    g_object_set(gtk_settings_get_default(), "gtk-xft-hinting", 1, "gtk-xft-hintstyle", "hintmedium", nullptr);

    std::vector<std::string> origins{std::string(page_origin)};
    if (!settings.dev_server_origin.empty()) origins.emplace_back(settings.dev_server_origin);
    bridge_ = std::make_unique<PageBridge>(settings, std::move(open_target), PageOrigins(std::move(origins)), handler_);

    // Ephemeral: the installer keeps nothing between runs, no cache, no
    // local storage.
    context_ = adopt(webkit_web_context_new_ephemeral());
    if (!context_) return fail("the web view's context could not be created");
    register_page_scheme(context_.get(), pages);

    for (const WindowSettings& window_settings : settings.windows) {
        std::function<void()> first_painted;
        if (first_paint_)
            first_painted = [listener = first_paint_, label = std::string(window_settings.label)] { listener(label); };
        auto window =
            GtkWebWindow::create(settings, window_settings, context_.get(), *bridge_, std::move(first_painted));
        std::lock_guard lock(handles_mutex_);
        handles_.emplace(std::string(window_settings.label), window->handle());
        windows_.push_back(std::move(window));
    }

    gtk_main();
    return fail("the event loop ended");
}

Outcome<> GtkWindowShell::emit(std::string_view window_label, std::string_view event, std::string payload) {
    std::shared_ptr<WindowHandle> handle;
    {
        std::lock_guard lock(handles_mutex_);
        auto found = handles_.find(window_label);
        if (found == handles_.end()) return fail("no window is labelled " + std::string(window_label));
        handle = found->second;
    }
    return handle->emit(event, std::move(payload));
}

void GtkWindowShell::exit(int code) { end_process(code); }
