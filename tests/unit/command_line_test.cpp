/*
 * Checks how a raw command line is cut into arguments: the first word, the program's own name, is
 * dropped, and quotes group characters without becoming part of the result.
 */
#include <gtest/gtest.h>

#include "command_line.h"

namespace {

TEST(SplitCommandLineTest, SplitsLikeTheToolOnWindows) {
    using Words = std::vector<std::string>;
    struct Case {
        const char* line;
        Words expected;
    };
    // The control bytes 0x01, 0x1F and 0x7F separate words as blanks do. Some literals are written
    // in pieces because a hex escape takes in every hex digit after it: "\x01b" would be one
    // character.
    const Case cases[] = {
        {"Kerbelstatter.exe", {}},
        {"", {}},
        {"   ", {}},
        {"K bak3 test.dat", {"bak3", "test.dat"}},
        {"\"C:\\Program Files\\K.exe\" tag x", {"tag", "x"}},
        {"K  \t bak3\t\ttest.dat  ", {"bak3", "test.dat"}},
        {"K a\x01"
         "b\x1f"
         "c\x7f"
         "d",
         {"a", "b", "c", "d"}},
        {"K \"my file.dat\"", {"my file.dat"}},
        {"K C:\\my\" \"dir\\x.dat", {"C:\\my dir\\x.dat"}}, // quotes in the middle
        {"K ab\"\"cd", {"abcd"}},
        {"K \"\" x", {"", "x"}},                   // empty quotes: an empty argument
        {"K \"C:\\dir\\\" x", {"C:\\dir\\", "x"}}, // a backslash before a quote is plain
        {"K \"unterminated arg", {"unterminated arg"}},
        {"K \"bak3 \" x", {"bak3 ", "x"}},
        {"K Gr\xFC\xDF"
         "e.txt",
         {"Gr\xFC\xDF"
          "e.txt"}}, // bytes above 0x7F are ordinary
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitCommandLine(c.line), c.expected) << c.line;
    }
}

TEST(SplitCommandLineTest, KeepsLongArgumentsWhole) {
    // Far longer than ordinary arguments, so a cut at some fixed length below 5000 would show.
    const std::string longWord(5000, 'a');
    EXPECT_EQ(SplitCommandLine("K " + longWord), std::vector<std::string>{longWord});
}

} // namespace
