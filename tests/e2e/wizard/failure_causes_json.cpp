// Prints the table of failure causes the installer shows a person, as one
// JSON object {name: text}, so that the wizard scenarios check the window
// against the program's own texts.

#include <cstdio>

#include <nlohmann/json.hpp>

#include "failure_cause.hpp"

int main() {
    nlohmann::json table = nlohmann::json::object();
    for (int cause = 0; cause <= static_cast<int>(FailureCause::chosen_no_answer); ++cause) {
        const auto value = static_cast<FailureCause>(cause);
        table[std::string(cause_name(value))] = std::string(cause_text(value));
    }
    std::printf("%s\n", table.dump(2).c_str());
}
