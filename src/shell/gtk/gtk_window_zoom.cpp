#include "shell/gtk/gtk_window_zoom.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

namespace {

std::optional<LogicalSize> work_area_of(GtkWidget* window) {
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkWindow* toplevel = gtk_widget_get_window(window);
    GdkMonitor* monitor = toplevel ? gdk_display_get_monitor_at_window(display, toplevel) : nullptr;
    // Before the window is placed: where a new window opens.
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    return LogicalSize{static_cast<double>(area.width), static_cast<double>(area.height)};
}

}  // namespace

GtkWindowZoom::GtkWindowZoom(GtkWidget* window, WebKitWebView* view, LogicalSize design)
    : window_(window), view_(view), design_(design), settings_(gtk_settings_get_for_screen(gtk_widget_get_screen(window))) {
    // The web view follows the same setting; whichever hears of a change
    // first, both end at the new factor.
    dpi_handler_ = g_signal_connect(settings_, "notify::gtk-xft-dpi", G_CALLBACK(dpi_changed_cb), this);
    g_signal_connect(window_, "map-event", G_CALLBACK(mapped_cb), this);
    apply();
}

GtkWindowZoom::~GtkWindowZoom() {
    if (dpi_handler_) g_signal_handler_disconnect(settings_, dpi_handler_);
}

void GtkWindowZoom::apply() {
    int xft_dpi = 0;
    g_object_get(settings_, "gtk-xft-dpi", &xft_dpi, nullptr);
    const char* dpi_scale = g_getenv("GDK_DPI_SCALE");
    double text_scale =
        desktop_text_scale(xft_dpi, dpi_scale ? std::optional<std::string_view>(dpi_scale) : std::nullopt);
    WindowScale scale = window_scale(text_scale, design_, work_area_of(window_), frame_);
    bool resized = scale.width != scale_.width || scale.height != scale_.height;
    scale_ = scale;
    if (webkit_web_view_get_zoom_level(view_) != scale.zoom_level) webkit_web_view_set_zoom_level(view_, scale.zoom_level);
    if (!resized) return;
    // A window that cannot be resized takes the size its content asks for.
    gtk_widget_set_size_request(GTK_WIDGET(view_), scale.width, scale.height);
    gtk_window_set_default_size(GTK_WINDOW(window_), scale.width, scale.height);
}

void GtkWindowZoom::measure_frame() {
    // What the window needs beyond its content: a title bar and border,
    // drawn by the window manager (X11) or by GTK itself (Wayland).
    GdkWindow* toplevel = gtk_widget_get_window(window_);
    int view_width = gtk_widget_get_allocated_width(GTK_WIDGET(view_));
    int view_height = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
    if (!toplevel || view_width != scale_.width || view_height != scale_.height) return;
    GdkRectangle extents;
    gdk_window_get_frame_extents(toplevel, &extents);
    frame_ = LogicalSize{static_cast<double>(std::max(0, extents.width - view_width)),
                         static_cast<double>(std::max(0, extents.height - view_height))};
    frame_measured_ = true;
}

void GtkWindowZoom::dpi_changed_cb(GObject*, GParamSpec*, gpointer self) {
    static_cast<GtkWindowZoom*>(self)->apply();
}

gboolean GtkWindowZoom::mapped_cb(GtkWidget*, GdkEvent*, gpointer data) {
    // Now the window's monitor and its frame are known.
    auto* self = static_cast<GtkWindowZoom*>(data);
    if (!self->frame_measured_) self->measure_frame();
    self->apply();
    return FALSE;
}
