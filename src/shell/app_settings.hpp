#pragma once

#include <array>
#include <string_view>

// The installer's fixed application settings. Everything the program is
// configured with lives here, is decided when it is built and never changes
// at run time.

struct PackageInfo {
    std::string_view product_name;
    std::string_view version;  // a semantic version
    std::string_view description;
    std::string_view authors;
};

// Read by packaging only; the running program carries none of the icons.
struct BundleSettings {
    std::string_view identifier;
    std::array<std::string_view, 5> icons;
    std::string_view minimum_system_version;
};

struct WindowSettings {
    std::string_view label;
    std::string_view page;  // path among the carried page files
    std::string_view title;
    double width;   // content area, logical pixels; borders and title bar extra
    double height;
    bool center;
    bool resizable;
    bool closable;
    bool visible;
    bool focus;
    bool decorations;
    bool always_on_top;
    bool skip_taskbar;
    // Files dragged onto the window are reported as window events and are
    // never loaded into the web view.
    bool file_drop;
};

// The optional page-side features. Everything not listed here (window
// changes, more windows, dialogs, file system, clipboard, notifications,
// shortcuts, network, restart ...) is refused whatever these say.
struct PageFeatures {
    bool process_exit;
    bool open_target;
};

struct AppSettings {
    PackageInfo package;
    BundleSettings bundle;
    std::array<WindowSettings, 1> windows;
    PageFeatures features;
    // Origin of the Vite development server the pages come from in a
    // development build; empty when they come from the carried page files.
    std::string_view dev_server_origin;
};

// Targets a page may ask to open with the system's default application:
// a mail, telephone or web address whose scheme is followed by a word
// character and at least one more character.
inline constexpr std::string_view open_target_pattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

inline constexpr AppSettings app_settings{
    .package =
        {
            .product_name = "Tolvane_Installer",
            .version = "1.0.0",
            .description = "Tolvane Installer",
            .authors = "Tolvane",
        },
    .bundle =
        {
            .identifier = "tolvane.installer",
            .icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                      "icons/icon.ico"},
            .minimum_system_version = "10.13",
        },
    .windows = {{{
        .label = "main",
        .page = "index.html",
        .title = "Tolvane Installer - v1.0.0",
        .width = 700.0,
        .height = 511.0,
        .center = false,
        .resizable = false,
        .closable = true,
        .visible = true,
        .focus = true,
        .decorations = true,
        .always_on_top = false,
        .skip_taskbar = false,
        .file_drop = true,
    }}},
    .features =
        {
            .process_exit = true,
            .open_target = true,
        },
#ifdef TOLVANE_DEV_SERVER
    .dev_server_origin = "http://localhost:1420",
#else
    .dev_server_origin = "",
#endif
};
