/*
 * Turns environment values into yes-or-no requests, and a night's outcome into an exit status.
 */
#include "requests.h"

#include <string>

#include "platform.h"

namespace {

bool EnvironmentSaysYes(const char* name) {
    const std::optional<std::string> value = EnvironmentValue(name);
    return value ? SaysYes(std::string_view(*value)) : false;
}

} // namespace

bool SaysYes(std::optional<std::string_view> value) {
    if (!value) {
        return false;
    }
    std::string lower;
    for (char c : *value) {
        // Folds ASCII letters only, so the locale has no say.
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    // The whole value must match: "YES" passes, "yes " does not.
    return lower == "1" || lower == "yes" || lower == "true" || lower == "on";
}

bool ReasonsWanted() {
    // Set on the first call; later changes to the environment go unnoticed.
    static const bool wanted = EnvironmentSaysYes("KERBELSTATTER_REASONS");
    return wanted;
}

bool StatusWanted() {
    static const bool wanted = EnvironmentSaysYes("KERBELSTATTER_STATUS");
    return wanted;
}

int NightStatus(Night night, bool asked) {
    if (!asked) {
        return 0;
    }
    switch (night) {
    case Night::Good:
        break;
    case Night::Failed:
        return 2;
    case Night::LockRefused:
        return 75;
    case Night::Usage:
        return 64;
    }
    // Reached by Good, and by a value outside the enumerators.
    return 0;
}
