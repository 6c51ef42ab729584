// The reason lines: with KERBELSTATTER_REASONS=1 every failure line is followed on standard
// error by one line that names the file, the cause and what to do; standard output stays what
// it is without it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

#include <sys/stat.h>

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
    const std::vector<Case> cases = {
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
         {{P(longName), "Name zu lang"}},
         true},
    };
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
         {{d + day + "app.log", "keine Berechtigung, im Verzeichnis zu schreiben"},
          {d + day + "app.log", "keine Berechtigung, im Verzeichnis zu schreiben"}}},
        {"directory not searchable",
         0744,
         {Missing(d + "app.log")},
         {{d + "app.log", "keine Berechtigung, das Verzeichnis zu durchsuchen"}}},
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

} // namespace
