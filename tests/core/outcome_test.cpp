#include "outcome.hpp"

#include <gtest/gtest.h>

TEST(Outcome, CarriesValueOrFailureText) {
    Outcome<std::string> port = std::string("/dev/cu.usb");
    ASSERT_TRUE(port.ok());
    EXPECT_EQ(port.value(), "/dev/cu.usb");

    Outcome<std::string> none = fail("Couldn't find a com port connected to the product");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "Couldn't find a com port connected to the product");

    Outcome<> done;
    EXPECT_TRUE(done.ok());
    Outcome<> failed = fail("x");
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.error(), "x");
}
