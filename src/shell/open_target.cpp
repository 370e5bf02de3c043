#include "shell/open_target.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <string>

namespace {

// \w as a Unicode word character: letters and digits of any script,
// combining marks and connector punctuation. PCRE2's UCP mode leaves marks
// and connector punctuation other than "_" out of \w before 10.43, so the
// pattern is compiled with \w spelled out.
std::string with_unicode_word_class(std::string_view pattern) {
    constexpr std::string_view word = "\\p{L}\\p{N}\\p{M}\\p{Pc}";
    std::string out;
    bool in_class = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c == '\\' && i + 1 < pattern.size()) {
            char next = pattern[++i];
            if (next == 'w')
                out += in_class ? std::string(word) : "[" + std::string(word) + "]";
            else
                (out += c) += next;
            continue;
        }
        if (c == '[' && !in_class) {
            in_class = true;
            out += c;
            // A "]" right after "[" or "[^" is a literal member.
            if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
            if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += pattern[++i];
            continue;
        }
        if (c == ']' && in_class) in_class = false;
        out += c;
    }
    return out;
}

}  // namespace

void OpenTargetPattern::Free::operator()(pcre2_code* code) const { pcre2_code_free(code); }

Outcome<OpenTargetPattern> OpenTargetPattern::compile(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    const std::string expanded = with_unicode_word_class(pattern);
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expanded.data()), expanded.size(),
                                     PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
    if (!code) {
        PCRE2_UCHAR text[256];
        pcre2_get_error_message(error, text, sizeof text);
        return fail("the open-target pattern does not compile at offset " + std::to_string(offset) + ": " +
                    reinterpret_cast<const char*>(text));
    }
    return OpenTargetPattern(std::shared_ptr<pcre2_code>(code, Free{}));
}

bool OpenTargetPattern::matches(std::string_view target) const {
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(code_.get(), nullptr), &pcre2_match_data_free);
    if (!data) return false;
    int result = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(target.data()), target.size(), 0, 0,
                             data.get(), nullptr);
    // Negative results are "no match" and errors such as invalid UTF-8;
    // both refuse the target.
    return result > 0;
}
