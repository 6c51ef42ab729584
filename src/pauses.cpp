/*
 * Hands out doubling pauses, each capped by what the budget has left.
 */
#include "pauses.h"

#include <algorithm>

std::uint32_t PauseSchedule::Next() {
    const std::uint32_t pause = std::min({next_, longest_, left_});
    left_ -= pause;
    // Comparing with half of longest_ keeps the doubling from overflowing.
    next_ = next_ > longest_ / 2 ? longest_ : next_ * 2;
    return pause;
}
