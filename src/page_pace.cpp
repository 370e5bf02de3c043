#include "page_pace.hpp"

#include <cstdlib>

#include "whole_number_setting.hpp"

int page_pace_percent(const char* setting) {
    // Nine digits are far more than a percent needs, and a longer run is
    // refused however it would read.
    const auto percent = whole_number_setting(setting, 9);
    return percent && *percent >= 1 && *percent <= kShippedPagePace ? static_cast<int>(*percent) : kShippedPagePace;
}

int page_pace_percent() { return page_pace_percent(std::getenv(kPagePaceVariable)); }
