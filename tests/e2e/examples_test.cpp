// The scheduler examples that users copy, run as users run them: the batch file under Wine's
// cmd.exe, the cron script natively in cron's bare environment. Three good nights, then a
// night whose rotation is blocked: the script must say so, in its status and its output,
// although the tool's own status stays 0.
#include <gtest/gtest.h>

#include <cstdlib>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

fs::path Examples() {
    const char* source = std::getenv("KERBELSTATTER_SOURCE_DIR");
    return fs::path(source == nullptr ? "." : source) / "examples";
}

TEST(Examples, NightlyRotationKeepsTheWeekdaysChain) {
    WaitAwayFromMidnight();
    const Program& program = Program::Get();
    const std::string day = TodayPrefix();
    TempDir tools;
    TempDir logs;
    std::vector<std::string> command;
    if (program.IsWindows()) {
        fs::copy_file(program.Command().back(), tools.path() / "Kerbelstatter.exe");
        fs::copy_file(Examples() / "nightly-rotation.bat", tools.path() / "nightly-rotation.bat");
        command = {"wine", "cmd", "/c", program.Path(tools.path() / "nightly-rotation.bat"),
                   program.Path(logs.path() / "app.log")};
    } else {
        fs::copy_file(program.Command().back(), tools.path() / "kerbelstatter");
        command = {"env", "-i", "PATH=/usr/bin:/bin:" + tools.path().string(),
                   (Examples() / "nightly-rotation.sh").string(),
                   (logs.path() / "app.log").string()};
    }
    for (const char* night : {"one", "two", "three"}) {
        WriteFile(logs.path() / "app.log", night);
        const RunResult result = RunProcess(command, tools.path(), Stdout::Pipe);
        ASSERT_EQ(result.status, 0) << result.output << result.errors;
        EXPECT_EQ(result.output + result.errors, "") << night;
    }
    const Snapshot files = TakeSnapshot(logs.path());
    EXPECT_EQ(files.at(day + "app.log"), "three");
    EXPECT_EQ(files.at(day + "(1)_app.log"), "two");
    EXPECT_EQ(files.at(day + "(2)_app.log"), "one");
    EXPECT_EQ(files.size(), 4u);
    const std::string d = program.Dir(logs.path());
    EXPECT_EQ(files.at("rotation.txt"),
              Lines({Renamed(d + "app.log", d + day + "app.log"),
                     Renamed(d + day + "app.log", d + day + "(1)_app.log"),
                     Renamed(d + "app.log", d + day + "app.log"),
                     Renamed(d + day + "(1)_app.log", d + day + "(2)_app.log"),
                     Renamed(d + day + "app.log", d + day + "(1)_app.log"),
                     Renamed(d + "app.log", d + day + "app.log")}));

    // A directory where generation 2 must go: no step runs, and the night is reported.
    fs::create_directory(logs.path() / (day + "(3)_app.log"));
    WriteFile(logs.path() / "app.log", "four");
    const RunResult blocked = RunProcess(command, tools.path(), Stdout::Pipe);
    const std::string failure = RenameFailed(d + day + "(2)_app.log", d + day + "(3)_app.log");
    EXPECT_EQ(blocked.status, 2);
    EXPECT_NE((blocked.output + blocked.errors).find(failure), std::string::npos)
        << blocked.output << blocked.errors;
    EXPECT_EQ(ReadFile(logs.path() / "rotation.txt"), files.at("rotation.txt") + Lines({failure}));
    EXPECT_EQ(ReadFile(logs.path() / "app.log"), "four");
}

} // namespace
