#include "shell/window_scale.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

constexpr double kDefaultDpi = 96.0;

// The leading number of `text`, read the way GLib's g_ascii_strtod reads it
// (independent of the locale, any trailing text ignored); 0 when there is none.
double leading_number(std::string_view text) {
    std::string copy(text);
    // strtod follows the C locale's decimal point; the program never changes
    // the locale from "C", where it is ".".
    char* end = nullptr;
    double value = std::strtod(copy.c_str(), &end);
    return end == copy.c_str() || !std::isfinite(value) ? 0.0 : value;
}

}  // namespace

double desktop_text_scale(int xft_dpi_1024ths, std::optional<std::string_view> gdk_dpi_scale) {
    if (xft_dpi_1024ths <= 0) return 1.0;
    double dpi = xft_dpi_1024ths / 1024.0;
    if (gdk_dpi_scale) {
        double scale = leading_number(*gdk_dpi_scale);
        if (scale > 0) dpi *= scale;
    }
    return dpi / kDefaultDpi;
}

WindowScale window_scale(double text_scale, LogicalSize design, std::optional<LogicalSize> work_area,
                         LogicalSize frame) {
    double factor = std::isfinite(text_scale) && text_scale > 0 ? text_scale : 1.0;
    if (factor > 1 && work_area && work_area->width > 0 && work_area->height > 0) {
        double fits_width = (work_area->width - frame.width) / design.width;
        double fits_height = (work_area->height - frame.height) / design.height;
        factor = std::max(1.0, std::min({factor, fits_width, fits_height}));
    }
    WindowScale scale;
    scale.factor = factor;
    scale.width = static_cast<int>(std::lround(design.width * factor));
    scale.height = static_cast<int>(std::lround(design.height * factor));
    // The page must get at least its designed size in its own pixels, or a
    // page that fills it exactly would lose its last row: where the whole
    // pixels leave less room than the factor, the zoom is lowered to what
    // they hold, and by a hair more, so that rounding in the web view never
    // takes the page below it.
    constexpr double hair = 1e-6;
    double room = std::min(scale.width / design.width, scale.height / design.height);
    double applied = std::isfinite(text_scale) && text_scale > 0 ? text_scale : 1.0;
    if (room < applied) scale.zoom_level = room / applied * (1 - hair);
    return scale;
}
