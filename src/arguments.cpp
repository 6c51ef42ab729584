/*
 * Fills the RunState fields that steer a run from its command-line arguments. SelectMode comes
 * first, since it sets FileName and the mode flags; ChoosePrefix reads those flags, and
 * ResolveTarget splits that FileName. ReadModeWord and ReadCount share state.ModeWord, which gets
 * shorter as each mode is recognised. SeemingCount repeats the same cuts on its own text, so a
 * change to one must be made in the other.
 */
#include "arguments.h"

#include <algorithm>
#include <cstddef>

namespace {

char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Leading zeros are free and only significant digits count towards the eight: "00000000001F" gives
// 31, while "100000000" is refused. The bits are taken as they are, so "FFFFFFFF" gives -1. No
// digits at all, as after a lone "$", is no number.
std::optional<std::int32_t> ConvertHex(std::string_view digits) {
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    int significant = 0;
    for (char c : digits) {
        int digit = HexValue(c);
        if (digit < 0) {
            return std::nullopt;
        }
        if (significant > 0 || digit != 0) {
            if (++significant > 8) {
                return std::nullopt;
            }
        }
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> ConvertDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    // The negative side reaches one further: "-2147483648" is read, "2147483648" is not.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
        // Tested after each digit, so value stays far inside 64 bits however long the text is.
        if (value > limit) {
            return std::nullopt;
        }
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

// Cuts the first three characters of the word, wherever the mode's letters stand: "BAK3" leaves
// "3" and counts 3, but "--BAK3" leaves "AK3", which is no number and counts 1. A bare "BAK"
// counts 1 too.
void ReadCount(RunState& state) {
    state.ModeWord = state.ModeWord.substr(std::min<std::size_t>(3, state.ModeWord.size()));
    state.Generations = ConvertInteger(state.ModeWord).value_or(1);
}

} // namespace

std::optional<std::int32_t> ConvertInteger(std::string_view text) {
    std::size_t blanks = text.find_first_not_of(' ');
    if (blanks == std::string_view::npos) {
        return std::nullopt;
    }
    text.remove_prefix(blanks);
    if (text.front() == '$' || UpperAscii(text.front()) == 'X') {
        return ConvertHex(text.substr(1));
    }
    if (text.size() >= 2 && text[0] == '0' && UpperAscii(text[1]) == 'X') {
        return ConvertHex(text.substr(2));
    }
    return ConvertDecimal(text);
}

bool ReadModeWord(std::string_view word, RunState& state) {
    state.ModeWord.clear();
    for (char c : word) {
        state.ModeWord += UpperAscii(c);
    }
    if (state.ModeWord == "TAG") {
        state.UseDayName = true;
    }
    if (state.ModeWord.find("BAK") != std::string::npos) {
        state.UseDayName = true;
        ReadCount(state);
    }
    // Searches what the BAK branch left. "BAKRET5" becomes "RET5" and then "5", so both flags are
    // set and the count is 5; "RETBAK2" becomes "BAK2", so RET is not found and the count stays 1.
    if (state.ModeWord.find("RET") != std::string::npos) {
        state.KeepName = true;
        ReadCount(state);
    }
    return state.UseDayName || state.KeepName;
}

std::optional<std::string> SeemingCount(std::string_view word) {
    std::string text;
    for (char c : word) {
        text += UpperAscii(c);
    }
    // The mode word's cuts, as ReadModeWord makes them; what counts is the last count read.
    std::optional<std::string> seeming;
    for (const char* letters : {"BAK", "RET"}) {
        const std::size_t at = text.find(letters);
        if (at == std::string::npos) {
            continue;
        }
        // Taken before the cut, because the position found belongs to the uncut text.
        const std::string after = text.substr(at + 3);
        text = text.substr(std::min<std::size_t>(3, text.size()));
        // A later mode's count replaces an earlier one, so what the BAK pass found is dropped: for
        // "BAKRET5" the first pass finds "5", the second reads a real 5 and the result is nothing.
        seeming.reset();
        if (ConvertInteger(text)) {
            continue;
        }
        const std::size_t first = after.find_first_of("0123456789");
        if (first == std::string::npos) {
            continue;
        }
        std::string digits =
            after.substr(first, after.find_first_not_of("0123456789", first) - first);
        // Drops leading zeros but keeps the last digit: "007" becomes "7", "000" becomes "0".
        digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
        seeming = digits;
    }
    return seeming;
}

bool SelectMode(const std::vector<std::string>& arguments, RunState& state) {
    // A single argument is a file name even if it spells a mode, such as "tag".
    if (arguments.size() == 1) {
        state.FileName = arguments[0];
        return true;
    }
    if (arguments.size() != 2 || !ReadModeWord(arguments[0], state)) {
        return false;
    }
    state.FileName = arguments[1];
    return true;
}

void ChoosePrefix(RunState& state, const LocalTime& now) {
    // KeepName is tested first because a word like "BAKRET5" sets both flags.
    if (state.KeepName) {
        state.Prefix.clear();
    } else if (state.UseDayName) {
        state.Prefix = WeekdayPrefix(now);
    } else {
        state.Prefix = BuildTimestampPrefix(now);
    }
}

void ResolveTarget(RunState& state, std::string_view delimiters, std::string_view separators,
                   const std::function<std::string()>& currentDirectory) {
    const std::size_t last = state.FileName.find_last_of(delimiters);
    if (last == std::string::npos) {
        state.Directory = currentDirectory();
        if (state.Directory.empty()) {
            // The directory is gone or unreadable: name it relatively, so that every
            // test and step still means the directory the process is in.
            state.Directory.assign(1, '.');
        }
    } else {
        // Directory must be cut before FileName is overwritten. A name that ends in a delimiter
        // leaves FileName empty.
        state.Directory = state.FileName.substr(0, last + 1);
        state.FileName = state.FileName.substr(last + 1);
    }
    // Directory has at least one character on both paths, so back() is valid; `separators` must
    // not be empty either.
    if (separators.find(state.Directory.back()) == std::string_view::npos) {
        state.Directory += separators.front();
    }
}
