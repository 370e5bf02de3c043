#pragma once

#include <optional>
#include <string_view>

// How large the window is drawn for a person who has asked the desktop for
// larger text. The pages are designed for one size; rather than let only
// their text grow inside boxes that stay as they were, the whole window, its
// content area and its page grow by one factor, so the designed layout stays
// the designed layout.

// The desktop's text scale as the web view applies it: GTK's gtk-xft-dpi
// (1024ths of a dot per inch; zero or less when the desktop sets none) over
// 96, times GDK_DPI_SCALE when that is set to a positive number. GTK folds
// the factor in only where a dpi is set, and so does this.
double desktop_text_scale(int xft_dpi_1024ths, std::optional<std::string_view> gdk_dpi_scale);

struct LogicalSize {
    double width = 0;
    double height = 0;
};

struct WindowScale {
    // The one factor the window and its page are drawn at.
    double factor = 1;
    // The content area, in logical pixels.
    int width = 0;
    int height = 0;
    // The web view's own zoom level. The web view already enlarges the whole
    // page by the text scale; this is the part that remains to reach `factor`
    // (below 1 where the work area, or the whole pixels of the content area,
    // hold the factor under the text scale).
    double zoom_level = 1;
};

// The scale of a window whose content is designed at `design`, surrounded
// by `frame` (title bar, border and shadow, none when unknown), on a monitor
// whose work area is `work_area` (none when unknown). The factor is the text
// scale; an enlargement is lowered until the window fits the work area, but
// never below 1: a screen too small for the designed size gets the window it
// always got.
WindowScale window_scale(double text_scale, LogicalSize design, std::optional<LogicalSize> work_area,
                         LogicalSize frame);
