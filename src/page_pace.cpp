#include "page_pace.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

int page_pace_percent(const char* setting) {
    if (setting == nullptr) return kShippedPagePace;
    const std::string_view text(setting);
    // Nine digits fit an int: a longer run cannot overflow on its way to
    // being refused.
    if (text.empty() || text.size() > 9) return kShippedPagePace;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return kShippedPagePace;
    int percent = 0;
    for (char c : text) percent = percent * 10 + (c - '0');
    return percent >= 1 && percent <= kShippedPagePace ? percent : kShippedPagePace;
}

int page_pace_percent() { return page_pace_percent(std::getenv(kPagePaceVariable)); }
