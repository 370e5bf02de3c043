#include "boot_text.hpp"

#include <cctype>

namespace {

constexpr std::string_view kMarker = "boot:0x";
// The longest mode name the ROM prints is well under this.
constexpr std::size_t kLongestText = 80;

}  // namespace

std::optional<BootMode> last_boot_mode(std::string_view text) {
    for (std::size_t at = text.rfind(kMarker); at != std::string_view::npos;
         at = at == 0 ? std::string_view::npos : text.rfind(kMarker, at - 1)) {
        std::size_t end = at + kMarker.size();
        unsigned value = 0;
        std::size_t digits = 0;
        for (; end < text.size() && digits < 8 && std::isxdigit(static_cast<unsigned char>(text[end])); ++end, ++digits) {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[end])));
            value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
        }
        if (digits == 0) continue;
        // The mode's name follows in parentheses, which may nest.
        if (end + 1 < text.size() && text[end] == ' ' && text[end + 1] == '(') {
            int depth = 0;
            std::size_t close = end + 1;
            for (; close < text.size() && close - at < kLongestText; ++close) {
                if (!std::isprint(static_cast<unsigned char>(text[close]))) break;
                if (text[close] == '(') ++depth;
                if (text[close] == ')' && --depth == 0) break;
            }
            if (close < text.size() && text[close] == ')' && depth == 0) end = close + 1;
        }
        return BootMode{value, std::string(text.substr(at, end - at))};
    }
    return std::nullopt;
}
