/*
 * Starts the program under test, natively or through Wine, collects its exit status, output and
 * errors, and builds the lines and file sets that the tests expect. Program::Get() settles path
 * and flavour from the environment, and the other parts ask it how to launch and how to write
 * paths. RunProcess, BackgroundRun and Holder start their children through StartProcess, and each
 * reaps its own child with waitpid. In the two classes a pid_ of -1 means that no child is left to
 * signal or wait for. Conditions in a running child are awaited by polling with WaitFor.
 */
#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <thread>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/personality.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

// The environment is read on the first call and the result kept for the whole process. If the
// initializer throws, the static stays unset and the next call tries again. A flavour that is
// unset, or anything but exactly "wine", counts as native.
const Program& Program::Get() {
    static const Program program = [] {
        Program p;
        const char* path = std::getenv("KERBELSTATTER_PROGRAM");
        const char* flavour = std::getenv("KERBELSTATTER_FLAVOUR");
        if (path == nullptr || *path == '\0') {
            throw std::runtime_error("KERBELSTATTER_PROGRAM is not set");
        }
        // Made absolute because StartProcess changes directory before it executes the program, so
        // a relative path would be looked up in the test's directory.
        p.program_ = fs::absolute(path).string();
        p.windows_ = flavour != nullptr && std::string(flavour) == "wine";
        if (p.windows_) {
            // Without Wine's preloader (Debian ships none), the Wine loader, linked at
            // 0x7d000000, claims the page of the shared user data at 0x7ffe0000 only after the
            // kernel has put its brk heap at a random place in the 1 GiB above it. About one
            // start in 7700 the heap covers that page, and Wine exits with status 1 before the
            // program runs, saying so only on its "err" channel, which WINEDEBUG=-all silences.
            // Without address space randomization the heap starts right after the loader, far
            // below that page. Every process the suite starts from here inherits the setting.
            personality(static_cast<unsigned long>(personality(0xffffffff)) | ADDR_NO_RANDOMIZE);
        }
        return p;
    }();
    return program;
}

// Under Wine, /tmp/x/app.log becomes Z:\tmp\x\app.log: the path is absolute, so its leading slash
// supplies the backslash after the drive.
std::string Program::Path(const fs::path& path) const {
    std::string text = fs::absolute(path).string();
    if (!windows_) {
        return text;
    }
    for (char& c : text) {
        if (c == '/') {
            c = '\\';
        }
    }
    return "Z:" + text;
}

// Expects a directory without a trailing slash; with one, the separator would be doubled.
std::string Program::Dir(const fs::path& directory) const {
    return Path(directory) + Separator();
}

// The program must stay the last element: the free Traced() and Holder take back() to get its path
// without the launcher.
std::vector<std::string> Program::Command() const {
    if (windows_) {
        return {"wine", program_};
    }
    return {program_};
}

std::vector<std::string> Program::Traced(const std::vector<std::string>& arguments) const {
    if (!windows_) {
        // The qualification is needed because the member function hides the free function of the
        // same name.
        return ::Traced("/dev/stderr", {"-e", "trace=flock,bind"}, arguments);
    }
    std::vector<std::string> command = {"env", "WINEDEBUG=-all,+relay", "wine", program_};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

std::vector<std::string> Program::LockHeldInTrace() const {
    if (windows_) {
        // WAIT_TIMEOUT, a mutex that the run may not open, or one that a link led to.
        return {"KERNEL32.WaitForSingleObject() retval=00000102",
                "KERNEL32.CreateMutexExW() retval=00000000", "KERNEL32.Sleep("};
    }
    // The first is a flock that would block, the second a bind to an address in use. WaitForErrors
    // searches for them as substrings, so the rest of the trace line does not matter.
    return {"= -1 EAGAIN", "= -1 EADDRINUSE"};
}

RunResult Program::Run(const std::vector<std::string>& arguments, const fs::path& cwd,
                       Stdout out) const {
    std::vector<std::string> command = Command();
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunProcess(command, cwd, out);
}

RunResult RunWithSeam(const std::string& seam, const std::vector<std::string>& arguments,
                      const fs::path& cwd) {
    const char* faulty = std::getenv("KERBELSTATTER_FAULTY_PROGRAM");
    if (faulty == nullptr || *faulty == '\0') {
        throw std::runtime_error("KERBELSTATTER_FAULTY_PROGRAM is not set");
    }
    // Going through env sets the variable for this one child and leaves the harness's own
    // environment, which later runs inherit, unchanged.
    std::vector<std::string> command = {"env", "KERBELSTATTER_SEAM=" + seam};
    if (Program::Get().IsWindows()) {
        command.push_back("wine");
    }
    command.push_back(fs::absolute(faulty).string());
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunProcess(command, cwd, Stdout::Pipe);
}

pid_t StartProcess(const std::vector<std::string>& command, const fs::path& cwd, int out,
                   int errors) {
    // The child never returns from here: it either becomes the command or leaves through _exit,
    // which skips the exit handlers and stdio buffers copied from the test process. Status 126
    // means the directory could not be entered, 127 that the command could not be executed, so
    // callers see both as ordinary exit statuses.
    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("fork");
    }
    if (child != 0) {
        return child;
    }
    // A directory deeper than the kernel takes in one call is entered a part at a time.
    bool entered = chdir(cwd.c_str()) == 0;
    if (!entered && errno == ENAMETOOLONG && cwd.is_absolute()) {
        entered = chdir("/") == 0;
        for (const fs::path& part : cwd.relative_path()) {
            entered = entered && chdir(part.c_str()) == 0;
        }
    }
    if (!entered) {
        _exit(126);
    }
    // Opened while descriptor 1 is still in place, so it cannot land on 1 and defeat the case that
    // leaves standard output closed.
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    // dup2 gives copies without the close-on-exec flag, so descriptors 0 to 2 survive execvp while
    // the O_CLOEXEC originals vanish.
    dup2(errors < 0 ? null : errors, 2);
    if (out < 0) {
        close(1);
    } else {
        dup2(out, 1);
    }
    std::vector<char*> argv;
    for (const std::string& word : command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

std::vector<std::string> Traced(const std::string& output, const std::vector<std::string>& options,
                                const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"strace", "-o", output, "-E",
                                        "ASAN_OPTIONS=detect_leaks=0"};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(Program::Get().Command().back());
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// Stops at end of file or at the first error. A pipe reports its end only when the last writing
// descriptor is closed, so callers must first close their own copy.
std::string ReadAll(int fd) {
    std::string all;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
        all.append(buffer, static_cast<std::size_t>(got));
    }
    return all;
}

RunResult RunProcess(const std::vector<std::string>& command, const fs::path& cwd, Stdout out) {
    // The pair stays -1 where there is nothing to use: Closed leaves both, so StartProcess closes
    // descriptor 1, while DevFull and ClosedPipe leave no reading end, so the output stays empty.
    int fds[2] = {-1, -1};
    if (out == Stdout::DevFull) {
        fds[1] = open("/dev/full", O_WRONLY | O_CLOEXEC);
    } else if (out != Stdout::Closed && pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    if (out == Stdout::ClosedPipe) {
        close(fds[0]);
        fds[0] = -1;
    }
    // A file rather than a second pipe: the parent reads only standard output until the child is
    // done, and a child blocked on a full error pipe would leave both waiting.
    std::FILE* errors = std::tmpfile();
    const pid_t child = StartProcess(command, cwd, fds[1], fileno(errors));
    if (fds[1] >= 0) {
        close(fds[1]);
    }
    RunResult result;
    if (fds[0] >= 0) {
        result.output = ReadAll(fds[0]);
        close(fds[0]);
    }
    int status = 0;
    waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Parent and child share one file offset, which the child's writes have moved to the end.
    std::rewind(errors);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, errors)) > 0) {
        result.errors.append(buffer, n);
    }
    std::fclose(errors);
    return result;
}

BackgroundRun::BackgroundRun(const std::vector<std::string>& command, const fs::path& cwd,
                             bool stalled) {
    int out[2];
    int errors[2];
    // Only the output pipe is non-blocking, so that the filling loop below ends with a failed
    // write when the pipe is full instead of hanging.
    if (pipe2(out, O_CLOEXEC | O_NONBLOCK) != 0 || pipe2(errors, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    if (stalled) {
        const std::string block(4096, 'f');
        // Blocks of 4096 bytes go in whole or not at all. A 64 KiB pipe takes 16 of them, so
        // filler_ becomes 65536.
        for (ssize_t put; (put = write(out[1], block.data(), block.size())) > 0;) {
            filler_ += static_cast<std::size_t>(put);
        }
    }
    // The process gets a blocking pipe, as a shell would give it.
    fcntl(out[1], F_SETFL, 0);
    // Each end has its own flags, so this one is reset as well; otherwise ReadAll in Finish()
    // would stop at the first moment the pipe is empty.
    fcntl(out[0], F_SETFL, 0);
    pid_ = StartProcess(command, cwd, out[1], errors[1]);
    close(out[1]);
    close(errors[1]);
    out_ = out[0];
    // The thread captures the shared text and the descriptor but not the object, so it may outlive
    // the BackgroundRun; it closes the descriptor itself.
    std::thread([shared = errors_, fd = errors[0]] {
        char buffer[4096];
        for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
            const std::lock_guard<std::mutex> hold(shared->mutex);
            shared->text.append(buffer, static_cast<std::size_t>(got));
        }
        close(fd);
    }).detach();
}

BackgroundRun::~BackgroundRun() {
    // Finish() sets pid_ to -1 after reaping. Without this test kill would receive -1, which
    // signals every process the user may signal.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) {
        close(out_);
    }
}

std::string BackgroundRun::ErrorsSoFar() const {
    const std::lock_guard<std::mutex> hold(errors_->mutex);
    return errors_->text;
}

// Each poll searches everything received so far, so a text that came before the call counts, and
// so does one split over two reads.
bool BackgroundRun::WaitForErrors(const std::vector<std::string>& texts, int seconds) {
    return WaitFor(
        [&] {
            const std::string errors = ErrorsSoFar();
            return std::any_of(texts.begin(), texts.end(), [&](const std::string& text) {
                return errors.find(text) != std::string::npos;
            });
        },
        seconds);
}

RunResult BackgroundRun::Finish() {
    // Reading comes before waiting, because a stalled process cannot end until the pipe is
    // drained.
    const std::string all = ReadAll(out_);
    close(out_);
    out_ = -1;
    if (pid_ > 0) {
        waitpid(pid_, &status_, 0);
        pid_ = -1;
    }
    RunResult result;
    result.status = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    // With 65536 filler bytes and 100 from the program, the last 100 remain. The min keeps substr
    // from throwing when less than the filler was read.
    result.output = all.substr(std::min(filler_, all.size()));
    result.errors = ErrorsSoFar();
    return result;
}

// The condition is tested before the deadline, so it runs at least once even with zero seconds.
// The steady clock keeps changes to the system time out of the limit.
bool WaitFor(const std::function<bool()>& done, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Needs at least one path: the first one names the marker, such as app.log.read.held for mode
// "read", and its parent is the helper's working directory. The helper is expected beside the
// program.
Holder::Holder(const std::string& mode, const std::vector<fs::path>& paths)
    : marker_(paths.front().string() + "." + mode + ".held") {
    const Program& program = Program::Get();
    const fs::path helper = fs::path(program.Command().back()).parent_path() / "hold_open.exe";
    std::vector<std::string> command = {"wine", helper.string(), "120", mode};
    for (const fs::path& path : paths) {
        command.push_back(program.Path(path));
    }
    pid_ = StartProcess(command, paths.front().parent_path(), -1, -1);
    // The helper writes its marker once it holds everything, or ends when it cannot.
    WaitFor([&] {
        // Reaps a helper that has ended, so the wait stops early and later calls do not signal a
        // process id that is no longer ours.
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
        }
        return pid_ < 0 || fs::exists(marker_);
    });
    holding_ = pid_ > 0 && fs::exists(marker_);
    if (holding_) {
        found_ = ReadFile(marker_);
    }
}

Holder::~Holder() {
    // Killing comes first, since deleting the marker is the signal for an orderly release. The
    // marker is then removed so that a later Holder with the same path and mode does not take it
    // for its own.
    Kill();
    fs::remove(marker_);
}

void Holder::Release() {
    fs::remove(marker_);
    if (pid_ > 0) {
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

void Holder::Kill() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

LockHeld::LockHeld(const fs::path& directory) {
    if (Program::Get().IsWindows()) {
        holder_ = std::make_unique<Holder>("lock", std::vector<fs::path>{directory});
        return;
    }
    // A flock lasts until every copy of its descriptor is closed. Close-on-exec keeps programs
    // started meanwhile from holding the lock past Release().
    fd_ = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Blocks until any other holder lets go, as LOCK_NB is not given.
    if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

LockHeld::~LockHeld() {
    Release();
}

// May be called again, as the destructor does: the holder then has no process left to wait for,
// and fd_ is -1.
void LockHeld::Release() {
    if (holder_) {
        holder_->Release();
    }
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

Pin::Pin(const fs::path& file, bool rotatable) : file_(file) {
    if (Program::Get().IsWindows()) {
        holder_ =
            std::make_unique<Holder>(rotatable ? "rotatable" : "read", std::vector<fs::path>{file});
        if (!holder_->Holding()) {
            reason_ = "the holder program did not start";
        }
    } else if (rotatable) {
        // Linux lets every file move however it is held open.
    } else if (RunProcess({"chattr", "+i", file.string()}, "/", Stdout::Pipe).status == 0) {
        immutable_ = true;
    } else {
        reason_ = "chattr +i needs root and a file system with the immutable flag";
    }
}

Pin::~Pin() {
    holder_.reset();
    // An immutable file cannot be deleted, so the flag has to go before the test directory is
    // cleared.
    if (immutable_) {
        RunProcess({"chattr", "-i", file_.string()}, "/", Stdout::Pipe);
    }
}

void ProgramTest::Empty() const {
    // Entries are gathered first because deleting during the iteration leaves it unspecified what
    // the iterator still visits.
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        entries.push_back(entry.path());
    }
    for (const fs::path& entry : entries) {
        fs::remove_all(entry);
    }
}

// Ordered from newest to oldest: in a rotation each entry takes the name of the next, and the last
// is deleted. The two functions below rely on this order.
std::vector<std::string> ProgramTest::FullChain() const {
    return {"app.log", day + "app.log", day + "(1)_app.log", day + "(2)_app.log",
            day + "(3)_app.log"};
}

std::string ProgramTest::FullChainRotatedLines(std::string shown) const {
    if (shown.empty()) {
        shown = program.Dir(dir.path());
    }
    const std::vector<std::string> chain = FullChain();
    // The oldest goes first to free its name, then the renames run backwards: (2) to (3), (1) to
    // (2), the current copy to (1), and app.log last. `shown` must end in a separator, as names
    // are appended directly.
    std::vector<std::string> lines = {Deleted(shown + chain[4])};
    for (std::size_t n = 4; n > 0; --n) {
        lines.push_back(Renamed(shown + chain[n - 1], shown + chain[n]));
    }
    return Lines(lines);
}

Snapshot ProgramTest::FullChainRotated() const {
    const std::vector<std::string> chain = FullChain();
    Snapshot after;
    // Starts at 1 because app.log itself is gone afterwards; the weekday copy then holds the text
    // "app.log", which Create() wrote.
    for (std::size_t n = 1; n < chain.size(); ++n) {
        after[chain[n]] = chain[n - 1];
    }
    return after;
}

void ProgramTest::ExpectNightsUnchanged(const std::vector<std::string>& arguments,
                                        const std::string& output, int nights,
                                        const std::string& what) const {
    const Snapshot before = Files();
    for (int night = 1; night <= nights; ++night) {
        const RunResult result = Run(arguments);
        EXPECT_EQ(result.status, 0) << what << ", night " << night;
        EXPECT_EQ(result.output, output) << what << ", night " << night;
        EXPECT_EQ(Files(), before) << what << ", night " << night;
    }
}

// This and the next five spell the expected text exactly, down to the colon placement in
// Missing(). Paths must be in the program's own notation, as P() gives them.
std::string Deleted(const std::string& path) {
    return "Datei: " + path + " existiert, geloescht";
}

std::string DeleteFailed(const std::string& path) {
    return "Datei: " + path + " existiert, Fehler beim loeschen";
}

std::string Renamed(const std::string& from, const std::string& to) {
    return "Datei: " + from + " in: " + to + " umbenannt";
}

std::string RenameFailed(const std::string& from, const std::string& to) {
    return "Datei: " + from + " in: " + to + " Fehler beim umbenennen";
}

std::string Missing(const std::string& path) {
    return "Datei existiert nicht :" + path;
}

std::string LockFailed(const std::string& path) {
    return "Datei: " + path + " gesperrt, Fehler beim sperren";
}

std::string Lines(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) {
        all += line + "\r\n";
    }
    return all;
}

namespace {

std::tm Local(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

} // namespace

std::string TodayPrefix() {
    static const char* const names[] = {"Sonntag_",    "Montag_",  "Dienstag_", "Mittwoch_",
                                        "Donnerstag_", "Freitag_", "Samstag_"};
    // tm_wday counts from 0 for Sunday, hence the order of the names: 3 gives "Mittwoch_".
    return names[Local(std::time(nullptr)).tm_wday];
}

std::string StampPrefix(std::time_t t) {
    // Eight digits, an underscore, six digits and another underscore make 16 characters, plus the
    // terminator.
    char text[32];
    const std::tm local = Local(t);
    std::strftime(text, sizeof text, "%Y%m%d_%H%M%S_", &local);
    return text;
}

// At 23:59:50 with a margin of 20, 10 seconds remain, so it sleeps 11 and checks again just after
// midnight. The margin must stay below 86400, the largest count the formula gives, or the loop
// never ends.
void WaitAwayFromMidnight(int margin) {
    while (true) {
        const std::tm now = Local(std::time(nullptr));
        const int secondsToMidnight = 86400 - (now.tm_hour * 3600 + now.tm_min * 60 + now.tm_sec);
        if (secondsToMidnight > margin) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(secondsToMidnight + 1));
    }
}
