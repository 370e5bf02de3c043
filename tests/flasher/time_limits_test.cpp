#include "time_limits.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using std::chrono::milliseconds;

// The limits the flasher ships with, as real boards need them: a test that
// shortens one must not change what a person's run gets.
TEST(TimeLimits, ShippedValuesAreTheRealBoardsOnes) {
    EXPECT_EQ(kMinimumTimeLimit, milliseconds(3000));
    EXPECT_EQ(kEraseSecondsPerMb, 30);
    EXPECT_EQ(kWriteSecondsPerMb, 40);
    EXPECT_EQ(kDigestSecondsPerMb, 8);
    EXPECT_EQ(kBytesPerMb, 1e6);
    // A block that inflates to 800 KB (a file system's erased tail), the
    // whole 4 MB flash's erase, and a small block that gets the minimum.
    EXPECT_EQ(scaled_limit(kWriteSecondsPerMb, 800'000), milliseconds(32'000));
    EXPECT_EQ(scaled_limit(kEraseSecondsPerMb, 4 * 1024 * 1024), milliseconds(125'829));
    EXPECT_EQ(scaled_limit(kDigestSecondsPerMb, 1024), milliseconds(3000));
    EXPECT_EQ(block_limit(800'000, nullptr), milliseconds(32'000));
    // Nothing in a person's environment shortens them: the test setting is
    // not set unless a test sets it.
    EXPECT_EQ(std::getenv(kTestBlockLimitVariable), nullptr);
    EXPECT_STREQ(kTestBlockLimitVariable, "TOLVANE_FLASHER_TEST_BLOCK_LIMIT_MS");
}

TEST(TimeLimits, TheTestSettingOnlyShortensABlocksWait) {
    struct Case {
        const char* setting;
        double bytes;
        milliseconds expected;
    };
    const Case cases[] = {
        {"2000", 800'000, milliseconds(2000)},
        {"2000", 1024, milliseconds(2000)},           // below the minimum too: it is for tests
        {"40000", 800'000, milliseconds(32'000)},     // longer than the real limit: no change
        {"0", 800'000, milliseconds(32'000)},
        {"", 800'000, milliseconds(32'000)},
        {"-5", 800'000, milliseconds(32'000)},
        {"2s", 800'000, milliseconds(32'000)},
        {" 2000", 800'000, milliseconds(32'000)},
        {"99999999999999999999", 800'000, milliseconds(32'000)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(block_limit(c.bytes, c.setting), c.expected) << "setting '" << c.setting << "'";
    }
}

// The stub answers a block once it has erased and written the one before,
// so that block's inflated size sets the wait, at both rates.
TEST(TimeLimits, TheStubsBlockWaitComesFromTheBlockBefore) {
    EXPECT_EQ(stub_block_limit(0), milliseconds(3000));
    EXPECT_EQ(stub_block_limit(16'384), milliseconds(3000));
    EXPECT_EQ(stub_block_limit(800'000), milliseconds(56'000));  // (40 + 30) s per MB
}
