// Waiting with a bound: pauses that grow, and never add up to more than a budget.
#pragma once

#include <cstdint>

// The pauses of one wait: the first is `first` milliseconds (at least 1), each next one twice
// the last, up to `longest`; the last one is cut so that all of them add up to exactly
// `budget`.
class PauseSchedule {
public:
    PauseSchedule(std::uint32_t budget, std::uint32_t first, std::uint32_t longest)
        : left_(budget), next_(first), longest_(longest) {}

    // The next pause in milliseconds; 0 once the budget is spent.
    std::uint32_t Next();

private:
    std::uint32_t left_;
    std::uint32_t next_;
    std::uint32_t longest_;
};
