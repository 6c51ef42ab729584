/*
 * Checks how the words of a command line become a run, from single integers up to the directory
 * and name of the file. Tables of inputs and results drive the tests, and each case that needs a
 * RunState starts with a fresh one. The functions fill that state in steps: SelectMode takes mode
 * and FileName from the arguments, ChoosePrefix sets Prefix from the mode and the time, and
 * ResolveTarget splits FileName into Directory and FileName. Time, current directory and
 * delimiters are handed in, so results depend on neither clock nor platform.
 */
#include <gtest/gtest.h>

#include "arguments.h"

namespace {

struct ConversionCase {
    const char* text;
    std::optional<std::int32_t> expected;
};

class ConvertIntegerTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(ConvertIntegerTest, ReadsTheWholeText) {
    EXPECT_EQ(ConvertInteger(GetParam().text), GetParam().expected)
        << '"' << GetParam().text << '"';
}

// Leading spaces are skipped, but a tab or a trailing space refuses the text. A sign goes with
// decimal digits, not with the hexadecimal marks "$", "X" and "0X". Hexadecimal digits fill the 32
// bits as they are, so "$FFFFFFFF" is -1, while the decimal 2147483648 is out of range. The value
// sets the limit and not the number of digits: "$000000010" has nine digits and gives 16,
// "$100000000" needs 33 bits and is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, ConvertIntegerTest,
    testing::Values(ConversionCase{"3", 3}, ConversionCase{"15", 15}, ConversionCase{"0", 0},
                    ConversionCase{"-2", -2}, ConversionCase{"+5", 5}, ConversionCase{"007", 7},
                    ConversionCase{"   42", 42}, ConversionCase{"2147483647", 2147483647},
                    ConversionCase{"-2147483648", INT32_MIN},
                    ConversionCase{"2147483648", std::nullopt},
                    ConversionCase{"-2147483649", std::nullopt},
                    ConversionCase{"99999999999999999999", std::nullopt}, ConversionCase{"$10", 16},
                    ConversionCase{"X10", 16}, ConversionCase{"0X10", 16},
                    ConversionCase{"$FFFFFFFF", -1}, ConversionCase{"$80000000", INT32_MIN},
                    ConversionCase{"$7FFFFFFF", INT32_MAX}, ConversionCase{"$000000010", 16},
                    ConversionCase{"$100000000", std::nullopt}, ConversionCase{" $A", 10},
                    ConversionCase{"$", std::nullopt}, ConversionCase{"X", std::nullopt},
                    ConversionCase{"0X", std::nullopt}, ConversionCase{"-$10", std::nullopt},
                    ConversionCase{"+X1", std::nullopt}, ConversionCase{"$G", std::nullopt},
                    ConversionCase{"", std::nullopt}, ConversionCase{"   ", std::nullopt},
                    ConversionCase{"3 ", std::nullopt}, ConversionCase{"\t3", std::nullopt},
                    ConversionCase{"+", std::nullopt}, ConversionCase{"-", std::nullopt},
                    ConversionCase{"K2", std::nullopt}, ConversionCase{"1E3", std::nullopt},
                    ConversionCase{"0x1f", 31}));

// The last three members are the state after the call; where the word is refused they are false,
// false and 0.
struct ModeCase {
    const char* word;
    bool selected;
    bool useDayName;
    bool keepName;
    std::int32_t generations;
};

class ReadModeWordTest : public testing::TestWithParam<ModeCase> {};

TEST_P(ReadModeWordTest, FollowsTheFixedOrder) {
    const ModeCase& c = GetParam();
    RunState state;
    EXPECT_EQ(ReadModeWord(c.word, state), c.selected);
    EXPECT_EQ(state.UseDayName, c.useDayName);
    EXPECT_EQ(state.KeepName, c.keepName);
    EXPECT_EQ(state.Generations, c.generations);
}

// Case does not matter. "tag" must be the whole word, whereas "bak" and "ret" are found inside
// one, so "xbak2" is selected. A count that cannot be read becomes 1: "bak3 " has a trailing space
// and "bak2147483648" is one past the range. "bak 3" gives 3, because the conversion skips leading
// spaces. Counts of 0 and below are kept as read. The order of the letters matters as well:
// "bakret" sets both flags, "retbak2" only UseDayName.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadModeWordTest,
    testing::Values(
        ModeCase{"tag", true, true, false, 0}, ModeCase{"Tag", true, true, false, 0},
        ModeCase{"TAG", true, true, false, 0}, ModeCase{"tags", false, false, false, 0},
        ModeCase{"t\xE1g", false, false, false, 0}, ModeCase{"foo", false, false, false, 0},
        ModeCase{"", false, false, false, 0}, ModeCase{"bak", true, true, false, 1},
        ModeCase{"bak3", true, true, false, 3}, ModeCase{"BAK15", true, true, false, 15},
        ModeCase{"bak0", true, true, false, 0}, ModeCase{"bak-2", true, true, false, -2},
        ModeCase{"xbak2", true, true, false, 1}, ModeCase{"retbak2", true, true, false, 1},
        ModeCase{"bakret", true, true, true, 1}, ModeCase{"ret", true, false, true, 1},
        ModeCase{"ret2", true, false, true, 2}, ModeCase{"RET-1", true, false, true, -1},
        ModeCase{"bak$10", true, true, false, 16}, ModeCase{"bakx10", true, true, false, 16},
        ModeCase{"bak+5", true, true, false, 5}, ModeCase{"bak3 ", true, true, false, 1},
        ModeCase{"bak 3", true, true, false, 3},
        ModeCase{"bak2147483647", true, true, false, 2147483647},
        ModeCase{"bak2147483648", true, true, false, 1}, ModeCase{"bakret7", true, true, true, 7},
        ModeCase{"xret4", true, false, true, 1}));

TEST(SelectModeTest, ChoosesPrefixAndFileByArgumentCount) {
    // 14 December 2026 is a Monday, which gives "Montag_" for the weekday modes. Hour, minute and
    // second have one digit each to show the padding, 9:05:07 becoming "090507".
    const LocalTime monday{2026, 12, 14, 9, 5, 7, 1};
    struct Case {
        std::vector<std::string> arguments;
        bool selected;
        std::string prefix;
        std::string fileName;
    };
    const Case cases[] = {
        {{"test.dat"}, true, "20261214_090507_", "test.dat"},
        {{"tag"}, true, "20261214_090507_", "tag"}, // one argument is always the file
        {{"bak3"}, true, "20261214_090507_", "bak3"},
        {{"tag", "test.dat"}, true, "Montag_", "test.dat"},
        {{"bak3", "test.dat"}, true, "Montag_", "test.dat"},
        {{"ret2", "test.dat"}, true, "", "test.dat"},
        {{"bakret", "test.dat"}, true, "", "test.dat"}, // the empty prefix wins
        {{}, false, "", ""},
        {{"foo", "test.dat"}, false, "", ""},
        {{"tag", "a", "b"}, false, "", ""},
    };
    for (const Case& c : cases) {
        RunState state;
        EXPECT_EQ(SelectMode(c.arguments, state), c.selected)
            << testing::PrintToString(c.arguments);
        // A prefix is chosen only for an accepted mode. For the refused rows the checks below
        // therefore see what SelectMode left, and FileName must still be empty even where
        // "test.dat" was given.
        if (c.selected) {
            ChoosePrefix(state, monday);
        }
        EXPECT_EQ(state.Prefix, c.prefix) << testing::PrintToString(c.arguments);
        EXPECT_EQ(state.FileName, c.fileName) << testing::PrintToString(c.arguments);
    }
}

// `delimiters` are the characters a path can be cut at, `separators` those that may end a
// directory. In the Windows table ":" is in the first set alone, so "C:x.dat" is cut after "C:"
// and the directory is completed to "C:\".
struct ResolveCase {
    const char* argument;
    const char* delimiters;
    const char* separators;
    const char* cwd;
    const char* directory;
    const char* fileName;
};

class ResolveTargetTest : public testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveTargetTest, SplitsAtTheLastDelimiter) {
    const ResolveCase& c = GetParam();
    RunState state;
    state.FileName = c.argument;
    // FileName is input and output here: it goes in as the whole argument and comes back as the
    // part behind the last delimiter.
    ResolveTarget(state, c.delimiters, c.separators, [&] { return std::string(c.cwd); });
    EXPECT_EQ(state.Directory, c.directory);
    EXPECT_EQ(state.FileName, c.fileName);
}

// In "a:b\c:d" the last delimiter is the second colon, so the directory is "a:b\c:" plus an added
// "\". Without a delimiter the current directory is taken, and "D:\" gets nothing added as it
// already ends in a separator. A path that ends in one leaves FileName empty.
INSTANTIATE_TEST_SUITE_P(
    Windows, ResolveTargetTest,
    testing::Values(ResolveCase{"C:\\logs\\test.dat", "\\/:", "\\/", "D:\\w", "C:\\logs\\",
                                "test.dat"},
                    ResolveCase{"test.dat", "\\/:", "\\/", "D:\\w", "D:\\w\\", "test.dat"},
                    ResolveCase{"test.dat", "\\/:", "\\/", "D:\\", "D:\\", "test.dat"},
                    ResolveCase{"sub\\test.dat", "\\/:", "\\/", "D:\\w", "sub\\", "test.dat"},
                    ResolveCase{"C:x.dat", "\\/:", "\\/", "D:\\w", "C:\\", "x.dat"},
                    // "/" is a separator as well, and only one is ever appended.
                    ResolveCase{"sub/test.dat", "\\/:", "\\/", "D:\\w", "sub/", "test.dat"},
                    ResolveCase{"Z:/logs/app.log", "\\/:", "\\/", "D:\\w", "Z:/logs/", "app.log"},
                    ResolveCase{"test.dat", "\\/:", "\\/", "D:/w/", "D:/w/", "test.dat"},
                    ResolveCase{"a\\b/c.dat", "\\/:", "\\/", "D:\\w", "a\\b/", "c.dat"},
                    ResolveCase{"a/b\\c.dat", "\\/:", "\\/", "D:\\w", "a/b\\", "c.dat"},
                    ResolveCase{"C:\\logs\\", "\\/:", "\\/", "D:\\w", "C:\\logs\\", ""},
                    ResolveCase{"a:b\\c:d", "\\/:", "\\/", "D:\\w", "a:b\\c:\\", "d"}));

// Here "\" and ":" are ordinary characters, so "C:x.dat" and "a\b.dat" are whole names in the
// current directory.
INSTANTIATE_TEST_SUITE_P(
    Posix, ResolveTargetTest,
    testing::Values(ResolveCase{"/var/log/test.dat", "/", "/", "/w", "/var/log/", "test.dat"},
                    ResolveCase{"test.dat", "/", "/", "/w", "/w/", "test.dat"},
                    ResolveCase{"test.dat", "/", "/", "/", "/", "test.dat"},
                    ResolveCase{"sub/test.dat", "/", "/", "/w", "sub/", "test.dat"},
                    ResolveCase{"C:x.dat", "/", "/", "/w", "/w/", "C:x.dat"},
                    ResolveCase{"a\\b.dat", "/", "/", "/w", "/w/", "a\\b.dat"},
                    ResolveCase{"/test.dat", "/", "/", "/w", "/", "test.dat"},
                    ResolveCase{"dir/", "/", "/", "/w", "dir/", ""},
                    // A current directory that cannot be read stays relative.
                    ResolveCase{"test.dat", "/", "/", "", "./", "test.dat"}));

// A count that only looks readable gives 1; the warning names the count the word seems to mean.
// A count that is read, or a word with no digit after its mode's letters, has none.
TEST(SeemingCount, OnlyWhereTheCountFellBackToOne) {
    // The seeming count is text, so "99999999999" can be named though it does not fit the 32-bit
    // count. Leading zeros go, "007" becoming "7", but a lone "0" stays. "bak-2", "bak$10" and
    // "bak 3" are read as counts and need no warning.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"bak3x", "3"},   {"bak3.", "3"},
        {"--bak3", "3"},  {"bak3 ", "3"},
        {"xbak2", "2"},   {"retbak2", "2"},
        {"BAK007x", "7"}, {"ret5!", "5"},
        {"bak0x", "0"},   {"bak99999999999", "99999999999"},
        {"bak3", {}},     {"bak", {}},
        {"bakret", {}},   {"bakret3", {}},
        {"bak$10", {}},   {"bakx10", {}},
        {"bak-2", {}},    {"bak 3", {}},
        {"tag", {}},      {"ret", {}},
        {"bakx", {}},     {"foo3", {}},
    };
    for (const auto& [word, seeming] : cases) {
        EXPECT_EQ(SeemingCount(word), seeming) << word;
    }
}

} // namespace
