#include "shell/gtk/gtk_window_zoom.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

namespace {

// A frame whose size is its child's size request, no more: a window that
// cannot be resized takes its content's natural size, and a web view's is
// the size of the page it last laid out, so around a bare web view the
// window could grow but never shrink again.
struct FixedSizeBin {
    GtkBin parent;
};
struct FixedSizeBinClass {
    GtkBinClass parent_class;
};

G_DEFINE_TYPE(FixedSizeBin, fixed_size_bin, GTK_TYPE_BIN)

void requested_size(GtkWidget* bin, GtkOrientation orientation, int* minimum, int* natural) {
    int width = 0;
    int height = 0;
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(bin))) gtk_widget_get_size_request(child, &width, &height);
    *minimum = *natural = std::max(0, orientation == GTK_ORIENTATION_HORIZONTAL ? width : height);
}

void fixed_size_bin_preferred_width(GtkWidget* bin, int* minimum, int* natural) {
    requested_size(bin, GTK_ORIENTATION_HORIZONTAL, minimum, natural);
}

void fixed_size_bin_preferred_height(GtkWidget* bin, int* minimum, int* natural) {
    requested_size(bin, GTK_ORIENTATION_VERTICAL, minimum, natural);
}

void fixed_size_bin_size_allocate(GtkWidget* bin, GtkAllocation* allocation) {
    gtk_widget_set_allocation(bin, allocation);
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(bin)); child && gtk_widget_get_visible(child))
        gtk_widget_size_allocate(child, allocation);
}

void fixed_size_bin_class_init(FixedSizeBinClass* bin_class) {
    GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(bin_class);
    widget_class->get_preferred_width = fixed_size_bin_preferred_width;
    widget_class->get_preferred_height = fixed_size_bin_preferred_height;
    widget_class->size_allocate = fixed_size_bin_size_allocate;
}

void fixed_size_bin_init(FixedSizeBin* bin) { gtk_widget_set_has_window(GTK_WIDGET(bin), FALSE); }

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
    : window_(window),
      view_(view),
      content_(GTK_WIDGET(g_object_new(fixed_size_bin_get_type(), nullptr))),
      design_(design),
      settings_(gtk_settings_get_for_screen(gtk_widget_get_screen(window))) {
    gtk_container_add(GTK_CONTAINER(content_), GTK_WIDGET(view_));
    // The web view follows the same setting; whichever hears of a change
    // first, both end at the new factor.
    dpi_handler_ = g_signal_connect(settings_, "notify::gtk-xft-dpi", G_CALLBACK(dpi_changed_cb), this);
    map_handler_ = g_signal_connect(window_, "map-event", G_CALLBACK(mapped_cb), this);
    apply();
}

GtkWindowZoom::~GtkWindowZoom() {
    // Neither the screen's settings nor the window go with this object.
    if (dpi_handler_) g_signal_handler_disconnect(settings_, dpi_handler_);
    if (map_handler_) g_signal_handler_disconnect(window_, map_handler_);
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
    // Growing follows from the request alone; shrinking needs asking too,
    // or GTK keeps the size the compositor last gave the window (Wayland).
    // The smallest size there is comes out as the content area exactly.
    gtk_window_resize(GTK_WINDOW(window_), 1, 1);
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
