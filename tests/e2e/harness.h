// Runs the built program (natively, or the .exe under Wine) in real directories.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include <string>
#include <sys/types.h>
#include <vector>

#include "fixture.h"

// Where the program's standard output goes.
enum class Stdout {
    Pipe,       // captured
    DevFull,    // every write fails
    Closed,     // no descriptor 1 at all
    ClosedPipe, // a pipe whose reading end is already closed
};

struct RunResult {
    int status = -1; // exit status, or -1 when the process did not exit normally
    std::string output;
    std::string errors; // standard error: the tool writes none, a launcher such as Wine may
};

// The program under test, from the environment: KERBELSTATTER_PROGRAM (its path) and
// KERBELSTATTER_FLAVOUR ("native", or "wine" for the .exe).
class Program {
public:
    static const Program& Get();

    bool IsWindows() const { return windows_; }
    char Separator() const { return windows_ ? '\\' : '/'; }

    // `path` as the program sees it (Z:\... under Wine).
    std::string Path(const std::filesystem::path& path) const;
    // The directory as the program writes it: Path() and a trailing separator.
    std::string Dir(const std::filesystem::path& directory) const;

    RunResult Run(const std::vector<std::string>& arguments, const std::filesystem::path& cwd,
                  Stdout out = Stdout::Pipe) const;

    // The command that starts the program: the launcher (if any) and the program.
    std::vector<std::string> Command() const;

    // The command that starts the program with `arguments` and a trace on standard error that
    // shows each attempt at the directory's lock: strace's of flock and bind for the Linux
    // program, Wine's relay trace for the .exe.
    std::vector<std::string> Traced(const std::vector<std::string>& arguments) const;
    // What that trace shows when an attempt finds the lock held (the run then waits): any of
    // these.
    std::vector<std::string> LockHeldInTrace() const;

private:
    std::string program_;
    bool windows_ = false;
};

// Runs the test build with the fault seam (KERBELSTATTER_FAULTY_PROGRAM, the flavour of
// KERBELSTATTER_FLAVOUR) in `cwd` with `arguments`, the seam steered by `seam`
// (tests/faults/seam.h).
RunResult RunWithSeam(const std::string& seam, const std::vector<std::string>& arguments,
                      const std::filesystem::path& cwd);

// Starts `command` in `cwd` and returns its process id: standard input from /dev/null,
// standard output to descriptor `out` (closed when -1), standard error to `errors` (/dev/null
// when -1).
pid_t StartProcess(const std::vector<std::string>& command, const std::filesystem::path& cwd,
                   int out, int errors);

// The Linux program under strace, run as bak2 or `arguments`: the trace goes to `output`,
// `options` choose what is traced and injected. LeakSanitizer cannot run under a tracer, so a
// sanitizer build must not look for leaks.
std::vector<std::string> Traced(const std::string& output, const std::vector<std::string>& options,
                                const std::vector<std::string>& arguments = {"bak2", "test.dat"});

// Everything that can still be read from `fd`, up to its end.
std::string ReadAll(int fd);

// Runs `command` in `cwd` to its end, standard output as `out`; standard input is /dev/null.
RunResult RunProcess(const std::vector<std::string>& command, const std::filesystem::path& cwd,
                     Stdout out);

// Waits until `done` is true, for at most `seconds`; returns `done()`.
bool WaitFor(const std::function<bool()>& done, int seconds = 30);

// A process started in the background. Its standard output is a pipe, already full when
// `stalled`: then it stops at its first write of standard output (the tool: at its first block
// of lines, in the middle of a rotation) until Finish() reads the pipe. Its standard error is
// read as it comes, so that a trace there (strace's, or Wine's with WINEDEBUG) shows where it
// has got to.
class BackgroundRun {
public:
    BackgroundRun(const std::vector<std::string>& command, const std::filesystem::path& cwd,
                  bool stalled);
    ~BackgroundRun();
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    // Waits until standard error holds one of `texts`, at most `seconds`; true when it does.
    bool WaitForErrors(const std::vector<std::string>& texts, int seconds = 30);
    // Reads standard output to its end and waits for the process: what it wrote, without the
    // bytes that filled the pipe, its status and its standard error.
    RunResult Finish();

private:
    std::string ErrorsSoFar() const;

    // What has come on standard error so far; shared with the thread that reads it, which
    // ends when the last writer closes the pipe (that may be a helper of Wine's, after the run).
    struct ErrorText {
        std::mutex mutex;
        std::string text;
    };

    int out_ = -1;
    std::size_t filler_ = 0;
    pid_t pid_ = -1;
    int status_ = -1;
    std::shared_ptr<ErrorText> errors_ = std::make_shared<ErrorText>();
};

// The Windows test helper hold_open.exe (tests/windows/hold_open.cpp), holding `paths` in
// `mode` ("read", "rotatable", "exclusive", "lock", and the attacks on the lock: "squat",
// "squat-event", "link", "strip", "keep", "flicker", "come-and-go") from the constructor, which
// returns once it holds them all, until Release(), Kill() or the object's end.
class Holder {
public:
    Holder(const std::string& mode, const std::vector<std::filesystem::path>& paths);
    ~Holder();
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    // True once the helper holds everything it was given.
    bool Holding() const { return holding_; }
    // What the helper reported in its marker (its mode's finding), once it held everything.
    const std::string& Found() const { return found_; }
    // Lets go of everything now (the helper sees its marker deleted) and waits for its end.
    void Release();
    // Ends the helper at once, without letting go of anything first.
    void Kill();

private:
    std::filesystem::path marker_;
    pid_t pid_ = -1;
    bool holding_ = false;
    std::string found_;
};

// Holds the lock of `directory` as another run would, from the constructor to Release() or the
// object's end: a flock on the directory for the Linux program, the holder program's mutex
// under Wine.
class LockHeld {
public:
    explicit LockHeld(const std::filesystem::path& directory);
    ~LockHeld();
    LockHeld(const LockHeld&) = delete;
    LockHeld& operator=(const LockHeld&) = delete;

    // True once the lock is held.
    bool Holding() const { return holder_ ? holder_->Holding() : fd_ >= 0; }
    void Release();

private:
    std::unique_ptr<Holder> holder_;
    int fd_ = -1;
};

// Keeps a file from being moved while the object lives: on Linux it is made immutable
// (chattr +i); under Wine the holder program holds it open without sharing delete, or, when
// `rotatable`, sharing read, write and delete as a logger made for rotation does (the file can
// then still be moved, on Linux it is left alone).
class Pin {
public:
    explicit Pin(const std::filesystem::path& file, bool rotatable = false);
    ~Pin();
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;

    // Why the file could not be pinned here; empty when it is.
    const std::string& Reason() const { return reason_; }

private:
    std::filesystem::path file_;
    std::unique_ptr<Holder> holder_;
    bool immutable_ = false;
    std::string reason_;
};

// The tool's lines.
std::string Deleted(const std::string& path);
std::string DeleteFailed(const std::string& path);
std::string Renamed(const std::string& from, const std::string& to);
std::string RenameFailed(const std::string& from, const std::string& to);
std::string Missing(const std::string& path);
std::string LockFailed(const std::string& path);

// Each line followed by CR LF.
std::string Lines(const std::vector<std::string>& lines);

// The German weekday prefix for the local date now.
std::string TodayPrefix();
// "YYYYMMDD_HHMMSS_" for local time `t`.
std::string StampPrefix(std::time_t t);
// Waits while the local clock is within `margin` seconds of midnight, so that a run started
// now sees the same weekday as the test that prepares its files.
void WaitAwayFromMidnight(int margin = 20);

// A test of the program in a fresh directory, started away from midnight so that its weekday
// prefix `day` holds for the whole test.
class ProgramTest : public testing::Test {
protected:
    void SetUp() override { WaitAwayFromMidnight(); }

    const Program& program = Program::Get();
    TempDir dir;
    const std::string day = TodayPrefix();

    // The program's name for a file in the test directory.
    std::string P(const std::string& name) const { return program.Dir(dir.path()) + name; }
    // Creates files whose content is their own name.
    void Create(const std::vector<std::string>& names) const {
        for (const std::string& name : names) {
            WriteFile(dir.path() / name, name);
        }
    }
    // Runs the program in the test directory; it must write nothing to standard error.
    RunResult Run(const std::vector<std::string>& arguments, Stdout out = Stdout::Pipe) const {
        RunResult result = program.Run(arguments, dir.path(), out);
        EXPECT_EQ(result.errors, "") << testing::PrintToString(arguments);
        return result;
    }
    Snapshot Files() const { return TakeSnapshot(dir.path()); }
    // app.log, its current copy and generations 1 to 3: a full chain for bak3.
    std::vector<std::string> FullChain() const;
    // What bak3 writes on that chain in the directory that the program shows as `shown` (the
    // test directory when empty), and what it leaves (Create()'s contents, one level up).
    std::string FullChainRotatedLines(std::string shown = "") const;
    Snapshot FullChainRotated() const;
    // Removes everything in the test directory, before the next case of a table.
    void Empty() const;
    // Runs the program `nights` times: each run must exit 0, write exactly `output` and leave
    // the directory as it was before the first. `what` names the case in a failure.
    void ExpectNightsUnchanged(const std::vector<std::string>& arguments, const std::string& output,
                               int nights, const std::string& what) const;
};
