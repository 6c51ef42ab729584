// The built program in real temporary directories: exact output bytes, exit status, and the
// directory's names and contents afterwards. Runs natively and as the .exe under Wine.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <future>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

using E2E = ProgramTest;

// Under Wine, a drive letter of the prefix's own mapped to `directory` while the object lives.
class MappedDrive {
public:
    explicit MappedDrive(const fs::path& directory) {
        const char* prefix = std::getenv("WINEPREFIX");
        if (prefix == nullptr) {
            return;
        }
        for (char letter = 'r'; letter <= 'w' && letter_.empty(); ++letter) {
            const fs::path link = fs::path(prefix) / "dosdevices" / (std::string(1, letter) + ":");
            std::error_code taken;
            fs::create_directory_symlink(directory, link, taken);
            if (!taken) {
                link_ = link;
                letter_ = std::string(1, static_cast<char>(letter - 'a' + 'A')) + ":";
            }
        }
    }
    ~MappedDrive() {
        if (!link_.empty()) {
            fs::remove(link_);
        }
    }
    MappedDrive(const MappedDrive&) = delete;
    MappedDrive& operator=(const MappedDrive&) = delete;

    // "R:" or another letter; empty where none was free.
    const std::string& Letter() const { return letter_; }
    // Points the letter at `directory` instead, in one step, as winecfg or the user's own ln can.
    void PointAt(const fs::path& directory) const {
        const fs::path next = link_.string() + ".next";
        fs::create_directory_symlink(directory, next);
        fs::rename(next, link_);
    }

private:
    fs::path link_;
    std::string letter_;
};

const std::string kUsage = Lines({
    "Kerbelstatter 2.3.0.0 - Copyright (c) 2026 die Kerbelstatter-Autoren",
    "",
    "Aufruf : Kerbelstatter [tag|bak1..bakxx|ret1..retxx] Dateiname :  ",
    "bakxx oder retxx: beliebig viele Sicherungen  ",
    "Aufruf : Kerbelstatter Dateiname :  ",
    "         umbennen der Datei Dateiname in DatumUhrzeit_Dateiname",
    "         Bei Existenz wird die alte Datei gel\xF6scht",
    "oder ",
    "Aufruf : Kerbelstatter tag Dateiname :  ",
    "         umbennen der Datei Dateiname in Tagesname_Dateiname",
    "         Bei Existenz wird die alte Datei gel\xF6scht",
    "",
    "Aufruf : Kerbelstatter bak1 Dateiname :  ",
    "         umbennen der Datei Dateiname in Tagesname_Dateiname",
    "         Bei Existenz wird eine Sicherung erstellt: Tagesname_(1)_Dateiname",
    "",
    "Aufruf : Kerbelstatter bak2 Dateiname :  ",
    "         wie bak1, aber maximal 2 Sicherungen",
    "",
    "Aufruf : Kerbelstatter bak15 Dateiname :  ",
    "         wie bak1, aber maximal 15 Sicherungen",
    "",
    "Aufruf : Kerbelstatter ret1 Dateiname :  ",
    "         Kein umbennen der Datei, Dateiname bleibt",
    "         Bei Existenz wird eine Sicherung erstellt: (1)_Dateiname",
    "",
    "Bsp : Kerbelstatter test.dat     --> 20020101_120000_test.dat",
    "Bsp : Kerbelstatter tag test.dat --> Montag_test.dat",
    "Bsp : Kerbelstatter bak3 test.dat --> Montag_test.dat",
    "Bsp :   Altdatei  Montag_test.dat --> Montag_(1)_test.dat ",
    "Bsp :   Altdatei  Montag_(1)_test.dat --> Montag_(2)_test.dat ",
    "Bsp :   Altdatei  Montag_(2)_test.dat --> Montag_(3)_test.dat ",
    "Bsp :   Altdatei  Montag_(3)_test.dat --> wird gel\xF6scht",
});

TEST_F(E2E, UsageScreenForArgumentsItDoesNotAccept) {
    Create({"test.dat", "foo"});
    const std::vector<std::vector<std::string>> refused = {{},
                                                           {"test.dat", "foo", "bar"},
                                                           {"tag", "test.dat", "x"},
                                                           {"foo", "test.dat"},
                                                           {"tags", "test.dat"},
                                                           {"", "test.dat"}};
    for (const auto& arguments : refused) {
        const RunResult result = Run(arguments);
        EXPECT_EQ(result.status, 0) << testing::PrintToString(arguments);
        EXPECT_EQ(result.output, kUsage) << testing::PrintToString(arguments);
    }
    EXPECT_EQ(Files(), (Snapshot{{"test.dat", "test.dat"}, {"foo", "foo"}}));
}

TEST_F(E2E, DateTimeModeStampsTheName) {
    Create({"test.dat"});
    const std::time_t before = std::time(nullptr);
    const RunResult result = Run({"test.dat"});
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(result.status, 0);
    bool matched = false;
    for (std::time_t t = before; t <= after && !matched; ++t) {
        const std::string stamped = StampPrefix(t) + "test.dat";
        matched = result.output == Lines({Renamed(P("test.dat"), P(stamped))}) &&
                  Files() == Snapshot{{stamped, "test.dat"}};
    }
    EXPECT_TRUE(matched) << result.output;
}

TEST_F(E2E, DateTimeModeReplacesAFileOfTheSameStamp) {
    // Two runs within one second: the second deletes the first run's file.
    const std::time_t start = std::time(nullptr);
    std::vector<std::string> stamped;
    for (std::time_t t = start; t < start + 30; ++t) {
        stamped.push_back(StampPrefix(t) + "test.dat");
    }
    Create(stamped);
    Create({"test.dat"});
    const RunResult result = Run({"test.dat"});
    ASSERT_LT(std::time(nullptr), start + 30);
    bool matched = false;
    for (const std::string& name : stamped) {
        if (result.output == Lines({Deleted(P(name)), Renamed(P("test.dat"), P(name))})) {
            matched = true;
            Snapshot expected;
            for (const std::string& other : stamped) {
                expected[other] = other;
            }
            expected[name] = "test.dat";
            EXPECT_EQ(Files(), expected);
        }
    }
    EXPECT_TRUE(matched) << result.output;
}

TEST_F(E2E, TagModeAndCountsBelowOneRenameToTheDayName) {
    for (const std::string word : {"tag", "Tag", "TAG", "bak0", "bak-2", "BAK-2147483648"}) {
        TempDir local;
        WriteFile(local.path() / "test.dat", "new");
        WriteFile(local.path() / (day + "test.dat"), "old");
        WriteFile(local.path() / (day + "(1)_test.dat"), "first");
        const RunResult result = program.Run({word, "test.dat"}, local.path());
        const std::string d = program.Dir(local.path());
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, Lines({Deleted(d + day + "test.dat"),
                                        Renamed(d + "test.dat", d + day + "test.dat")}))
            << word;
        EXPECT_EQ(TakeSnapshot(local.path()),
                  (Snapshot{{day + "test.dat", "new"}, {day + "(1)_test.dat", "first"}}))
            << word;
    }
}

TEST_F(E2E, Bak3ShiftsEveryGenerationAndDeletesTheOldest) {
    Create({"test.dat", day + "test.dat", day + "(1)_test.dat", day + "(2)_test.dat",
            day + "(3)_test.dat"});
    const RunResult result = Run({"bak3", P("test.dat")});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, Lines({Deleted(P(day + "(3)_test.dat")),
                                    Renamed(P(day + "(2)_test.dat"), P(day + "(3)_test.dat")),
                                    Renamed(P(day + "(1)_test.dat"), P(day + "(2)_test.dat")),
                                    Renamed(P(day + "test.dat"), P(day + "(1)_test.dat")),
                                    Renamed(P("test.dat"), P(day + "test.dat"))}));
    EXPECT_EQ(Files(), (Snapshot{{day + "test.dat", "test.dat"},
                                 {day + "(1)_test.dat", day + "test.dat"},
                                 {day + "(2)_test.dat", day + "(1)_test.dat"},
                                 {day + "(3)_test.dat", day + "(2)_test.dat"}}));
}

TEST_F(E2E, RepeatedRunsKeepARollingChain) {
    for (int run = 1; run <= 4; ++run) {
        WriteFile(dir.path() / "log.txt", "run " + std::to_string(run));
        ASSERT_EQ(Run({"bak2", "log.txt"}).status, 0);
    }
    EXPECT_EQ(Files(), (Snapshot{{day + "log.txt", "run 4"},
                                 {day + "(1)_log.txt", "run 3"},
                                 {day + "(2)_log.txt", "run 2"}}));
}

TEST_F(E2E, GapsMoveUpAndALoneHighestIsDeleted) {
    // Only generation 2: it moves to 3, nothing fills 1 and 2.
    const std::string otherDay = day == "Dienstag_" ? "Mittwoch_" : "Dienstag_";
    Create({"test.dat", day + "(2)_test.dat", day + "(5)_test.dat", otherDay + "(1)_test.dat"});
    EXPECT_EQ(Run({"bak3", "test.dat"}).output,
              Lines({Renamed(P(day + "(2)_test.dat"), P(day + "(3)_test.dat")),
                     Renamed(P("test.dat"), P(day + "test.dat"))}));
    EXPECT_EQ(Files(), (Snapshot{{day + "test.dat", "test.dat"},
                                 {day + "(3)_test.dat", day + "(2)_test.dat"},
                                 {day + "(5)_test.dat", day + "(5)_test.dat"},
                                 {otherDay + "(1)_test.dat", otherDay + "(1)_test.dat"}}));

    // The highest generation is deleted even with no source to take its place.
    TempDir other;
    WriteFile(other.path() / "test.dat", "x");
    WriteFile(other.path() / (day + "(2)_test.dat"), "old");
    const std::string d = program.Dir(other.path());
    EXPECT_EQ(
        program.Run({"bak2", "test.dat"}, other.path()).output,
        Lines({Deleted(d + day + "(2)_test.dat"), Renamed(d + "test.dat", d + day + "test.dat")}));
}

TEST_F(E2E, RetKeepsNoPrefixAndFreesTheName) {
    Create({"test.dat"});
    EXPECT_EQ(Run({"ret1", "test.dat"}).output, Lines({Renamed(P("test.dat"), P("(1)_test.dat"))}));
    EXPECT_EQ(Files(), (Snapshot{{"(1)_test.dat", "test.dat"}}));

    WriteFile(dir.path() / "test.dat", "second");
    EXPECT_EQ(Run({"RET2", "test.dat"}).output,
              Lines({Renamed(P("(1)_test.dat"), P("(2)_test.dat")),
                     Renamed(P("test.dat"), P("(1)_test.dat"))}));
    EXPECT_EQ(Files(), (Snapshot{{"(1)_test.dat", "second"}, {"(2)_test.dat", "test.dat"}}));
}

TEST_F(E2E, RetWithoutGenerationsTouchesNothing) {
    Create({"test.dat", "(1)_test.dat"});
    for (const std::string word : {"ret0", "ret-1"}) {
        const RunResult result = Run({word, "test.dat"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, "") << word;
    }
    EXPECT_EQ(Files(), (Snapshot{{"test.dat", "test.dat"}, {"(1)_test.dat", "(1)_test.dat"}}));
}

TEST_F(E2E, MissingFileDirectoryOrEmptyName) {
    fs::create_directory(dir.path() / "sub");
    const std::string sep(1, program.Separator());
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
    const Case cases[] = {
        {{"nothing.dat"}, Missing(P("nothing.dat"))},
        {{"tag", "sub"}, Missing(P("sub"))},
        {{"bak3", P("sub") + sep}, Missing(P("sub") + sep)},
        {{"ret1", "sub" + sep + "nothing.dat"}, Missing("sub" + sep + "nothing.dat")},
        // A directory that is not there holds no file, and has no lock to refuse.
        {{"bak2", "gone" + sep + "app.log"}, Missing("gone" + sep + "app.log")},
    };
    for (const Case& c : cases) {
        const RunResult result = Run(c.arguments);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, Lines({c.line})) << testing::PrintToString(c.arguments);
    }
    EXPECT_EQ(Files(), (Snapshot{{"sub", "<dir>"}}));
}

// The file's name fits, the prefixed one does not (255 bytes on Linux, 255 characters on
// Windows): the move fails with its line and nothing changes, in every mode. Windows (Wine at
// least) answers such a rename "file not found"; the run saw the file, so that is a failure too.
TEST_F(E2E, PrefixedNameTooLongForTheFileSystem) {
    const std::string name = std::string(248, 'n') + ".dat"; // 252
    struct Case {
        std::vector<std::string> arguments;
        std::string target;
    };
    const Case cases[] = {
        {{"tag", name}, day + name}, {{"bak3", name}, day + name}, {{"ret3", name}, "(1)_" + name}};
    for (const Case& c : cases) {
        Empty();
        Create({name});
        const RunResult result = Run(c.arguments);
        EXPECT_EQ(result.status, 0) << c.arguments[0];
        EXPECT_EQ(result.output, Lines({RenameFailed(P(name), P(c.target))})) << c.arguments[0];
        EXPECT_EQ(Files(), (Snapshot{{name, name}})) << c.arguments[0];
    }
}

TEST_F(E2E, ASingleArgumentIsAlwaysTheFile) {
    Create({"bak3"});
    const std::time_t before = std::time(nullptr);
    const RunResult result = Run({"bak3"});
    const std::time_t after = std::time(nullptr);
    bool matched = false;
    for (std::time_t t = before; t <= after; ++t) {
        matched |= result.output == Lines({Renamed(P("bak3"), P(StampPrefix(t) + "bak3"))});
    }
    EXPECT_TRUE(matched) << result.output;
}

TEST_F(E2E, LongCurrentDirectoryIsPrintedWhole) {
    if (program.IsWindows()) {
        GTEST_SKIP() << "a current directory this long needs the wide functions";
    }
    fs::path deep = dir.path();
    for (int i = 0; i < 6; ++i) {
        deep /= std::string(60, static_cast<char>('a' + i));
    }
    fs::create_directories(deep);
    WriteFile(deep / "test.dat", "x");
    const std::string d = program.Dir(deep);
    ASSERT_GT(d.size(), 300u);
    EXPECT_EQ(program.Run({"tag", "test.dat"}, deep).output,
              Lines({Renamed(d + "test.dat", d + day + "test.dat")}));
}

// Paths longer than the kernel takes in one call (4,096 bytes), as the current directory with
// a relative argument and as an absolute argument: the run opens its directory a part at a
// time and then works relative to it. The test makes and reads the tree a part at a time too.
TEST_F(E2E, PathsLongerThanTheKernelTakesInOneCall) {
    if (program.IsWindows()) {
        GTEST_SKIP() << "the Linux program's limit; Wine cannot start in such a directory";
    }
    fs::path deep = dir.path();
    int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (char c = 'a'; deep.string().size() <= 4231; ++c) {
        const std::string part(200, c);
        deep /= part;
        ASSERT_EQ(mkdirat(fd, part.c_str(), 0755), 0);
        const int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    const auto write = [&](const std::string& name, const std::string& content) {
        const int file = openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_EQ(::write(file, content.data(), content.size()),
                  static_cast<ssize_t>(content.size()));
        close(file);
    };
    const auto read = [&](const std::string& name) {
        std::string content(64, '\0');
        const int file = openat(fd, name.c_str(), O_RDONLY | O_CLOEXEC);
        const ssize_t got = ::read(file, content.data(), content.size());
        close(file);
        content.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        return content;
    };
    for (const std::string& name : {std::string("app.log"), day + "app.log", day + "(1)_app.log"}) {
        write(name, name);
    }
    const std::string d = deep.string() + "/";
    EXPECT_EQ(program.Run({"bak2", "app.log"}, deep).output,
              Lines({Renamed(d + day + "(1)_app.log", d + day + "(2)_app.log"),
                     Renamed(d + day + "app.log", d + day + "(1)_app.log"),
                     Renamed(d + "app.log", d + day + "app.log")}));
    write("app.log", "new");
    EXPECT_EQ(Run({"bak2", d + "app.log"}).output,
              Lines({Deleted(d + day + "(2)_app.log"),
                     Renamed(d + day + "(1)_app.log", d + day + "(2)_app.log"),
                     Renamed(d + day + "app.log", d + day + "(1)_app.log"),
                     Renamed(d + "app.log", d + day + "app.log")}));
    EXPECT_EQ(read(day + "app.log"), "new");
    EXPECT_EQ(read(day + "(1)_app.log"), "app.log");
    EXPECT_EQ(read(day + "(2)_app.log"), day + "app.log");
    close(fd);
    // rm takes the tree apart a part at a time; the temporary directory's own removal cannot.
    EXPECT_EQ(RunProcess({"rm", "-rf", std::string(200, 'a')}, dir.path(), Stdout::Pipe).status, 0);
}

// A directory given through a symbolic link is followed once, when the run opens it: the
// rotation happens in the directory the link names, and the lines show the path as given.
TEST_F(E2E, DirectoryGivenThroughALink) {
    fs::create_directory(dir.path() / "real");
    fs::create_directory_symlink("real", dir.path() / "link");
    for (const std::string& name : {std::string("app.log"), day + "app.log"}) {
        WriteFile(dir.path() / "real" / name, name);
    }
    const std::string d = P("link") + program.Separator();
    EXPECT_EQ(Run({"bak1", P("link") + program.Separator() + "app.log"}).output,
              Lines({Renamed(d + day + "app.log", d + day + "(1)_app.log"),
                     Renamed(d + "app.log", d + day + "app.log")}));
    EXPECT_EQ(TakeSnapshot(dir.path() / "real"),
              (Snapshot{{day + "app.log", "app.log"}, {day + "(1)_app.log", day + "app.log"}}));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link"));
}

// A file at the root of a drive rotates: the system gives a root's own path with its separator
// at the end (X:\), any other directory's without. Under Wine a drive letter of the prefix's
// own is mapped to the test directory for the test's time.
TEST_F(E2E, AFileAtTheRootOfADriveRotates) {
    if (!program.IsWindows()) {
        GTEST_SKIP() << "a drive's root is a Windows path";
    }
    const MappedDrive mapped(dir.path());
    const std::string& drive = mapped.Letter();
    ASSERT_FALSE(drive.empty()) << "no free drive letter";
    const std::string root = drive + "\\";
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"bak2", root + "app.log"}, {"bak2", drive + "app.log"}}) {
        Create({"app.log", day + "app.log", day + "(1)_app.log"});
        EXPECT_EQ(Run(arguments).output,
                  Lines({Renamed(root + day + "(1)_app.log", root + day + "(2)_app.log"),
                         Renamed(root + day + "app.log", root + day + "(1)_app.log"),
                         Renamed(root + "app.log", root + day + "app.log")}))
            << arguments[1];
        EXPECT_EQ(Files(), (Snapshot{{day + "(2)_app.log", day + "(1)_app.log"},
                                     {day + "(1)_app.log", day + "app.log"},
                                     {day + "app.log", "app.log"}}))
            << arguments[1];
        Empty();
    }
    // The date-time mode and the tag mode take the same road.
    Create({"app.log"});
    EXPECT_EQ(Run({"tag", root + "app.log"}).output,
              Lines({Renamed(root + "app.log", root + day + "app.log")}));
    EXPECT_EQ(Files(), (Snapshot{{day + "app.log", "app.log"}}));
}

// A store that refuses a way of naming a move's target (a network redirector takes no root
// directory in a rename; ERROR_INVALID_PARAMETER or ERROR_NOT_SUPPORTED) is moved another way:
// by the target's full path, else by path. The way is learnt once for the run.
TEST_F(E2E, AStoreThatRefusesAWayOfRenamingIsRotatedAnother) {
    if (!program.IsWindows()) {
        GTEST_SKIP() << "the ways of the Windows rename";
    }
    struct Case {
        std::string seam;
        int renames; // the calls of RenameFileAt the night makes
        int moves;   // of MoveFileW
    };
    for (const Case& c :
         {Case{"fail=RenameFileAt@1:87", 5, 0}, Case{"fail=RenameFileAt@1-2:50", 2, 4}}) {
        Empty();
        Create(FullChain());
        const RunResult result = RunWithSeam("trace " + c.seam, {"bak3", "app.log"}, dir.path());
        EXPECT_EQ(result.output, FullChainRotatedLines()) << c.seam;
        EXPECT_EQ(Files(), FullChainRotated()) << c.seam;
        const auto count = [&](const std::string& call) {
            int n = 0;
            for (std::size_t at = 0; (at = result.errors.find(" " + call, at)) != std::string::npos;
                 ++at) {
                ++n;
            }
            return n;
        };
        EXPECT_EQ(count("RenameFileAt"), c.renames) << c.seam;
        EXPECT_EQ(count("MoveFileW"), c.moves) << c.seam;
    }
}

// A directory whose rights let the run delete but not add names refuses the whole night before
// the top is deleted: no move could follow it. Wine grants every right, so the seam refuses it.
TEST_F(E2E, ADirectoryThatGrantsDeleteButNotCreateRefusesTheNight) {
    if (!program.IsWindows()) {
        GTEST_SKIP() << "the rights of a Windows directory";
    }
    Create(FullChain());
    const Snapshot before = Files();
    setenv("KERBELSTATTER_REASONS", "1", 1);
    const RunResult result =
        RunWithSeam("fail=ReopenDirectory@1:5", {"bak3", "app.log"}, dir.path());
    unsetenv("KERBELSTATTER_REASONS");
    EXPECT_EQ(result.output, Lines({RenameFailed(P(day + "(2)_app.log"), P(day + "(3)_app.log"))}));
    EXPECT_EQ(Files(), before);
    const std::string reason =
        "Grund: " + P("") + ": keine Berechtigung, im Verzeichnis neue Namen anzulegen";
    EXPECT_EQ(result.errors.substr(0, reason.size()), reason) << result.errors;
    EXPECT_NE(result.errors.find("icacls \"" + P("") + ".\""), std::string::npos) << result.errors;
}

// A bare file name is in the current directory itself, not at the path the run reads for its
// lines: a directory mounted over that path meanwhile is not rotated.
TEST_F(E2E, ABareNameIsRotatedInTheCurrentDirectoryItself) {
    if (program.IsWindows()) {
        GTEST_SKIP() << "under Wine the current directory is the path Wine took at its start";
    }
    fs::create_directory(dir.path() / "logs");
    fs::create_directory(dir.path() / "other");
    WriteFile(dir.path() / "logs" / "app.log", "mine");
    WriteFile(dir.path() / "other" / "app.log", "theirs");
    const std::string logs = (dir.path() / "logs").string();
    const RunResult result =
        RunProcess({"sh", "-c",
                    "cd \"$1\" && mount --bind \"$2\" \"$1\" || exit 99; \"$3\" tag app.log; s=$?; "
                    "umount \"$1\"; "
                    "exit $s",
                    "sh", logs, (dir.path() / "other").string(), program.Command().back()},
                   dir.path(), Stdout::Pipe);
    if (result.status == 99) {
        GTEST_SKIP() << "mount --bind needs root";
    }
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(TakeSnapshot(dir.path() / "logs"), (Snapshot{{day + "app.log", "mine"}}));
    EXPECT_EQ(TakeSnapshot(dir.path() / "other"), (Snapshot{{"app.log", "theirs"}}));
}

TEST_F(E2E, RelativeDirectoryStaysRelative) {
    fs::create_directory(dir.path() / "sub");
    WriteFile(dir.path() / "sub" / "test.dat", "x");
    const std::string sub = std::string("sub") + program.Separator();
    EXPECT_EQ(Run({"tag", sub + "test.dat"}).output,
              Lines({Renamed(sub + "test.dat", sub + day + "test.dat")}));
    EXPECT_EQ(TakeSnapshot(dir.path() / "sub"), (Snapshot{{day + "test.dat", "x"}}));
}

// A read-only oldest generation stops the night before anything moves: going on would delete
// generation 2, which could not be moved away; and with a gap below it, a night that rotated
// the rest would be reported failed although the log had moved.
TEST_F(E2E, ReadOnlyOldestStopsTheRotationAndLosesNothing) {
    const std::string oldest = day + "(3)_test.dat";
    const struct {
        std::vector<std::string> names;
        std::vector<std::string> lines;
    } cases[] = {
        {{"test.dat", day + "test.dat", day + "(1)_test.dat", day + "(2)_test.dat", oldest},
         {DeleteFailed(P(oldest)), RenameFailed(P(day + "(2)_test.dat"), P(oldest))}},
        {{"test.dat", day + "test.dat", oldest}, {DeleteFailed(P(oldest))}}};
    for (const auto& c : cases) {
        Empty();
        Create(c.names);
        MakeReadOnly(dir.path() / oldest);
        const Snapshot before = Files();
        const RunResult result = Run({"bak3", "test.dat"});
        EXPECT_EQ(result.status, 0) << c.names.size();
        EXPECT_EQ(result.output, Lines(c.lines)) << c.names.size();
        EXPECT_EQ(Files(), before) << c.names.size();
    }
}

TEST_F(E2E, ReadOnlyFileIsNeverDeletedInDayMode) {
    Create({"test.dat", day + "test.dat"});
    MakeReadOnly(dir.path() / (day + "test.dat"));
    EXPECT_EQ(Run({"tag", "test.dat"}).output,
              Lines({DeleteFailed(P(day + "test.dat")),
                     RenameFailed(P("test.dat"), P(day + "test.dat"))}));
    EXPECT_EQ(Files(),
              (Snapshot{{"test.dat", "test.dat"}, {day + "test.dat", day + "test.dat [ro]"}}));
}

TEST_F(E2E, WritableByGroupOrOthersIsNotReadOnly) {
    // r--rw-r-- and r--r--rw-: a write bit anywhere means the file may be deleted and moved.
    for (const fs::perms writer : {fs::perms::group_write, fs::perms::others_write}) {
        TempDir local;
        for (const std::string& name :
             {std::string("test.dat"), day + "test.dat", day + "(1)_test.dat"}) {
            WriteFile(local.path() / name, name);
            fs::permissions(local.path() / name, fs::perms::owner_read | fs::perms::group_read |
                                                     fs::perms::others_read | writer);
        }
        const std::string d = program.Dir(local.path());
        EXPECT_EQ(program.Run({"bak1", "test.dat"}, local.path()).output,
                  Lines({Deleted(d + day + "(1)_test.dat"),
                         Renamed(d + day + "test.dat", d + day + "(1)_test.dat"),
                         Renamed(d + "test.dat", d + day + "test.dat")}));
        EXPECT_EQ(TakeSnapshot(local.path()), (Snapshot{{day + "test.dat", "test.dat"},
                                                        {day + "(1)_test.dat", day + "test.dat"}}));
    }
}

TEST_F(E2E, ReadOnlyAttributeOnWindows) {
    if (!program.IsWindows()) {
        GTEST_SKIP() << "attrib is Windows'";
    }
    // attrib +r, as users set it: the current copy is kept and the file keeps its name.
    Create({"test.dat", day + "test.dat"});
    ASSERT_EQ(RunProcess({"wine", "cmd", "/c", "attrib", "+r", day + "test.dat"}, dir.path(),
                         Stdout::Pipe)
                  .status,
              0);
    EXPECT_EQ(Run({"tag", "test.dat"}).output,
              Lines({DeleteFailed(P(day + "test.dat")),
                     RenameFailed(P("test.dat"), P(day + "test.dat"))}));
    EXPECT_EQ(Files(),
              (Snapshot{{"test.dat", "test.dat"}, {day + "test.dat", day + "test.dat [ro]"}}));

    // The attribute on the file itself does not keep it from moving.
    ASSERT_EQ(
        RunProcess({"wine", "cmd", "/c", "attrib", "+r", "test.dat"}, dir.path(), Stdout::Pipe)
            .status,
        0);
    EXPECT_EQ(Run({"bak1", "test.dat"}).output,
              Lines({Renamed(P(day + "test.dat"), P(day + "(1)_test.dat")),
                     Renamed(P("test.dat"), P(day + "test.dat"))}));
    EXPECT_EQ(Files(), (Snapshot{{day + "test.dat", "test.dat [ro]"},
                                 {day + "(1)_test.dat", day + "test.dat [ro]"}}));
}

// A directory where a file must move (another user's mkdir in a shared directory, say) is
// never deleted and never replaced; the rotation does not start, so the top generation is
// not lost night after night.
TEST_F(E2E, DirectoryInTheWayStopsTheRotationBeforeItStarts) {
    struct Case {
        std::string directory;
        std::string blockedSource;
    };
    for (const Case& c :
         {Case{day + "(2)_test.dat", day + "(1)_test.dat"}, Case{day + "test.dat", "test.dat"}}) {
        Empty();
        Create({"test.dat", day + "test.dat", day + "(1)_test.dat", day + "(2)_test.dat",
                day + "(3)_test.dat"});
        fs::remove(dir.path() / c.directory);
        fs::create_directory(dir.path() / c.directory);
        ExpectNightsUnchanged({"bak3", "test.dat"},
                              Lines({RenameFailed(P(c.blockedSource), P(c.directory))}), 3,
                              c.directory);
    }
}

// A top that cannot be looked at (the seam fails the run's look at it with an I/O error)
// blocks the night before anything changes. Its one line names the top and the highest file
// below it that is there, never a generation that is missing; bak3 asks number by number,
// bak20 lists the directory.
TEST_F(E2E, ATopThatCannotBeLookedAtNamesOnlyFilesThatAreThere) {
    const auto generation = [&](int n) { return day + "(" + std::to_string(n) + ")_app.log"; };
    // The second look of the night is the top's: the first is the file's own.
    const std::string seam =
        program.IsWindows() ? "fail=GetFileAttributesAt@2:1117" : "fail=fstatat@2:5";
    struct Case {
        std::string mode;
        std::vector<std::string> files;
        std::string source;
    };
    for (const Case& c :
         {Case{"bak3",
               {"app.log", day + "app.log", generation(1), generation(2), generation(3)},
               generation(2)},
          Case{"bak3", {"app.log", day + "app.log", generation(1), generation(3)}, generation(1)},
          Case{"bak3", {"app.log", day + "app.log", generation(3)}, day + "app.log"},
          Case{"bak3", {"app.log", generation(3)}, "app.log"},
          Case{"bak20",
               {"app.log", day + "app.log", generation(5), generation(20)},
               generation(5)}}) {
        Empty();
        Create(c.files);
        const Snapshot before = Files();
        const std::string top = c.mode == "bak3" ? generation(3) : generation(20);
        const RunResult result = RunWithSeam(seam, {c.mode, "app.log"}, dir.path());
        EXPECT_EQ(result.output, Lines({RenameFailed(P(c.source), P(top))})) << c.source;
        EXPECT_EQ(Files(), before) << c.source;
    }
}

// A delete counts as done only when a look afterwards finds the name free. Where that look gets
// any other answer (the seam fails the night's fourth look, the top's after its delete), the
// delete failed: its line says so, the move into the top fails with its line, and the rotation
// ends as for any top that stays. The top itself is gone, as the system said.
TEST_F(E2E, ADeleteCountsOnlyWhenALookAfterwardsFindsTheNameFree) {
    const std::string top = day + "(1)_app.log";
    const std::string look =
        program.IsWindows() ? "fail=GetFileAttributesAt@4:" : "fail=fstatat@4:";
    const std::vector<int> errors =
        program.IsWindows() ? std::vector<int>{5, 1117, 32} : std::vector<int>{EIO, EACCES};
    for (const int error : errors) {
        Empty();
        Create({"app.log", day + "app.log", top});
        const RunResult result =
            RunWithSeam(look + std::to_string(error), {"bak1", "app.log"}, dir.path());
        EXPECT_EQ(result.status, 0) << error;
        EXPECT_EQ(result.output,
                  Lines({DeleteFailed(P(top)), RenameFailed(P(day + "app.log"), P(top))}))
            << error;
        EXPECT_EQ(Files(), (Snapshot{{"app.log", "app.log"}, {day + "app.log", day + "app.log"}}))
            << error;
    }
}

// A delete that is refused while the top goes all the same (another program removed it meanwhile,
// or the store removed it and lost its answer) leaves the name free: its line tells the failed
// call, and the moves go on as after a delete, each with its true line.
TEST_F(E2E, ATopGoneDespiteAFailedDeleteLetsTheMovesGoOn) {
    const std::string top = day + "(1)_app.log";
    Create({"app.log", day + "app.log", top});
    const RunResult result = RunWithSeam(program.IsWindows() ? "lost=SetFileInformationByHandle@1:2"
                                                             : "lost=unlinkat@1:5",
                                         {"bak1", "app.log"}, dir.path());
    EXPECT_EQ(result.output, Lines({DeleteFailed(P(top)), Renamed(P(day + "app.log"), P(top)),
                                    Renamed(P("app.log"), P(day + "app.log"))}));
    EXPECT_EQ(Files(), (Snapshot{{day + "app.log", "app.log"}, {top, day + "app.log"}}));
}

// Above 8 generations the run finds its steps by listing the directory. A directory named like
// a generation there is no backup: it is not moved, and the files around it rotate.
TEST_F(E2E, ADirectoryInAListedChainStaysWhereItIs) {
    Create({"app.log", day + "app.log", day + "(1)_app.log"});
    fs::create_directory(dir.path() / (day + "(7)_app.log"));
    EXPECT_EQ(Run({"bak20", "app.log"}).output,
              Lines({Renamed(P(day + "(1)_app.log"), P(day + "(2)_app.log")),
                     Renamed(P(day + "app.log"), P(day + "(1)_app.log")),
                     Renamed(P("app.log"), P(day + "app.log"))}));
    EXPECT_EQ(Files(), (Snapshot{{day + "app.log", "app.log"},
                                 {day + "(1)_app.log", day + "app.log"},
                                 {day + "(2)_app.log", day + "(1)_app.log"},
                                 {day + "(7)_app.log", "<dir>"}}));
}

// A second run waits while another holds the directory's lock, and meanwhile holds the
// directory itself, so that it cannot be renamed away under the rotation (Windows keeps it
// open without sharing delete; the Linux program is tested with a real overlapping run in
// Reliability.OverlappingRunsTakeTurns and a swapped directory in Swaps/SwappedDirectory).
TEST_F(E2E, ASecondRunWaitsForTheLockAndPinsTheDirectory) {
    if (!program.IsWindows()) {
        GTEST_SKIP() << "the lock's holder and the pinned directory are the Windows program's";
    }
    const fs::path logs = dir.path() / "logs";
    fs::create_directory(logs);
    for (const std::string& name : {std::string("app.log"), day + "app.log"}) {
        WriteFile(logs / name, name);
    }
    Holder holder("lock", {logs});
    ASSERT_TRUE(holder.Holding()) << "the holder did not take the lock";
    BackgroundRun run(program.Traced({"bak1", program.Path(logs / "app.log")}), dir.path(), false);
    ASSERT_TRUE(run.WaitForErrors(program.LockHeldInTrace())) << "the run did not wait";
    EXPECT_TRUE(fs::exists(logs / "app.log"));
    // The waiting run holds the directory: Windows programs cannot rename it away.
    const RunResult move =
        RunProcess({"wine", "cmd", "/c", "move", "logs", "moved"}, dir.path(), Stdout::Pipe);
    EXPECT_TRUE(fs::exists(logs)) << move.output;
    EXPECT_FALSE(fs::exists(dir.path() / "moved"));
    holder.Release();
    const RunResult result = run.Finish();
    EXPECT_EQ(result.status, 0);
    const std::string d = program.Dir(logs);
    EXPECT_EQ(result.output, Lines({Renamed(d + day + "app.log", d + day + "(1)_app.log"),
                                    Renamed(d + "app.log", d + day + "app.log")}));
}

// A lock that is never let go (anyone who may read the directory can take it) costs a run 30
// seconds, not the night's rotation and not every later night's: the run changes nothing and
// writes its one line.
TEST_F(E2E, ALockNeverLetGoIsWaitedForThirtySecondsThenRefused) {
    Create({"app.log", day + "app.log"});
    const Snapshot before = Files();
    LockHeld lock(dir.path());
    ASSERT_TRUE(lock.Holding());
    // With reasons asked for, the refusal says who holds the lock where the system can tell:
    // on Linux the flock's holder, this test.
    setenv("KERBELSTATTER_REASONS", "1", 1);
    setenv("KERBELSTATTER_STATUS", "1", 1); // and the status: 75, try again later
    const auto start = std::chrono::steady_clock::now();
    const RunResult result = program.Run({"bak1", "app.log"}, dir.path(), Stdout::Pipe);
    const auto waited = std::chrono::steady_clock::now() - start;
    unsetenv("KERBELSTATTER_REASONS");
    unsetenv("KERBELSTATTER_STATUS");
    lock.Release();
    EXPECT_EQ(result.status, 75);
    EXPECT_EQ(result.output, Lines({LockFailed(P("app.log"))}));
    const std::string reason =
        "Grund: " + P("app.log") + ": Sperre des Verzeichnisses belegt" +
        (program.IsWindows() ? "" : " von PID " + std::to_string(getpid()) + " (e2e_tests)");
    EXPECT_EQ(result.errors.substr(0, reason.size() + 2), reason + "; ") << result.errors;
    EXPECT_EQ(Files(), before);
    EXPECT_GE(waited, std::chrono::seconds(30));
    EXPECT_LT(waited, std::chrono::seconds(40));
}

class TwoRunsAtOnce : public ProgramTest {
protected:
    const std::vector<std::string> chain = FullChain();

    // A new directory `d` holding the full chain, each file's content `tag` and its name.
    void CreateChainIn(const fs::path& d, const std::string& tag = "") const {
        fs::create_directory(d);
        for (const std::string& name : chain) {
            WriteFile(d / name, tag + name);
        }
    }

    // Rotates the full chain in `locked`, given as `shown`, by a run stalled after its first
    // change, and does `meanwhile` then: every move must stay in `locked` (the run's lines, the
    // chain rotated there), and `other`, holding a chain of its own, must stay as it was.
    void ExpectEveryMoveStaysIn(const fs::path& locked, const fs::path& other,
                                const std::string& shown,
                                const std::function<void()>& meanwhile) const {
        const Snapshot lockedBefore = TakeSnapshot(locked);
        const Snapshot otherBefore = TakeSnapshot(other);
        std::vector<std::string> command = program.Command();
        command.insert(command.end(), {"bak3", shown + "app.log"});
        BackgroundRun run(command, dir.path(), true); // stalls on its first block of lines
        ASSERT_TRUE(WaitFor([&] { return TakeSnapshot(locked) != lockedBefore; }))
            << shown << ": no run began";
        meanwhile();
        EXPECT_EQ(run.Finish().output, FullChainRotatedLines(shown)) << shown;
        EXPECT_EQ(TakeSnapshot(locked), FullChainRotated()) << shown;
        EXPECT_EQ(TakeSnapshot(other), otherBefore) << shown;
    }

    // bak3 on the log by its full path, from the parent directory: a directory that another
    // program holds without sharing cannot be a Windows process's current directory.
    const std::vector<std::string> arguments = {"bak3", P("app.log")};

    // Starts bak3 on the full chain with a standard output that is already full: it takes the
    // lock and stops at its first block of lines, in the middle of the rotation.
    std::unique_ptr<BackgroundRun> StartStalled(bool traced) const {
        std::vector<std::string> command = program.Command();
        command.insert(command.end(), arguments.begin(), arguments.end());
        return std::make_unique<BackgroundRun>(traced ? program.Traced(arguments) : command,
                                               dir.path().parent_path(), true);
    }

    // `first` holds the lock in the middle of its rotation: a second run started now finds the
    // lock held and waits, then finds what the first left. One rotation for two runs.
    void ExpectTheSecondRunWaits(BackgroundRun& first, const Snapshot& before,
                                 const std::string& what) const {
        ASSERT_TRUE(WaitFor([&] { return Files() != before; })) << what << ": no run began";
        BackgroundRun second(program.Traced(arguments), dir.path().parent_path(), false);
        ASSERT_TRUE(second.WaitForErrors(program.LockHeldInTrace()))
            << what << ": the second run did not wait";
        const RunResult firstResult = first.Finish();
        const RunResult secondResult = second.Finish();
        EXPECT_EQ(firstResult.output, FullChainRotatedLines()) << what;
        EXPECT_EQ(secondResult.output, Lines({Missing(P("app.log"))})) << what;
        EXPECT_EQ(Files(), FullChainRotated()) << what;
    }
};

TEST_F(TwoRunsAtOnce, RotateOnce) {
    Create(chain);
    const Snapshot before = Files();
    const auto first = StartStalled(false);
    ExpectTheSecondRunWaits(*first, before, "plain");
}

// Another program holds the directory open without sharing, so that its identity cannot be read
// the usual way: the runs still keep apart.
TEST_F(TwoRunsAtOnce, RotateOnceWhileTheDirectoryIsHeldWithoutSharing) {
    if (!program.IsWindows()) {
        GTEST_SKIP() << "the Windows program's directory handle; the Linux program's search-only "
                        "directory is Reliability.SearchOnlyDirectoryRotatesOnceForTwoRunsAtOnce";
    }
    Create(chain);
    const Snapshot before = Files();
    Holder holder("exclusive", {dir.path()});
    ASSERT_TRUE(holder.Holding());
    const auto first = StartStalled(false);
    ExpectTheSecondRunWaits(*first, before, "exclusive");
}

// Whatever another program creates, holds, closes, re-creates or links under the lock's name,
// and whenever it does, no two runs rotate at once: one rotates the chain, the other finds the
// file gone. What another program can do is keep the runs out while it acts, never let both in.
// Each row is an attack of hold_open.exe's, timed against a run stopped in the middle of its
// rotation and a second run started then.
TEST_F(TwoRunsAtOnce, NoProgramCanSplitTwoRuns) {
    if (!program.IsWindows()) {
        GTEST_SKIP() << "the Windows program's lock names; the Linux program's flock and name are "
                        "Reliability.*Lock*";
    }
    enum class When {
        Before,    // in place before either run starts: both wait until it lets go
        During,    // begun while the first run rotates
        ComeAndGo, // the second run waits first; then the objects go and come around the first
    };
    struct Attack {
        std::string mode;
        When when;
        bool lettingGoFreesTheSecond; // the second run waits for it after the first has ended
    };
    const std::vector<Attack> attacks = {
        {"squat", When::Before, true},
        {"squat-event", When::Before, true},
        {"link", When::Before, true},
        {"case-link", When::Before, true},
        {"lock", When::Before, true},
        {"come-and-go", When::ComeAndGo, true},
        {"flicker", When::Before, true},
        {"flicker", When::During, true},
        {"strip", When::During, true},
        // A handle that another program keeps on the run's mutex keeps the mutex after its run:
        // the next run still gets in.
        {"keep", When::During, false},
    };
    for (const Attack& attack : attacks) {
        const std::string what = attack.mode + (attack.when == When::During ? " (during)" : "");
        Empty();
        Create(chain);
        const Snapshot before = Files();
        std::unique_ptr<Holder> attacker;
        std::unique_ptr<BackgroundRun> first;
        std::unique_ptr<BackgroundRun> second;
        const auto startSecond = [&](bool waits) {
            second = std::make_unique<BackgroundRun>(program.Traced(arguments),
                                                     dir.path().parent_path(), false);
            return !waits || second->WaitForErrors(program.LockHeldInTrace());
        };
        if (attack.when == When::During) {
            first = StartStalled(false);
            ASSERT_TRUE(WaitFor([&] { return Files() != before; })) << what << ": no run began";
            attacker = std::make_unique<Holder>(attack.mode, std::vector<fs::path>{dir.path()});
            ASSERT_TRUE(attacker->Holding()) << what;
            ASSERT_TRUE(startSecond(true)) << what << ": the second run did not wait";
        } else if (attack.mode == "flicker") {
            // Between the objects the name is free, and either run may take it at once.
            attacker = std::make_unique<Holder>(attack.mode, std::vector<fs::path>{dir.path()});
            ASSERT_TRUE(attacker->Holding()) << what;
            first = StartStalled(false);
            startSecond(false);
        } else {
            attacker = std::make_unique<Holder>(attack.mode, std::vector<fs::path>{dir.path()});
            ASSERT_TRUE(attacker->Holding()) << what;
            ASSERT_TRUE(startSecond(true)) << what << ": the second run did not wait";
            if (attack.when == When::ComeAndGo) {
                WriteFile(dir.path().string() + ".go", "");
            }
            first = StartStalled(false);
            if (attack.when == When::Before) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                EXPECT_EQ(Files(), before) << what << ": a run went past the lock";
                attacker->Release();
            }
        }
        // The stopped run goes on once its lines are read; the runs may have taken the lock in
        // either order, so both are read at once.
        auto firstResult = std::async(std::launch::async, [&] { return first->Finish(); });
        if (attack.lettingGoFreesTheSecond && attack.when == When::During) {
            firstResult.wait();
            attacker->Release();
        }
        const RunResult secondResult = second->Finish();
        const std::set<std::string> outputs = {firstResult.get().output, secondResult.output};
        EXPECT_EQ(outputs,
                  (std::set<std::string>{FullChainRotatedLines(), Lines({Missing(P("app.log"))})}))
            << what;
        EXPECT_EQ(Files(), FullChainRotated()) << what;
        attacker.reset();
        fs::remove(dir.path().string() + ".go");
    }
}

// A run locks the directory it opened and never works in another, whatever its path leads to by
// the time it has the lock: here a link in the path is pointed at another directory while the
// run waits, and a second run is stopped in the middle of its rotation there. The first refuses
// (its path no longer leads to the directory it locked), the second rotates its own once.
TEST_F(TwoRunsAtOnce, ARunNeverWorksInADirectoryItDidNotLock) {
    if (!program.IsWindows()) {
        GTEST_SKIP() << "the Linux program's steps act on its directory descriptor: "
                        "Swaps/SwappedDirectory";
    }
    const fs::path locked = dir.path() / "locked";
    const fs::path other = dir.path() / "other";
    const fs::path link = dir.path() / "link";
    CreateChainIn(locked);
    CreateChainIn(other);
    fs::create_directory_symlink("locked", link);
    const Snapshot before = TakeSnapshot(locked);
    Holder holder("lock", {locked});
    ASSERT_TRUE(holder.Holding());
    const std::string shown = program.Dir(link);
    BackgroundRun first(program.Traced({"bak3", shown + "app.log"}), dir.path(), false);
    ASSERT_TRUE(first.WaitForErrors(program.LockHeldInTrace())) << "the run did not wait";
    fs::remove(link);
    fs::create_directory_symlink("other", link);
    std::vector<std::string> command = program.Command();
    command.insert(command.end(), {"bak3", program.Dir(other) + "app.log"});
    BackgroundRun second(command, dir.path(), true);
    ASSERT_TRUE(WaitFor([&] { return TakeSnapshot(other) != TakeSnapshot(locked); }))
        << "the second run did not begin";
    holder.Release();
    EXPECT_EQ(first.Finish().output, Lines({LockFailed(shown + "app.log")}));
    EXPECT_EQ(second.Finish().output, FullChainRotatedLines(program.Dir(other)));
    EXPECT_EQ(TakeSnapshot(locked), before);
    EXPECT_EQ(TakeSnapshot(other), FullChainRotated());
}

// Under Wine the moves name their targets by the directory's Linux path as the run's handle gives
// it once the lock is held, not by the path the run was given: a Linux program that points a link
// in that path at another directory while the run works leads no move there.
TEST_F(TwoRunsAtOnce, UnderWineALinkInThePathPointedElsewhereMidRotationLeadsNoMoveThere) {
    if (!program.IsWindows()) {
        GTEST_SKIP() << "the Linux program's steps act on its directory descriptor: "
                        "Swaps/SwappedDirectory";
    }
    const fs::path locked = dir.path() / "locked";
    const fs::path other = dir.path() / "other";
    const fs::path link = dir.path() / "link";
    CreateChainIn(locked);
    CreateChainIn(other, "other:");
    fs::create_directory_symlink("locked", link);
    ExpectEveryMoveStaysIn(locked, other, program.Dir(link), [&] {
        fs::remove(link);
        fs::create_directory_symlink("other", link);
    });
}

// Under Wine a drive letter is a link in the prefix, which a program may point at another
// directory while a run works: a run on that drive, whether given by that letter or by Z:, keeps
// every move in the directory it locked.
TEST_F(TwoRunsAtOnce, UnderWineADriveLetterPointedElsewhereMidRotationLeadsNoMoveThere) {
    if (!program.IsWindows()) {
        GTEST_SKIP() << "drive letters are Wine's";
    }
    const fs::path mine = dir.path() / "mine";
    const fs::path theirs = dir.path() / "theirs";
    const MappedDrive mapped(mine);
    ASSERT_FALSE(mapped.Letter().empty()) << "no free drive letter";
    for (const std::string& shown : {mapped.Letter() + "\\logs\\", program.Dir(mine / "logs")}) {
        fs::remove_all(mine);
        fs::remove_all(theirs);
        fs::create_directory(mine);
        fs::create_directory(theirs);
        CreateChainIn(mine / "logs");
        CreateChainIn(theirs / "logs", "theirs:");
        mapped.PointAt(mine);
        ExpectEveryMoveStaysIn(mine / "logs", theirs / "logs", shown,
                               [&] { mapped.PointAt(theirs); });
    }
}

// A directory whose Linux name is not UTF-8 (Wine shows such a byte as U+FFFD) rotates under
// Wine as any other: its moves are named relative to the run's handle.
TEST_F(E2E, ADirectoryWhoseNameIsNotUtf8Rotates) {
    const fs::path logs = dir.path() / "caf\xe9" / "logs";
    fs::create_directories(logs);
    for (const std::string& name : FullChain()) {
        WriteFile(logs / name, name);
    }
    const RunResult result = program.Run({"bak3", "app.log"}, logs, Stdout::Pipe);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(TakeSnapshot(logs), FullChainRotated()) << result.output;
}

// Under Wine a handle keeps the path it was opened at, and a Unix symbolic link is followed
// whatever the open asked. A directory renamed away while the run waits, with another put at
// its path, refuses the night (the lock is held, but no step could be sure to reach it); names
// that are links into another directory refuse the move. Neither directory changes.
std::string Upper(std::string name) {
    for (char& c : name) {
        c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return name;
}

TEST_F(TwoRunsAtOnce, UnderWineNoStepLeavesTheLockedDirectory) {
    if (!program.IsWindows()) {
        GTEST_SKIP() << "the Linux program acts on its directory descriptor and moves links as "
                        "themselves";
    }
    const fs::path mine = dir.path() / "mine";
    const fs::path theirs = dir.path() / "theirs";
    CreateChainIn(mine, "mine:");
    CreateChainIn(theirs, "theirs:");
    const Snapshot mineBefore = TakeSnapshot(mine);
    const Snapshot theirsBefore = TakeSnapshot(theirs);
    {
        Holder holder("lock", {mine});
        ASSERT_TRUE(holder.Holding());
        BackgroundRun run(program.Traced({"bak3", program.Dir(mine) + "app.log"}), dir.path(),
                          false);
        ASSERT_TRUE(run.WaitForErrors(program.LockHeldInTrace())) << "the run did not wait";
        fs::rename(mine, dir.path() / "moved");
        fs::rename(theirs, mine);
        holder.Release();
        EXPECT_EQ(run.Finish().output, Lines({LockFailed(program.Dir(mine) + "app.log")}));
        EXPECT_EQ(TakeSnapshot(dir.path() / "moved"), mineBefore);
        EXPECT_EQ(TakeSnapshot(mine), theirsBefore);
    }
    // A name that is a link into another directory, or to another file of its own, is neither
    // deleted nor moved: the night ends with that step's line, and nothing changes anywhere;
    // also in a directory whose path is longer than 260 characters.
    const fs::path deep = dir.path() / std::string(120, 'd') / std::string(120, 'e') / "links";
    for (const fs::path& links : {dir.path() / "links", deep}) {
        const struct {
            std::size_t link;  // the chain's member that is a link
            fs::path target;   // where it leads, from the directory
            std::size_t fails; // the member whose step fails: the top's delete, or the move of
                               // the link itself, which the plan refuses
        } cases[] = {
            {4, mine / chain[4], 4},
            {2, "notes.txt", 2},
            {2, chain[3], 2},
            // Another file whose name differs from the link's own in case alone.
            {4, Upper(chain[4]), 4},
        };
        for (const auto& c : cases) {
            const std::string what =
                links.string() + ": " + chain[c.link] + " -> " + c.target.string();
            fs::remove_all(links);
            fs::create_directories(links.parent_path());
            CreateChainIn(links);
            WriteFile(links / "notes.txt", "notes");
            WriteFile(links / Upper(chain[4]), "upper");
            fs::remove(links / chain[c.link]);
            fs::create_symlink(c.target, links / chain[c.link]);
            const Snapshot before = TakeSnapshot(links);
            const std::string d = program.Dir(links);
            const std::vector<std::string> lines =
                c.fails == 4 ? std::vector<std::string>{DeleteFailed(d + chain[4]),
                                                        RenameFailed(d + chain[3], d + chain[4])}
                             : std::vector<std::string>{
                                   RenameFailed(d + chain[c.fails], d + chain[c.fails + 1])};
            EXPECT_EQ(Run({"bak3", d + "app.log"}).output, Lines(lines)) << what;
            EXPECT_EQ(TakeSnapshot(links), before) << what;
            EXPECT_EQ(TakeSnapshot(mine), theirsBefore) << what;
        }
    }
    const fs::path links = dir.path() / "links";
    // A name with "~", which could be a short name, is held to the same rule: a link to another
    // file of the directory is not deleted.
    fs::remove_all(links);
    fs::create_directory(links);
    for (const std::string& name :
         {std::string("data~.txt"), day + "data~.txt", std::string("notes.txt")}) {
        WriteFile(links / name, name);
    }
    fs::create_symlink("notes.txt", links / (day + "(1)_data~.txt"));
    const Snapshot before = TakeSnapshot(links);
    const std::string d = program.Dir(links);
    EXPECT_EQ(Run({"bak1", d + "data~.txt"}).output,
              Lines({DeleteFailed(d + day + "(1)_data~.txt"),
                     RenameFailed(d + day + "data~.txt", d + day + "(1)_data~.txt")}));
    EXPECT_EQ(TakeSnapshot(links), before);
}

// Two paths to one directory lead to one lock: a run through a bind mount of the directory
// waits for a run through the directory's own path. Under Wine the two paths also go through
// two drives (a drive letter mapped to a directory above it, and Z:), whose volume serials
// differ.
TEST_F(TwoRunsAtOnce, TwoPathsToOneDirectoryShareOneLock) {
    const fs::path above = dir.path() / "drive";
    const fs::path real = above / "real";
    const fs::path bound = dir.path() / "bound";
    fs::create_directories(real);
    fs::create_directory(bound);
    const RunResult mounted =
        RunProcess({"mount", "--bind", real.string(), bound.string()}, dir.path(), Stdout::Pipe);
    if (mounted.status != 0) {
        GTEST_SKIP() << "no bind mount here (mount --bind needs root and a mount namespace of "
                        "its own to change): "
                     << mounted.errors;
    }
    struct Unmounted {
        fs::path path;
        ~Unmounted() { RunProcess({"umount", path.string()}, "/", Stdout::Pipe); }
    } unmounted{bound};
    std::vector<std::pair<std::string, std::string>> paths = {
        {program.Dir(real), program.Dir(bound)}, {program.Dir(bound), program.Dir(real)}};
    const MappedDrive mapped(above);
    if (program.IsWindows()) {
        ASSERT_FALSE(mapped.Letter().empty()) << "no free drive letter";
        paths.push_back({mapped.Letter() + "\\real\\", program.Dir(bound)});
        paths.push_back({program.Dir(bound), mapped.Letter() + "\\real\\"});
    }
    for (const auto& [first, second] : paths) {
        const std::string what = first + " and " + second;
        for (const fs::directory_entry& entry : fs::directory_iterator(real)) {
            fs::remove(entry.path());
        }
        for (const std::string& name : chain) {
            WriteFile(real / name, name);
        }
        const Snapshot before = TakeSnapshot(real);
        std::vector<std::string> command = program.Command();
        command.insert(command.end(), {"bak3", first + "app.log"});
        BackgroundRun one(command, dir.path(), true);
        ASSERT_TRUE(WaitFor([&] { return TakeSnapshot(real) != before; }))
            << what << ": no run began";
        BackgroundRun two(program.Traced({"bak3", second + "app.log"}), dir.path(), false);
        ASSERT_TRUE(two.WaitForErrors(program.LockHeldInTrace()))
            << what << ": the second run did not wait";
        EXPECT_EQ(one.Finish().output, FullChainRotatedLines(first)) << what;
        EXPECT_EQ(two.Finish().output, Lines({Missing(second + "app.log")})) << what;
        EXPECT_EQ(TakeSnapshot(real), FullChainRotated()) << what;
    }
}

// Under Wine a handle keeps the path it was opened at, so a parent renamed while a run works
// would lead its later steps into whatever is put at the path. The run holds the directories
// above its own as it holds its own: another Windows program cannot rename them, and every step
// stays in the run's directory.
TEST_F(TwoRunsAtOnce, UnderWineNoWindowsProgramRenamesAParentWhileARunWorks) {
    if (!program.IsWindows()) {
        GTEST_SKIP() << "the Linux program acts on its directory descriptor: "
                        "Swaps/SwappedDirectory";
    }
    const fs::path mine = dir.path() / "p" / "logs";
    const fs::path theirs = dir.path() / "q" / "logs";
    fs::create_directory(mine.parent_path());
    fs::create_directory(theirs.parent_path());
    CreateChainIn(mine);
    CreateChainIn(theirs, "theirs:");
    const Snapshot theirsBefore = TakeSnapshot(theirs);
    ExpectEveryMoveStaysIn(mine, theirs, program.Dir(mine), [&] {
        const RunResult moved =
            RunProcess({"wine", "cmd", "/c", "move", "p", "p_old"}, dir.path(), Stdout::Pipe);
        if (fs::exists(dir.path() / "p_old")) {
            RunProcess({"wine", "cmd", "/c", "move", "q", "p"}, dir.path(), Stdout::Pipe);
        }
        EXPECT_FALSE(fs::exists(dir.path() / "p_old")) << moved.output;
    });
    // A parent that the run cannot hold (another program holds it without sharing) could be
    // renamed by that program: the night is refused, and its reason names that parent.
    Holder holder("exclusive", {theirs.parent_path()});
    ASSERT_TRUE(holder.Holding());
    setenv("KERBELSTATTER_REASONS", "1", 1);
    const RunResult refused =
        program.Run({"bak3", program.Dir(theirs) + "app.log"}, dir.path(), Stdout::Pipe);
    unsetenv("KERBELSTATTER_REASONS");
    EXPECT_EQ(refused.output, Lines({LockFailed(program.Dir(theirs) + "app.log")}));
    const std::string parent = program.Dir(theirs.parent_path());
    const std::string reason = "Grund: " + parent.substr(0, parent.size() - 1) +
                               ": ein Verzeichnis ueber dem der Datei ist von einem anderen "
                               "Programm geoeffnet";
    EXPECT_EQ(refused.errors.substr(0, reason.size()), reason) << refused.errors;
    EXPECT_EQ(TakeSnapshot(theirs), theirsBefore);
    // A parent that the user may not list cannot be held, and a Windows program can do to it no
    // more than the user's Linux programs can: it is passed over, and the night rotates.
    const fs::path unlistedBelow = dir.path() / "r" / "logs";
    fs::create_directory(unlistedBelow.parent_path());
    CreateChainIn(unlistedBelow);
    const RunResult unlisted = RunWithSeam(
        "fail=CreateFileW@2:5", {"bak3", program.Dir(unlistedBelow) + "app.log"}, dir.path());
    EXPECT_EQ(unlisted.output, FullChainRotatedLines(program.Dir(unlistedBelow)))
        << unlisted.errors;
    EXPECT_EQ(TakeSnapshot(unlistedBelow), FullChainRotated());
}

// A run killed while it holds the lock leaves it abandoned: the run that waited takes it over,
// and a third run started meanwhile still waits for that one.
TEST_F(TwoRunsAtOnce, AnAbandonedLockIsTakenOverByOneRunOnly) {
    if (!program.IsWindows()) {
        GTEST_SKIP() << "a flock goes with its process; only a mutex is left abandoned";
    }
    Create(chain);
    const Snapshot before = Files();
    Holder holder("lock", {dir.path()});
    ASSERT_TRUE(holder.Holding());
    const auto waiting = StartStalled(true);
    ASSERT_TRUE(waiting->WaitForErrors(program.LockHeldInTrace())) << "the run did not wait";
    holder.Kill(); // dies without letting go
    ExpectTheSecondRunWaits(*waiting, before, "after the holder was killed");
}

TEST_F(E2E, HugeCountTouchesOnlyWhatExists) {
    // A generation number of ten digits, the most a count can reach, moves up like any other.
    Create({"test.dat", day + "test.dat", day + "(1)_test.dat", day + "(2)_test.dat",
            day + "(1000000000)_test.dat"});
    const auto start = std::chrono::steady_clock::now();
    const RunResult result = Run({"bak2147483647", "test.dat"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(result.output,
              Lines({Renamed(P(day + "(1000000000)_test.dat"), P(day + "(1000000001)_test.dat")),
                     Renamed(P(day + "(2)_test.dat"), P(day + "(3)_test.dat")),
                     Renamed(P(day + "(1)_test.dat"), P(day + "(2)_test.dat")),
                     Renamed(P(day + "test.dat"), P(day + "(1)_test.dat")),
                     Renamed(P("test.dat"), P(day + "test.dat"))}));
    EXPECT_EQ(Files().size(), 5u);
}

TEST_F(E2E, FailedWriteEndsTheRunWithStatusOne) {
    for (Stdout out : {Stdout::DevFull, Stdout::Closed, Stdout::ClosedPipe}) {
        TempDir local;
        WriteFile(local.path() / "test.dat", "x");
        const RunResult result = program.Run({"tag", "test.dat"}, local.path(), out);
        EXPECT_EQ(result.status, 1) << static_cast<int>(out);
        // The rename happened before its line could not be written.
        EXPECT_EQ(TakeSnapshot(local.path()), (Snapshot{{day + "test.dat", "x"}}));
    }
    // The usage screen too: more than one block.
    EXPECT_EQ(Run({}, Stdout::DevFull).status, 1);
    EXPECT_EQ(Run({}, Stdout::ClosedPipe).status, 1);
}

TEST_F(E2E, ReportThatCannotBeWrittenCostsNoStep) {
    // To a file the lines go out in blocks of 128 bytes. The first line here is exactly one
    // block, so its write fails at once; every step still runs, and only the status tells.
    const std::string fixed = Deleted(P(day + "(2)_")) + "\r\n";
    ASSERT_LT(fixed.size(), 120u) << "the test directory's path is too long for this test";
    const std::string name = std::string(128 - fixed.size() - 4, 'n') + ".dat";
    ASSERT_EQ(Deleted(P(day + "(2)_" + name)).size() + 2, 128u);
    for (Stdout out : {Stdout::DevFull, Stdout::ClosedPipe, Stdout::Closed}) {
        Empty();
        Create({name, day + name, day + "(1)_" + name, day + "(2)_" + name});
        EXPECT_EQ(Run({"bak2", name}, out).status, 1) << static_cast<int>(out);
        EXPECT_EQ(Files(), (Snapshot{{day + name, name},
                                     {day + "(1)_" + name, day + name},
                                     {day + "(2)_" + name, day + "(1)_" + name}}))
            << static_cast<int>(out);
    }
}

TEST_F(E2E, NamesAreTakenLiterally) {
    // Blanks in a name, a wildcard that must not match other files, and the delimiters of
    // the other platform as ordinary bytes.
    Create({"my file.dat", "a.dat"});
    EXPECT_EQ(Run({"tag", "my file.dat"}).output,
              Lines({Renamed(P("my file.dat"), P(day + "my file.dat"))}));
    EXPECT_EQ(Run({"tag", "*.dat"}).output, Lines({Missing(P("*.dat"))}));
    EXPECT_EQ(Run({"tag", "?.dat"}).output, Lines({Missing(P("?.dat"))}));
    EXPECT_EQ(Files(), (Snapshot{{day + "my file.dat", "my file.dat"}, {"a.dat", "a.dat"}}));
}

TEST_F(E2E, BackslashAndColonAreOrdinaryOnLinux) {
    if (program.IsWindows()) {
        GTEST_SKIP() << "only the Linux program treats \\ and : as ordinary bytes";
    }
    Create({"a:b.dat", "c\\d.dat"});
    EXPECT_EQ(Run({"tag", "a:b.dat"}).output, Lines({Renamed(P("a:b.dat"), P(day + "a:b.dat"))}));
    EXPECT_EQ(Run({"tag", "c\\d.dat"}).output,
              Lines({Renamed(P("c\\d.dat"), P(day + "c\\d.dat"))}));
}

TEST_F(E2E, BatchFileUnderCmdRotatesOverSeveralCalls) {
    if (!program.IsWindows()) {
        GTEST_SKIP() << "cmd.exe runs only the .exe";
    }
    // The way users call it: from a batch file, once a night, checking ERRORLEVEL.
    std::string batch = "@echo off\r\n";
    for (const char* content : {"eins", "zwei", "drei", "vier"}) {
        batch += std::string("echo ") + content + "> log.txt\r\n";
        batch += "\"" + program.Path(program.Command().back()) + "\" bak2 log.txt > nul\r\n";
        batch += "if errorlevel 1 exit /b 1\r\n";
    }
    WriteFile(dir.path() / "nightly.bat", batch);
    const RunResult result =
        RunProcess({"wine", "cmd", "/c", "nightly.bat"}, dir.path(), Stdout::Pipe);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(Files(), (Snapshot{{"nightly.bat", batch},
                                 {day + "log.txt", "vier\r\n"},
                                 {day + "(1)_log.txt", "drei\r\n"},
                                 {day + "(2)_log.txt", "zwei\r\n"}}));
}

} // namespace
