#include "shell/semantic_version.hpp"

#include <charconv>
#include <optional>

namespace {

std::optional<std::uint64_t> read_number(std::string_view part) {
    if (part.empty() || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    return value;
}

bool is_identifier_list(std::string_view text) {
    if (text.empty() || text.front() == '.' || text.back() == '.') return false;
    char previous = 0;
    for (char c : text) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                  (c == '.' && previous != '.');
        if (!ok) return false;
        previous = c;
    }
    return true;
}

}  // namespace

Outcome<SemanticVersion> parse_semantic_version(std::string_view text) {
    auto invalid = [&] { return fail("\"" + std::string(text) + "\" is not a semantic version"); };

    SemanticVersion version;
    std::string_view rest = text;
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        version.build = rest.substr(plus + 1);
        if (!is_identifier_list(version.build)) return invalid();
        rest = rest.substr(0, plus);
    }
    if (auto minus = rest.find('-'); minus != std::string_view::npos) {
        version.pre_release = rest.substr(minus + 1);
        if (!is_identifier_list(version.pre_release)) return invalid();
        rest = rest.substr(0, minus);
    }

    std::optional<std::uint64_t> numbers[3];
    for (int i = 0; i < 3; ++i) {
        auto dot = rest.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return invalid();
        numbers[i] = read_number(rest.substr(0, dot));
        if (!numbers[i]) return invalid();
        rest = i < 2 ? rest.substr(dot + 1) : std::string_view();
    }
    version.major = *numbers[0];
    version.minor = *numbers[1];
    version.patch = *numbers[2];
    return version;
}
