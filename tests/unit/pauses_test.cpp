/*
 * Draws pauses from a schedule until it returns 0 and compares the whole sequence, so growth, cap
 * and budget are checked together.
 */
#include <gtest/gtest.h>

#include <vector>

#include "pauses.h"

namespace {

struct ScheduleCase {
    std::uint32_t budget;
    std::uint32_t first;
    std::uint32_t longest;
    std::vector<std::uint32_t> pauses; // until the first 0
};

class PauseScheduleTest : public testing::TestWithParam<ScheduleCase> {};

TEST_P(PauseScheduleTest, GrowsToTheLongestAndSpendsExactlyTheBudget) {
    const ScheduleCase& c = GetParam();
    PauseSchedule schedule(c.budget, c.first, c.longest);
    std::vector<std::uint32_t> pauses;
    // The size bound ends the loop if no 0 ever comes, so the test fails instead of hanging.
    for (std::uint32_t pause; (pause = schedule.Next()) != 0 && pauses.size() < 1000;) {
        pauses.push_back(pause);
    }
    EXPECT_EQ(pauses, c.pauses);
    EXPECT_EQ(schedule.Next(), 0u) << "a spent budget stays spent";
}

// In the first case the pauses up to the second 30 add up to 91, leaving 9.
INSTANTIATE_TEST_SUITE_P(
    Budgets, PauseScheduleTest,
    testing::Values(ScheduleCase{100, 1, 30, {1, 2, 4, 8, 16, 30, 30, 9}},
                    ScheduleCase{10, 3, 100, {3, 6, 1}}, // the last pause is cut
                    ScheduleCase{40, 25, 20, {20, 20}},  // never longer than the longest
                    ScheduleCase{0, 1, 10, {}}));

} // namespace
