#include "shell/gtk/gtk_window_shell.hpp"

#include <gtk/gtk.h>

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

}  // namespace

std::unique_ptr<WindowShell> make_window_shell() { return std::make_unique<GtkWindowShell>(); }

Failure GtkWindowShell::run(const AppSettings& settings, std::span<const PageFile> pages,
                            OpenTargetPattern open_target) {
    if (!gtk_init_check(nullptr, nullptr)) return Failure{display_failure_text()};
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
    if (!context_) return Failure{"the web view's context could not be created"};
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
    return Failure{"the event loop ended"};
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
