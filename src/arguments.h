// Reading the command line: mode selection, the number after "BAK"/"RET", and the split of
// the file argument. Pure functions; the current directory is asked for through a callback.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "prefixes.h"
#include "run_state.h"

// Reads a signed 32-bit integer from the whole of `text`: leading blanks (0x20 only), then
// either an optional sign and decimal digits within the 32-bit range, or, without a sign,
// "$", "X" or "0X" and at most eight significant hexadecimal digits taken as a 32-bit
// pattern. Nothing when any byte is left over or the value does not fit.
std::optional<std::int32_t> ConvertInteger(std::string_view text);

// Reads the mode word `word` into `state` (ModeWord, UseDayName, KeepName, Generations), in
// the fixed order: "TAG" as a whole, then "BAK" anywhere, then "RET" anywhere in what the
// BAK test left. Returns true when a mode was selected.
bool ReadModeWord(std::string_view word, RunState& state);

// Where the count of the mode word `word` only looks readable: the decimal digits that follow
// its mode's letters, which the word seems to mean, while what follows those letters is no
// number, so that the count is 1 ("bak3x", "bak3.", "--bak3" and "retbak2" count 1, and seem to
// mean 3, 3, 3 and 2). Nothing where the count was read, or where no digit follows the letters.
std::optional<std::string> SeemingCount(std::string_view word);

// Decides the mode from the arguments (program name not included) and sets FileName. False
// when the usage screen is due: not one or two arguments, or a first of two that selects no
// mode.
bool SelectMode(const std::vector<std::string>& arguments, RunState& state);

// Sets Prefix for the mode SelectMode chose, at the time `now`: the date-time stamp for a
// single argument, the weekday in tag and bak mode, empty in ret mode (also when the mode
// word selected bak as well).
void ChoosePrefix(RunState& state, const LocalTime& now);

// Splits state.FileName into Directory (up to and including its last delimiter, else the
// current directory from `currentDirectory`, "." when that is empty) and the bare FileName
// after it. A Directory that does not end in one of `separators` gets the first of them.
void ResolveTarget(RunState& state, std::string_view delimiters, std::string_view separators,
                   const std::function<std::string()>& currentDirectory);
