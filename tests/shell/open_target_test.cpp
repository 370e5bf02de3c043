#include "shell/open_target.hpp"

#include <gtest/gtest.h>

#include "shell/app_settings.hpp"

namespace {

struct Case {
    const char* target;
    bool opens;
};

void PrintTo(const Case& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.target)) << (c.opens ? " opens" : " refused"); }

class OpenTarget : public testing::TestWithParam<Case> {};

TEST_P(OpenTarget, FollowsThePattern) {
    auto pattern = OpenTargetPattern::compile(open_target_pattern);
    ASSERT_TRUE(pattern.ok()) << pattern.error();
    EXPECT_EQ(pattern.value().matches(GetParam().target), GetParam().opens) << GetParam().target;
}

INSTANTIATE_TEST_SUITE_P(
    Targets, OpenTarget,
    testing::Values(
        // A scheme, a word character and at least one more character.
        Case{"https://ab", true}, Case{"http://ab", true}, Case{"mailto:ab", true}, Case{"tel:12", true},
        Case{"https://tolvane.example/signup?from=installer", true}, Case{"mailto:help@tolvane.example", true},
        Case{"tel:5551234", true}, Case{"https://a.", true},
        // Only one character after the scheme, or none.
        Case{"https://a", false}, Case{"http://a", false}, Case{"mailto:a", false}, Case{"tel:1", false},
        Case{"https://", false}, Case{"", false},
        // Not a word character right after the scheme.
        Case{"tel:+4712345678", false}, Case{"https://-ab", false}, Case{"https:// ab", false},
        // Schemes in upper case, other schemes, or not at the start.
        Case{"HTTPS://ab", false}, Case{"Mailto:ab", false}, Case{"TEL:12", false}, Case{"ftp://ab", false},
        Case{"file:///etc/passwd", false}, Case{"javascript:alert(1)", false}, Case{"smb://ab", false},
        Case{" https://ab", false}, Case{"xhttps://ab", false},
        // The character after the word characters may not be a line feed.
        Case{"https://a\n", false}, Case{"https://ab\n", true},
        // Word characters of any script: letters, digits, marks, connectors.
        Case{"https://\xc3\xa4\xc3\xb6", true},              // äö
        Case{"mailto:\xe6\x97\xa5\xe6\x9c\xac", true},       // 日本
        Case{"tel:\xd9\xa3\xd9\xa4", true},                  // Arabic-Indic 3 4
        Case{"https://\xd0\xb4x", true},                     // Cyrillic д
        Case{"https://\xcc\x81x", true},                     // combining acute accent
        Case{"https://\xe2\x80\xbfx", true},                 // undertie, connector punctuation
        Case{"https://_x", true},
        Case{"https://\xe2\x82\xacx", false},                // € is no word character
        // Not UTF-8 at all.
        Case{"https://\xff\xfe", false}));

}  // namespace
