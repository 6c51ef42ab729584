/*
 * Feeds fixed dates to the two prefix builders and compares the exact text, including the
 * underscore that ends each prefix.
 */
#include <gtest/gtest.h>

#include "prefixes.h"

namespace {

TEST(PrefixesTest, TimestampHasSixteenCharactersWithPaddedFields) {
    EXPECT_EQ(BuildTimestampPrefix({2002, 1, 1, 12, 0, 0, 2}), "20020101_120000_");
    EXPECT_EQ(BuildTimestampPrefix({2014, 3, 3, 9, 5, 7, 1}), "20140303_090507_");
    EXPECT_EQ(BuildTimestampPrefix({2026, 12, 31, 23, 59, 59, 4}), "20261231_235959_");
    EXPECT_EQ(BuildTimestampPrefix({1999, 10, 10, 0, 0, 0, 0}), "19991010_000000_");
}

TEST(PrefixesTest, WeekdayNamesStartOnSunday) {
    const char* names[] = {"Sonntag_",    "Montag_",  "Dienstag_", "Mittwoch_",
                           "Donnerstag_", "Freitag_", "Samstag_"};
    for (int day = 0; day < 7; ++day) {
        // Date and weekday advance together: 13 December 2026 is a Sunday, so index 6 is Saturday
        // the 19th.
        EXPECT_EQ(WeekdayPrefix({2026, 12, 13 + day, 0, 0, 0, day}), names[day]);
    }
}

} // namespace
