#include "progress.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes.hpp"

namespace {

TEST(Progress, PayloadIsTheSmallJsonObjectWithTheCodeAsAString) {
    EXPECT_EQ(progress_payload("Done!", 7), R"({ "message": "Done!", "code": "7" })");
    EXPECT_EQ(progress_payload("Searching for the Tolvane...", 0),
              R"({ "message": "Searching for the Tolvane...", "code": "0" })");
    EXPECT_EQ(progress_payload("x", 4294967295u), R"({ "message": "x", "code": "4294967295" })");

    const auto parsed = nlohmann::json::parse(progress_payload("Searching for the Tolvane...", 0));
    EXPECT_EQ(parsed["message"], "Searching for the Tolvane...");
    EXPECT_EQ(parsed["code"], "0");  // a string, not the number 0
}

TEST(Progress, NoMessageCanMakeThePayloadInvalid) {
    const std::string messages[] = {"say \"hi\"", "back\\slash", "line\nfeed", "bad \xff utf-8", "Grüße"};
    for (const auto& message : messages) {
        SCOPED_TRACE(message);
        const auto parsed = nlohmann::json::parse(progress_payload(message, 12));
        EXPECT_EQ(parsed["code"], "12");
        if (message.find('\xff') == std::string::npos) {
            EXPECT_EQ(parsed["message"], message);
        }
    }
}

TEST(Progress, SendToFrontEmitsTheEventFromTheWindow) {
    RecordingWindow window;
    send_to_front(window, "Almost done...", 5);
    window.refuse = true;
    send_to_front(window, "Finishing it up!...", 6);  // a failed delivery is simply dropped
    const auto events = window.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "progress-bar-message");
    EXPECT_EQ(events[0].payload, R"({ "message": "Almost done...", "code": "5" })");
}

TEST(Progress, TheSharePayloadNamesTheStageAndTheShareAsStrings) {
    EXPECT_EQ(share_payload(4, 42), R"({ "code": "4", "share": "42" })");
    const auto parsed = nlohmann::json::parse(share_payload(5, 100));
    EXPECT_EQ(parsed["code"], "5");
    EXPECT_EQ(parsed["share"], "100");

    RecordingWindow window;
    send_share_to_front(window, 4, 7);
    window.refuse = true;
    send_share_to_front(window, 4, 8);  // dropped like a progress message
    const auto events = window.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "progress-bar-share");
    EXPECT_EQ(events[0].payload, R"({ "code": "4", "share": "7" })");
}

}  // namespace
