#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/window_scale.hpp"

// Keeps a fixed-size window and its web view at the desktop's text scale
// (shell/window_scale.hpp): the content area is the designed size times the
// factor, and the page is zoomed by the same factor as a whole. Follows the
// desktop's setting while the window is open. Main thread only; lives as
// long as the window.
class GtkWindowZoom {
public:
    GtkWindowZoom(GtkWidget* window, WebKitWebView* view, LogicalSize design);
    ~GtkWindowZoom();

    GtkWindowZoom(const GtkWindowZoom&) = delete;
    GtkWindowZoom& operator=(const GtkWindowZoom&) = delete;

    // What the window holds: the web view in a frame of exactly the
    // content area's size.
    GtkWidget* content() const { return content_; }

    // The content area the window is to have now, in logical pixels.
    int width() const { return scale_.width; }
    int height() const { return scale_.height; }

private:
    void apply();
    void measure_frame();

    static void dpi_changed_cb(GObject*, GParamSpec*, gpointer);
    static gboolean mapped_cb(GtkWidget*, GdkEvent*, gpointer);

    GtkWidget* window_;
    WebKitWebView* view_;
    GtkWidget* content_;
    LogicalSize design_;
    LogicalSize frame_;
    bool frame_measured_ = false;
    WindowScale scale_;
    GtkSettings* settings_;
    gulong dpi_handler_ = 0;
    gulong map_handler_ = 0;
};
