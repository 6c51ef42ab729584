// The Windows program's names: UTF-8 inside, UTF-16 at the system, device names and the
// extended-length form. Pure functions, so they are tested here on every platform.
#include <gtest/gtest.h>

#include "windows_names.h"

namespace {

struct TextCase {
    std::u16string wide;
    std::string utf8;
};

class Utf8RoundTrip : public testing::TestWithParam<TextCase> {};

TEST_P(Utf8RoundTrip, EveryNameComesBackUnchanged) {
    EXPECT_EQ(Utf8FromUtf16(GetParam().wide), GetParam().utf8);
    EXPECT_EQ(Utf16FromUtf8(GetParam().utf8), GetParam().wide);
}

INSTANTIATE_TEST_SUITE_P(
    Names, Utf8RoundTrip,
    testing::Values(TextCase{u"", ""}, TextCase{u"C:\\logs\\app.log", "C:\\logs\\app.log"},
                    TextCase{u"M\u00fcll.txt", "M\xc3\xbcll.txt"},
                    TextCase{u"\u0416\u0443\u0440\u043d\u0430\u043b.log",
                             "\xd0\x96\xd1\x83\xd1\x80\xd0\xbd\xd0\xb0\xd0\xbb.log"},
                    // Their code page 932 forms end in 0x5C, the "\" byte; their UTF-8 does not.
                    TextCase{u"\u8868\\\u30bd", "\xe8\xa1\xa8\\\xe3\x82\xbd"},
                    TextCase{u"\U0001D11E.log", "\xf0\x9d\x84\x9e.log"},
                    // Lone surrogates, which Windows allows in names.
                    TextCase{std::u16string{0xD800, u'a'}, "\xed\xa0\x80"
                                                           "a"},
                    TextCase{std::u16string{u'a', 0xDFFF}, "a\xed\xbf\xbf"},
                    TextCase{std::u16string{0xDC00, 0xD800}, "\xed\xb0\x80\xed\xa0\x80"}));

TEST(Utf16FromUtf8Test, BytesThatStartNoSequenceBecomeReplacementCharacters) {
    EXPECT_EQ(Utf16FromUtf8("a\xff"
                            "b"),
              u"a\uFFFDb");
    EXPECT_EQ(Utf16FromUtf8("\xc0\xaf"), u"\uFFFD\uFFFD");                     // overlong "/"
    EXPECT_EQ(Utf16FromUtf8("\xe0\x80\xaf"), u"\uFFFD\uFFFD\uFFFD");           // overlong "/"
    EXPECT_EQ(Utf16FromUtf8("\xe8\xa1"), u"\uFFFD\uFFFD");                     // cut short
    EXPECT_EQ(Utf16FromUtf8("\xf4\x90\x80\x80"), u"\uFFFD\uFFFD\uFFFD\uFFFD"); // past U+10FFFF
}

TEST(IsDeviceNameTest, DevicesInAnyCaseWithOrWithoutExtension) {
    for (const char* device :
         {"NUL", "nul", "Con", "PRN", "aux", "COM1", "com9", "LPT1", "lpt9", "NUL.txt", "con.log.1",
          "AUX ", "nul .dat", "NUL.", "AUX  .log", "CONIN$", "conout$", "CONIN$.log"}) {
        EXPECT_TRUE(IsDeviceName(device)) << device;
    }
    for (const char* file : {"", "NULL", "NU", "CONSOLE", "COM0", "COM10", "LPT", "LPT0", "xNUL",
                             "_CON", "Dienstag_NUL", "(1)_CON", " NUL", "COMx", "CONIN", "CONOUT",
                             "CONIN$x", "Dienstag_(2)_CONIN$"}) {
        EXPECT_FALSE(IsDeviceName(file)) << file;
    }
}

// Wine does not enforce the 260-character limit, so only here can the edge be seen.
TEST(NeedsExtendedLengthTest, FromTwoHundredSixtyCharactersTypedOrFull) {
    struct Case {
        std::size_t typed;
        std::size_t full;
        bool extended;
    };
    for (const Case& c :
         {Case{7, 30, false}, Case{259, 259, false}, Case{7, 259, false}, Case{7, 260, true},
          Case{260, 260, true}, Case{260, 100, true}, Case{30, 1000, true}}) {
        EXPECT_EQ(NeedsExtendedLength(c.typed, c.full), c.extended) << c.typed << " " << c.full;
    }
}

TEST(ExtendedLengthPathTest, DrivesSharesAndPathsAlreadyExtended) {
    EXPECT_EQ(ExtendedLengthPath(u"C:\\logs\\app.log"), u"\\\\?\\C:\\logs\\app.log");
    EXPECT_EQ(ExtendedLengthPath(u"\\\\server\\share\\app.log"),
              u"\\\\?\\UNC\\server\\share\\app.log");
    EXPECT_EQ(ExtendedLengthPath(u"\\\\?\\C:\\app.log"), u"\\\\?\\C:\\app.log");
    EXPECT_EQ(ExtendedLengthPath(u"\\\\.\\C:\\app.log"), u"\\\\.\\C:\\app.log");
}

} // namespace
