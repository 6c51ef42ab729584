// The texts put in front of a file's bare name.
#pragma once

#include <string>

// A local date and time as the platform's clock gives it.
struct LocalTime {
    int Year = 0;
    int Month = 0;   // 1..12
    int Day = 0;     // 1..31
    int Hour = 0;    // 0..23
    int Minute = 0;  // 0..59
    int Second = 0;  // 0..59
    int Weekday = 0; // 0 is Sunday, 6 is Saturday
};

// "YYYYMMDD_HHMMSS_" for `now`: the year in decimal, every other field as two digits.
std::string BuildTimestampPrefix(const LocalTime& now);

// The German name of `now`'s weekday followed by "_" ("Montag_", "Sonntag_", ...).
std::string WeekdayPrefix(const LocalTime& now);

// The weekday prefix of weekday `weekday` (0 is Sunday, 6 is Saturday).
std::string WeekdayPrefix(int weekday);
