// The scheduler examples that users copy, run as users run them: the batch file under Wine's
// cmd.exe from the examples folder of the unpacked .zip, the cron script natively in cron's
// bare environment. Good nights, one of them with a deletion, then every way a night can fail:
// the script must say so in its status and on standard error, both when the tool's own status
// tells (a failure line, the lock refused, the usage screen) and when the program is missing or
// ends with another status after good lines; a good night whose path holds the word "Fehler"
// must not be taken for a failed one, and a good night's warning of the tool's is shown. Every
// night goes into the report under a line with its date and time; the cron script keeps the last
// nights only. After a good night, and only then, the step after the rotation runs. Called without
// a log, an example only shows how to call it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

fs::path ExampleSources() {
    const char* source = std::getenv("KERBELSTATTER_SOURCE_DIR");
    return fs::path(source == nullptr ? "." : source) / "examples";
}

class Examples : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        fs::create_directory(logs);
        if (program.IsWindows()) {
            // As the .zip unpacks: the program, and the batch file in examples\ below it.
            fs::create_directory(tools.path() / "examples");
            Install(tools.path() / "examples" / "nightly-rotation.bat", "bak6");
        } else {
            Install(tools.path() / "nightly-rotation.sh", "bak6");
        }
        fs::copy_file(program.Command().back(), Installed());
    }

    // Where the example finds the program.
    fs::path Installed() const {
        return tools.path() / (program.IsWindows() ? "Kerbelstatter.exe" : "kerbelstatter");
    }

    // Moves the Linux program aside and puts a shell script in its place that runs it behind
    // `launcher` and then runs `after`.
    void WrapProgram(const std::string& launcher, const std::string& after) const {
        const fs::path real = tools.path() / "kerbelstatter.real";
        fs::rename(Installed(), real);
        WriteFile(Installed(),
                  "#!/bin/sh\n" + launcher + "'" + real.string() + "' \"$@\"\n" + after);
        fs::permissions(Installed(), fs::perms::owner_all);
    }

    // Puts a stand-in in the program's place that runs the program, passing its lines on, and
    // ends with status 1, as the tool does when it could not write all its lines.
    void StandIn() const {
        if (program.IsWindows()) {
            fs::rename(Installed(), tools.path() / "Kerbelstatter-real.exe");
            fs::copy_file(fs::path(program.Command().back()).parent_path() / "stand_in.exe",
                          Installed());
        } else {
            WrapProgram("", "exit 1\n");
        }
    }

    // The example, with `mode` where it says bak6 (a mistyped copy when it is not), and `to`
    // in place of each `from` of `changes`.
    void Install(const fs::path& to, const std::string& mode,
                 const std::vector<std::pair<std::string, std::string>>& changes = {}) const {
        std::string text = ReadFile(ExampleSources() / Name());
        text.replace(text.find("bak6 "), 5, mode + " ");
        for (const auto& [from, into] : changes) {
            const std::size_t at = text.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            text.replace(at, from.size(), into);
        }
        WriteFile(to, text);
        fs::permissions(to, fs::perms::owner_all);
    }
    // The installed example again, with `changes`.
    void Reinstall(const std::vector<std::pair<std::string, std::string>>& changes) const {
        Install(program.IsWindows() ? tools.path() / "examples" / "nightly-rotation.bat"
                                    : tools.path() / "nightly-rotation.sh",
                "bak6", changes);
    }

    // The nights of the report, each without its first line, which must give the night's date
    // and time: "=== 2026-12-15 23:55:00 ===" from the shell script, the system's %DATE% and
    // %TIME% between "=== " and " ===" from the batch file.
    std::vector<std::string> Nights() const {
        const std::string report = ReadFile(logs / "rotation.txt");
        const std::regex header(
            program.IsWindows()
                ? "=== [^\\r\\n]*[0-9][^\\r\\n]* ===\\r\\n"
                : "=== [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ===\\r\\n");
        std::vector<std::string> nights;
        std::size_t at = 0;
        while (at < report.size()) {
            const std::size_t end = report.find('\n', at) + 1;
            EXPECT_TRUE(std::regex_match(report.substr(at, end - at), header))
                << "not a night's first line: " << report.substr(at, end - at) << report;
            if (end == 0) {
                break;
            }
            std::size_t next = report.find("\n=== ", end - 1);
            next = next == std::string::npos ? report.size() : next + 1;
            nights.push_back(report.substr(end, next - end));
            at = next;
        }
        return nights;
    }

    // The installed example (or `script`) called with `arguments`.
    RunResult Call(const std::vector<std::string>& arguments, const fs::path& script = {}) const {
        std::vector<std::string> command;
        if (program.IsWindows()) {
            const fs::path batch =
                script.empty() ? tools.path() / "examples" / "nightly-rotation.bat" : script;
            command = {"wine", "cmd", "/c", program.Path(batch)};
        } else {
            const fs::path shell = script.empty() ? tools.path() / "nightly-rotation.sh" : script;
            command = {"env", "-i", "PATH=/usr/bin:/bin:" + tools.path().string(), shell.string()};
        }
        command.insert(command.end(), arguments.begin(), arguments.end());
        return RunProcess(command, tools.path(), Stdout::Pipe);
    }
    // One night of the installed example on `log` in logs/.
    RunResult Run(const std::string& log = "app.log") const {
        return Call({program.Path(logs / log)});
    }

    // Empties logs/ for the next case of a table, read-only files too.
    void EmptyLogs() const {
        for (const auto& entry : fs::directory_iterator(logs)) {
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
            fs::remove_all(entry.path());
        }
    }

    // Expects `lines` on the example's standard error as it copies them there: from the batch
    // file as the tool writes them, in CR LF (Windows text); from the shell script in LF alone,
    // with no CR anywhere in what cron mails.
    void ExpectShown(const RunResult& result, const std::vector<std::string>& lines,
                     const std::string& what) const {
        std::string shown;
        for (const std::string& line : lines) {
            shown += line + (program.IsWindows() ? "\r\n" : "\n");
        }
        EXPECT_NE(result.errors.find(shown), std::string::npos) << what << ": " << result.errors;
        EXPECT_EQ(result.errors.find('\r') != std::string::npos, program.IsWindows())
            << what << ": " << result.errors;
    }

    std::string Name() const {
        return program.IsWindows() ? "nightly-rotation.bat" : "nightly-rotation.sh";
    }
    std::string L(const std::string& name) const { return program.Dir(logs) + name; }
    std::string Generation(int n) const { return day + "(" + std::to_string(n) + ")_app.log"; }

    TempDir tools;
    // Where the logs are: a good night here writes the word "Fehler" in every line.
    const fs::path logs = dir.path() / "Fehlerberichte";
};

TEST_F(Examples, GoodNightsKeepTheWeekdaysChain) {
    for (const char* night : {"one", "two", "three"}) {
        WriteFile(logs / "app.log", night);
        const RunResult result = Run();
        EXPECT_EQ(result.status, 0) << night << ": " << result.errors;
        EXPECT_EQ(result.output + result.errors, "") << night;
    }
    Snapshot after = TakeSnapshot(logs);
    after.erase("rotation.txt");
    EXPECT_EQ(
        after,
        (Snapshot{{day + "app.log", "three"}, {Generation(1), "two"}, {Generation(2), "one"}}));
    EXPECT_EQ(Nights(),
              (std::vector<std::string>{Lines({Renamed(L("app.log"), L(day + "app.log"))}),
                                        Lines({Renamed(L(day + "app.log"), L(Generation(1))),
                                               Renamed(L("app.log"), L(day + "app.log"))}),
                                        Lines({Renamed(L(Generation(1)), L(Generation(2))),
                                               Renamed(L(day + "app.log"), L(Generation(1))),
                                               Renamed(L("app.log"), L(day + "app.log"))})}));
}

// A good night on a full chain deletes its oldest generation, and that line is one of a good
// night's lines.
TEST_F(Examples, AGoodNightDeletesTheOldestGeneration) {
    WriteFile(logs / "app.log", "tonight");
    WriteFile(logs / (day + "app.log"), "0");
    for (int n = 1; n <= 6; ++n) {
        WriteFile(logs / Generation(n), std::to_string(n));
    }
    const RunResult result = Run();
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.output + result.errors, "");
    EXPECT_EQ(Nights(), std::vector<std::string>{Lines(
                            {Deleted(L(Generation(6))), Renamed(L(Generation(5)), L(Generation(6))),
                             Renamed(L(Generation(4)), L(Generation(5))),
                             Renamed(L(Generation(3)), L(Generation(4))),
                             Renamed(L(Generation(2)), L(Generation(3))),
                             Renamed(L(Generation(1)), L(Generation(2))),
                             Renamed(L(day + "app.log"), L(Generation(1))),
                             Renamed(L("app.log"), L(day + "app.log"))})});
}

// Every failed night ends with status 2 and its lines on standard error, which cron mails and
// the Task Scheduler keeps; the lines still go into the report, and the reasons after them.
TEST_F(Examples, EveryFailedNightIsReported) {
    struct Night {
        const char* title;
        std::function<void()> prepare;
        std::vector<std::string> lines;   // what the tool writes that night
        std::vector<std::string> reasons; // how its reasons begin
        std::string log = "app.log";      // the night's log
    };
    const std::string readOnly =
        program.IsWindows() ? "schreibgeschuetzt (Attribut R)" : "schreibgeschuetzt (kein";
    const Night nights[] = {
        {"a directory where generation 1 must go",
         [&] { fs::create_directory(logs / Generation(1)); },
         {RenameFailed(L(day + "app.log"), L(Generation(1)))},
         {"Grund: " + L(Generation(1)) + ": ein Verzeichnis"}},
        {"a read-only oldest generation",
         [&] {
             WriteFile(logs / Generation(5), "5");
             WriteFile(logs / Generation(6), "6");
             MakeReadOnly(logs / Generation(6));
         },
         {DeleteFailed(L(Generation(6))), RenameFailed(L(Generation(5)), L(Generation(6)))},
         {"Grund: " + L(Generation(6)) + ": " + readOnly,
          "Grund: " + L(Generation(6)) + ": " + readOnly}},
        {"the log is missing",
         [&] { fs::remove(logs / "app.log"); },
         {Missing(L("app.log"))},
         {"Grund: " + L("app.log") + ": nicht vorhanden"}},
        // Its one line holds the text of a deletion line, at its end: only the whole line tells.
        {"a missing log whose name ends like a deletion line",
         [] {},
         {Missing(L("app existiert, geloescht"))},
         {"Grund: " + L("app existiert, geloescht") + ": nicht vorhanden"},
         "app existiert, geloescht"},
    };
    for (const Night& night : nights) {
        EmptyLogs();
        WriteFile(logs / "app.log", "tonight");
        WriteFile(logs / (day + "app.log"), "yesterday");
        night.prepare();
        const Snapshot before = TakeSnapshot(logs);
        const RunResult result = Run(night.log);
        EXPECT_EQ(result.status, 2) << night.title;
        ExpectShown(result, night.lines, night.title);
        // The reasons: where cron mails them (standard error), and in the report, after the
        // night's lines, each a line of its own in CR LF.
        const std::vector<std::string> recorded = Nights();
        ASSERT_EQ(recorded.size(), 1u) << night.title;
        const std::string& report = recorded[0];
        EXPECT_EQ(report.substr(0, Lines(night.lines).size()), Lines(night.lines)) << night.title;
        std::size_t inErrors = 0;
        std::size_t inReport = Lines(night.lines).size();
        for (const std::string& reason : night.reasons) {
            inErrors = result.errors.find(reason, inErrors);
            EXPECT_NE(inErrors, std::string::npos) << night.title << ": " << result.errors;
            EXPECT_EQ(report.find(reason, inReport), inReport) << night.title << ": " << report;
            inReport = report.find("\r\n", inReport) + 2;
        }
        EXPECT_EQ(inReport, report.size()) << night.title << ": " << report;
        Snapshot after = TakeSnapshot(logs);
        after.erase("rotation.txt");
        EXPECT_EQ(after, before) << night.title;
    }
}

// The tool's status counts as well as its lines: a night whose program is missing, or ends with
// a status other than 0, has failed, even when every line it wrote is a good one.
TEST_F(Examples, ANightWithoutStatus0IsAFailedNight) {
    if (!program.IsWindows() &&
        (fs::exists("/usr/bin/kerbelstatter") || fs::exists("/usr/local/bin/kerbelstatter"))) {
        GTEST_SKIP() << "an installed kerbelstatter would run in place of a missing one";
    }
    struct Night {
        const char* title;
        std::function<void()> prepare;
        std::string status;             // the status that the example reports
        std::vector<std::string> lines; // what the program writes that night
        Snapshot after;                 // the logs after the night
    };
    // In this order: the second night removes the stand-in of the first (the real program lies
    // beside it under another name).
    const Night nights[] = {
        {"the program ends with status 1 after good lines",
         [&] { StandIn(); },
         "1",
         {Renamed(L("app.log"), L(day + "app.log"))},
         {{day + "app.log", "tonight"}}},
        {"the program is missing",
         [&] { fs::remove(Installed()); },
         program.IsWindows() ? "9009" : "127",
         {},
         {{"app.log", "tonight"}}},
    };
    for (const Night& night : nights) {
        EmptyLogs();
        WriteFile(logs / "app.log", "tonight");
        night.prepare();
        const RunResult result = Run();
        EXPECT_EQ(result.status, 2) << night.title;
        EXPECT_NE(result.errors.find(" failed (status " + night.status + "):"), std::string::npos)
            << night.title << ": " << result.errors;
        ExpectShown(result, night.lines, night.title);
        // The report also holds what the shell or cmd said about the program on its standard
        // error, after the lines.
        const std::vector<std::string> recorded = Nights();
        ASSERT_EQ(recorded.size(), 1u) << night.title;
        EXPECT_EQ(recorded[0].substr(0, Lines(night.lines).size()), Lines(night.lines))
            << night.title;
        Snapshot after = TakeSnapshot(logs);
        after.erase("rotation.txt");
        EXPECT_EQ(after, night.after) << night.title;
    }
}

// The directory's lock cannot be had: another program holds it (Linux, where the run's
// 30-second wait is skipped by strace), or has put an object of its own under its name
// (Windows, where the seam's build in the program's place moves the clock on by the 30 seconds
// in the run's first pause).
TEST_F(Examples, ARefusedLockIsAFailedNight) {
    WriteFile(logs / "app.log", "tonight");
    int lock = -1;
    std::unique_ptr<Holder> squat;
    if (program.IsWindows()) {
        squat = std::make_unique<Holder>("squat", std::vector<fs::path>{logs});
        ASSERT_TRUE(squat->Holding());
        const char* faulty = std::getenv("KERBELSTATTER_FAULTY_PROGRAM");
        ASSERT_NE(faulty, nullptr);
        fs::remove(Installed());
        fs::copy_file(faulty, Installed());
        setenv("KERBELSTATTER_SEAM", "jump=Sleep@1:30000", 1);
    } else {
        WrapProgram("exec strace -o /dev/null -E ASAN_OPTIONS=detect_leaks=0 -e "
                    "trace=clock_nanosleep,nanosleep -e inject=clock_nanosleep,nanosleep:retval=0 ",
                    "");
        lock = open(logs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_EQ(flock(lock, LOCK_EX), 0);
    }
    const RunResult result = Run();
    unsetenv("KERBELSTATTER_SEAM");
    close(lock);
    EXPECT_EQ(result.status, 2);
    ExpectShown(result, {LockFailed(L("app.log"))}, "a refused lock");
    EXPECT_EQ(ReadFile(logs / "app.log"), "tonight");
}

// A count that only looks readable rotates as the tool reads it, a good night, and its warning
// goes where the reasons go: to standard error and into the report, after the night's lines.
TEST_F(Examples, AMistypedCountIsAGoodNightWithItsWarning) {
    Reinstall({{"bak6 \"", "bak6x \""}});
    WriteFile(logs / "app.log", "tonight");
    WriteFile(logs / (day + "app.log"), "yesterday");
    WriteFile(logs / Generation(1), "before");
    const RunResult result = Run();
    EXPECT_EQ(result.status, 0) << result.errors;
    const std::string warning = "Warnung: bak6x: Anzahl 1 statt 6; Abhilfe: bak6 schreiben";
    ExpectShown(result, {warning}, "a mistyped count");
    EXPECT_EQ(Nights(),
              std::vector<std::string>{
                  Lines({Deleted(L(Generation(1))), Renamed(L(day + "app.log"), L(Generation(1))),
                         Renamed(L("app.log"), L(day + "app.log")), warning})});
}

// A mistyped mode word gets the usage screen and rotates nothing: a failed night.
TEST_F(Examples, AMistypedCallIsAFailedNight) {
    WriteFile(logs / "app.log", "tonight");
    const std::string name = program.IsWindows() ? "nightly-rotation.bat" : "nightly-rotation.sh";
    const fs::path typo =
        tools.path() / (program.IsWindows() ? "examples" : ".") / ("typo-" + name);
    for (const std::string mode : {"back6", "bak 6"}) {
        Install(typo, mode);
        const RunResult result = Call({program.Path(logs / "app.log")}, typo);
        EXPECT_EQ(result.status, 2) << mode;
        EXPECT_NE(result.errors.find("Aufruf : Kerbelstatter"), std::string::npos)
            << mode << ": " << result.errors;
        EXPECT_EQ(ReadFile(logs / "app.log"), "tonight") << mode;
    }
}

// The step after the rotation runs after a good night, and not after a failed one.
TEST_F(Examples, TheStepAfterTheRotationRunsAfterAGoodNightOnly) {
    const fs::path mark = dir.path() / "after.txt";
    if (program.IsWindows()) {
        Reinstall({{":AfterRotation\r\n",
                    ":AfterRotation\r\n>> \"" + program.Path(mark) + "\" echo after %LOG%\r\n"}});
    } else {
        Reinstall({{"after_rotation() {\n    :\n",
                    "after_rotation() {\n    echo \"after $log\" >>'" + mark.string() + "'\n"}});
    }
    WriteFile(logs / "app.log", "tonight");
    EXPECT_EQ(Run().status, 0);
    const std::string after =
        "after " + program.Path(logs / "app.log") + (program.IsWindows() ? "\r\n" : "\n");
    EXPECT_EQ(ReadFile(mark), after);
    // No log tonight: a failed night, after which the step does not run.
    EXPECT_EQ(Run().status, 2);
    EXPECT_EQ(ReadFile(mark), after);
}

// The cron script's report keeps the last nights (60; here 3) and drops the oldest ones.
TEST_F(Examples, TheCronScriptsReportKeepsTheLastNights) {
    if (program.IsWindows()) {
        GTEST_SKIP() << "the batch file's report is not trimmed";
    }
    Reinstall({{"keep_nights=60", "keep_nights=3"}});
    std::vector<std::string> expected;
    for (const std::string night : {"one", "two", "three", "four", "five"}) {
        WriteFile(logs / (night + ".log"), night);
        ASSERT_EQ(Run(night + ".log").status, 0) << night;
        expected.push_back(Lines({Renamed(L(night + ".log"), L(day + night + ".log"))}));
    }
    EXPECT_EQ(Nights(), std::vector<std::string>(expected.end() - 3, expected.end()));
}

// Called without a log, or with an empty one, an example says how to call it and does nothing.
// The program is gone, so that a night begun all the same would end with status 2.
TEST_F(Examples, WithoutALogOnlyTheUsageIsShown) {
    fs::remove(Installed());
    const Snapshot before = TakeSnapshot(tools.path());
    const std::string end = program.IsWindows() ? "\r\n" : "\n";
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{}, {""}}) {
        const std::string what = arguments.empty() ? "no argument" : "an empty argument";
        const RunResult result = Call(arguments);
        EXPECT_EQ(result.status, 64) << what << ": " << result.errors;
        EXPECT_EQ(result.output, "") << what;
        EXPECT_TRUE(result.errors.starts_with("usage: " + Name() + " ") &&
                    result.errors.find('\n') == result.errors.size() - 1 &&
                    result.errors.ends_with(end))
            << what << ": " << result.errors;
        EXPECT_EQ(TakeSnapshot(tools.path()), before) << what;
    }
}

// A good night whose lines cannot be recorded: status 3, and the lines on standard error.
TEST_F(Examples, AReportThatCannotBeWrittenIsReported) {
    WriteFile(logs / "app.log", "tonight");
    fs::create_directory(logs / "rotation.txt");
    const RunResult result = Run();
    EXPECT_EQ(result.status, 3);
    ExpectShown(result, {Renamed(L("app.log"), L(day + "app.log"))}, "a report not written");
    EXPECT_EQ(ReadFile(logs / (day + "app.log")), "tonight");
}

} // namespace
