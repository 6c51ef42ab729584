#include "pauses.h"

#include <algorithm>

std::uint32_t PauseSchedule::Next() {
    const std::uint32_t pause = std::min({next_, longest_, left_});
    left_ -= pause;
    next_ = next_ > longest_ / 2 ? longest_ : std::max<std::uint32_t>(next_ * 2, 1);
    return pause;
}
