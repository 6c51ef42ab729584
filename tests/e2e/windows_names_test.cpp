// The Windows program with every name and path that Windows itself handles: paths beyond
// 260 characters, names outside the ANSI code page, code pages whose characters end in the
// "\" byte, "/" as a separator, and device names. Runs the .exe under Wine in three code
// pages, which Wine takes from LANG (the test setup generates the locales).
#include <gtest/gtest.h>

#include <algorithm>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kGerman = "de_DE.UTF-8";   // code page 1252
constexpr const char* kRussian = "ru_RU.UTF-8";  // code page 1251
constexpr const char* kJapanese = "ja_JP.UTF-8"; // code page 932

class WindowsNames : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (!program.IsWindows()) {
            GTEST_SKIP() << "the Windows program's names";
        }
    }

    // Runs the program in `cwd` with Wine in `locale`.
    RunResult RunIn(const char* locale, const std::vector<std::string>& arguments,
                    const fs::path& cwd) const {
        std::vector<std::string> command = {"env", std::string("LANG=") + locale,
                                            std::string("LC_ALL=") + locale};
        const std::vector<std::string> program_command = program.Command();
        command.insert(command.end(), program_command.begin(), program_command.end());
        command.insert(command.end(), arguments.begin(), arguments.end());
        RunResult result = RunProcess(command, cwd, Stdout::Pipe);
        EXPECT_EQ(result.errors, "") << testing::PrintToString(arguments);
        EXPECT_EQ(result.status, 0);
        return result;
    }
};

// A directory below the test directory whose Windows path (Z:\...) is longer than `length`.
fs::path DeepDirectory(const fs::path& base, std::size_t length) {
    fs::path deep = base;
    for (char c = 'a'; Program::Get().Path(deep).size() <= length; ++c) {
        deep /= std::string(120, c);
    }
    fs::create_directories(deep);
    return deep;
}

TEST_F(WindowsNames, PathsLongerThanTheAnsiLimit) {
    for (const std::size_t length : {260u, 1000u}) {
        for (const bool relative : {false, true}) {
            TempDir local;
            const fs::path deep = DeepDirectory(local.path(), length);
            // As typed: the whole Windows path, or the part below the current directory.
            std::string typed = program.Dir(deep);
            if (relative) {
                typed = typed.substr(program.Dir(local.path()).size());
            }
            const auto T = [&](const std::string& name) { return typed + name; };
            const std::string where = std::to_string(length) + (relative ? " relative" : "");

            // Over 8 generations: the directory is listed.
            for (const std::string& name : {std::string("app.log"), day + "app.log",
                                            day + "(1)_app.log", day + "(13)_app.log"}) {
                WriteFile(deep / name, name);
            }
            EXPECT_EQ(RunIn(kGerman, {"bak20", T("app.log")}, local.path()).output,
                      Lines({Renamed(T(day + "(13)_app.log"), T(day + "(14)_app.log")),
                             Renamed(T(day + "(1)_app.log"), T(day + "(2)_app.log")),
                             Renamed(T(day + "app.log"), T(day + "(1)_app.log")),
                             Renamed(T("app.log"), T(day + "app.log"))}))
                << where;
            EXPECT_EQ(TakeSnapshot(deep), (Snapshot{{day + "app.log", "app.log"},
                                                    {day + "(1)_app.log", day + "app.log"},
                                                    {day + "(2)_app.log", day + "(1)_app.log"},
                                                    {day + "(14)_app.log", day + "(13)_app.log"}}))
                << where;

            // A read-only generation there stops the rotation.
            WriteFile(deep / "x.log", "x");
            WriteFile(deep / (day + "(19)_x.log"), "19");
            WriteFile(deep / (day + "(20)_x.log"), "20");
            MakeReadOnly(deep / (day + "(20)_x.log"));
            const Snapshot before = TakeSnapshot(deep);
            EXPECT_EQ(RunIn(kGerman, {"bak20", T("x.log")}, local.path()).output,
                      Lines({DeleteFailed(T(day + "(20)_x.log")),
                             RenameFailed(T(day + "(19)_x.log"), T(day + "(20)_x.log"))}))
                << where;
            EXPECT_EQ(TakeSnapshot(deep), before) << where;

            // A missing file there.
            EXPECT_EQ(RunIn(kGerman, {"tag", T("missing.log")}, local.path()).output,
                      Lines({Missing(T("missing.log"))}))
                << where;
        }
    }
}

struct NameCase {
    const char* locale;
    std::string name;  // UTF-8, as on the Linux file system under Wine
    std::string shown; // the bytes in the line: the name in the locale's ANSI code page
};

TEST_F(WindowsNames, NamesAreKeptWholeAndShownInTheCodePage) {
    const NameCase cases[] = {
        {kGerman, "M\xc3\xbcll.txt", "M\xfcll.txt"},
        {kGerman, "\xd0\x96\xd1\x83\xd1\x80\xd0\xbd\xd0\xb0\xd0\xbb.log", "??????.log"},
        {kRussian, "\xd0\x96\xd1\x83\xd1\x80\xd0\xbd\xd0\xb0\xd0\xbb.log",
         "\xc6\xf3\xf0\xed\xe0\xeb.log"},
        // In code page 932 both characters end in 0x5C, the "\" byte.
        {kJapanese, "\xe3\x82\xbd.log", "\x83\x5c.log"},
        {kJapanese, "\xe8\xa1\xa8", "\x95\x5c"},
        // A character the code page lacks is "?", never a look-alike of another file's name.
        {kGerman, "\xc5\x82.log", "?.log"},
        {kGerman, "\xc4\x80.log", "?.log"},
        {kRussian, "\xc3\xb6.log", "?.log"},
        // Outside the Basic Multilingual Plane: one "?" for each half of the pair.
        {kGerman, "\xf0\x9d\x84\x9e.log", "??.log"},
    };
    for (const NameCase& c : cases) {
        TempDir local;
        WriteFile(local.path() / c.name, "x");
        const std::string d = program.Dir(local.path());
        EXPECT_EQ(RunIn(c.locale, {"tag", c.name}, local.path()).output,
                  Lines({Renamed(d + c.shown, d + day + c.shown)}))
            << c.locale << " " << c.name;
        EXPECT_EQ(TakeSnapshot(local.path()), (Snapshot{{day + c.name, "x"}}))
            << c.locale << " " << c.name;
        // The missing-file line shows the name in the code page too.
        EXPECT_EQ(RunIn(c.locale, {"tag", c.name}, local.path()).output,
                  Lines({Missing(d + c.shown)}))
            << c.locale << " " << c.name;
    }
}

// Windows compares names without regard to case: a name typed in another case finds the file
// and its generations, through the listing as well, and the files take the name as typed.
TEST_F(WindowsNames, ANameTypedInAnotherCaseFindsItsChain) {
    Create({"app.log", day + "app.log", day + "(1)_app.log", day + "(12)_app.log"});
    const std::string upper = "APP.LOG";
    EXPECT_EQ(RunIn(kGerman, {"bak20", upper}, dir.path()).output,
              Lines({Renamed(P(day + "(12)_" + upper), P(day + "(13)_" + upper)),
                     Renamed(P(day + "(1)_" + upper), P(day + "(2)_" + upper)),
                     Renamed(P(day + upper), P(day + "(1)_" + upper)),
                     Renamed(P(upper), P(day + upper))}));
    EXPECT_EQ(Files(), (Snapshot{{day + upper, "app.log"},
                                 {day + "(1)_" + upper, day + "app.log"},
                                 {day + "(2)_" + upper, day + "(1)_app.log"},
                                 {day + "(13)_" + upper, day + "(12)_app.log"}}));
}

// The check that a file can be moved opens it by the same wide, long-path name as every other
// call: a held log outside the code page or deep in a tree keeps its chain too.
TEST_F(WindowsNames, HeldFilesAreFoundByTheirWideNames) {
    const fs::path deep = DeepDirectory(dir.path(), 300);
    const NameCase cases[] = {
        {kGerman,
         "\xc3\x9c"
         "bersicht.log",
         "\xdc"
         "bersicht.log"},
        {kGerman, "\xd0\x96\xd1\x83\xd1\x80\xd0\xbd\xd0\xb0\xd0\xbb.log", "??????.log"},
        {kGerman, "app.log", "app.log"},
    };
    for (const fs::path& where : {dir.path(), deep}) {
        for (const NameCase& c : cases) {
            if (where == deep && c.name != "app.log") {
                continue;
            }
            TempDir scratch;
            const fs::path local = where == deep ? deep : scratch.path();
            for (const auto& entry : fs::directory_iterator(local)) {
                fs::remove_all(entry.path());
            }
            WriteFile(local / c.name, "new");
            WriteFile(local / (day + c.name), "current");
            WriteFile(local / (day + "(1)_" + c.name), "old");
            Pin pin(local / c.name);
            ASSERT_EQ(pin.Reason(), "") << c.name;
            const Snapshot before = TakeSnapshot(local);
            const std::string d = program.Dir(local);
            for (int night = 1; night <= 2; ++night) {
                // Wine cannot start in a directory that long: the path goes in the argument.
                EXPECT_EQ(
                    RunIn(c.locale, {"bak1", program.Path(local / c.name)}, dir.path()).output,
                    Lines({RenameFailed(d + c.shown, d + day + c.shown)}))
                    << c.name << " in " << d.size() << " characters";
                EXPECT_EQ(TakeSnapshot(local), before) << c.name;
            }
        }
    }
}

TEST_F(WindowsNames, DirectoryWhoseLastByteIsABackslashInTheCodePage) {
    const std::string table = "\xe8\xa1\xa8"; // 表, 95 5C in code page 932
    fs::create_directory(dir.path() / table);
    WriteFile(dir.path() / table / "f", "inside");
    WriteFile(dir.path() / (table + "f"), "beside"); // what a split after 0x5C would name
    // In the directory part of the argument.
    EXPECT_EQ(RunIn(kJapanese, {"tag", table + "\\f"}, dir.path()).output,
              Lines({Renamed("\x95\x5c\\f", "\x95\x5c\\" + day + "f")}));
    // As the current directory.
    WriteFile(dir.path() / table / "f", "again");
    const std::string d = program.Dir(dir.path()) + "\x95\x5c\\";
    EXPECT_EQ(RunIn(kJapanese, {"tag", "f"}, dir.path() / table).output,
              Lines({Deleted(d + day + "f"), Renamed(d + "f", d + day + "f")}));
    EXPECT_EQ(TakeSnapshot(dir.path() / table), (Snapshot{{day + "f", "again"}}));
    EXPECT_EQ(ReadFile(dir.path() / (table + "f")), "beside");
}

TEST_F(WindowsNames, UsageScreenIsTheSameBytesInEveryCodePage) {
    const std::string german = RunIn(kGerman, {}, dir.path()).output;
    EXPECT_NE(german.find("gel\xf6scht\r\n"), std::string::npos);
    EXPECT_EQ(RunIn(kRussian, {}, dir.path()).output, german);
    EXPECT_EQ(RunIn(kJapanese, {}, dir.path()).output, german);
}

TEST_F(WindowsNames, TrailingDotAndBlankAreDroppedAsWindowsDoes) {
    Create({"app.log", "b.log"});
    EXPECT_EQ(Run({"tag", "app.log."}).output,
              Lines({Renamed(P("app.log."), P(day + "app.log."))}));
    EXPECT_EQ(Run({"tag", "b.log "}).output, Lines({Renamed(P("b.log "), P(day + "b.log "))}));
    EXPECT_EQ(Files(), (Snapshot{{day + "app.log", "app.log"}, {day + "b.log", "b.log"}}));
}

TEST_F(WindowsNames, ForwardSlashSeparatesAsBackslashDoes) {
    fs::create_directory(dir.path() / "sub");
    WriteFile(dir.path() / "sub" / "x.dat", "x");
    WriteFile(dir.path() / "sub" / "y.dat", "y");
    EXPECT_EQ(Run({"tag", "sub/x.dat"}).output,
              Lines({Renamed("sub/x.dat", "sub/" + day + "x.dat")}));
    // Absolute, with "/" throughout, and mixed with "\".
    std::string absolute = program.Path(dir.path() / "sub" / "y.dat");
    std::replace(absolute.begin(), absolute.end(), '\\', '/');
    const std::string folder = absolute.substr(0, absolute.rfind('/') + 1);
    EXPECT_EQ(Run({"bak1", absolute}).output, Lines({Renamed(absolute, folder + day + "y.dat")}));
    WriteFile(dir.path() / "sub" / "z.dat", "z");
    EXPECT_EQ(Run({"tag", "sub\\.\\../sub/z.dat"}).output,
              Lines({Renamed("sub\\.\\../sub/z.dat", "sub\\.\\../sub/" + day + "z.dat")}));
    EXPECT_EQ(TakeSnapshot(dir.path() / "sub"),
              (Snapshot{{day + "x.dat", "x"}, {day + "y.dat", "y"}, {day + "z.dat", "z"}}));
}

TEST_F(WindowsNames, DeviceNamesAreNoFiles) {
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"tag", "NUL"},
                                               {"tag", "CON"},
                                               {"bak2", "COM1"},
                                               {"ret1", "lpt9"},
                                               {"tag", "aux.log"},
                                               {"tag", "AUX  .log"},
                                               {"bak2", "CONIN$"},
                                               {"tag", "conout$"},
                                               {"PRN"}}) {
        EXPECT_EQ(Run(arguments).output, Lines({Missing(P(arguments.back()))})) << arguments.back();
    }
    EXPECT_EQ(Files(), Snapshot{});
    // A file of such a name made on Linux is out of the Windows program's reach: its chain
    // must not lose a generation to a rename that can never happen.
    Create({"CONIN$", day + "(1)_CONIN$", day + "(2)_CONIN$"});
    const Snapshot before = Files();
    EXPECT_EQ(Run({"bak2", "CONIN$"}).output, Lines({Missing(P("CONIN$"))}));
    EXPECT_EQ(Files(), before);
}

} // namespace
