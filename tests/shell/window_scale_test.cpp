#include "shell/window_scale.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string_view>

#include "shell/app_settings.hpp"

namespace {

constexpr int kDpi96 = 96 * 1024;

struct TextScaleCase {
    int xft_dpi;
    std::optional<std::string_view> gdk_dpi_scale;
    double expected;
};

TEST(DesktopTextScale, IsTheDpiOver96TimesGdkDpiScale) {
    const TextScaleCase cases[] = {
        {kDpi96, std::nullopt, 1.0},
        {120 * 1024, std::nullopt, 1.25},  // GNOME's Large Text, Plasma on X11 at 125 %
        {144 * 1024, std::nullopt, 1.5},
        {72 * 1024, std::nullopt, 0.75},
        {kDpi96, "1.25", 1.25},
        {120 * 1024, "1.2", 1.5},
        {kDpi96, "1.5 and more", 1.5},  // read as GLib reads it: the leading number
        // GTK folds GDK_DPI_SCALE in only where a dpi is set.
        {0, "1.25", 1.0},
        {-1, std::nullopt, 1.0},
        // What GTK ignores, so does the web view.
        {kDpi96, "0", 1.0},
        {kDpi96, "-2", 1.0},
        {kDpi96, "large", 1.0},
        {kDpi96, "", 1.0},
    };
    for (const TextScaleCase& c : cases) {
        EXPECT_DOUBLE_EQ(desktop_text_scale(c.xft_dpi, c.gdk_dpi_scale), c.expected)
            << "dpi " << c.xft_dpi / 1024.0 << ", GDK_DPI_SCALE " << (c.gdk_dpi_scale ? *c.gdk_dpi_scale : "unset");
    }
}

struct ScaleCase {
    const char* what;
    double text_scale;
    std::optional<LogicalSize> work_area;
    LogicalSize frame;
    double factor;
    int width;
    int height;
};

TEST(WindowScale, GrowsTheWindowAndPageByOneFactorThatFitsTheWorkArea) {
    const WindowSettings& window = app_settings.windows[0];
    const LogicalSize design{window.width, window.height};
    const LogicalSize no_frame{};
    const LogicalSize csd_frame{52, 89};  // GTK's title bar and shadow under mutter on Wayland
    const ScaleCase cases[] = {
        {"the designed size", 1.0, LogicalSize{1280, 1024}, no_frame, 1.0, 700, 511},
        {"Large Text", 1.25, LogicalSize{1280, 1024}, no_frame, 1.25, 875, 639},
        {"150 %", 1.5, LogicalSize{1280, 1024}, no_frame, 1.5, 1050, 767},
        {"Large Text, title bar counted", 1.25, LogicalSize{1280, 800}, csd_frame, 1.25, 875, 639},
        {"150 %, held by the height with the title bar", 1.5, LogicalSize{1280, 800}, csd_frame, 711.0 / 511, 974,
         711},
        {"held by the width", 2.0, LogicalSize{1000, 1200}, no_frame, 1000.0 / 700, 1000, 730},
        {"a screen too small for the designed size", 1.25, LogicalSize{640, 480}, no_frame, 1.0, 700, 511},
        {"the work area not known", 1.5, std::nullopt, no_frame, 1.5, 1050, 767},
        {"smaller text than designed", 0.75, LogicalSize{1280, 1024}, no_frame, 0.75, 525, 383},
        {"a text scale whose size falls between pixels", 1.1, LogicalSize{1280, 1024}, no_frame, 1.1, 770, 562},
        {"a text scale a hair over 1.5", 1.5000114, LogicalSize{1280, 1024}, no_frame, 1.5000114, 1050, 767},
        {"no text scale", 0.0, LogicalSize{1280, 1024}, no_frame, 1.0, 700, 511},
    };
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(c.what);
        WindowScale scale = window_scale(c.text_scale, design, c.work_area, c.frame);
        EXPECT_NEAR(scale.factor, c.factor, 1e-9);
        EXPECT_EQ(scale.width, c.width);
        EXPECT_EQ(scale.height, c.height);
        // The web view zooms by the text scale itself; the zoom level makes
        // up the rest, so page and text end up at the one factor.
        double text_scale = c.text_scale > 0 ? c.text_scale : 1.0;
        EXPECT_NEAR(scale.zoom_level * text_scale, scale.factor, 1e-3);
        if (scale.factor == c.text_scale && scale.width >= design.width * c.text_scale &&
            scale.height >= design.height * c.text_scale) {
            EXPECT_EQ(scale.zoom_level, 1.0);
        }
        if (c.work_area && scale.factor > 1) {
            EXPECT_LE(scale.width + c.frame.width, c.work_area->width + 0.5);
            EXPECT_LE(scale.height + c.frame.height, c.work_area->height + 0.5);
        }
        // The page keeps its designed size in its own pixels, whole pixels
        // as the web view counts them, never one less.
        double page_zoom = scale.zoom_level * text_scale;
        EXPECT_EQ(std::floor(scale.width / page_zoom), design.width);
        EXPECT_GE(std::floor(scale.height / page_zoom), design.height);
        EXPECT_LE(std::floor(scale.height / page_zoom), design.height + 1);
    }
}

}  // namespace
