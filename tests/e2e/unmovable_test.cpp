// A file that cannot be moved right now must not cost its chain anything: no generation is
// deleted or shifted, and the one line says which move could not be made. On Windows another
// program holds it open without sharing delete (as a running service holds its log, or a
// viewer an old one); on Linux it is immutable, or another user's file in a sticky directory.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

using Unmovable = ProgramTest;

TEST_F(Unmovable, NightAfterNightTheChainStaysWhole) {
    Create({"app.log", day + "app.log", day + "(1)_app.log", day + "(2)_app.log"});
    {
        Pin pin(dir.path() / "app.log");
        if (!pin.Reason().empty()) {
            GTEST_SKIP() << pin.Reason();
        }
        ExpectNightsUnchanged({"bak2", "app.log"},
                              Lines({RenameFailed(P("app.log"), P(day + "app.log"))}), 3,
                              "app.log");
    }
    // Once the file is free again the same run rotates as usual.
    EXPECT_EQ(Run({"bak2", "app.log"}).output,
              Lines({Deleted(P(day + "(2)_app.log")),
                     Renamed(P(day + "(1)_app.log"), P(day + "(2)_app.log")),
                     Renamed(P(day + "app.log"), P(day + "(1)_app.log")),
                     Renamed(P("app.log"), P(day + "app.log"))}));
}

TEST_F(Unmovable, EveryModeReportsOnlyTheFilesOwnMove) {
    Create({"app.log", day + "app.log", "(1)_app.log", "(2)_app.log"});
    Pin pin(dir.path() / "app.log");
    if (!pin.Reason().empty()) {
        GTEST_SKIP() << pin.Reason();
    }
    const Snapshot before = Files();
    struct Case {
        std::vector<std::string> arguments;
        std::string newName;
    };
    for (const Case& c :
         {Case{{"tag", "app.log"}, day + "app.log"}, Case{{"bak0", "app.log"}, day + "app.log"},
          Case{{"ret2", "app.log"}, "(1)_app.log"}, Case{{"ret1", "app.log"}, "(1)_app.log"}}) {
        EXPECT_EQ(Run(c.arguments).output, Lines({RenameFailed(P("app.log"), P(c.newName))}))
            << c.arguments[0];
        EXPECT_EQ(Files(), before) << c.arguments[0];
    }
    const std::time_t start = std::time(nullptr);
    const RunResult stamped = Run({"app.log"});
    const std::time_t end = std::time(nullptr);
    bool matched = false;
    for (std::time_t t = start; t <= end; ++t) {
        matched |=
            stamped.output == Lines({RenameFailed(P("app.log"), P(StampPrefix(t) + "app.log"))});
    }
    EXPECT_TRUE(matched) << stamped.output;
    EXPECT_EQ(Files(), before);
    // ret0 has no step at all, so nothing to report.
    EXPECT_EQ(Run({"ret0", "app.log"}).output, "");
}

// Whichever member of the chain is pinned, no step runs: the chain stays whole night after
// night, and the one line is the first move that cannot be made, counted from the top. The
// top generation is not moved but deleted: its delete fails, and the rotation stops at the
// rename onto it before anything changed, as it does for a read-only top.
TEST_F(Unmovable, ABlockedMemberKeepsTheWholeChain) {
    const std::string current = day + "app.log";
    const auto generation = [&](int n) { return day + "(" + std::to_string(n) + ")_app.log"; };
    struct Case {
        std::string pinned;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {generation(1), {RenameFailed(P(generation(1)), P(generation(2)))}},
        {generation(2), {RenameFailed(P(generation(2)), P(generation(3)))}},
        {current, {RenameFailed(P(current), P(generation(1)))}},
        {generation(3),
         {DeleteFailed(P(generation(3))), RenameFailed(P(generation(2)), P(generation(3)))}},
    };
    for (const Case& c : cases) {
        Empty();
        Create({"app.log", current, generation(1), generation(2), generation(3)});
        Pin pin(dir.path() / c.pinned);
        if (!pin.Reason().empty()) {
            GTEST_SKIP() << pin.Reason();
        }
        ExpectNightsUnchanged({"bak3", "app.log"}, Lines(c.lines), 3, c.pinned);
    }
}

// A gap in the chain changes nothing: the blocked file is found wherever it stands, and the
// generations above it are not shifted into the gap.
TEST_F(Unmovable, ABlockedMemberBelowAGap) {
    Create({"app.log", day + "app.log", day + "(1)_app.log", day + "(4)_app.log"});
    Pin pin(dir.path() / (day + "(1)_app.log"));
    if (!pin.Reason().empty()) {
        GTEST_SKIP() << pin.Reason();
    }
    const Snapshot before = Files();
    // bak20 finds its steps through the listing, bak5 number by number.
    for (const std::string mode : {"bak5", "bak20"}) {
        EXPECT_EQ(Run({mode, "app.log"}).output,
                  Lines({RenameFailed(P(day + "(1)_app.log"), P(day + "(2)_app.log"))}))
            << mode;
        EXPECT_EQ(Files(), before) << mode;
    }
}

// A logger made for rotation shares delete access: its log rotates while it writes.
TEST_F(Unmovable, AFileHeldWithSharedDeleteStillRotates) {
    Create({"app.log", day + "app.log"});
    Pin pin(dir.path() / "app.log", true);
    if (!pin.Reason().empty()) {
        GTEST_SKIP() << pin.Reason();
    }
    EXPECT_EQ(Run({"bak1", "app.log"}).output,
              Lines({Renamed(P(day + "app.log"), P(day + "(1)_app.log")),
                     Renamed(P("app.log"), P(day + "app.log"))}));
    EXPECT_TRUE(fs::exists(dir.path() / (day + "app.log")));
    EXPECT_FALSE(fs::exists(dir.path() / "app.log"));
}

// A virus scanner, an indexer or a backup agent opens a fresh file for a moment without
// sharing delete. The Windows program waits such a hold out: whichever member of the chain is
// held when the run starts, once the holder lets go the night rotates with exactly the lines
// and the files of a night without a hold.
TEST_F(Unmovable, AMomentsHoldIsWaitedOut) {
    if (!program.IsWindows()) {
        GTEST_SKIP() << "on Linux an open file never keeps a rename from its name";
    }
    const std::vector<std::string> chain = FullChain();
    for (const std::string& held : {chain[0], chain[1], chain[2], chain[4]}) {
        Empty();
        Create(chain);
        Holder holder("read", {dir.path() / held});
        ASSERT_TRUE(holder.Holding()) << held;
        BackgroundRun run(program.Traced({"bak3", "app.log"}), dir.path(), false);
        // The run pauses only when it has met the hold (no other run holds the lock).
        ASSERT_TRUE(run.WaitForErrors({"KERNEL32.Sleep("})) << held << ": the run met no hold";
        holder.Release();
        const RunResult result = run.Finish();
        EXPECT_EQ(result.status, 0) << held;
        EXPECT_EQ(result.output, FullChainRotatedLines()) << held;
        EXPECT_EQ(Files(), FullChainRotated()) << held;
    }
}

// The Windows program opens every file that will move before its first step and moves it
// through that handle: a program that wants the file without sharing delete, once the
// rotation has begun, cannot have it, and the rotation ends whole.
TEST_F(Unmovable, NoProgramTakesHoldOfAFileOnceTheRotationBegan) {
    if (!program.IsWindows()) {
        GTEST_SKIP() << "on Linux an open file never keeps a rename from its name";
    }
    const std::vector<std::string> chain = FullChain();
    Create(chain);
    const Snapshot before = Files();
    std::vector<std::string> command = program.Command();
    command.insert(command.end(), {"bak3", "app.log"});
    // The run stops at its first block of lines, after its first steps; the log moves last.
    BackgroundRun run(command, dir.path(), true);
    ASSERT_TRUE(WaitFor([&] { return Files() != before; })) << "the run never began";
    Holder late("read", {dir.path() / "app.log"});
    EXPECT_FALSE(late.Holding()) << "another program took hold of the log during the rotation";
    const RunResult result = run.Finish();
    EXPECT_EQ(result.output, FullChainRotatedLines());
    EXPECT_EQ(Files(), FullChainRotated());
}

// A hold that does not end costs a run about 2 seconds in all, however many files are held:
// then the one line, and nothing changed.
TEST_F(Unmovable, AHoldThatLastsCostsTwoSecondsAndOneLine) {
    if (!program.IsWindows()) {
        GTEST_SKIP() << "on Linux an open file never keeps a rename from its name";
    }
    std::vector<std::string> chain = {"app.log", day + "app.log"};
    for (int n = 1; n <= 100; ++n) {
        chain.push_back(day + "(" + std::to_string(n) + ")_app.log");
    }
    Create(chain);
    std::vector<fs::path> held;
    for (const std::string& name : chain) {
        held.push_back(dir.path() / name);
    }
    Holder holder("read", held);
    ASSERT_TRUE(holder.Holding());
    const Snapshot before = Files();
    const auto start = std::chrono::steady_clock::now();
    const RunResult result = Run({"bak100", "app.log"});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.output,
              Lines({RenameFailed(P(day + "(99)_app.log"), P(day + "(100)_app.log"))}));
    EXPECT_EQ(Files(), before);
    EXPECT_GE(took, std::chrono::seconds(2)) << "the hold was not waited for";
    EXPECT_LT(took, std::chrono::seconds(3));
}

// The 2 seconds are the run's, not each file's. The seam makes two holds, one after the other:
// the first eight attempts at the current copy's handle find it held (CreateFileAt 1 to 8 fail,
// 9 has it), then those at the log's (10 to 17). The first hold costs
// 0.8 seconds of pauses, the second would cost as much again: the run's 2 seconds run out
// before it ends, and the night refuses with its one line.
TEST_F(Unmovable, TwoHoldsShareTheRunsTwoSeconds) {
    if (!program.IsWindows()) {
        GTEST_SKIP() << "on Linux an open file never keeps a rename from its name";
    }
    Create({"app.log", day + "app.log"});
    const Snapshot before = Files();
    const RunResult result = RunWithSeam("fail=CreateFileAt@1-8:32 fail=CreateFileAt@10-17:32",
                                         {"bak1", "app.log"}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, Lines({RenameFailed(P("app.log"), P(day + "app.log"))}));
    EXPECT_EQ(Files(), before);
}

// Where the handle for a move cannot be opened for a reason the program does not know (an I/O
// error, a drive that is not ready, a network name gone), whether the file can move cannot be
// told: the night ends before it starts with that move's one line, and nothing changes. Only a
// file system that cannot open files that way has its files moved by name (below).
// CreateFileAt 1 opens the current copy's handle, 2 the log's.
TEST_F(Unmovable, AnUnknownAnswerForAMovesHandleBlocksTheNight) {
    if (!program.IsWindows()) {
        GTEST_SKIP() << "the Windows program's handles";
    }
    struct Case {
        std::string seam;
        std::string source;
        std::string target;
    };
    for (const Case& c : {Case{"fail=CreateFileAt@1:1117", day + "app.log", day + "(1)_app.log"},
                          Case{"fail=CreateFileAt@2:1117", "app.log", day + "app.log"},
                          Case{"fail=CreateFileAt@2:21", "app.log", day + "app.log"},
                          Case{"fail=CreateFileAt@2:64", "app.log", day + "app.log"}}) {
        Empty();
        Create({"app.log", day + "app.log"});
        const Snapshot before = Files();
        const RunResult result = RunWithSeam(c.seam, {"bak1", "app.log"}, dir.path());
        EXPECT_EQ(result.status, 0) << c.seam;
        EXPECT_EQ(result.output, Lines({RenameFailed(P(c.source), P(c.target))})) << c.seam;
        EXPECT_EQ(Files(), before) << c.seam;
    }
}

// Where a file gives no handle to move it through (CreateFileAt 2 and 3, the log's, answer
// ERROR_INVALID_PARAMETER, as a network redirector may), the run renames it by name; a brief
// hold at that moment (the rename finds a sharing violation once) is waited out as well.
TEST_F(Unmovable, ARenameByNameWaitsOutABriefHold) {
    if (!program.IsWindows()) {
        GTEST_SKIP() << "on Linux an open file never keeps a rename from its name";
    }
    Create({"app.log", day + "app.log"});
    const RunResult result = RunWithSeam("fail=CreateFileAt@2-3:87 fail=MoveFileW@1:32",
                                         {"bak1", "app.log"}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, Lines({Renamed(P(day + "app.log"), P(day + "(1)_app.log")),
                                    Renamed(P("app.log"), P(day + "app.log"))}));
    EXPECT_EQ(Files(),
              (Snapshot{{day + "app.log", "app.log"}, {day + "(1)_app.log", day + "app.log"}}));
}

} // namespace
