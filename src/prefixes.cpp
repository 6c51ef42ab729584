/*
 * Builds the date, time and weekday prefixes from a LocalTime, each ending in an underscore.
 */
#include "prefixes.h"

#include <array>

namespace {

// Pads but never cuts: 7 gives "07", 12 stays "12", 123 would keep its three digits.
void AppendTwoDigits(std::string& out, int value) {
    if (value < 10) {
        out += '0';
    }
    out += std::to_string(value);
}

} // namespace

std::string BuildTimestampPrefix(const LocalTime& now) {
    std::string stamp = std::to_string(now.Year);
    AppendTwoDigits(stamp, now.Month);
    AppendTwoDigits(stamp, now.Day);
    stamp += '_';
    AppendTwoDigits(stamp, now.Hour);
    AppendTwoDigits(stamp, now.Minute);
    AppendTwoDigits(stamp, now.Second);
    stamp += '_';
    return stamp;
}

std::string WeekdayPrefix(const LocalTime& now) {
    return WeekdayPrefix(now.Weekday);
}

std::string WeekdayPrefix(int weekday) {
    static constexpr std::array<const char*, 7> kNames = {
        "Sonntag_", "Montag_", "Dienstag_", "Mittwoch_", "Donnerstag_", "Freitag_", "Samstag_"};
    // Outside 0..6 at() throws std::out_of_range; -1 does too, as the cast makes it huge.
    return kNames.at(static_cast<std::size_t>(weekday));
}
