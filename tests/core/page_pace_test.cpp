#include "page_pace.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "host_services.hpp"

// A person's run gets the pages' own pace: nothing shortens it unless a
// test sets the variable.
TEST(PagePace, ShippedPaceHoldsUnlessATestSetsIt) {
    EXPECT_EQ(kShippedPagePace, 100);
    EXPECT_STREQ(kPagePaceVariable, "TOLVANE_TEST_PAGE_PACE_PERCENT");
    EXPECT_EQ(std::getenv(kPagePaceVariable), nullptr);
    EXPECT_EQ(page_pace_percent(), 100);
    EXPECT_EQ(HostServices{}.page_pace_percent, 100);
}

TEST(PagePace, OnlyAWholePercentFromOneToAHundredShortensTheWaits) {
    struct Case {
        const char* setting;
        int expected;
    };
    const Case cases[] = {
        {"10", 10},
        {"1", 1},
        {"100", 100},
        {"010", 10},
        {"0000000010", 100},  // longer than any percent needs
        {nullptr, 100},
        {"", 100},
        {"0", 100},     // no wait at all would be no pace
        {"101", 100},   // it can only shorten
        {"250", 100},
        {"-5", 100},
        {"+5", 100},
        {"10%", 100},
        {" 10", 100},
        {"10 ", 100},
        {"1.5", 100},
        {"0x10", 100},
        {"99999999999999999999", 100},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(page_pace_percent(c.setting), c.expected) << "setting '" << (c.setting ? c.setting : "(unset)") << "'";
    }
}
