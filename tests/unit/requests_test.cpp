/*
 * Pins down two small rules: which texts of an optional setting count as yes, and which status a
 * night gives, 0 unless the status was asked for.
 */
#include <gtest/gtest.h>

#include "requests.h"

namespace {

TEST(SaysYes, OnlyWhatPlainlyMeansYes) {
    for (const char* yes : {"1", "yes", "YES", "True", "on", "ON"}) {
        EXPECT_TRUE(SaysYes(std::string_view(yes))) << yes;
    }
    for (const char* no : {"0", "", "no", "off", "false", "2", " 1", "yes ", "y"}) {
        EXPECT_FALSE(SaysYes(std::string_view(no))) << no;
    }
    // An absent value counts as no, like the empty text above.
    EXPECT_FALSE(SaysYes(std::nullopt));
}

TEST(NightStatus, TellsTheNightOnlyWhenAsked) {
    const std::vector<std::pair<Night, int>> cases = {
        {Night::Good, 0}, {Night::Failed, 2}, {Night::LockRefused, 75}, {Night::Usage, 64}};
    for (const auto& [night, status] : cases) {
        EXPECT_EQ(NightStatus(night, true), status);
        EXPECT_EQ(NightStatus(night, false), 0);
    }
}

} // namespace
