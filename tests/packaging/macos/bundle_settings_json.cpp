// Prints the program's own bundle settings as JSON, so the generated
// information list can be compared with what the program says it is.
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/app_settings.hpp"

int main() {
    const auto& s = app_settings;
    nlohmann::json icons = nlohmann::json::array();
    for (auto icon : s.bundle.icons) icons.push_back(std::string(icon));
    const nlohmann::json out = {
        {"product_name", std::string(s.package.product_name)},
        {"version", std::string(s.package.version)},
        {"identifier", std::string(s.bundle.identifier)},
        {"icons", icons},
        {"minimum_system_version", std::string(s.bundle.minimum_system_version)},
    };
    std::cout << out.dump() << '\n';
    return 0;
}
