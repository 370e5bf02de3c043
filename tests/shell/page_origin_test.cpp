#include "shell/page_origin.hpp"

#include <gtest/gtest.h>

namespace {

const PageOrigins origins({std::string(page_origin), "http://localhost:1420"});

struct Case {
    const char* uri;
    bool clicked;
    NavigationVerdict verdict;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.uri << (c.clicked ? " clicked" : ""); }

class Navigation : public testing::TestWithParam<Case> {};

TEST_P(Navigation, StaysOnOurOwnPages) {
    EXPECT_EQ(judge_navigation(origins, GetParam().uri, GetParam().clicked), GetParam().verdict) << GetParam().uri;
}

INSTANTIATE_TEST_SUITE_P(
    Uris, Navigation,
    testing::Values(
        Case{"tolvane://localhost/index.html", false, NavigationVerdict::load},
        Case{"tolvane://localhost/index.html#page-3", true, NavigationVerdict::load},
        Case{"tolvane://localhost", false, NavigationVerdict::load},
        Case{"tolvane://localhost?x=1", false, NavigationVerdict::load},
        Case{"http://localhost:1420/", false, NavigationVerdict::load},
        // Look-alikes of our origins are somebody else's.
        Case{"tolvane://localhost.example/index.html", false, NavigationVerdict::refuse},
        Case{"tolvane://localhost@example.com/", false, NavigationVerdict::refuse},
        Case{"tolvane://localhost:8080/", false, NavigationVerdict::refuse},
        Case{"http://localhost:14200/", false, NavigationVerdict::refuse},
        Case{"https://localhost:1420/", false, NavigationVerdict::refuse},
        // A link the user clicked goes to the default application instead;
        // anything the page does on its own is refused.
        Case{"https://tolvane.example/signup", true, NavigationVerdict::open_outside},
        Case{"https://tolvane.example/signup", false, NavigationVerdict::refuse},
        Case{"file:///home/user/firmware.bin", false, NavigationVerdict::refuse},
        Case{"about:blank", false, NavigationVerdict::refuse},
        Case{"data:text/html,<p>hi</p>", false, NavigationVerdict::refuse}));

}  // namespace
