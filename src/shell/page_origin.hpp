#pragma once

#include <string>
#include <string_view>
#include <vector>

// The app-specific scheme the carried page files are served from; a page's
// address is "tolvane://localhost/<path>".
inline constexpr std::string_view page_scheme = "tolvane";
inline constexpr std::string_view page_origin = "tolvane://localhost";

// The origins the installer's own pages come from: the carried page files,
// and in a development build the Vite server as well. Only pages from these
// may use the host bridge, and the window never shows anything else.
class PageOrigins {
public:
    explicit PageOrigins(std::vector<std::string> origins) : origins_(std::move(origins)) {}

    // True for an address on one of the origins, exactly: the origin is
    // followed by nothing, or by a path, query or fragment.
    bool owns(std::string_view uri) const;

private:
    std::vector<std::string> origins_;
};

enum class NavigationVerdict {
    load,          // one of our own pages
    open_outside,  // a link the user clicked: the default application opens it
    refuse,
};

// What the window does with a navigation to `uri`. Anything but our own
// pages would put foreign content next to the bridge and lose the wizard,
// so it is never loaded in the window.
NavigationVerdict judge_navigation(const PageOrigins& origins, std::string_view uri, bool user_clicked_link);
