#include "shell/page_origin.hpp"

bool PageOrigins::owns(std::string_view uri) const {
    for (const std::string& origin : origins_) {
        if (!uri.starts_with(origin)) continue;
        std::string_view rest = uri.substr(origin.size());
        if (rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#') return true;
    }
    return false;
}

NavigationVerdict judge_navigation(const PageOrigins& origins, std::string_view uri, bool user_clicked_link) {
    if (origins.owns(uri)) return NavigationVerdict::load;
    return user_clicked_link ? NavigationVerdict::open_outside : NavigationVerdict::refuse;
}
