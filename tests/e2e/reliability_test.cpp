// The promise under stress: no file is lost that the tool was not asked to delete, every
// deletion is announced, and bad input gets a line, never a crash. Linux program only where
// the case needs Linux tools (processes in parallel, SIGKILL, strace, setpriv).
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

class Reliability : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (program.IsWindows()) {
            GTEST_SKIP() << "runs the Linux program";
        }
    }

    // The program, copied into the test directory, which is opened to other users so that
    // they can run it there (the build tree may not be theirs to enter).
    std::string ProgramForOthers() const {
        const fs::path copy = dir.path() / "kerbelstatter";
        fs::copy_file(program.Command().back(), copy);
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
        return copy.string();
    }

    // `command` as the unprivileged user nobody runs it.
    static std::vector<std::string> AsNobodyCommand(std::vector<std::string> command) {
        command.insert(command.begin(),
                       {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
        return command;
    }

    // Runs `command` in `cwd` as the unprivileged user nobody.
    static RunResult AsNobody(const std::vector<std::string>& command, const fs::path& cwd) {
        return RunProcess(AsNobodyCommand(command), cwd, Stdout::Pipe);
    }
};

std::size_t CountOf(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// Every content that was created is either in `directory` exactly once or was deleted: the
// count of contents missing equals the count of deletions announced. Directories are not
// contents.
void ExpectAccountedFor(const std::set<std::string>& created, const fs::path& directory,
                        std::size_t deletionsAnnounced) {
    std::multiset<std::string> present;
    for (const auto& [name, content] : TakeSnapshot(directory)) {
        if (content != "<dir>") {
            present.insert(content);
        }
    }
    for (const std::string& content : present) {
        EXPECT_EQ(present.count(content), 1u) << content << " is there twice";
        EXPECT_EQ(created.count(content), 1u) << content << " was never created";
    }
    EXPECT_EQ(created.size(), present.size() + deletionsAnnounced);
}

TEST_F(Reliability, ConcurrentRunsLoseNothingSilently) {
    constexpr int kWorkers = 6;
    constexpr int kRuns = 30;
    const fs::path staging = dir.path() / "staging";
    const fs::path chain = dir.path() / "chain";
    fs::create_directory(staging);
    fs::create_directory(chain);
    std::vector<pid_t> workers;
    for (int w = 0; w < kWorkers; ++w) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::string outputs;
            int failures = 0;
            for (int r = 0; r < kRuns; ++r) {
                const std::string content =
                    "worker " + std::to_string(w) + " run " + std::to_string(r);
                const fs::path draft = staging / content;
                WriteFile(draft, content);
                // Publish the file atomically; another worker's file may still stand there.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (link(draft.c_str(), (chain / "test.dat").c_str()) != 0) {
                    if (std::chrono::steady_clock::now() > deadline) {
                        _exit(3);
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                unlink(draft.c_str());
                const RunResult result = program.Run({"bak3", "test.dat"}, chain);
                failures += result.status != 0;
                outputs += result.output;
            }
            WriteFile(staging / ("output " + std::to_string(w)), outputs);
            _exit(failures == 0 ? 0 : 2);
        }
        workers.push_back(pid);
    }
    for (pid_t pid : workers) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::set<std::string> created;
    std::size_t deleted = 0;
    for (int w = 0; w < kWorkers; ++w) {
        for (int r = 0; r < kRuns; ++r) {
            created.insert("worker " + std::to_string(w) + " run " + std::to_string(r));
        }
        deleted += CountOf(ReadFile(staging / ("output " + std::to_string(w))),
                           " existiert, geloescht\r\n");
    }
    ExpectAccountedFor(created, chain, deleted);
    // Deletions happened, so the accounting was really put to work.
    EXPECT_GT(deleted, 0u);
    std::cout << "processes " << kWorkers << ", runs " << kWorkers * kRuns << ", contents "
              << created.size() << ", deleted " << deleted << ", present "
              << TakeSnapshot(chain).size() << "\n";
}

// Each round may move the chain up by one: fewer rounds than `word`'s count minus
// `generations`, so that no deletion is due.
struct KillCase {
    const char* word;
    int generations;
    int unrelated; // other entries (directories, cheap to compare): enough of them make the
                   // rotation go number by number
    int maxRounds; // rounds go on past 25 until 3 were killed midway, up to this many
};

class KilledRotation : public Reliability, public testing::WithParamInterface<KillCase> {};

TEST_P(KilledRotation, EveryContentSurvivesExactlyOnce) {
    const KillCase& c = GetParam();
    std::set<std::string> created;
    auto add = [&](const std::string& name) {
        WriteFile(dir.path() / name, "content " + std::to_string(created.size()));
        created.insert("content " + std::to_string(created.size()));
    };
    const std::string prefix = std::string(c.word).starts_with("ret") ? "" : day;
    add(prefix + "test.dat");
    for (int n = 1; n <= c.generations; ++n) {
        add(prefix + "(" + std::to_string(n) + ")_test.dat");
    }
    for (int i = 0; i < c.unrelated; ++i) {
        fs::create_directory(dir.path() / ("other-" + std::to_string(i)));
    }
    std::mt19937 random(12345);
    std::vector<std::string> command = program.Command();
    command.insert(command.end(), {c.word, "test.dat"});
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int midway = 0;         // rounds killed after some steps and before the last
    unsigned window = 2000; // microseconds
    int rounds = 0;
    for (; rounds < c.maxRounds && (rounds < 25 || midway < 3); ++rounds) {
        if (!fs::exists(dir.path() / "test.dat")) {
            add("test.dat");
        }
        const Snapshot before = TakeSnapshot(dir.path());
        const pid_t child = StartProcess(command, dir.path(), null, -1);
        std::this_thread::sleep_for(
            std::chrono::microseconds(window / 2 + random() % (window / 2)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        const bool changed = TakeSnapshot(dir.path()) != before;
        midway += WIFSIGNALED(status) && changed && fs::exists(dir.path() / "test.dat");
        // Aim the next kill into the rotation, however fast this machine runs it.
        if (!WIFSIGNALED(status)) {
            window = window * 3 / 4 + 2;
        } else if (!changed) {
            window = window * 5 / 4 + 100;
        }
        ExpectAccountedFor(created, dir.path(), 0);
    }
    close(null);
    EXPECT_GT(midway, 0);
    std::cout << c.word << ": " << midway << " of " << rounds << " runs killed midway, "
              << created.size() << " contents, all present\n";
}

INSTANTIATE_TEST_SUITE_P(Counts, KilledRotation,
                         testing::Values(KillCase{"bak5000", 800, 0, 200},
                                         KillCase{"bak200", 50, 3300, 140},
                                         KillCase{"ret9000", 1500, 0, 200}));

TEST_F(Reliability, DirectoryWhereTheCurrentCopyShouldBe) {
    WriteFile(dir.path() / "test.dat", "x");
    fs::create_directory(dir.path() / (day + "test.dat"));
    EXPECT_EQ(Run({"tag", "test.dat"}).output,
              Lines({RenameFailed(P("test.dat"), P(day + "test.dat"))}));
    EXPECT_EQ(TakeSnapshot(dir.path()), (Snapshot{{"test.dat", "x"}, {day + "test.dat", "<dir>"}}));
}

TEST_F(Reliability, DirectoryWithoutWritePermission) {
    // As an unprivileged user: root could write anyway.
    ASSERT_EQ(getuid(), 0u) << "needs root to switch to an unprivileged user";
    const std::string copy = ProgramForOthers();
    const fs::path locked = dir.path() / "locked";
    fs::create_directory(locked);
    WriteFile(locked / "test.dat", "x");
    WriteFile(locked / (day + "(1)_test.dat"), "old");
    fs::permissions(locked, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const RunResult result = AsNobody({copy, "bak1", "test.dat"}, locked);
    const std::string d = program.Dir(locked);
    // The oldest generation cannot go, so the night ends there: nothing below it is moved.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, Lines({DeleteFailed(d + day + "(1)_test.dat")}));
    EXPECT_EQ(TakeSnapshot(locked), (Snapshot{{"test.dat", "x"}, {day + "(1)_test.dat", "old"}}));
}

TEST_F(Reliability, ForeignFileInAStickyDirectory) {
    // A shared directory such as /tmp: anyone may create files, but only a file's owner (or
    // the directory's) may move it. Another user's backups there are no reason to touch a
    // chain whose log stays put.
    ASSERT_EQ(getuid(), 0u) << "needs root to switch to an unprivileged user";
    const std::string copy = ProgramForOthers();
    const fs::path shared = dir.path() / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    const auto asNobody = [&](const std::vector<std::string>& arguments) {
        std::vector<std::string> command = {copy};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return AsNobody(command, shared);
    };
    WriteFile(shared / "app.log", "root's log");
    fs::permissions(shared / "app.log", fs::perms::all);
    ASSERT_EQ(
        AsNobody({"sh", "-c", "echo 1 >" + day + "app.log && echo 2 >'" + day + "(1)_app.log'"},
                 shared)
            .status,
        0);
    const Snapshot before = TakeSnapshot(shared);
    const std::string d = program.Dir(shared);
    for (const std::string mode : {"bak1", "ret1", "tag"}) {
        const std::string newName = mode == "ret1" ? "(1)_app.log" : day + "app.log";
        const RunResult result = asNobody({mode, "app.log"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, Lines({RenameFailed(d + "app.log", d + newName)})) << mode;
        EXPECT_EQ(TakeSnapshot(shared), before) << mode;
    }
    // The same user's own file in the same directory rotates as usual.
    ASSERT_EQ(asNobody({"tag", day + "app.log"}).status, 0);
    EXPECT_EQ(TakeSnapshot(shared).count(day + day + "app.log"), 1u);
}

// In a sticky directory another user's file in a gap of a user's chain cannot be moved by
// that user: the chain stays whole. Root, and the directory's owner, may move anyone's file
// there, so their rotations go on.
TEST_F(Reliability, StickyDirectoryWhoMayMoveWhat) {
    ASSERT_EQ(getuid(), 0u) << "needs root to switch to an unprivileged user";
    const std::string copy = ProgramForOthers();
    const auto as = [&](bool nobody, const fs::path& cwd, const std::vector<std::string>& words) {
        return nobody ? AsNobody(words, cwd) : RunProcess(words, cwd, Stdout::Pipe);
    };
    const auto sticky = [&](const std::string& name, bool ownedByNobody) {
        const fs::path shared = dir.path() / name;
        fs::create_directory(shared);
        fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
        if (ownedByNobody) {
            EXPECT_EQ(RunProcess({"chown", "nobody", shared.string()}, "/", Stdout::Pipe).status,
                      0);
        }
        return shared;
    };
    const std::string gap = day + "(1)_app.log";
    const auto rotated = [&](const fs::path& shared) {
        const std::string d = program.Dir(shared);
        return Lines({Renamed(d + day + "(2)_app.log", d + day + "(3)_app.log"),
                      Renamed(d + gap, d + day + "(2)_app.log"),
                      Renamed(d + day + "app.log", d + gap),
                      Renamed(d + "app.log", d + day + "app.log")});
    };
    // A chain owned by `owner` with a gap at generation 1, which `intruder` has filled.
    const auto chain = [&](const fs::path& shared, const std::string& owner,
                           const std::string& intruder) {
        for (const std::string& name :
             {std::string("app.log"), day + "app.log", day + "(2)_app.log"}) {
            WriteFile(shared / name, name);
            EXPECT_EQ(
                RunProcess({"chown", owner, (shared / name).string()}, "/", Stdout::Pipe).status,
                0);
        }
        WriteFile(shared / gap, "intruder's");
        EXPECT_EQ(
            RunProcess({"chown", intruder, (shared / gap).string()}, "/", Stdout::Pipe).status, 0);
    };

    // nobody may not move root's file in root's sticky directory: nothing moves.
    const fs::path rootsDirectory = sticky("roots", false);
    chain(rootsDirectory, "nobody", "root");
    const Snapshot before = TakeSnapshot(rootsDirectory);
    const std::string d = program.Dir(rootsDirectory);
    for (int night = 1; night <= 2; ++night) {
        const RunResult result = as(true, rootsDirectory, {copy, "bak3", "app.log"});
        EXPECT_EQ(result.output, Lines({RenameFailed(d + gap, d + day + "(2)_app.log")}));
        EXPECT_EQ(TakeSnapshot(rootsDirectory), before);
    }

    // The directory's owner may move root's file in it.
    const fs::path nobodysDirectory = sticky("nobodys", true);
    chain(nobodysDirectory, "nobody", "root");
    EXPECT_EQ(as(true, nobodysDirectory, {copy, "bak3", "app.log"}).output,
              rotated(nobodysDirectory));
    EXPECT_EQ(ReadFile(nobodysDirectory / (day + "(2)_app.log")), "intruder's");

    // Root may move anyone's file, in a directory it does not own either.
    const fs::path thirdDirectory = sticky("third", true);
    chain(thirdDirectory, "daemon", "daemon");
    EXPECT_EQ(as(false, thirdDirectory, {copy, "bak3", "app.log"}).output, rotated(thirdDirectory));
    EXPECT_EQ(ReadFile(thirdDirectory / (day + "(2)_app.log")), "intruder's");
}

// A directory that the user may not search holds no file the user can see: the missing-file
// line, never the refusal, and nothing touched.
TEST_F(Reliability, UnsearchableDirectoryHoldsNoFile) {
    ASSERT_EQ(getuid(), 0u) << "needs root to switch to an unprivileged user";
    const std::string copy = ProgramForOthers();
    const fs::path closed = dir.path() / "closed";
    fs::create_directory(closed);
    WriteFile(closed / "app.log", "x");
    for (const fs::perms others : {fs::perms::none, fs::perms::others_read}) {
        fs::permissions(closed, fs::perms::owner_all | others);
        const RunResult result = AsNobody({copy, "bak2", (closed / "app.log").string()}, "/");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, Lines({Missing(P("closed/app.log"))}));
    }
    EXPECT_EQ(TakeSnapshot(closed), (Snapshot{{"app.log", "x"}}));
}

// strace holds one rename for a moment while another program changes the directory. Every
// move's source and target were settled by the plan, so whatever the other program did, a
// move that no longer fits fails with its line and ends the rotation: nothing is deleted below
// the top, and nothing is passed over in silence.
TEST_F(Reliability, RacesWithAnotherProgram) {
    struct Race {
        const char* title;
        int rename;                                     // which renameat2 is held
        std::vector<std::string> names;                 // the directory before the run
        std::function<void(const fs::path&)> meanwhile; // what the other program does
        std::vector<std::string> lines;
        Snapshot after;
    };
    const auto move = [](const std::string& from, const std::string& to) {
        return [=](const fs::path& d) { fs::rename(d / from, d / to); };
    };
    const Race races[] = {
        {"the first move's source vanishes",
         1,
         {"test.dat", day + "test.dat", day + "(1)_test.dat"},
         move(day + "(1)_test.dat", "elsewhere.dat"),
         {RenameFailed(P(day + "(1)_test.dat"), P(day + "(2)_test.dat"))},
         {{"test.dat", "test.dat"},
          {day + "test.dat", day + "test.dat"},
          {"elsewhere.dat", day + "(1)_test.dat"}}},
        {"a later move's source vanishes",
         2,
         {"test.dat", day + "test.dat", day + "(1)_test.dat"},
         move(day + "test.dat", "elsewhere.dat"),
         {Renamed(P(day + "(1)_test.dat"), P(day + "(2)_test.dat")),
          RenameFailed(P(day + "test.dat"), P(day + "(1)_test.dat"))},
         {{"test.dat", "test.dat"},
          {day + "(2)_test.dat", day + "(1)_test.dat"},
          {"elsewhere.dat", day + "test.dat"}}},
        {"a later move's target appears: it is neither deleted nor replaced",
         2,
         {"test.dat", day + "test.dat", day + "(1)_test.dat"},
         [this](const fs::path& d) { WriteFile(d / (day + "(1)_test.dat"), "intruder"); },
         {Renamed(P(day + "(1)_test.dat"), P(day + "(2)_test.dat")),
          RenameFailed(P(day + "test.dat"), P(day + "(1)_test.dat"))},
         {{"test.dat", "test.dat"},
          {day + "test.dat", day + "test.dat"},
          {day + "(1)_test.dat", "intruder"},
          {day + "(2)_test.dat", day + "(1)_test.dat"}}},
    };
    for (const Race& race : races) {
        Empty();
        Create(race.names);
        const std::vector<std::string> command =
            Traced("/dev/null",
                   {"-e", "trace=renameat2", "-e",
                    "inject=renameat2:delay_enter=1500000:when=" + std::to_string(race.rename)});
        std::thread other([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            race.meanwhile(dir.path());
        });
        const RunResult result = RunProcess(command, dir.path(), Stdout::Pipe);
        other.join();
        EXPECT_EQ(result.status, 0) << race.title;
        EXPECT_EQ(result.output, Lines(race.lines)) << race.title;
        EXPECT_EQ(Files(), race.after) << race.title;
    }
}

// A run still busy (a slow disk, a slow share) when the next one starts: the second waits for
// the first and then finds what it left, as if they had run one after the other. Without
// the lock both would pass the existence check, and the chain would lose two generations
// for one new copy.
TEST_F(Reliability, OverlappingRunsTakeTurns) {
    Create({"test.dat", day + "test.dat", day + "(1)_test.dat", day + "(2)_test.dat",
            day + "(3)_test.dat"});
    // The first run stops for a while at its first rename, just after deleting generation 3.
    const std::vector<std::string> slow = Traced(
        "/dev/null", {"-e", "trace=renameat2", "-e", "inject=renameat2:delay_enter=1500000:when=1"},
        {"bak3", "test.dat"});
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const pid_t first = StartProcess(slow, dir.path(), fds[1], -1);
    close(fds[1]);
    for (int i = 0; i < 1000 && fs::exists(dir.path() / (day + "(3)_test.dat")); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(fs::exists(dir.path() / (day + "(3)_test.dat"))) << "the first run never began";
    const RunResult second = Run({"bak3", "test.dat"});
    const std::string firstOutput = ReadAll(fds[0]);
    close(fds[0]);
    int status = 0;
    waitpid(first, &status, 0);
    EXPECT_EQ(firstOutput, Lines({Deleted(P(day + "(3)_test.dat")),
                                  Renamed(P(day + "(2)_test.dat"), P(day + "(3)_test.dat")),
                                  Renamed(P(day + "(1)_test.dat"), P(day + "(2)_test.dat")),
                                  Renamed(P(day + "test.dat"), P(day + "(1)_test.dat")),
                                  Renamed(P("test.dat"), P(day + "test.dat"))}));
    EXPECT_EQ(second.output, Lines({Missing(P("test.dat"))}));
    EXPECT_EQ(Files(), (Snapshot{{day + "test.dat", "test.dat"},
                                 {day + "(1)_test.dat", day + "test.dat"},
                                 {day + "(2)_test.dat", day + "(1)_test.dat"},
                                 {day + "(3)_test.dat", day + "(2)_test.dat"}}));
}

// The pauses in a strace trace of clock_nanosleep, in milliseconds.
std::int64_t PausedMilliseconds(const std::string& trace) {
    std::int64_t nanoseconds = 0;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t sec = line.find("tv_sec=");
        const std::size_t nsec = line.find("tv_nsec=");
        if (line.find("nanosleep(") != std::string::npos && sec != std::string::npos &&
            nsec != std::string::npos) {
            nanoseconds +=
                std::stoll(line.substr(sec + 7)) * 1000000000 + std::stoll(line.substr(nsec + 8));
        }
    }
    return nanoseconds / 1000000;
}

// True while some process holds a lock on the directory that keeps out an exclusive flock.
bool DirectoryFlocked(const fs::path& directory) {
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

// Anyone who may read a directory can take a shared flock on it, and anyone can bind the
// lock's name. A run waits for them at most 30 seconds, then changes nothing and writes its
// one line; it never goes on without the lock. strace skips the pauses and records them.
TEST_F(Reliability, ALockThatIsNeverLetGoIsWaitedForThirtySeconds) {
    ASSERT_EQ(getuid(), 0u) << "needs root to switch to an unprivileged user";
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read |
                                    fs::perms::others_exec | fs::perms::group_read |
                                    fs::perms::group_exec);
    Create({"app.log", day + "app.log", day + "(1)_app.log"});
    const Snapshot before = Files();
    TempDir traces;
    const fs::path trace = traces.path() / "trace";
    const auto run = [&] {
        return RunProcess(Traced(trace.string(),
                                 {"-e", "trace=clock_nanosleep,nanosleep", "-e",
                                  "inject=clock_nanosleep,nanosleep:retval=0"},
                                 {"bak2", "app.log"}),
                          dir.path(), Stdout::Pipe);
    };
    const auto expectRefused = [&](const RunResult& result, const std::string& what) {
        EXPECT_EQ(result.status, 0) << what;
        EXPECT_EQ(result.output, Lines({LockFailed(P("app.log"))})) << what;
        EXPECT_EQ(Files(), before) << what;
        EXPECT_EQ(PausedMilliseconds(ReadFile(trace)), 30000) << what;
    };
    {
        // --no-fork: the holder is the process that sleeps, and goes with its lock.
        const pid_t holder = StartProcess(
            AsNobodyCommand({"flock", "--no-fork", "--shared", dir.path().string(), "sleep", "60"}),
            "/", -1, -1);
        ASSERT_TRUE(WaitFor([&] { return DirectoryFlocked(dir.path()); }));
        expectRefused(run(), "another user's shared flock");
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
    }
    {
        // The flock is free; only the name is held.
        ASSERT_FALSE(DirectoryFlocked(dir.path()));
        struct stat status {};
        ASSERT_EQ(stat(dir.path().c_str(), &status), 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const int length = std::snprintf(
            address.sun_path + 1, sizeof address.sun_path - 1, "kerbelstatter-%jx-%jx",
            static_cast<std::uintmax_t>(status.st_dev), static_cast<std::uintmax_t>(status.st_ino));
        const int squatter = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(bind(squatter, reinterpret_cast<const sockaddr*>(&address),
                       static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 +
                                              static_cast<std::size_t>(length))),
                  0);
        expectRefused(run(), "the lock's name taken by another process");
        close(squatter);
    }
}

// A run that the system stops while it waits for the lock (a suspended job, a machine that
// slept) and wakes past its 30 seconds makes no further attempt: it refuses with its line, also
// when the lock is free by then. The seam makes the first flock find the lock held and moves the
// clock 31 seconds on in the first pause; the lock is free all the while.
TEST_F(Reliability, ARunWakingPastItsTimeMakesNoMoreAttempts) {
    Create({"app.log"});
    const Snapshot before = Files();
    const RunResult result =
        RunWithSeam("trace fail=flock@1:11 jump=nanosleep@1:31000", {"tag", "app.log"}, dir.path());
    EXPECT_EQ(result.output, Lines({LockFailed(P("app.log"))}));
    EXPECT_EQ(Files(), before);
    std::size_t attempts = 0;
    for (std::size_t at = 0; (at = result.errors.find(" flock", at)) != std::string::npos; ++at) {
        ++attempts;
    }
    EXPECT_EQ(attempts, 1u) << result.errors;
}

// A directory that its user may search but not read (mode 0311) can be neither listed nor
// flocked; its file is still rotated, under the lock's name, so that two runs at once rotate
// once: the second waits for the first and then finds what it left.
TEST_F(Reliability, SearchOnlyDirectoryRotatesOnceForTwoRunsAtOnce) {
    ASSERT_EQ(getuid(), 0u) << "needs root to switch to an unprivileged user";
    const std::string copy = ProgramForOthers();
    const fs::path box = dir.path() / "box";
    fs::create_directory(box);
    const std::vector<std::string> chain = FullChain();
    for (const std::string& name : chain) {
        WriteFile(box / name, name);
    }
    ASSERT_EQ(RunProcess({"chown", "-R", "nobody", box.string()}, "/", Stdout::Pipe).status, 0);
    fs::permissions(box, fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_exec |
                             fs::perms::others_exec);
    const Snapshot before = TakeSnapshot(box);
    const std::vector<std::string> bak3 = {copy, "bak3", "app.log"};
    // The first run stops at its first block of lines, in the middle of the rotation.
    BackgroundRun first(AsNobodyCommand(bak3), box, true);
    ASSERT_TRUE(WaitFor([&] { return TakeSnapshot(box) != before; }))
        << "the first run never began";
    // The second finds the lock's name taken, and waits.
    std::vector<std::string> traced = {"strace", "-e", "trace=bind"};
    const std::vector<std::string> second = AsNobodyCommand(bak3);
    traced.insert(traced.end(), second.begin(), second.end());
    BackgroundRun waiting(traced, box, false);
    ASSERT_TRUE(waiting.WaitForErrors({"EADDRINUSE"})) << "the second run did not wait";
    const RunResult firstResult = first.Finish();
    const RunResult secondResult = waiting.Finish();
    const std::string d = program.Dir(box);
    EXPECT_EQ(firstResult.output, FullChainRotatedLines(d));
    EXPECT_EQ(secondResult.output, Lines({Missing(d + "app.log")}));
    EXPECT_EQ(TakeSnapshot(box), FullChainRotated());
}

// The stamp is the second of the rename, not of the start: a run that waited for the lock
// reads the clock once it holds it.
TEST_F(Reliability, ARunThatWaitedIsStampedWhenItRenames) {
    Create({"app.log"});
    const int lock = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    BackgroundRun run(Traced("/dev/stderr", {"-e", "trace=flock"}, {"app.log"}), dir.path(), false);
    ASSERT_TRUE(run.WaitForErrors({"EAGAIN"})) << "the run did not wait";
    const std::time_t waited = std::time(nullptr);
    WaitFor([&] { return std::time(nullptr) > waited; });
    const std::time_t released = std::time(nullptr);
    close(lock);
    const RunResult result = run.Finish();
    const std::time_t end = std::time(nullptr);
    bool matched = false;
    for (std::time_t t = released; t <= end; ++t) {
        matched |= result.output == Lines({Renamed(P("app.log"), P(StampPrefix(t) + "app.log"))});
    }
    EXPECT_TRUE(matched) << result.output << "released at " << StampPrefix(released);
}

// Root rotates a chain in a directory whose parent another user owns. While the run waits in
// one of its calls, that user moves the directory away and puts a link to another directory
// in its place, which lacks generation 1. Every later step still acts in the directory the
// run opened, and a listing still lists it: nothing in the other directory changes, and the
// lines are true of the files that moved.
struct SwapCase {
    const char* title;
    std::vector<std::string> injections; // strace -e inject=..., the delay among them
    int generations = 3;                 // above 8 the run finds its steps by a listing
};

class SwappedDirectory : public Reliability, public testing::WithParamInterface<SwapCase> {};

TEST_P(SwappedDirectory, NothingOutsideTheOpenedDirectoryChanges) {
    ASSERT_EQ(getuid(), 0u) << "needs root to switch to an unprivileged user";
    const SwapCase& c = GetParam();
    const fs::path parent = dir.path() / "x";
    const fs::path sub = parent / "sub";
    const fs::path victim = dir.path() / "victim";
    fs::create_directories(sub);
    fs::create_directory(victim);
    ASSERT_EQ(RunProcess({"chown", "nobody", parent.string()}, "/", Stdout::Pipe).status, 0);
    const auto generation = [&](int n) { return day + "(" + std::to_string(n) + ")_app.log"; };
    const std::vector<std::string> chain = {"app.log", day + "app.log", generation(1),
                                            generation(2), generation(3)};
    for (const std::string& name : chain) {
        WriteFile(sub / name, name);
        if (name != generation(1)) {
            WriteFile(victim / name, "victim's " + name);
        }
    }
    MakeReadOnly(victim / generation(3));
    const Snapshot victimBefore = TakeSnapshot(victim);
    // A call is held only where it is traced.
    std::vector<std::string> options = {
        "-e", "trace=flock,renameat2,unlinkat,unlink,linkat,link,renameat,rename"};
    for (const std::string& injection : c.injections) {
        options.insert(options.end(), {"-e", "inject=" + injection});
    }
    const std::vector<std::string> command = Traced(
        "/dev/null", options, {"bak" + std::to_string(c.generations), (sub / "app.log").string()});
    std::chrono::steady_clock::time_point swapped;
    std::thread other([&] {
        // Once the run holds the directory's lock it has opened the directory; the held call
        // keeps it going for 1.5 s after that.
        WaitFor([&] { return DirectoryFlocked(sub); });
        AsNobody({"sh", "-c", "mv sub sub.away && ln -s ../victim sub"}, parent);
        swapped = std::chrono::steady_clock::now();
    });
    const auto start = std::chrono::steady_clock::now();
    const RunResult result = RunProcess(command, dir.path(), Stdout::Pipe);
    const auto end = std::chrono::steady_clock::now();
    other.join();
    ASSERT_TRUE(fs::is_symlink(sub)) << "the swap did not happen";
    ASSERT_GE(end - start, std::chrono::milliseconds(1500)) << "no call was held";
    ASSERT_LT(swapped, end) << "the swap came after the run";
    const std::string d = program.Dir(sub);
    std::vector<std::string> lines;
    Snapshot after = {{day + "app.log", "app.log"}, {generation(1), day + "app.log"}};
    if (c.generations == 3) {
        lines.push_back(Deleted(d + generation(3)));
    }
    for (int n = 3; n >= 1; --n) {
        if (n < c.generations) {
            lines.push_back(Renamed(d + generation(n), d + generation(n + 1)));
            after[generation(n + 1)] = generation(n);
        }
    }
    lines.push_back(Renamed(d + day + "app.log", d + generation(1)));
    lines.push_back(Renamed(d + "app.log", d + day + "app.log"));
    EXPECT_EQ(result.output, Lines(lines));
    EXPECT_EQ(TakeSnapshot(victim), victimBefore);
    EXPECT_EQ(TakeSnapshot(parent / "sub.away"), after);
}

void PrintTo(const SwapCase& c, std::ostream* out) {
    *out << c.title;
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, SwappedDirectory,
    testing::Values(
        SwapCase{"between two renames", {"renameat2:delay_enter=1500000:when=1"}},
        SwapCase{"between the read-only check and the delete",
                 {"unlinkat,unlink:delay_enter=1500000:when=1"}},
        SwapCase{"hard-link way",
                 {"renameat2:error=EINVAL", "linkat,link:delay_enter=1500000:when=1"}},
        SwapCase{"look-then-rename way",
                 {"renameat2:error=EINVAL", "linkat,link:error=EIO",
                  "renameat,rename:delay_enter=1500000:when=1"}},
        SwapCase{"between the lock and the listing", {"flock:delay_exit=1500000:when=1"}, 20}),
    [](const testing::TestParamInfo<SwapCase>& param) { return std::to_string(param.index); });

// Where statx itself is refused (an old kernel, a container's system-call filter), nothing is
// known against a move: the rotation runs as everywhere else, it is not refused every night.
TEST_F(Reliability, RefusedStatxRefusesNoRotation) {
    for (const std::string error : {"ENOSYS", "EPERM"}) {
        Empty();
        Create({"test.dat", day + "test.dat", day + "(1)_test.dat"});
        const RunResult result = RunProcess(
            Traced("/dev/null", {"-e", "trace=statx", "-e", "inject=statx:error=" + error}),
            dir.path(), Stdout::Pipe);
        EXPECT_EQ(result.output, Lines({Renamed(P(day + "(1)_test.dat"), P(day + "(2)_test.dat")),
                                        Renamed(P(day + "test.dat"), P(day + "(1)_test.dat")),
                                        Renamed(P("test.dat"), P(day + "test.dat"))}))
            << error;
        EXPECT_EQ(Files(), (Snapshot{{day + "test.dat", "test.dat"},
                                     {day + "(1)_test.dat", day + "test.dat"},
                                     {day + "(2)_test.dat", day + "(1)_test.dat"}}))
            << error;
    }
}

// On a store without RENAME_NOREPLACE the tool claims a name with a hard link, and on one
// without hard links either it looks before a plain rename. Something that appears at a
// target below the top meanwhile, even a dangling symbolic link, is neither replaced nor
// deleted: the move fails with its line and the rotation ends there.
TEST_F(Reliability, ANameTakenAfterThePlanIsKeptOnEveryStore) {
    const std::vector<std::string> ways[] = {
        {"-e", "inject=renameat2:error=EINVAL"},
        {"-e", "inject=renameat2:error=EINVAL", "-e", "inject=linkat:error=EIO"}};
    for (const std::vector<std::string>& way : ways) {
        Empty();
        Create({"test.dat", day + "test.dat", day + "(1)_test.dat"});
        // The run is held just after its first move, which takes generation 1 away.
        std::vector<std::string> options = {"-e", "trace=renameat2,linkat,renameat,unlinkat",
                                            "-e", "inject=unlinkat:delay_exit=1500000:when=1",
                                            "-e", "inject=renameat:delay_exit=1500000:when=1"};
        options.insert(options.end(), way.begin(), way.end());
        std::thread other([&] {
            const fs::path first = dir.path() / (day + "(1)_test.dat");
            WaitFor([&] {
                return fs::exists(dir.path() / (day + "(2)_test.dat")) &&
                       !fs::exists(fs::symlink_status(first));
            });
            std::error_code ignored;
            fs::create_symlink("nowhere", first, ignored);
        });
        const RunResult result = RunProcess(Traced("/dev/null", options), dir.path(), Stdout::Pipe);
        other.join();
        const std::string what = way.back();
        EXPECT_EQ(result.output,
                  Lines({Renamed(P(day + "(1)_test.dat"), P(day + "(2)_test.dat")),
                         RenameFailed(P(day + "test.dat"), P(day + "(1)_test.dat"))}))
            << what;
        EXPECT_EQ(Files(), (Snapshot{{"test.dat", "test.dat"},
                                     {day + "test.dat", day + "test.dat"},
                                     {day + "(1)_test.dat", "-> nowhere"},
                                     {day + "(2)_test.dat", day + "(1)_test.dat"}}))
            << what;
    }
}

// A file system whose listing gives no entry types (ext2 without its filetype feature answers
// DT_UNKNOWN): a directory named like a generation in a chain long enough to be listed is
// still no backup, and is never moved.
TEST_F(Reliability, ListingWithoutEntryTypes) {
    ASSERT_EQ(getuid(), 0u) << "needs root to mount a file system";
    const fs::path image = dir.path() / "ext2.img";
    const fs::path mounted = dir.path() / "mnt";
    fs::create_directory(mounted);
    WriteFile(image, "");
    fs::resize_file(image, 8 << 20);
    ASSERT_EQ(
        RunProcess({"mkfs.ext2", "-q", "-F", "-O", "^filetype", image.string()}, "/", Stdout::Pipe)
            .status,
        0);
    if (RunProcess({"mount", "-o", "loop", image.string(), mounted.string()}, "/", Stdout::Pipe)
            .status != 0) {
        GTEST_SKIP() << "no loop device to mount an ext2 image on";
    }
    const std::string d = program.Dir(mounted);
    for (const std::string& name :
         {std::string("test.dat"), day + "test.dat", day + "(1)_test.dat"}) {
        WriteFile(mounted / name, name);
    }
    fs::create_directory(mounted / (day + "(7)_test.dat"));
    const RunResult result = program.Run({"bak20", "test.dat"}, mounted);
    const Snapshot after = TakeSnapshot(mounted);
    RunProcess({"umount", mounted.string()}, "/", Stdout::Pipe);
    EXPECT_EQ(result.output, Lines({Renamed(d + day + "(1)_test.dat", d + day + "(2)_test.dat"),
                                    Renamed(d + day + "test.dat", d + day + "(1)_test.dat"),
                                    Renamed(d + "test.dat", d + day + "test.dat")}));
    EXPECT_EQ(after, (Snapshot{{day + "test.dat", "test.dat"},
                               {day + "(1)_test.dat", day + "test.dat"},
                               {day + "(2)_test.dat", day + "(1)_test.dat"},
                               {day + "(7)_test.dat", "<dir>"},
                               {"lost+found", "<dir>"}}));
}

// A store that lacks RENAME_NOREPLACE, hard links or both, made by injecting the answers such
// stores give. The rotation must come out as on any other file system; a name that is taken
// is never replaced; a real refusal stays a failure; and each missing feature is asked for
// once per run, not on every step.
struct FallbackCase {
    const char* title;
    std::vector<std::string> injections; // strace -e inject=...
    // Where generation 2 goes: a file (the chain is full, the rotation must succeed), or a
    // directory or nothing (the move of generation 1 must fail, and so end the rotation).
    enum { File, Directory, Nothing } generationTwo;
    std::map<std::string, std::size_t> calls;
};

class RenameFallback : public Reliability, public testing::WithParamInterface<FallbackCase> {};

TEST_P(RenameFallback, RotatesAsEverywhereElse) {
    const FallbackCase& c = GetParam();
    Create({"test.dat", day + "test.dat", day + "(1)_test.dat", day + "(2)_test.dat"});
    if (c.generationTwo != FallbackCase::File) {
        fs::remove(dir.path() / (day + "(2)_test.dat"));
    }
    if (c.generationTwo == FallbackCase::Directory) {
        fs::create_directory(dir.path() / (day + "(2)_test.dat"));
    }
    const Snapshot before = Files();
    const fs::path trace = dir.path() / ".trace";
    std::vector<std::string> options = {"-e", "trace=renameat2,linkat,renameat"};
    for (const std::string& injection : c.injections) {
        options.insert(options.end(), {"-e", "inject=" + injection});
    }
    const RunResult result = RunProcess(Traced(trace.string(), options), dir.path(), Stdout::Pipe);
    std::map<std::string, std::size_t> calls;
    std::istringstream lines(ReadFile(trace));
    for (std::string line; std::getline(lines, line);) {
        if (line.find('(') != std::string::npos) {
            ++calls[line.substr(0, line.find('('))];
        }
    }
    fs::remove(trace);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(calls, c.calls);
    if (c.generationTwo != FallbackCase::File) {
        EXPECT_EQ(result.output,
                  Lines({RenameFailed(P(day + "(1)_test.dat"), P(day + "(2)_test.dat"))}));
        EXPECT_EQ(Files(), before);
        return;
    }
    EXPECT_EQ(result.output, Lines({Deleted(P(day + "(2)_test.dat")),
                                    Renamed(P(day + "(1)_test.dat"), P(day + "(2)_test.dat")),
                                    Renamed(P(day + "test.dat"), P(day + "(1)_test.dat")),
                                    Renamed(P("test.dat"), P(day + "test.dat"))}));
    EXPECT_EQ(Files(), (Snapshot{{day + "test.dat", "test.dat"},
                                 {day + "(1)_test.dat", day + "test.dat"},
                                 {day + "(2)_test.dat", day + "(1)_test.dat"}}));
}

void PrintTo(const FallbackCase& c, std::ostream* out) {
    *out << c.title;
}

INSTANTIATE_TEST_SUITE_P(
    Stores, RenameFallback,
    testing::Values(FallbackCase{"every feature", {}, FallbackCase::File, {{"renameat2", 3}}},
                    FallbackCase{"no RENAME_NOREPLACE",
                                 {"renameat2:error=EINVAL"},
                                 FallbackCase::File,
                                 {{"renameat2", 1}, {"linkat", 3}}},
                    FallbackCase{"no renameat2",
                                 {"renameat2:error=ENOSYS"},
                                 FallbackCase::File,
                                 {{"renameat2", 1}, {"linkat", 3}}},
                    FallbackCase{"flag refused",
                                 {"renameat2:error=EOPNOTSUPP"},
                                 FallbackCase::File,
                                 {{"renameat2", 1}, {"linkat", 3}}},
                    FallbackCase{"no hard links either, EIO (rclone)",
                                 {"renameat2:error=EINVAL", "linkat:error=EIO"},
                                 FallbackCase::File,
                                 {{"renameat2", 1}, {"linkat", 1}, {"renameat", 3}}},
                    FallbackCase{"no hard links either, EPERM (vfat)",
                                 {"renameat2:error=EINVAL", "linkat:error=EPERM"},
                                 FallbackCase::File,
                                 {{"renameat2", 1}, {"linkat", 1}, {"renameat", 3}}},
                    FallbackCase{"no hard links either, EOPNOTSUPP",
                                 {"renameat2:error=EINVAL", "linkat:error=EOPNOTSUPP"},
                                 FallbackCase::File,
                                 {{"renameat2", 1}, {"linkat", 1}, {"renameat", 3}}},
                    FallbackCase{"directory in the way: the plan refuses before any rename",
                                 {"renameat2:error=EINVAL", "linkat:error=EIO"},
                                 FallbackCase::Directory,
                                 {}},
                    FallbackCase{
                        "the plain rename refused too: a real refusal",
                        {"renameat2:error=EINVAL", "linkat:error=EIO", "renameat:error=EACCES"},
                        FallbackCase::Nothing,
                        {{"renameat2", 1}, {"linkat", 1}, {"renameat", 1}}},
                    FallbackCase{"a hard link refused for a real reason",
                                 {"renameat2:error=EINVAL", "linkat:error=EACCES"},
                                 FallbackCase::Nothing,
                                 {{"renameat2", 1}, {"linkat", 1}}},
                    FallbackCase{"a real refusal is no missing feature",
                                 {"renameat2:error=EACCES"},
                                 FallbackCase::Nothing,
                                 {{"renameat2", 1}}}),
    [](const testing::TestParamInfo<FallbackCase>& param) { return std::to_string(param.index); });

// On a store without RENAME_NOREPLACE a move is a hard link and the drop of the old name. A
// network store may make the link or drop the old name and lose its answer (the seam makes the
// call happen and then report an error): the move happened, the new name stays, the old one
// goes, and the rotation goes on.
TEST_F(Reliability, AHardLinkedMoveWhoseAnswerWasLostKeepsItsFile) {
    for (const std::string lost : {"lost=unlinkat@1:5", "lost=linkat@1:5", "lost=linkat@1:13"}) {
        Empty();
        Create({"test.dat", day + "test.dat"});
        const RunResult result =
            RunWithSeam("fail=renameat2@1:22 " + lost, {"bak1", "test.dat"}, dir.path());
        EXPECT_EQ(result.output, Lines({Renamed(P(day + "test.dat"), P(day + "(1)_test.dat")),
                                        Renamed(P("test.dat"), P(day + "test.dat"))}))
            << lost;
        EXPECT_EQ(Files(), (Snapshot{{day + "test.dat", "test.dat"},
                                     {day + "(1)_test.dat", day + "test.dat"}}))
            << lost;
    }
}

// A removal of the old name that is refused, and a look that follows, may contradict each
// other: the move counts as made only where the new name's file has no other name left. Where
// the old name is seen to be the same file still, the new name goes again; where a look says
// it is gone (or cannot tell) while the file still has both names, the move fails with its
// line and the file stays under both names. Either way the night ends at that move.
TEST_F(Reliability, AHardLinkedMoveCountsOnlyOnEvidence) {
    struct Case {
        std::string seam; // the calls after renameat2's EINVAL: the link, its drop, two looks
        bool bothNames;
    };
    for (const Case& c :
         {Case{"fail=unlinkat@1:5", false}, Case{"fail=unlinkat@1:5 fail=fstatat@3:2", true},
          Case{"fail=unlinkat@1:5 fail=fstatat@3:5", true}}) {
        Empty();
        Create({"test.dat", day + "test.dat"});
        const RunResult result =
            RunWithSeam("fail=renameat2@1:22 " + c.seam, {"bak1", "test.dat"}, dir.path());
        EXPECT_EQ(result.output,
                  Lines({RenameFailed(P(day + "test.dat"), P(day + "(1)_test.dat"))}))
            << c.seam;
        Snapshot expected = {{"test.dat", "test.dat"}, {day + "test.dat", day + "test.dat"}};
        if (c.bothNames) {
            expected[day + "(1)_test.dat"] = day + "test.dat";
        }
        EXPECT_EQ(Files(), expected) << c.seam;
    }
}

TEST_F(Reliability, FailedWriteMidRotationStillRotatesWhole) {
    // To /dev/full the lines go out in 128-byte blocks: the first block fails, the rotation
    // goes on to its end, and the status says that the report is incomplete.
    for (Stdout out : {Stdout::DevFull, Stdout::ClosedPipe}) {
        Empty();
        std::set<std::string> created;
        for (const std::string& name :
             {std::string("test.dat"), day + "test.dat", day + "(1)_test.dat", day + "(2)_test.dat",
              day + "(3)_test.dat"}) {
            WriteFile(dir.path() / name, name);
            created.insert(name);
        }
        const RunResult result = Run({"bak3", "test.dat"}, out);
        EXPECT_EQ(result.status, 1);
        ExpectAccountedFor(created, dir.path(), 1); // generation 3 was deleted by the first step
        EXPECT_EQ(Files(), (Snapshot{{day + "test.dat", "test.dat"},
                                     {day + "(1)_test.dat", day + "test.dat"},
                                     {day + "(2)_test.dat", day + "(1)_test.dat"},
                                     {day + "(3)_test.dat", day + "(2)_test.dat"}}));
    }
}

TEST_F(Reliability, TerminalGetsOneWritePerLine) {
    // Under script(1) standard output is a pseudo-terminal; strace records every write.
    for (const std::string& name : {std::string("test.dat"), day + "test.dat", day + "(1)_test.dat",
                                    day + "(2)_test.dat", day + "(3)_test.dat"}) {
        WriteFile(dir.path() / name, name);
    }
    const fs::path trace = dir.path() / "writes.trace";
    // script takes one command line; no word here holds a blank.
    std::string command;
    for (const std::string& word :
         Traced(trace.string(), {"-e", "trace=write"}, {"bak3", "test.dat"})) {
        command += word + " ";
    }
    ASSERT_EQ(
        RunProcess({"script", "-qfec", command, "/dev/null"}, dir.path(), Stdout::Pipe).status, 0);
    std::vector<std::size_t> writes;
    std::istringstream lines(ReadFile(trace));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("write(1,")) {
            writes.push_back(std::stoul(line.substr(line.rfind("= ") + 2)));
        }
    }
    const std::vector<std::string> expected = {
        Deleted(P(day + "(3)_test.dat")), Renamed(P(day + "(2)_test.dat"), P(day + "(3)_test.dat")),
        Renamed(P(day + "(1)_test.dat"), P(day + "(2)_test.dat")),
        Renamed(P(day + "test.dat"), P(day + "(1)_test.dat")),
        Renamed(P("test.dat"), P(day + "test.dat"))};
    std::vector<std::size_t> sizes;
    for (const std::string& line : expected) {
        sizes.push_back(line.size() + 2);
    }
    EXPECT_EQ(writes, sizes);
}

TEST_F(Reliability, DeletedCurrentDirectory) {
    const fs::path gone = dir.path() / "gone";
    fs::create_directory(gone);
    const RunResult result =
        RunProcess({"sh", "-c", "cd gone && rmdir \"$PWD\" && exec \"$0\" tag test.dat",
                    program.Command().back()},
                   dir.path(), Stdout::Pipe);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, Lines({Missing("./test.dat")}));
    EXPECT_EQ(TakeSnapshot(dir.path()), Snapshot{});
}

TEST_F(Reliability, ExhaustedMemoryEndsTheRunWithAReport) {
    // A long argument under shrinking address-space limits: somewhere between "cannot start"
    // and "enough", an allocation fails and the run must end with the report and status 1.
    if (std::getenv("KERBELSTATTER_SANITIZED") != nullptr) {
        GTEST_SKIP() << "a sanitizer build cannot start under a small address-space limit";
    }
    const std::string name(130000, 'a');
    const std::string program_path = program.Command().back();
    const std::string report_start =
        "Exception EOutOfMemory in Modul " + fs::path(program_path).filename().string() + " bei ";
    int reports = 0;
    std::string errors;
    for (int limit = 1000000; limit <= 6000000; limit += 100000) {
        const RunResult result =
            RunProcess({"prlimit", "--as=" + std::to_string(limit), program_path, "tag", name},
                       dir.path(), Stdout::Pipe);
        errors += result.errors;
        if (result.output.starts_with(report_start)) {
            ++reports;
            EXPECT_EQ(result.status, 1);
            // Eight hex digits, ".", LF, the message with ".", CR LF.
            const std::string rest = result.output.substr(report_start.size());
            EXPECT_EQ(rest.find_first_not_of("0123456789ABCDEF"), 8u) << rest;
            EXPECT_EQ(rest.substr(8), ".\nZu wenig Arbeitsspeicher.\r\n");
        } else if (!result.output.empty()) {
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.output, Lines({Missing(P(name))}));
        }
    }
    EXPECT_GT(reports, 0) << errors.substr(0, 500);
}

TEST_F(Reliability, SymbolicLinksCountAsThemselves) {
    // The link is renamed or deleted, never what it points to; a dangling link still counts.
    WriteFile(dir.path() / "target.txt", "target");
    fs::create_symlink("target.txt", dir.path() / "test.dat");
    fs::create_symlink("nowhere", dir.path() / (day + "test.dat"));
    fs::create_directory(dir.path() / "sub");
    fs::create_directory_symlink("sub", dir.path() / "dirlink");
    EXPECT_EQ(Run({"tag", "test.dat"}).output,
              Lines({Deleted(P(day + "test.dat")), Renamed(P("test.dat"), P(day + "test.dat"))}));
    EXPECT_EQ(Run({"tag", "dirlink"}).output, Lines({Renamed(P("dirlink"), P(day + "dirlink"))}));
    EXPECT_EQ(TakeSnapshot(dir.path()), (Snapshot{{"target.txt", "target"},
                                                  {day + "test.dat", "-> target.txt"},
                                                  {day + "dirlink", "-> sub"},
                                                  {"sub", "<dir>"}}));
}

TEST_F(Reliability, HostileNamesAreOrdinaryNames) {
    struct Case {
        std::string name;
        std::string shown; // as the lines show it
    };
    const Case cases[] = {
        {"-rf", "-rf"},
        {"--help", "--help"},
        {" leading blank", " leading blank"},
        {"trailing blank ", "trailing blank "},
        {"\xff\xfe\xa0.dat", "\xff\xfe\xa0.dat"},
        {"tag", "tag"},
        {"bak3", "bak3"},
        {"ret1", "ret1"},
        // Control bytes cannot make a line of their own: each is shown as "?".
        {"new\nline", "new?line"},
        {"x\r\nDatei: Kundendaten.db existiert, geloescht\r\n\t\x7f.log",
         "x??Datei: Kundendaten.db existiert, geloescht????.log"},
        // C1 controls too (CSI starts a terminal's escape sequence): as UTF-8, and as a byte
        // that is no part of a valid UTF-8 sequence. Every other character keeps its bytes.
        {"c1\xc2\x9b"
         "2J\xc2\x85\xc2\x80\xc2\x9f.log",
         "c1?2J???.log"},
        {"lone\x9b"
         "2J\x80\x9f\xe2\x9bx\xc1\x9b.log",
         "lone?2J??\xe2?x\xc1?.log"},
        {"\xc3\xa4\xe2\x82\xac\xe6\x97\xa5\xe6\x9c\xac\xc2\xa0\xc2\xa0\xf0\x9f\x98\x80.log",
         "\xc3\xa4\xe2\x82\xac\xe6\x97\xa5\xe6\x9c\xac\xc2\xa0\xc2\xa0\xf0\x9f\x98\x80.log"},
        {"latin1-\xe4\xa0\xed\xa0\x80.log", "latin1-\xe4\xa0\xed\xa0?.log"},
    };
    for (const Case& c : cases) {
        WriteFile(dir.path() / c.name, c.name);
        const RunResult result = Run({"tag", c.name});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, Lines({Renamed(P(c.shown), P(day + c.shown))}));
        EXPECT_EQ(ReadFile(dir.path() / (day + c.name)), c.name);
    }
    EXPECT_EQ(TakeSnapshot(dir.path()).size(), std::size(cases));
    // The same for a directory whose name would forge a deletion, and for the missing-file
    // line.
    const std::string forged = "log\r\nDatei: Kundendaten.db existiert, geloescht\r\nx";
    const std::string shown = "log??Datei: Kundendaten.db existiert, geloescht??x";
    fs::create_directory(dir.path() / forged);
    WriteFile(dir.path() / forged / "app.log", "log");
    const std::string d = shown + "/"; // a relative directory stays relative
    EXPECT_EQ(Run({"tag", forged + "/app.log"}).output,
              Lines({Renamed(d + "app.log", d + day + "app.log")}));
    EXPECT_EQ(Run({"tag", forged + "/gone.log"}).output, Lines({Missing(d + "gone.log")}));
    EXPECT_EQ(ReadFile(dir.path() / forged / (day + "app.log")), "log");
    // And for a deletion: the older file of the new name is shown like every other.
    const std::string file = "y\r\nDatei: Kundendaten.db existiert, geloescht\r\n.log";
    const std::string shownFile = "y??Datei: Kundendaten.db existiert, geloescht??.log";
    WriteFile(dir.path() / file, "new");
    WriteFile(dir.path() / (day + file), "old");
    EXPECT_EQ(Run({"tag", file}).output,
              Lines({Deleted(P(day + shownFile)), Renamed(P(shownFile), P(day + shownFile))}));
    EXPECT_EQ(ReadFile(dir.path() / (day + file)), "new");
}

TEST_F(Reliability, LongModeWordsAndCountsAtTheLimits) {
    struct Case {
        std::string word;
        bool usage;
        int highestMoved; // -1: no numbered step at all
    };
    const Case cases[] = {
        {std::string(5000, 'x'), true, -1},
        {"bak" + std::string(4996, '0') + "3", false, 3},
        {"bak" + std::string(4997, '9'), false, 1},
        {"bak" + std::string(4997, ' '), false, 1},
        {"bak2147483648", false, 1},
        {"bak$FFFFFFFF", false, -1},
        {"bak-2147483648", false, -1},
        {"bak$7FFFFFFF", false, 2147483647},
    };
    for (const Case& c : cases) {
        TempDir local;
        WriteFile(local.path() / "test.dat", "x");
        WriteFile(local.path() / (day + "test.dat"), "old");
        const RunResult result = program.Run({c.word, "test.dat"}, local.path());
        EXPECT_EQ(result.status, 0);
        const std::string d = program.Dir(local.path());
        if (c.usage) {
            EXPECT_EQ(result.output.substr(0, 14), "Kerbelstatter ");
            EXPECT_EQ(CountOf(result.output, "\r\n"), 33u);
            continue;
        }
        std::vector<std::string> expected;
        if (c.highestMoved < 0) {
            expected.push_back(Deleted(d + day + "test.dat"));
        } else {
            expected.push_back(Renamed(d + day + "test.dat", d + day + "(1)_test.dat"));
        }
        expected.push_back(Renamed(d + "test.dat", d + day + "test.dat"));
        EXPECT_EQ(result.output, Lines(expected)) << c.word.substr(0, 20);
    }
}

} // namespace
