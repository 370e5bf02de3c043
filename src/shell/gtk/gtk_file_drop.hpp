#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>

// Takes every drag of files (or other URI lists) over `widget` away from it,
// so the web view never loads a dropped file, and reports the drag as the
// window events of shell/window_events.hpp through `report(event, payload)`.
// Other drags (text, the page's own elements) reach the web view as usual.
void intercept_file_drops(GtkWidget* widget, std::function<void(std::string_view event, std::string payload)> report);
