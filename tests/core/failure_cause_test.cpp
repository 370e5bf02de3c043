#include "failure_cause.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "flasher_exit_status.hpp"

namespace {

constexpr FailureCause kLastCause = FailureCause::chosen_no_answer;

std::vector<FailureCause> every_cause() {
    std::vector<FailureCause> causes;
    for (int i = 0; i <= static_cast<int>(kLastCause); ++i) causes.push_back(static_cast<FailureCause>(i));
    return causes;
}

// What a person reads: what happened in one sentence, what to do in
// another, and none of the words only the flasher's author knows.
TEST(FailureCauses, EveryTextSaysWhatHappenedAndWhatToDoInPlainWords) {
    const std::regex sentence_end(R"([.!?](\s|$))");
    const std::regex protocol_words(R"(SYNC|FLASH_|DEFL|ROM|eFuse|MD5|SLIP|0x[0-9a-fA-F]|errno|EACCES|EBUSY)");
    std::set<std::string> names;
    for (const FailureCause cause : every_cause()) {
        const std::string name(cause_name(cause));
        SCOPED_TRACE(name);
        EXPECT_TRUE(names.insert(name).second) << "two causes share the name " << name;
        const std::string text(cause_text(cause));
        if (cause == FailureCause::port_diagnosed) {
            EXPECT_TRUE(text.empty()) << "the platform's diagnosis brings its own text";
            continue;
        }
        const auto sentences = std::distance(std::sregex_iterator(text.begin(), text.end(), sentence_end),
                                             std::sregex_iterator());
        EXPECT_EQ(sentences, 2) << text;
        EXPECT_FALSE(std::regex_search(text, protocol_words)) << text;
        EXPECT_LE(text.size(), 260u) << "the error page has room for about four lines";
    }
}

TEST(FailureCauses, TheFlashersExitStatusNamesTheCause) {
    struct Case {
        int status;
        FailureCause cause;
    };
    const Case cases[] = {
        {static_cast<int>(FlasherExit::failed), FailureCause::tool_failed},
        {static_cast<int>(FlasherExit::bad_arguments), FailureCause::installer_damaged},
        {static_cast<int>(FlasherExit::bad_image_file), FailureCause::installer_damaged},
        {static_cast<int>(FlasherExit::port_busy), FailureCause::port_busy},
        {static_cast<int>(FlasherExit::port_not_permitted), FailureCause::port_not_permitted},
        {static_cast<int>(FlasherExit::port_missing), FailureCause::port_missing},
        {static_cast<int>(FlasherExit::no_answer), FailureCause::loader_no_answer},
        {static_cast<int>(FlasherExit::boots_application), FailureCause::boots_application},
        {static_cast<int>(FlasherExit::board_lost), FailureCause::board_lost},
        {static_cast<int>(FlasherExit::security_fuses), FailureCause::security_fuses},
        {static_cast<int>(FlasherExit::wrong_chip), FailureCause::wrong_chip},
        {static_cast<int>(FlasherExit::verify_failed), FailureCause::verify_failed},
        {static_cast<int>(FlasherExit::flash_too_small), FailureCause::flash_too_small},
        {static_cast<int>(FlasherExit::not_esp32), FailureCause::not_esp32},
        {99, FailureCause::tool_failed},
        {128 + 15, FailureCause::tool_failed},
        {-1, FailureCause::tool_failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(cause_name(cause_of_flasher_exit(c.status)), cause_name(c.cause));
        const bool port = c.cause == FailureCause::port_busy || c.cause == FailureCause::port_not_permitted ||
                          c.cause == FailureCause::port_missing;
        EXPECT_EQ(port_problem_of_flasher_exit(c.status).has_value(), port)
            << "only a port that would not open asks the platform why";
    }
}

TEST(FailureCauses, APortDiagnosisIsTheTextWhereThereIsOne) {
    const FailureReason diagnosed = reason_from(PortDiagnosis{"brltty took it. Remove brltty.", {"fact"}},
                                                FailureCause::no_board);
    EXPECT_EQ(diagnosed.cause, FailureCause::port_diagnosed);
    EXPECT_EQ(diagnosed.text, "brltty took it. Remove brltty.");

    for (const auto& none : {std::optional<PortDiagnosis>(), std::optional<PortDiagnosis>(PortDiagnosis{})}) {
        const FailureReason plain = reason_from(none, FailureCause::port_busy);
        EXPECT_EQ(plain.cause, FailureCause::port_busy);
        EXPECT_EQ(plain.text, cause_text(FailureCause::port_busy));
    }
    EXPECT_EQ(cause_of_port_problem(PortOpenProblem::busy), FailureCause::port_busy);
    EXPECT_EQ(cause_of_port_problem(PortOpenProblem::not_permitted), FailureCause::port_not_permitted);
    EXPECT_EQ(cause_of_port_problem(PortOpenProblem::missing), FailureCause::port_missing);
    EXPECT_EQ(cause_of_port_problem(PortOpenProblem::other), FailureCause::port_not_opened);
}

}  // namespace
