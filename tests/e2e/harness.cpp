#include "harness.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <thread>

#include <csignal>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

const Program& Program::Get() {
    static const Program program = [] {
        Program p;
        const char* path = std::getenv("KERBELSTATTER_PROGRAM");
        const char* flavour = std::getenv("KERBELSTATTER_FLAVOUR");
        if (path == nullptr || *path == '\0') {
            throw std::runtime_error("KERBELSTATTER_PROGRAM is not set");
        }
        p.program_ = fs::absolute(path).string();
        p.windows_ = flavour != nullptr && std::string(flavour) == "wine";
        return p;
    }();
    return program;
}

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

std::string Program::Dir(const fs::path& directory) const {
    return Path(directory) + Separator();
}

std::vector<std::string> Program::Command() const {
    if (windows_) {
        return {"wine", program_};
    }
    return {program_};
}

RunResult Program::Run(const std::vector<std::string>& arguments, const fs::path& cwd,
                       Stdout out) const {
    std::vector<std::string> command = Command();
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunProcess(command, cwd, out);
}

pid_t StartProcess(const std::vector<std::string>& command, const fs::path& cwd, int out,
                   int errors) {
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
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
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

RunResult RunProcess(const std::vector<std::string>& command, const fs::path& cwd, Stdout out) {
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
    std::FILE* errors = std::tmpfile();
    const pid_t child = StartProcess(command, cwd, fds[1], fileno(errors));
    if (fds[1] >= 0) {
        close(fds[1]);
    }
    RunResult result;
    if (fds[0] >= 0) {
        char buffer[4096];
        ssize_t got;
        while ((got = read(fds[0], buffer, sizeof buffer)) > 0) {
            result.output.append(buffer, static_cast<std::size_t>(got));
        }
        close(fds[0]);
    }
    int status = 0;
    waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::rewind(errors);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, errors)) > 0) {
        result.errors.append(buffer, n);
    }
    std::fclose(errors);
    return result;
}

Pin::Pin(const fs::path& file, bool rotatable) : file_(file) {
    if (Program::Get().IsWindows()) {
        HoldOpen(rotatable);
    } else if (rotatable) {
        // Linux lets every file move however it is held open.
    } else if (RunProcess({"chattr", "+i", file.string()}, "/", Stdout::Pipe).status == 0) {
        immutable_ = true;
    } else {
        reason_ = "chattr +i needs root and a file system with the immutable flag";
    }
}

Pin::~Pin() {
    if (holder_ > 0) {
        kill(holder_, SIGKILL);
        waitpid(holder_, nullptr, 0);
        fs::remove(file_.string() + ".held");
    }
    if (immutable_) {
        RunProcess({"chattr", "-i", file_.string()}, "/", Stdout::Pipe);
    }
}

// The holder writes "<file>.held" once it holds the file (by its wide name: any name and any
// length the tool handles).
void Pin::HoldOpen(bool rotatable) {
    const Program& program = Program::Get();
    const fs::path holder = fs::path(program.Command().back()).parent_path() / "hold_open.exe";
    std::vector<std::string> command = {"wine", holder.string(), program.Path(file_), "120"};
    if (rotatable) {
        command.emplace_back("rotatable");
    }
    holder_ = StartProcess(command, file_.parent_path(), -1, -1);
    const fs::path marker = file_.string() + ".held";
    for (int i = 0; i < 300 && !fs::exists(marker); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!fs::exists(marker)) {
        reason_ = "the holder program did not start";
    }
}

void ProgramTest::Empty() const {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        entries.push_back(entry.path());
    }
    for (const fs::path& entry : entries) {
        fs::remove_all(entry);
    }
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
    return names[Local(std::time(nullptr)).tm_wday];
}

std::string StampPrefix(std::time_t t) {
    char text[32];
    const std::tm local = Local(t);
    std::strftime(text, sizeof text, "%Y%m%d_%H%M%S_", &local);
    return text;
}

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
