#include "shell/semantic_version.hpp"

#include <gtest/gtest.h>

#include "shell/app_settings.hpp"

namespace {

TEST(SemanticVersion, TheInstallersVersionParsesAndIsTheOneInTheTitle) {
    auto version = parse_semantic_version(app_settings.package.version);
    ASSERT_TRUE(version.ok()) << version.error();
    EXPECT_EQ(version.value().major, 1u);
    EXPECT_EQ(version.value().minor, 0u);
    EXPECT_EQ(version.value().patch, 0u);
    EXPECT_TRUE(app_settings.windows[0].title.ends_with(" - v" + std::string(app_settings.package.version)));
}

TEST(SemanticVersion, ReadsPreReleaseAndBuild) {
    auto version = parse_semantic_version("2.10.3-beta.1+build-7");
    ASSERT_TRUE(version.ok()) << version.error();
    EXPECT_EQ(version.value().minor, 10u);
    EXPECT_EQ(version.value().pre_release, "beta.1");
    EXPECT_EQ(version.value().build, "build-7");
}

TEST(SemanticVersion, RefusesWhatIsNotOne) {
    for (const char* text : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "v1.0.0", "1.0.0-", "1.0.0+", "1..0",
                             "1.0.0-beta..1", "1.0.x", "1.0.0 ", "-1.0.0", "99999999999999999999.0.0"}) {
        auto version = parse_semantic_version(text);
        ASSERT_FALSE(version.ok()) << '"' << text << '"';
        EXPECT_EQ(version.error(), "\"" + std::string(text) + "\" is not a semantic version");
    }
}

}  // namespace
