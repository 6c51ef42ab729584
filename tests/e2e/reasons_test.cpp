// The reason lines: with KERBELSTATTER_REASONS=1 every failure line is followed on standard
// error by one line that names the file, the cause and what to do; standard output stays what
// it is without it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

class Reasons : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        setenv("KERBELSTATTER_REASONS", "1", 1);
    }
    void TearDown() override { unsetenv("KERBELSTATTER_REASONS"); }

    // The reason lines in `errors`: each "Grund: NAME: CAUSE", then what to do, in CR LF.
    static void ExpectReasons(const std::string& errors,
                              const std::vector<std::pair<std::string, std::string>>& reasons,
                              bool systemText, const std::string& what) {
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < errors.size();) {
            const std::size_t end = errors.find("\r\n", at);
            ASSERT_NE(end, std::string::npos) << what << ": a reason without CR LF: " << errors;
            lines.push_back(errors.substr(at, end - at));
            at = end + 2;
        }
        ASSERT_EQ(lines.size(), reasons.size()) << what << ": " << errors;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string start = "Grund: " + reasons[i].first + ": " + reasons[i].second;
            EXPECT_EQ(lines[i].substr(0, start.size()), start) << what;
            EXPECT_NE(lines[i].find("; Abhilfe: "), std::string::npos) << what << ": " << lines[i];
            EXPECT_EQ(lines[i].find("; System: ") != std::string::npos, systemText)
                << what << ": " << lines[i];
        }
    }
};

// Each cause that both programs can meet, with the lines it gives: the lines are those without
// reasons, and each is followed by its reason.
TEST_F(Reasons, EveryFailureLineIsExplained) {
    const bool windows = program.IsWindows();
    const std::string longName = std::string(248, 'n') + ".dat";
    struct Case {
        std::string what;
        std::function<void()> prepare;
        std::vector<std::string> arguments;
        std::vector<std::string> lines;
        std::vector<std::pair<std::string, std::string>> reasons;
        bool systemText; // a call failed and its answer is shown
    };
    std::unique_ptr<Pin> pin;
    const std::string sep(1, program.Separator());
    std::vector<Case> cases = {
        {"a directory given as the file",
         [&] { fs::create_directory(dir.path() / "sub"); },
         {"bak1", P("sub")},
         {Missing(P("sub"))},
         {{P("sub"), "ein Verzeichnis"}},
         false},
        {"an argument that ends in a separator",
         [&] { fs::create_directory(dir.path() / "sub"); },
         {"bak1", P("sub") + sep},
         {Missing(P("sub") + sep)},
         {{P("sub") + sep, "kein Dateiname"}},
         false},
        {"an empty argument",
         [] {},
         {"bak1", ""},
         {Missing(P(""))},
         {{P(""), "kein Dateiname"}},
         false},
        {"missing file",
         [] {},
         {"bak1", "nothere.log"},
         {Missing(P("nothere.log"))},
         {{P("nothere.log"), "nicht vorhanden"}},
         true},
        {"read-only top",
         [&] {
             Create({"app.log", day + "app.log"});
             fs::permissions(dir.path() / (day + "app.log"), fs::perms::owner_read |
                                                                 fs::perms::group_read |
                                                                 fs::perms::others_read);
         },
         {"tag", "app.log"},
         {DeleteFailed(P(day + "app.log")), RenameFailed(P("app.log"), P(day + "app.log"))},
         {{P(day + "app.log"),
           windows ? "schreibgeschuetzt (Attribut R)" : "schreibgeschuetzt (kein Schreibrecht)"},
          {P(day + "app.log"),
           windows ? "schreibgeschuetzt (Attribut R)" : "schreibgeschuetzt (kein Schreibrecht)"}},
         windows},
        {"a directory in the way",
         [&] {
             Create({"app.log", day + "app.log"});
             fs::create_directory(dir.path() / (day + "(1)_app.log"));
         },
         {"bak1", "app.log"},
         {RenameFailed(P(day + "app.log"), P(day + "(1)_app.log"))},
         {{P(day + "(1)_app.log"), "ein Verzeichnis (oder Geraet) hat diesen Namen"}},
         false},
        {"held or immutable",
         [&] {
             Create({"app.log", day + "app.log"});
             pin = std::make_unique<Pin>(dir.path() / (day + "app.log"));
         },
         {"bak1", "app.log"},
         {RenameFailed(P(day + "app.log"), P(day + "(1)_app.log"))},
         {{P(day + "app.log"), windows ? "von einem anderen Programm geoeffnet"
                                       : "unveraenderlich oder nur anhaengbar"}},
         windows},
        {"name too long",
         [&] { Create({longName}); },
         {"tag", longName},
         {RenameFailed(P(longName), P(day + longName))},
         {{P(day + longName), "Name zu lang"}},
         !windows},
    };
    if (windows) {
        cases.push_back({"a name Windows does not allow",
                         [] {},
                         {"bak1", "/?"},
                         {Missing("/?")},
                         {{"/?", "kein gueltiger Dateiname"}},
                         true});
    }
    for (const Case& c : cases) {
        Empty();
        c.prepare();
        if (pin && !pin->Reason().empty()) {
            std::cout << c.what << " skipped: " << pin->Reason() << "\n";
            pin.reset();
            continue;
        }
        const Snapshot before = Files();
        const RunResult result = program.Run(c.arguments, dir.path(), Stdout::Pipe);
        EXPECT_EQ(result.status, 0) << c.what;
        EXPECT_EQ(result.output, Lines(c.lines)) << c.what;
        EXPECT_EQ(Files(), before) << c.what;
        ExpectReasons(result.errors, c.reasons, c.systemText, c.what);
        // Without the request, the same night writes nothing to standard error.
        unsetenv("KERBELSTATTER_REASONS");
        const RunResult plain = program.Run(c.arguments, dir.path(), Stdout::Pipe);
        setenv("KERBELSTATTER_REASONS", "1", 1);
        pin.reset();
        EXPECT_EQ(plain.errors, "") << c.what;
        EXPECT_EQ(plain.output, result.output) << c.what;
    }
}

// A top that cannot be looked at stops the night with the move into it, and its reason names the
// top, whose look failed, not the file that would have moved.
TEST_F(Reasons, ATopThatCannotBeLookedAtIsNamed) {
    Create({"app.log", day + "app.log"});
    const RunResult result =
        RunWithSeam(program.IsWindows() ? "fail=GetFileAttributesAt@2:1117" : "fail=fstatat@2:5",
                    {"bak1", "app.log"}, dir.path());
    EXPECT_EQ(result.output, Lines({RenameFailed(P(day + "app.log"), P(day + "(1)_app.log"))}));
    ExpectReasons(result.errors, {{P(day + "(1)_app.log"), "Ein-/Ausgabefehler"}}, true, "EIO");
}

// An I/O error in the look at the file itself: the missing-file line, and the system's answer.
TEST_F(Reasons, AnIoErrorIsNamed) {
    Create({"app.log"});
    const RunResult result =
        RunWithSeam(program.IsWindows() ? "fail=GetFileAttributesAt@1:1117" : "fail=fstatat@1:5",
                    {"tag", "app.log"}, dir.path());
    EXPECT_EQ(result.output, Lines({Missing(P("app.log"))}));
    ExpectReasons(result.errors, {{P("app.log"), "Ein-/Ausgabefehler"}}, true, "EIO");
    EXPECT_EQ(Files(), (Snapshot{{"app.log", "app.log"}}));
}

// The answers of a move that the tool can only take from the system (the seam gives them to
// the first move of a tag night): the new name taken meanwhile, a read-only file system, an
// I/O error. The night writes the move's line and changes nothing.
TEST_F(Reasons, AMovesOwnAnswerIsNamed) {
    const bool windows = program.IsWindows();
    struct Case {
        std::string seam;
        std::string name; // the name the reason concerns
        std::string cause;
    };
    const std::vector<Case> cases = {
        {windows ? "fail=RenameFileAt@1:183" : "fail=renameat2@1:17", day + "app.log",
         "der neue Name ist schon vergeben"},
        {windows ? "fail=RenameFileAt@1:19" : "fail=renameat2@1:30", "app.log",
         "Dateisystem nur lesbar"},
        {windows ? "fail=RenameFileAt@1:1117" : "fail=renameat2@1:5", "app.log",
         "Ein-/Ausgabefehler"},
    };
    for (const Case& c : cases) {
        Empty();
        Create({"app.log"});
        const RunResult result = RunWithSeam(c.seam, {"tag", "app.log"}, dir.path());
        EXPECT_EQ(result.output, Lines({RenameFailed(P("app.log"), P(day + "app.log"))})) << c.seam;
        ExpectReasons(result.errors, {{P(c.name), c.cause}}, true, c.seam);
        EXPECT_EQ(Files(), (Snapshot{{"app.log", "app.log"}})) << c.seam;
    }
}

// Under Wine two failures of a top's delete come from what the run saw, not from a call's answer:
// a top that is a Unix symbolic link leading out of the directory, and an immutable top that the
// system says it deleted and that a look then still finds. Their reasons give the cause and no
// system answer.
TEST_F(Reasons, WhereNoCallFailedNoSystemAnswerIsShown) {
    if (!program.IsWindows()) {
        GTEST_SKIP() << "the Linux program deletes a link as itself, and unlink answers for itself";
    }
    const std::string top = day + "(1)_app.log";
    const fs::path outside = dir.path().string() + "-outside";
    WriteFile(outside, "outside");
    Create({"app.log", day + "app.log"});
    fs::create_symlink(outside, dir.path() / top);
    setenv("KERBELSTATTER_REASONS", "1", 1);
    RunResult result = program.Run({"bak1", "app.log"}, dir.path(), Stdout::Pipe);
    EXPECT_EQ(result.output,
              Lines({DeleteFailed(P(top)), RenameFailed(P(day + "app.log"), P(top))}));
    ExpectReasons(result.errors,
                  {{P(top), "der Name fuehrt aus dem Verzeichnis hinaus"},
                   {P(top), "der Name fuehrt aus dem Verzeichnis hinaus"}},
                  false, "a link out of the directory");
    EXPECT_EQ(ReadFile(outside), "outside");
    fs::remove(outside);
    fs::remove(dir.path() / top);
    WriteFile(dir.path() / top, top);
    const bool immutable =
        RunProcess({"chattr", "+i", (dir.path() / top).string()}, "/", Stdout::Pipe).status == 0;
    if (immutable) {
        result = program.Run({"bak1", "app.log"}, dir.path(), Stdout::Pipe);
        RunProcess({"chattr", "-i", (dir.path() / top).string()}, "/", Stdout::Pipe);
        EXPECT_EQ(result.output,
                  Lines({DeleteFailed(P(top)), RenameFailed(P(day + "app.log"), P(top))}));
        ExpectReasons(result.errors,
                      {{P(top), "das System meldete die Datei als geloescht"},
                       {P(top), "das System meldete die Datei als geloescht"}},
                      false, "an immutable top");
        EXPECT_EQ(ReadFile(dir.path() / top), top);
    }
    unsetenv("KERBELSTATTER_REASONS");
    if (!immutable) {
        GTEST_SKIP() << "chattr +i needs root and a file system with the immutable flag";
    }
}

// Something mounted on a file that must move (Linux, as root): the move is refused before the
// night starts, and the reason says why.
TEST_F(Reasons, AMountPointIsNamed) {
    if (program.IsWindows()) {
        GTEST_SKIP() << "a mount on a file is the Linux program's";
    }
    Create({"app.log", day + "app.log", "elsewhere"});
    const fs::path target = dir.path() / (day + "app.log");
    if (RunProcess({"mount", "--bind", (dir.path() / "elsewhere").string(), target.string()}, "/",
                   Stdout::Pipe)
            .status != 0) {
        GTEST_SKIP() << "mount --bind needs root";
    }
    const RunResult result = program.Run({"bak1", "app.log"}, dir.path(), Stdout::Pipe);
    RunProcess({"umount", target.string()}, "/", Stdout::Pipe);
    EXPECT_EQ(result.output, Lines({RenameFailed(P(day + "app.log"), P(day + "(1)_app.log"))}));
    ExpectReasons(result.errors, {{P(day + "app.log"), "ein Einhaengepunkt"}}, false, "mount");
}

// A reason that cannot be written changes nothing else: the night, its lines, its status.
TEST_F(Reasons, AReasonThatCannotBeWrittenChangesNothing) {
    if (program.IsWindows()) {
        GTEST_SKIP() << "closes standard error with the shell, which Wine's start-up needs";
    }
    Create({"app.log", day + "app.log"});
    fs::permissions(dir.path() / (day + "app.log"), fs::perms::owner_read);
    const RunResult result = RunProcess(
        {"sh", "-c", "exec \"$0\" tag app.log 2>&- || exit $?", program.Command().back()},
        dir.path(), Stdout::Pipe);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, Lines({DeleteFailed(P(day + "app.log")),
                                    RenameFailed(P("app.log"), P(day + "app.log"))}));
}

// Causes only the Linux program meets, as the unprivileged user nobody would: a directory the
// user may not write, one the user may not search, another user's file in a sticky directory.
TEST_F(Reasons, CausesOfAnotherUsersRun) {
    if (program.IsWindows()) {
        GTEST_SKIP() << "the permission bits of the Linux program; under Wine every run is root";
    }
    const fs::path copy = dir.path() / "kerbelstatter";
    fs::copy_file(program.Command().back(), copy);
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    const fs::path logs = dir.path() / "logs";
    const std::string d = logs.string() + "/";
    struct Case {
        std::string what;
        mode_t mode;
        std::vector<std::string> lines;
        std::vector<std::pair<std::string, std::string>> reasons;
    };
    const std::vector<Case> cases = {
        {"directory not writable",
         0755,
         {DeleteFailed(d + day + "app.log"), RenameFailed(d + "app.log", d + day + "app.log")},
         {{d, "keine Berechtigung, im Verzeichnis zu schreiben"},
          {d, "keine Berechtigung, im Verzeichnis zu schreiben"}}},
        {"directory not searchable",
         0744,
         {Missing(d + "app.log")},
         {{d, "keine Berechtigung, das Verzeichnis zu durchsuchen"}}},
        {"another user's file in a sticky directory",
         01777,
         {RenameFailed(d + "app.log", d + day + "app.log")},
         {{d + "app.log", "Datei eines anderen Benutzers im Verzeichnis mit Sticky-Bit"}}},
    };
    for (const Case& c : cases) {
        fs::remove_all(logs);
        fs::create_directory(logs);
        WriteFile(logs / "app.log", "app.log");
        WriteFile(logs / (day + "app.log"), day + "app.log");
        ASSERT_EQ(chmod(logs.c_str(), c.mode), 0);
        const RunResult result =
            RunProcess({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "env",
                        "KERBELSTATTER_REASONS=1", copy.string(), "tag", d + "app.log"},
                       dir.path(), Stdout::Pipe);
        EXPECT_EQ(result.output, Lines(c.lines)) << c.what;
        const bool systemText = c.mode != 01777;
        ExpectReasons(result.errors, c.reasons, systemText, c.what);
        ASSERT_EQ(chmod(logs.c_str(), 0755), 0);
    }
    fs::remove_all(logs);
}

// With KERBELSTATTER_STATUS=1 the exit status tells the night; without it, every run that ends
// exits 0. A failed write is 1 either way.
TEST_F(Reasons, TheStatusTellsTheNight) {
    struct Case {
        std::string what;
        std::vector<std::string> files;
        std::vector<std::string> arguments;
        int status;
        Stdout out = Stdout::Pipe;
    };
    const std::vector<Case> cases = {
        {"a good night", {"app.log"}, {"bak2", "app.log"}, 0},
        {"nothing to do", {"app.log"}, {"ret0", "app.log"}, 0},
        {"a missing file", {}, {"tag", "app.log"}, 2},
        {"a directory in the way",
         {"app.log", day + "app.log", day + "(1)_app.log/"},
         {"bak1", "app.log"},
         2},
        {"the usage screen", {}, {}, 64},
        {"a word that selects no mode", {"app.log"}, {"foo", "app.log"}, 64},
        {"a failed write", {}, {"tag", "app.log"}, 1, Stdout::DevFull},
    };
    for (const Case& c : cases) {
        for (const bool asked : {true, false}) {
            Empty();
            for (const std::string& name : c.files) {
                if (name.ends_with('/')) {
                    fs::create_directory(dir.path() / name);
                } else {
                    Create({name});
                }
            }
            if (asked) {
                setenv("KERBELSTATTER_STATUS", "1", 1);
            }
            const RunResult result = program.Run(c.arguments, dir.path(), c.out);
            unsetenv("KERBELSTATTER_STATUS");
            EXPECT_EQ(result.status, asked || c.status == 1 ? c.status : 0)
                << c.what << (asked ? " with" : " without") << " the status asked for";
        }
    }
}

// Only a value that plainly means yes turns the reasons on.
TEST_F(Reasons, OnlyYesTurnsThemOn) {
    for (const char* value : {"1", "yes", "TRUE", "On", "0", "", "no", "off"}) {
        const bool on = std::string_view("1 yes TRUE On").find(value) != std::string_view::npos &&
                        *value != '\0';
        setenv("KERBELSTATTER_REASONS", value, 1);
        const RunResult result = program.Run({"tag", "app.log"}, dir.path(), Stdout::Pipe);
        EXPECT_EQ(result.output, Lines({Missing(P("app.log"))})) << value;
        EXPECT_EQ(result.errors.starts_with("Grund: " + P("app.log") + ": nicht vorhanden"), on)
            << "KERBELSTATTER_REASONS=" << value << ": " << result.errors;
    }
}

// A count that only looks readable is warned of, before the night's lines; the night is the one
// that count gives.
TEST_F(Reasons, ACountThatOnlyLooksReadableIsWarnedOf) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"bak3x", "Warnung: bak3x: Anzahl 1 statt 3; Abhilfe: bak3 schreiben"},
        {"--bak3", "Warnung: --bak3: Anzahl 1 statt 3; Abhilfe: bak3 schreiben"},
        {"ret2.", "Warnung: ret2.: Anzahl 1 statt 2; Abhilfe: ret2 schreiben"},
        // A count beyond the largest: the largest is what can be written.
        {"bak2147483648", "Warnung: bak2147483648: Anzahl 1 statt 2147483648; Abhilfe: "
                          "bak2147483647 schreiben, die groesste Anzahl"},
        {"ret99999999999", "Warnung: ret99999999999: Anzahl 1 statt 99999999999; Abhilfe: "
                           "ret2147483647 schreiben, die groesste Anzahl"},
        {"bak3", ""},
    };
    for (const auto& [word, warning] : cases) {
        Empty();
        Create({"app.log"});
        const RunResult result = program.Run({word, "app.log"}, dir.path(), Stdout::Pipe);
        EXPECT_EQ(result.errors, warning.empty() ? "" : warning + "\r\n") << word;
        EXPECT_EQ(result.status, 0) << word;
        EXPECT_FALSE(fs::exists(dir.path() / "app.log")) << word;
    }
    Empty();
    Create({"app.log"});
    // In one file with the lines, the warning comes first.
    std::vector<std::string> command = {"sh", "-c", "\"$@\" 2>&1", "sh"};
    for (const std::string& part : program.Command()) {
        command.push_back(part);
    }
    command.insert(command.end(), {"bak3x", "app.log"});
    EXPECT_EQ(RunProcess(command, dir.path(), Stdout::Pipe).output,
              "Warnung: bak3x: Anzahl 1 statt 3; Abhilfe: bak3 schreiben\r\n" +
                  Lines({Renamed(P("app.log"), P(day + "app.log"))}));
}

// With both streams in one file, each reason follows the line it explains: for a night that the
// plan stops before it starts, and for steps that fail.
TEST_F(Reasons, EachReasonFollowsItsLine) {
    std::vector<std::string> command = {"sh", "-c", "\"$@\" 2>&1", "sh"};
    for (const std::string& part : program.Command()) {
        command.push_back(part);
    }
    const std::string blocked = RenameFailed(P(day + "app.log"), P(day + "(1)_app.log")) + "\r\n";
    Create({"app.log", day + "app.log"});
    fs::create_directory(dir.path() / (day + "(1)_app.log"));
    std::vector<std::string> night = command;
    night.insert(night.end(), {"bak1", "app.log"});
    std::string output = RunProcess(night, dir.path(), Stdout::Pipe).output;
    EXPECT_EQ(output.substr(0, blocked.size()), blocked) << output;
    EXPECT_EQ(output.substr(blocked.size(), 7), "Grund: ") << output;

    Empty();
    Create({"app.log", day + "app.log"});
    MakeReadOnly(dir.path() / (day + "app.log"));
    night = command;
    night.insert(night.end(), {"tag", "app.log"});
    output = RunProcess(night, dir.path(), Stdout::Pipe).output;
    const std::string deleteLine = DeleteFailed(P(day + "app.log")) + "\r\nGrund: ";
    const std::size_t rename = output.find(RenameFailed(P("app.log"), P(day + "app.log")));
    EXPECT_EQ(output.substr(0, deleteLine.size()), deleteLine) << output;
    ASSERT_NE(rename, std::string::npos) << output;
    EXPECT_EQ(output.substr(0, rename).find("\r\nGrund: "), deleteLine.size() - 9) << output;
    EXPECT_NE(output.find("\r\nGrund: ", rename), std::string::npos) << output;
}

// A run that waited for another run's lock and then finds no file says that the other run has
// probably moved it.
TEST_F(Reasons, AFileGoneWhileTheRunWaitedIsSaidToBeMovedByAnother) {
    Create({"app.log"});
    LockHeld lock(dir.path());
    ASSERT_TRUE(lock.Holding());
    BackgroundRun run(program.Traced({"tag", "app.log"}), dir.path(), false);
    ASSERT_TRUE(run.WaitForErrors(program.LockHeldInTrace())) << "the run did not wait";
    fs::rename(dir.path() / "app.log", dir.path() / (day + "app.log")); // the other run's move
    lock.Release();
    const RunResult result = run.Finish();
    EXPECT_EQ(result.output, Lines({Missing(P("app.log"))}));
    EXPECT_NE(result.errors.find("Grund: " + P("app.log") +
                                 ": nicht mehr vorhanden, nachdem dieser Lauf auf einen anderen "
                                 "gewartet hat: der andere Lauf hat sie wohl umbenannt"),
              std::string::npos)
        << result.errors;
}

// The lock's holders are the processes that hold it now, as /proc shows them: a process that
// inherited the lock from one that has ended, never the ended one (whose number the system may
// give to another program) and never the run itself; its name, which it chose itself, with its
// control bytes shown as "?". A lock held by its name alone names nobody. Ending the processes
// that the reason names lets the next night rotate.
TEST_F(Reasons, TheLocksHoldersAreThoseWhoHoldItNow) {
    if (program.IsWindows()) {
        GTEST_SKIP() << "a mutex does not tell its owner";
    }
    TempDir scratch;
    const std::string pidFile = (scratch.path() / "pid").string();
    // Takes the lock, leaves it to a child under a name of control bytes, and ends.
    const std::string heir = R"(
import ctypes, fcntl, os, sys, time
d = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)
fcntl.flock(d, fcntl.LOCK_EX)
if os.fork() == 0:
    ctypes.CDLL(None).prctl(15, b"\r\x1b[2K\x1b[A", 0, 0, 0)
    open(sys.argv[2] + ".new", "w").write(str(os.getpid()))
    os.rename(sys.argv[2] + ".new", sys.argv[2])
    time.sleep(120)
os._exit(0)
)";
    // Holds the lock's name alone.
    const std::string squatter = R"(
import os, socket, sys, time
s = os.stat(sys.argv[1])
name = "\0kerbelstatter-%x-%x" % (s.st_dev, s.st_ino)
sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
sock.bind(name)
open(sys.argv[2] + ".new", "w").write(str(os.getpid()))
os.rename(sys.argv[2] + ".new", sys.argv[2])
time.sleep(120)
)";
    struct Case {
        std::string what;
        std::string script;
        bool named;
    };
    for (const Case& c : {Case{"an heir of the lock", heir, true},
                          Case{"the lock's name alone", squatter, false}}) {
        Empty();
        Create({"app.log"});
        fs::remove(pidFile);
        const pid_t started =
            StartProcess({"python3", "-c", c.script, dir.path().string(), pidFile}, "/", -1, -1);
        ASSERT_TRUE(WaitFor([&] { return fs::exists(pidFile); })) << c.what;
        const pid_t holder = std::stoi(ReadFile(pidFile));
        if (c.named) {
            waitpid(started, nullptr, 0); // the taker has ended; its heir holds the lock
        }
        const fs::path trace = scratch.path() / "trace";
        const RunResult refused = RunProcess(Traced(trace.string(),
                                                    {"-e", "trace=clock_nanosleep,nanosleep", "-e",
                                                     "inject=clock_nanosleep,nanosleep:retval=0"},
                                                    {"tag", "app.log"}),
                                             dir.path(), Stdout::Pipe);
        EXPECT_EQ(refused.output, Lines({LockFailed(P("app.log"))})) << c.what;
        const std::string start = "Grund: " + P("app.log") + ": Sperre des Verzeichnisses belegt";
        const std::size_t reason = refused.errors.find(start);
        ASSERT_NE(reason, std::string::npos) << c.what << ": " << refused.errors;
        const std::string line =
            refused.errors.substr(reason, refused.errors.find("\r\n", reason) - reason);
        const std::string by = " von PID " + std::to_string(holder) + " (??[2K?[A)";
        EXPECT_EQ(line.substr(start.size(), c.named ? by.size() : 2), c.named ? by : "; ")
            << c.what << ": " << line;
        EXPECT_EQ(line.find(" PID " + std::to_string(started) + " "),
                  c.named ? std::string::npos : line.find(" PID "))
            << c.what << ": names the ended taker: " << line;
        for (const char byte : line) {
            EXPECT_GE(static_cast<unsigned char>(byte), 0x20) << c.what << ": " << line;
        }
        EXPECT_NE(line.find(c.named ? "; Abhilfe: warten, bis der andere Lauf endet, oder die "
                                      "genannten Prozesse beenden"
                                    : "; Abhilfe: warten, bis der andere Lauf endet; fuser -v '" +
                                          P("") + "' oder lsof '" + P("") +
                                          "' zeigt, wer das Verzeichnis offen haelt, ss -xap | "
                                          "grep kerbelstatter- wer den Namen der Sperre haelt"),
                  std::string::npos)
            << c.what << ": " << line;
        // The remedy: the named process ends, and the next night rotates.
        kill(holder, SIGKILL);
        if (!c.named) {
            waitpid(started, nullptr, 0);
        }
        ASSERT_TRUE(WaitFor([&] { return !fs::exists("/proc/" + std::to_string(holder)); }));
        const RunResult healed = program.Run({"tag", "app.log"}, dir.path(), Stdout::Pipe);
        EXPECT_EQ(healed.output, Lines({Renamed(P("app.log"), P(day + "app.log"))})) << c.what;
    }
}

// A writer that keeps its log open goes on writing the copy that the night renamed it to, and
// the next night finds no file: the reason says which copy is still being written, and since
// when. Once the writer writes the file again, the night rotates.
TEST_F(Reasons, AWriterThatKeptItsLogOpenIsNamed) {
    for (const std::string& mode : {std::string("tag"), std::string("bak2"), std::string("ret1")}) {
        Empty();
        Create({"app.log"});
        ASSERT_EQ(program.Run({mode, "app.log"}, dir.path(), Stdout::Pipe).errors, "") << mode;
        const std::string copy = mode == "ret1" ? "(1)_app.log" : day + "app.log";
        {
            std::ofstream writer(dir.path() / copy, std::ios::app); // still open, still writing
            writer << "a line after the rotation\n";
        }
        const RunResult missing = program.Run({mode, "app.log"}, dir.path(), Stdout::Pipe);
        EXPECT_EQ(missing.output, Lines({Missing(P("app.log"))})) << mode;
        const std::string cause = "Grund: " + P("app.log") + ": nicht vorhanden; " + P(copy) +
                                  " wurde zuletzt beschrieben (";
        EXPECT_EQ(missing.errors.substr(0, cause.size()), cause) << mode << ": " << missing.errors;
        Create({"app.log"}); // the writer opens its log anew
        const RunResult rotated = program.Run({mode, "app.log"}, dir.path(), Stdout::Pipe);
        EXPECT_EQ(rotated.errors, "") << mode;
        EXPECT_FALSE(fs::exists(dir.path() / "app.log")) << mode;
    }
}

// Another user cannot make the search for the lock's holders long: past what it may read of
// /proc, the reason names nobody, not even the lock's holder (this test) that it met first.
TEST_F(Reasons, TheSearchForHoldersIsBounded) {
    if (program.IsWindows()) {
        GTEST_SKIP() << "a mutex does not tell its owner";
    }
    TempDir scratch;
    const std::string ready = (scratch.path() / "ready").string();
    // Four processes of 18000 descriptors each, as many as one may have here.
    const pid_t hog = StartProcess({"python3", "-c", R"(
import os, resource, sys, time
os.setsid()
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
for n in range(4):
    if os.fork() == 0:
        null = os.open("/dev/null", os.O_RDONLY)
        kept = [os.dup(null) for _ in range(min(18000, hard - 16))]
        open(sys.argv[1] + str(n), "w").close()
        time.sleep(120)
        os._exit(0)
os.wait()
)",
                                    ready},
                                   "/", -1, -1);
    ASSERT_TRUE(WaitFor([&] {
        return fs::exists(ready + "0") && fs::exists(ready + "1") && fs::exists(ready + "2") &&
               fs::exists(ready + "3");
    })) << "no processes of many descriptors";
    Create({"app.log"});
    const int lock = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    const RunResult refused = RunProcess(Traced((scratch.path() / "trace").string(),
                                                {"-e", "trace=clock_nanosleep,nanosleep", "-e",
                                                 "inject=clock_nanosleep,nanosleep:retval=0"},
                                                {"tag", "app.log"}),
                                         dir.path(), Stdout::Pipe);
    close(lock);
    kill(-hog, SIGKILL); // the hog and its children, in a session of their own
    kill(hog, SIGKILL);
    waitpid(hog, nullptr, 0);
    EXPECT_EQ(refused.output, Lines({LockFailed(P("app.log"))}));
    EXPECT_NE(
        refused.errors.find("Grund: " + P("app.log") + ": Sperre des Verzeichnisses belegt; "),
        std::string::npos)
        << refused.errors;
}

// A run started under a flock of its own directory (flock DIR kerbelstatter ...) has inherited
// the lock it waits for: the reason says so, and its remedy, a lock file elsewhere, lets the
// night rotate.
TEST_F(Reasons, ALockTheRunInheritedIsSaidToBeItsOwn) {
    if (program.IsWindows()) {
        GTEST_SKIP() << "flock(1) is Linux's";
    }
    Create({"app.log"});
    TempDir scratch;
    const std::vector<std::string> quick = {"-e", "trace=clock_nanosleep,nanosleep", "-e",
                                            "inject=clock_nanosleep,nanosleep:retval=0"};
    std::vector<std::string> underItsLock = {"flock", dir.path().string()};
    for (const std::string& part :
         Traced((scratch.path() / "trace").string(), quick, {"tag", "app.log"})) {
        underItsLock.push_back(part);
    }
    const RunResult refused = RunProcess(underItsLock, dir.path(), Stdout::Pipe);
    EXPECT_EQ(refused.output, Lines({LockFailed(P("app.log"))}));
    const std::string reason =
        "Grund: " + P("app.log") + ": Sperre des Verzeichnisses belegt, von diesem Lauf selbst";
    EXPECT_EQ(refused.errors.substr(0, reason.size()), reason) << refused.errors;
    const std::string remedy = "(flock /run/lock/NAME.lock ...)";
    EXPECT_NE(refused.errors.find(remedy), std::string::npos) << refused.errors;
    // The remedy: the lock on a file elsewhere.
    std::vector<std::string> elsewhere = {"flock", (scratch.path() / "NAME.lock").string()};
    for (const std::string& part : program.Command()) {
        elsewhere.push_back(part);
    }
    elsewhere.insert(elsewhere.end(), {"tag", "app.log"});
    EXPECT_EQ(RunProcess(elsewhere, dir.path(), Stdout::Pipe).output,
              Lines({Renamed(P("app.log"), P(day + "app.log"))}));
}

} // namespace
