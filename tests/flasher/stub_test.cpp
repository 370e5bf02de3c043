#include <gtest/gtest.h>

#include <cstdlib>

#include "flasher_stub.hpp"
#include "md5.hpp"
#include "stub_start.hpp"

// The stub the flasher carries is the one the build checked: Espressif's
// esp-flasher-stub 1.2.2 for the ESP32, where that stub's text and data go.
TEST(FlasherStub, IsEspressifsEsp32StubAtItsAddresses) {
    EXPECT_EQ(kFlasherStub.entry, 0x400A902Cu);
    EXPECT_EQ(kFlasherStub.text_address, 0x400A8000u);
    EXPECT_EQ(kFlasherStub.data_address, 0x3FFDED6Cu);
    EXPECT_EQ(kFlasherStub.text.size(), 6456u);
    EXPECT_EQ(kFlasherStub.data.size(), 212u);
    EXPECT_EQ(md5_hex(kFlasherStub.text), "d495f63a306a3f0e012700cc1c031cb6");
}

// Only "1" keeps the stub out; nothing in a person's environment does.
TEST(FlasherStub, OnlyTheTestSettingOneForcesTheRomPath) {
    struct Case {
        const char* setting;
        bool forced;
    };
    const Case cases[] = {{"1", true}, {nullptr, false}, {"", false}, {"0", false}, {"yes", false}, {"1 ", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(rom_path_forced(c.setting), c.forced) << (c.setting ? c.setting : "(unset)");
    }
    EXPECT_EQ(std::getenv(kTestRomPathVariable), nullptr);
    EXPECT_STREQ(kTestRomPathVariable, "TOLVANE_FLASHER_TEST_ROM_PATH");
}
