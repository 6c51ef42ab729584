// Every call can fail, every call can be the last. For every starting state of a table of
// chains, the night's calls to the system are failed one at a time, with each error that call
// can return, and the night is ended right after each call as a kill would end it; then a
// clean night follows. Some nights get a second fault after the first, whose answer can
// contradict it. The program is the test build with the fault seam (tests/faults), the Linux
// program natively and the .exe under Wine. What is checked is what the tool promises, not
// example lines:
//   - every line is true of the disk, and every change has its line; only the top of the chain
//     is deleted;
//   - a failure line names only files that are there, or that the run could not look at (the
//     seam failed a call about them);
//   - no content is lost but the due top, none appears twice or from nowhere; but a failed
//     move whose answers did not agree may leave its file under both its names, or under the
//     new one alone, with its line;
//   - a failure ends the night: no line after its failure line (but the failed move into a
//     top that could not be deleted);
//   - a night in which a call failed writes a failure line (or the refusal or the missing-file
//     line), unless it waited the error out and rotated as a clean night does;
//   - what a night must have done where one call before its first change (its first delete or
//     rename) fails: an answer that the program takes another way around (a lock busy, a
//     store without a feature, a brief hold) gives exactly the clean night; any other answer
//     but "not there" leaves the disk as it was, with one failure;
//   - a killed night leaves the disk as one of the clean night's steps left it;
//   - after any night, a clean night does exactly what the rules of a night say.
// A failure prints one line that reproduces the night: the mode, the state, the seam's words.
//
// The bound: the modes date-time, tag, bak1 to bak3, ret1 to ret3 and bak10 (a chain long
// enough to be listed); the full chain and the file alone; from the full chain, each member in
// turn absent, read-only or a directory, the file itself absent, read-only or a directory (under
// Wine, where a night costs twenty times as much, for bak3 and ret3 only: the Windows program
// makes the same calls in every mode). For the full bak3 chain, also the nights of other stores
// and of a brief hold: the lock busy at first, no RENAME_NOREPLACE, no hard links either
// (Linux), a held file, a file that gives no handle (Windows). Each call with the first errors
// of its list below, one of each kind the program tells apart, and a kill after it.
// Pairs of faults, bak3 only: on each way of claiming a name (Linux: RENAME_NOREPLACE, the hard
// link, the look before a plain rename; Windows: through the file's handle, and by name) with
// the full chain, the first fault at each call from the first change on; with the file alone,
// on the usual way, at each call from the file's first look on. The first fault is each of the
// single faults there, and on the hard-link way also the link and the drop of the old name made
// with their answer lost; the second is at each of the next three calls that the night then
// makes (writes and pauses aside), answering "not there" and "cannot tell" (an I/O error).
// KERBELSTATTER_ANOMALY=wide widens the rest to every combination of members, in every mode on
// both programs, and every listed error.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The clock of every night: Monday, 2 March 2026, 12:34:56.
constexpr const char* kNow = "now=1772454896";
constexpr const char* kDay = "Montag_";
constexpr const char* kStamp = "20260302_123456_";
constexpr const char* kDirectory = "<dir>";
constexpr const char* kReadOnly = " [ro]";

bool Wide() {
    const char* wide = std::getenv("KERBELSTATTER_ANOMALY");
    return wide != nullptr && std::string(wide) == "wide";
}

// ---------------------------------------------------------------------------------------------
// The disk, and the rules of a night.

// Name -> what stands there, as TakeSnapshot shows it: a file's content (" [ro]" added when it
// is read-only) or "<dir>".
using Disk = Snapshot;

bool IsFile(const Disk& disk, const std::string& name) {
    const auto found = disk.find(name);
    return found != disk.end() && found->second != kDirectory;
}

bool IsDirectory(const Disk& disk, const std::string& name) {
    const auto found = disk.find(name);
    return found != disk.end() && found->second == kDirectory;
}

bool IsReadOnly(const Disk& disk, const std::string& name) {
    return IsFile(disk, name) && disk.at(name).ends_with(kReadOnly);
}

std::string Content(const std::string& shown) {
    return shown.ends_with(kReadOnly) ? shown.substr(0, shown.size() - std::strlen(kReadOnly))
                                      : shown;
}

struct Line {
    enum Kind { Deleted, DeleteFailed, Renamed, RenameFailed, Missing, Locked } kind;
    std::string a; // the file a line names first
    std::string b; // a rename's target
    bool operator==(const Line&) const = default;
    bool Failure() const { return kind != Deleted && kind != Renamed; }
};

// A mode, and its chain: the names from the top (deleted by a night) down to the file itself.
struct Mode {
    std::string title;
    std::vector<std::string> arguments;
    std::vector<std::string> chain;
    std::vector<std::size_t> members; // the places of the chain that the states vary
    const std::string& Top() const { return chain.front(); }
    const std::string& File() const { return chain.back(); }
};

Mode Bak(int generations, std::vector<std::size_t> members = {}) {
    Mode mode{"bak" + std::to_string(generations),
              {"bak" + std::to_string(generations), "app.log"},
              {},
              std::move(members)};
    for (int n = generations; n >= 1; --n) {
        mode.chain.push_back(kDay + ("(" + std::to_string(n) + ")_app.log"));
    }
    mode.chain.push_back(std::string(kDay) + "app.log");
    mode.chain.push_back("app.log");
    return mode;
}

Mode Ret(int generations) {
    Mode mode{"ret" + std::to_string(generations),
              {"ret" + std::to_string(generations), "app.log"},
              {},
              {}};
    for (int n = generations; n >= 1; --n) {
        mode.chain.push_back("(" + std::to_string(n) + ")_app.log");
    }
    mode.chain.push_back("app.log");
    return mode;
}

std::vector<Mode> Modes() {
    std::vector<Mode> modes = {
        {"date-time", {"app.log"}, {std::string(kStamp) + "app.log", "app.log"}, {}},
        {"tag", {"tag", "app.log"}, {std::string(kDay) + "app.log", "app.log"}, {}},
        Bak(1),
        Bak(2),
        Bak(3),
        Ret(1),
        Ret(2),
        Ret(3),
        // Generations 10, 9, 5, the current copy and the file: listed, with gaps.
        Bak(10, {0, 1, 5, 10, 11}),
    };
    for (Mode& mode : modes) {
        if (mode.members.empty()) {
            for (std::size_t i = 0; i < mode.chain.size(); ++i) {
                mode.members.push_back(i);
            }
        }
    }
    return modes;
}

// What a clean night does: its lines, and the disk before and after each of its changes.
struct ModelNight {
    std::vector<Line> lines;
    std::vector<Disk> states;
    const Disk& After() const { return states.back(); }
};

ModelNight Model(const Mode& mode, const Disk& before) {
    const std::vector<std::string>& names = mode.chain;
    ModelNight night{{}, {before}};
    if (!IsFile(before, mode.File())) {
        night.lines.push_back({Line::Missing, mode.File(), ""});
        return night;
    }
    // Whole or not at all: a file whose target is a directory blocks the night before its
    // first step, counted from the top.
    for (std::size_t i = 1; i < names.size(); ++i) {
        if (IsFile(before, names[i]) && IsDirectory(before, names[i - 1])) {
            night.lines.push_back({Line::RenameFailed, names[i], names[i - 1]});
            return night;
        }
    }
    Disk disk = before;
    if (IsReadOnly(disk, mode.Top())) {
        // A top that stays ends the night: only the move into it is tried.
        night.lines.push_back({Line::DeleteFailed, mode.Top(), ""});
        if (IsFile(disk, names[1])) {
            night.lines.push_back({Line::RenameFailed, names[1], names[0]});
        }
        return night;
    }
    if (IsFile(disk, mode.Top())) {
        disk.erase(mode.Top());
        night.lines.push_back({Line::Deleted, mode.Top(), ""});
        night.states.push_back(disk);
    }
    for (std::size_t i = 1; i < names.size(); ++i) {
        if (!IsFile(disk, names[i])) {
            continue;
        }
        if (disk.count(names[i - 1]) != 0) {
            night.lines.push_back({Line::RenameFailed, names[i], names[i - 1]});
            return night;
        }
        disk[names[i - 1]] = disk[names[i]];
        disk.erase(names[i]);
        night.lines.push_back({Line::Renamed, names[i], names[i - 1]});
        night.states.push_back(disk);
    }
    return night;
}

// The starting states of a mode: every member a file; then, where `deviations`, each member in
// turn absent, read-only or a directory; the file alone. Wide: every combination, the file
// itself a file or read-only (absent or a directory once each: such a night only writes its
// one line).
std::vector<Disk> States(const Mode& mode, bool deviations) {
    // What stands at a member's name; the numbers count the kinds of a wide run's combinations.
    enum Kind : std::size_t { Absent, File, ReadOnly, Directory, kKinds };
    const auto make = [&](const std::vector<Kind>& kindOf) {
        Disk disk;
        for (std::size_t m = 0; m < mode.members.size(); ++m) {
            const std::string& name = mode.chain[mode.members[m]];
            if (kindOf[m] == File) {
                disk[name] = name;
            } else if (kindOf[m] == ReadOnly) {
                disk[name] = name + kReadOnly;
            } else if (kindOf[m] == Directory) {
                disk[name] = kDirectory;
            }
        }
        return disk;
    };
    const std::size_t count = mode.members.size();
    const std::size_t file = count - 1;
    std::vector<Disk> states;
    std::vector<Kind> kindOf(count, File);
    if (Wide()) {
        std::size_t combinations = 1;
        for (std::size_t m = 0; m < file; ++m) {
            combinations *= kKinds;
        }
        for (std::size_t c = 0; c < combinations * 2; ++c) {
            std::size_t rest = c;
            for (std::size_t m = 0; m < file; ++m, rest /= kKinds) {
                kindOf[m] = static_cast<Kind>(rest % kKinds);
            }
            kindOf[file] = rest % 2 == 0 ? File : ReadOnly;
            states.push_back(make(kindOf));
        }
        for (const Kind kind : {Absent, Directory}) {
            kindOf[file] = kind;
            states.push_back(make(kindOf));
        }
        return states;
    }
    states.push_back(make(kindOf));
    for (std::size_t m = 0; deviations && m < count; ++m) {
        for (const Kind kind : {Absent, ReadOnly, Directory}) {
            std::vector<Kind> one = kindOf;
            one[m] = kind;
            states.push_back(make(one));
        }
    }
    std::vector<Kind> alone(count, Absent);
    alone[file] = File;
    states.push_back(make(alone));
    return states;
}

// ---------------------------------------------------------------------------------------------
// The errors of each call, as its manual page or documentation lists them; the first ones are
// those of every run, the rest those of a wide run.

struct Error {
    const char* name;
    int number;
};

struct CallErrors {
    std::vector<Error> always;
    std::vector<Error> wide;
};

#define E(name)                                                                                    \
    Error {                                                                                        \
#name, name                                                                                \
    }

std::map<std::string, CallErrors> PosixErrors() {
    const CallErrors look = {{E(ENOENT), E(EACCES), E(EIO)},
                             {E(ELOOP), E(ENAMETOOLONG), E(ENOMEM), E(ENOTDIR), E(EOVERFLOW)}};
    CallErrors statx = look;
    statx.always.push_back(E(ENOSYS));
    statx.wide.push_back(E(EPERM));
    const CallErrors rename = {{E(ENOENT), E(EEXIST), E(EIO), E(EINVAL)},
                               {E(EACCES), E(EBUSY), E(EDQUOT), E(EISDIR), E(ELOOP), E(EMLINK),
                                E(ENAMETOOLONG), E(ENOMEM), E(ENOSPC), E(ENOTDIR), E(ENOTEMPTY),
                                E(EPERM), E(EROFS), E(EXDEV)}};
    return {
        {"getcwd", {{E(EACCES)}, {E(ENOENT), E(ENOMEM)}}},
        {"openat",
         {{E(ENOENT), E(EACCES), E(EMFILE)},
          {E(ELOOP), E(ENFILE), E(ENOMEM), E(ENOTDIR), E(EINTR)}}},
        {"fstat", {{E(EIO)}, {E(ENOMEM), E(EOVERFLOW)}}},
        {"fstatat", look},
        {"statx", statx},
        {"flock", {{E(EWOULDBLOCK), E(ENOLCK)}, {E(EINTR), E(EINVAL)}}},
        {"socket", {{E(EMFILE)}, {E(EACCES), E(ENFILE), E(ENOBUFS), E(ENOMEM)}}},
        {"bind", {{E(EADDRINUSE), E(ENOMEM)}, {E(EACCES), E(EADDRNOTAVAIL), E(EINVAL)}}},
        {"nanosleep", {{E(EINTR)}, {E(EINVAL)}}},
        {"unlinkat",
         {{E(ENOENT), E(EACCES), E(EIO)},
          {E(EBUSY), E(ELOOP), E(ENOMEM), E(EPERM), E(EROFS), E(EISDIR)}}},
        {"renameat2", rename},
        {"linkat",
         {{E(EEXIST), E(EIO), E(EPERM)},
          {E(EACCES), E(EDQUOT), E(EMLINK), E(ENOENT), E(ENOMEM), E(ENOSPC), E(EROFS)}}},
        {"renameat", rename},
        {"fdopendir", {{E(ENOMEM)}, {E(EBADF)}}},
        {"readdir", {{E(EIO)}, {E(EBADF), E(ENOENT)}}},
        {"write", {{E(EINTR), E(ENOSPC), E(EPIPE)}, {E(EAGAIN), E(EDQUOT), E(EFBIG), E(EIO)}}},
    };
}

#undef E

std::map<std::string, CallErrors> Win32Errors() {
    constexpr int kFileNotFound = 2, kPathNotFound = 3, kTooManyOpenFiles = 4, kAccessDenied = 5,
                  kInvalidHandle = 6, kNotEnoughMemory = 8, kWriteProtect = 19, kNotReady = 21,
                  kSharingViolation = 32, kLockViolation = 33, kNetnameDeleted = 64,
                  kFileExists = 80, kInvalidParameter = 87, kBrokenPipe = 109, kDiskFull = 112,
                  kAlreadyExists = 183, kNoData = 232, kIoDevice = 1117, kNotSameDevice = 17;
    const Error fileNotFound{"ERROR_FILE_NOT_FOUND", kFileNotFound};
    const Error pathNotFound{"ERROR_PATH_NOT_FOUND", kPathNotFound};
    const Error accessDenied{"ERROR_ACCESS_DENIED", kAccessDenied};
    const Error sharing{"ERROR_SHARING_VIOLATION", kSharingViolation};
    const Error ioDevice{"ERROR_IO_DEVICE", kIoDevice};
    const Error memory{"ERROR_NOT_ENOUGH_MEMORY", kNotEnoughMemory};
    const Error netname{"ERROR_NETNAME_DELETED", kNetnameDeleted};
    const Error notReady{"ERROR_NOT_READY", kNotReady};
    const Error invalidHandle{"ERROR_INVALID_HANDLE", kInvalidHandle};
    const Error writeProtect{"ERROR_WRITE_PROTECT", kWriteProtect};
    // One error of each kind that the program tells apart comes first; the rest are for a wide
    // run.
    const CallErrors open = {{fileNotFound, accessDenied, sharing, ioDevice},
                             {pathNotFound,
                              {"ERROR_LOCK_VIOLATION", kLockViolation},
                              {"ERROR_TOO_MANY_OPEN_FILES", kTooManyOpenFiles},
                              memory,
                              notReady,
                              netname,
                              {"ERROR_INVALID_PARAMETER", kInvalidParameter}}};
    const CallErrors rename = {{fileNotFound, accessDenied},
                               {{"ERROR_ALREADY_EXISTS", kAlreadyExists},
                                sharing,
                                {"ERROR_FILE_EXISTS", kFileExists},
                                {"ERROR_NOT_SAME_DEVICE", kNotSameDevice},
                                {"ERROR_DISK_FULL", kDiskFull},
                                ioDevice,
                                writeProtect,
                                netname}};
    return {
        {"GetCurrentDirectoryW", {{accessDenied}, {memory}}},
        {"CreateFileW", open},
        {"CreateFileAt", open},
        {"GetFileInformationByHandle", {{ioDevice}, {invalidHandle, accessDenied}}},
        {"CreateMutexExW", {{accessDenied, invalidHandle}, {memory}}},
        {"WaitForSingleObject", {{invalidHandle}, {accessDenied}}},
        {"GetFileAttributesAt",
         {{fileNotFound, ioDevice}, {pathNotFound, accessDenied, sharing, notReady, netname}}},
        {"ReopenDirectory", {{accessDenied, ioDevice}, {fileNotFound, notReady, netname, memory}}},
        {"SetFileInformationByHandle",
         {{accessDenied, sharing}, {fileNotFound, ioDevice, writeProtect, netname}}},
        {"RenameFileAt", rename},
        {"GetFinalPathUnderWine", {{ioDevice}, {accessDenied}}},
        {"DeleteFileW", {{accessDenied, sharing}, {fileNotFound, ioDevice, writeProtect, netname}}},
        {"MoveFileW", rename},
        {"FindFirstFileW", {{accessDenied}, {fileNotFound, ioDevice, netname}}},
        {"FindNextFileW", {{ioDevice}, {accessDenied, netname}}},
        {"WriteFile",
         {{{"ERROR_BROKEN_PIPE", kBrokenPipe}},
          {{"ERROR_DISK_FULL", kDiskFull}, {"ERROR_NO_DATA", kNoData}, accessDenied}}},
        {"Sleep", {}},
    };
}

// ---------------------------------------------------------------------------------------------
// The program with the seam.

// One call of a night, as the seam's trace shows it.
struct Call {
    std::string name;
    bool failed = false; // the seam failed it
    std::string file;    // the last part of the name or path it was given, if any
    std::string path;    // the whole of it
};

struct NightResult {
    int status = -1;
    bool killed = false;
    std::string output;
    std::vector<Call> calls; // the calls the night made, in order (when traced)
};

// Runs the program with the seam words `seam` in `dir`, standard output a pipe.
NightResult RunNight(const std::vector<std::string>& command, const fs::path& dir,
                     const std::string& seam) {
    std::vector<std::string> environment = {"KERBELSTATTER_SEAM=" + seam, "TZ=UTC0"};
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view text = *variable;
        if (!text.starts_with("KERBELSTATTER_SEAM=") && !text.starts_with("TZ=")) {
            environment.emplace_back(text);
        }
    }
    std::vector<char*> argv;
    std::vector<char*> envp;
    for (const std::string& word : command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    for (const std::string& word : environment) {
        envp.push_back(const_cast<char*>(word.c_str()));
    }
    envp.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    // Standard error in memory: a helper of Wine's may keep a pipe open after the run.
    const int errors = memfd_create("seam-trace", MFD_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errors, 2);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        close(errors);
        throw std::runtime_error("cannot start " + command.front());
    }
    NightResult night;
    night.output = ReadAll(out[0]);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    night.killed = (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
                   (WIFEXITED(status) && WEXITSTATUS(status) == 137);
    night.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    lseek(errors, 0, SEEK_SET);
    std::istringstream trace(ReadAll(errors));
    close(errors);
    for (std::string line; std::getline(trace, line);) {
        if (line.starts_with("seam ")) {
            std::istringstream words(line.substr(5));
            std::string number;
            Call call;
            std::string flag;
            words >> number >> call.name >> flag;
            call.failed = flag == "fail";
            if (const std::size_t open = line.find('"'); open != std::string::npos) {
                const std::string path = line.substr(open + 1, line.rfind('"') - open - 1);
                call.file = path.substr(path.find_last_of("/\\") + 1);
                call.path = path;
            }
            night.calls.push_back(call);
        }
    }
    return night;
}

// Creates `disk` in the empty directory `dir`.
void Lay(const fs::path& dir, const Disk& disk) {
    for (const auto& [name, shown] : disk) {
        if (shown == kDirectory) {
            fs::create_directory(dir / name);
        } else {
            WriteFile(dir / name, Content(shown));
            if (shown.ends_with(kReadOnly)) {
                MakeReadOnly(dir / name);
            }
        }
    }
}

void Clear(const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(dir)) {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(entry.path());
    }
}

// ---------------------------------------------------------------------------------------------
// Lines.

std::string Shown(const Line& line, const std::string& dir) {
    switch (line.kind) {
    case Line::Deleted:
        return Deleted(dir + line.a);
    case Line::DeleteFailed:
        return DeleteFailed(dir + line.a);
    case Line::Renamed:
        return Renamed(dir + line.a, dir + line.b);
    case Line::RenameFailed:
        return RenameFailed(dir + line.a, dir + line.b);
    case Line::Missing:
        return Missing(dir + line.a);
    case Line::Locked:
        return LockFailed(dir + line.a);
    }
    return {};
}

std::string Output(const std::vector<Line>& lines, const std::string& dir) {
    std::vector<std::string> shown;
    for (const Line& line : lines) {
        shown.push_back(Shown(line, dir));
    }
    return Lines(shown);
}

// The night's lines, with the names relative to the directory, which the run may show by its
// path (`dir`) or, where it could not learn its current directory, as ".".
std::optional<std::vector<Line>> Parse(const std::string& output, const std::string& dir,
                                       char separator) {
    const std::string here = std::string(".") + separator;
    const auto name = [&](std::string path) -> std::optional<std::string> {
        for (const std::string& prefix : {dir, here}) {
            if (path.starts_with(prefix)) {
                return path.substr(prefix.size());
            }
        }
        return std::nullopt;
    };
    std::vector<Line> lines;
    for (std::size_t start = 0; start < output.size();) {
        const std::size_t end = output.find("\r\n", start);
        if (end == std::string::npos) {
            return std::nullopt;
        }
        const std::string text = output.substr(start, end - start);
        start = end + 2;
        std::optional<Line> line;
        const auto ending = [&](const std::string& tail) {
            return text.starts_with("Datei: ") && text.ends_with(tail);
        };
        const auto middle = [&](const std::string& tail) {
            return text.substr(7, text.size() - 7 - tail.size());
        };
        for (const auto& [tail, kind] :
             {std::pair<std::string, Line::Kind>{" existiert, geloescht", Line::Deleted},
              {" existiert, Fehler beim loeschen", Line::DeleteFailed},
              {" gesperrt, Fehler beim sperren", Line::Locked},
              {" umbenannt", Line::Renamed},
              {" Fehler beim umbenennen", Line::RenameFailed}}) {
            if (line || !ending(tail)) {
                continue;
            }
            std::string a = middle(tail);
            std::string b;
            if (kind == Line::Renamed || kind == Line::RenameFailed) {
                const std::size_t in = a.find(" in: ");
                if (in == std::string::npos) {
                    return std::nullopt;
                }
                b = a.substr(in + 5);
                a.resize(in);
            }
            const auto shortA = name(a);
            const auto shortB = b.empty() ? std::optional<std::string>("") : name(b);
            if (!shortA || !shortB) {
                return std::nullopt;
            }
            line = Line{kind, *shortA, *shortB};
        }
        if (!line && text.starts_with("Datei existiert nicht :")) {
            if (const auto file = name(text.substr(23))) {
                line = Line{Line::Missing, *file, ""};
            }
        }
        if (!line) {
            return std::nullopt;
        }
        lines.push_back(*line);
    }
    return lines;
}

// Applies the lines to `disk`; what is not true of it, if anything. A failure line names only
// files that are there, or that the run could not look at: those of `unseen`, whose calls the
// seam failed.
std::optional<std::string> Replay(const Mode& mode, const std::vector<Line>& lines, Disk& disk,
                                  const std::set<std::string>& unseen) {
    for (const Line& line : lines) {
        switch (line.kind) {
        case Line::Deleted:
            if (line.a != mode.Top()) {
                return "deleted below the top: " + line.a;
            }
            if (!IsFile(disk, line.a) || IsReadOnly(disk, line.a)) {
                return "deleted what was not there to delete: " + line.a;
            }
            disk.erase(line.a);
            break;
        case Line::DeleteFailed:
            if (!IsFile(disk, line.a)) {
                return "a failed delete of a file that is not there: " + line.a;
            }
            break;
        case Line::Renamed:
            if (!IsFile(disk, line.a) || disk.count(line.b) != 0) {
                return "a rename that cannot have happened: " + line.a + " -> " + line.b;
            }
            disk[line.b] = disk[line.a];
            disk.erase(line.a);
            break;
        case Line::RenameFailed:
            if (!IsFile(disk, line.a) && unseen.count(line.a) == 0) {
                return "a failed move of a file that is not there: " + line.a + " -> " + line.b;
            }
            break;
        case Line::Missing:
        case Line::Locked:
            break;
        }
    }
    return std::nullopt;
}

std::string Describe(const Disk& disk) {
    std::string text = "{";
    for (const auto& [name, shown] : disk) {
        text += (text.size() > 1 ? ", " : "") + name + "=" +
                (shown == kDirectory          ? "dir"
                 : shown.ends_with(kReadOnly) ? "ro"
                                              : "file");
    }
    return text + "}";
}

// ---------------------------------------------------------------------------------------------
// The nights.

// Fixed faults that make a night take another way through the calls (another store, a lock
// that is busy at first, a brief hold); the nights of a case fail each call of that way.
struct Context {
    const char* title;
    std::string words;
    bool claims = false; // a way of claiming a name: its nights also take pairs of faults
};

// Where a case also runs nights with two faults.
enum class Pairs {
    None,
    FromFirstChange, // the first fault at each call from the night's first change on
    FromFirstLook,   // the first fault at each call from the night's first look (the file's) on
};

struct Case {
    const Mode* mode;
    Disk before;
    const Context* context;
    Pairs pairs = Pairs::None;
};

struct Counts {
    std::atomic<long> states{0};
    std::atomic<long> failed{0};
    std::atomic<long> killed{0};
    std::atomic<long> paired{0};
    std::atomic<long> clean{0};
};

// What a faulted night must have done, beyond what every night must.
enum class Due {
    Any,       // what a clean night does, or its start up to a failed move, with a failure line
    AsClean,   // an answer the program takes another way around: exactly the clean night
    Unchanged, // any other answer before the first change: the disk as it was, one failure
};

// The faults of one night.
struct Fault {
    std::string words;              // the seam's
    std::string name;               // the call faulted first
    std::vector<std::size_t> calls; // the numbers of the faulted calls
    int notThere = 0;               // the answers "not there": each may hide one member
    Due due = Due::Any;
    bool Kill() const { return words.starts_with("kill="); }
};

// Which calls of its name a way around holds for.
enum class Which { Every, First, Later };

// An answer that the program takes another way around, as its contract says, before it changes
// anything: a night with it rotates as a clean night does. No errors: every error. `orRefused`:
// at some of the call's uses the answer refuses the night instead (with its one failure).
// `under`: only for the calls given a path that begins so.
struct WayAround {
    const char* call;
    Which which;
    std::vector<int> errors;
    bool orRefused = false;
    const char* under = "";
};

std::vector<WayAround> PosixWaysAround() {
    return {
        {"getcwd", Which::Every, {}},             // the names shown from "."
        {"openat", Which::First, {EACCES}},       // the directory opened for search only
        {"openat", Which::Later, {}},             // a listing's own descriptor: no listing
        {"flock", Which::Every, {}},              // waited for, or the lock's name alone
        {"bind", Which::Every, {EADDRINUSE}},     // waited for
        {"statx", Which::Every, {ENOSYS, EPERM}}, // the type from fstatat
        {"nanosleep", Which::Every, {}},          // a pause cut short
        {"fdopendir", Which::Every, {}},          // no listing: number by number
        {"readdir", Which::Every, {}},            // no listing: number by number
        {"renameat2", Which::Every, {EINVAL, ENOSYS, EOPNOTSUPP}}, // another way to claim a name
    };
}

std::vector<WayAround> Win32WaysAround() {
    constexpr int kInvalidFunction = 1, kFileNotFound = 2, kAccessDenied = 5, kNotEnoughMemory = 8,
                  kNotReady = 21, kSharingViolation = 32, kLockViolation = 33, kNotSupported = 50,
                  kNetnameDeleted = 64, kInvalidParameter = 87, kIoDevice = 1117;
    return {
        {"GetCurrentDirectoryW", Which::Every, {}}, // the names shown from "."
        {"CreateFileW", Which::First, {}},          // the directory opened for its attributes
        // Under Wine a directory above that the user may not list is not held; a path that
        // cannot be opened to check where it leads refuses the night.
        {"CreateFileW", Which::Later, {kAccessDenied}, true},
        // A directory's path in Wine's Unix namespace that does not open to the directory: the
        // moves are named relative to its handle.
        {"CreateFileW", Which::Later, {}, false, "\\??\\unix\\"},
        // A brief hold waited out; a file system that gives no such handle: moved by name.
        {"CreateFileAt",
         Which::Every,
         {kSharingViolation, kLockViolation, kInvalidFunction, kNotSupported, kInvalidParameter}},
        {"CreateMutexExW", Which::Every, {}},      // waited for, or the name passed over
        {"WaitForSingleObject", Which::Every, {}}, // waited for
        // Only a refused right to add names tells against the moves.
        {"ReopenDirectory",
         Which::Every,
         {kFileNotFound, kNotEnoughMemory, kNotReady, kNetnameDeleted, kIoDevice}},
        {"FindFirstFileW", Which::Every, {}}, // no listing: number by number
        {"FindNextFileW", Which::Every, {}},  // no listing: number by number
    };
}

class Anomalies {
public:
    Anomalies(const Program& program, std::vector<std::string> command)
        : program_(program), command_(std::move(command)),
          errors_(program.IsWindows() ? Win32Errors() : PosixErrors()),
          waysAround_(program.IsWindows() ? Win32WaysAround() : PosixWaysAround()) {}

    void Run(const Case& c, const fs::path& dir) {
        const Mode& mode = *c.mode;
        const std::string context = c.context->words;
        const ModelNight model = Model(mode, c.before);
        // The one line that reproduces a night: the arguments, the state, and the seam's words
        // (KERBELSTATTER_SEAM="now=... <context> <words>").
        const std::string where = mode.title + " " + Describe(c.before) + " " + kNow +
                                  (context.empty() ? "" : " " + context);
        // The clean night of the state (in its context), with the calls it makes.
        Clear(dir);
        Lay(dir, c.before);
        const NightResult first = RunNight(Command(mode), dir, Words("trace", context));
        if (const auto wrong = CleanNightIsWrong(mode, c.before, first, TakeSnapshot(dir), dir)) {
            Fail(where + ": " + *wrong);
            return;
        }
        ++counts.states;
        const std::size_t change = FirstChange(first, model);
        const std::size_t pairsFrom = PairsFrom(c.pairs, first, change);
        std::map<std::string, std::size_t> seen;
        for (std::size_t call = 1; call <= first.calls.size(); ++call) {
            const std::string& name = first.calls[call - 1].name;
            const std::size_t nth = ++seen[name];
            const auto found = errors_.find(name);
            if (found == errors_.end()) {
                Fail(where + ": the errors of " + name + " are not known");
                continue;
            }
            std::vector<Error> errors = found->second.always;
            if (Wide()) {
                errors.insert(errors.end(), found->second.wide.begin(), found->second.wide.end());
            }
            const bool paired = call >= pairsFrom && !IsWrite(name);
            for (const Error& error : errors) {
                Fault fault{"fail=" + std::to_string(call) + ":" + std::to_string(error.number),
                            name,
                            {call},
                            SaysNotThere(error.number) ? 1 : 0};
                // Where the program takes another way around an answer, a context's fault,
                // counted by its call's name, may fall on another call of that way.
                if (call < change && fault.notThere == 0) {
                    const WayAround* way = WayAroundOf(first.calls[call - 1], nth, error.number);
                    fault.due = way == nullptr                       ? Due::Unchanged
                                : context.empty() && !way->orRefused ? Due::AsClean
                                                                     : Due::Any;
                }
                const NightResult night =
                    RunFaulted(c, model, dir, fault,
                               where + " " + fault.words + " (" + name + " " + error.name + ")");
                ++counts.failed;
                if (paired) {
                    RunPairs(c, model, dir, fault, night, where);
                }
            }
            // A store may make a link or drop the old name and lose its answer.
            if (paired && Lossy(first, call)) {
                const Fault fault{
                    "lost=" + std::to_string(call) + ":" + std::to_string(EIO), name, {call}};
                const NightResult night =
                    RunFaulted(c, model, dir, fault, where + " " + fault.words + " (" + name + ")");
                ++counts.failed;
                RunPairs(c, model, dir, fault, night, where);
            }
            const Fault kill{"kill=" + std::to_string(call), name, {call}};
            RunFaulted(c, model, dir, kill, where + " " + kill.words + " (" + name + ")");
            ++counts.killed;
        }
    }

    std::vector<std::string> Failures() {
        const std::lock_guard<std::mutex> hold(mutex_);
        return failures_;
    }

    Counts counts;

private:
    // The answers by which the system says that nothing has a name.
    bool SaysNotThere(int error) const {
        if (program_.IsWindows()) {
            return error == 2 || error == 3 || error == 123 || error == 206;
        }
        return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG;
    }

    // The second answers of a pair: "not there", and "cannot tell" (an I/O error).
    std::vector<Error> SecondAnswers() const {
        if (program_.IsWindows()) {
            return {{"ERROR_FILE_NOT_FOUND", 2}, {"ERROR_IO_DEVICE", 1117}};
        }
        return {{"ENOENT", ENOENT}, {"EIO", EIO}};
    }

    static bool IsWrite(const std::string& name) { return name == "write" || name == "WriteFile"; }

    static bool IsChange(const std::string& name) {
        return name == "unlinkat" || name == "renameat2" || name == "linkat" ||
               name == "renameat" || name == "DeleteFileW" ||
               name == "SetFileInformationByHandle" || name == "MoveFileW" ||
               name == "RenameFileAt";
    }

    // The number of the night's first change, its first delete or rename that the seam let
    // through; past its last call where the clean night changes nothing.
    static std::size_t FirstChange(const NightResult& night, const ModelNight& model) {
        for (std::size_t call = 1; model.states.size() > 1 && call <= night.calls.size(); ++call) {
            if (IsChange(night.calls[call - 1].name) && !night.calls[call - 1].failed) {
                return call;
            }
        }
        return night.calls.size() + 1;
    }

    // The number of the first call that a pair's first fault is put at; past the last call
    // where the case has no pairs.
    std::size_t PairsFrom(Pairs pairs, const NightResult& night, std::size_t change) const {
        const std::string look = program_.IsWindows() ? "GetFileAttributesAt" : "fstatat";
        for (std::size_t call = 1; pairs == Pairs::FromFirstLook && call <= night.calls.size();
             ++call) {
            if (night.calls[call - 1].name == look) {
                return call;
            }
        }
        return pairs == Pairs::FromFirstChange ? change : SIZE_MAX;
    }

    // Whether a store can make the call `call` of `night` and lose its answer, as the program
    // allows for: the link of the hard-link way and the drop of the old name after it.
    static bool Lossy(const NightResult& night, std::size_t call) {
        const std::string& name = night.calls[call - 1].name;
        return name == "linkat" ||
               (name == "unlinkat" && call > 1 && night.calls[call - 2].name == "linkat");
    }

    // The way around the answer `error` to `call`, the `nth` of its name; null where there is
    // none.
    const WayAround* WayAroundOf(const Call& call, std::size_t nth, int error) const {
        const auto found =
            std::find_if(waysAround_.begin(), waysAround_.end(), [&](const WayAround& way) {
                const bool which =
                    way.which == Which::Every || (way.which == Which::First) == (nth == 1);
                return way.call == call.name && which && call.path.starts_with(way.under) &&
                       (way.errors.empty() ||
                        std::find(way.errors.begin(), way.errors.end(), error) != way.errors.end());
            });
        return found == waysAround_.end() ? nullptr : &*found;
    }

    // Nights with a second fault after `fault`, at each of the next three calls that its night
    // made (writes and pauses aside), answering "not there" and "cannot tell".
    void RunPairs(const Case& c, const ModelNight& model, const fs::path& dir, const Fault& fault,
                  const NightResult& night, const std::string& where) {
        std::size_t taken = 0;
        for (std::size_t call = fault.calls.front() + 1; call <= night.calls.size() && taken < 3;
             ++call) {
            const std::string& name = night.calls[call - 1].name;
            const auto found = errors_.find(name);
            if (IsWrite(name) || found == errors_.end() || found->second.always.empty()) {
                continue;
            }
            ++taken;
            for (const Error& error : SecondAnswers()) {
                Fault pair = fault;
                pair.words += " fail=" + std::to_string(call) + ":" + std::to_string(error.number);
                pair.calls.push_back(call);
                pair.notThere += SaysNotThere(error.number) ? 1 : 0;
                pair.due = Due::Any;
                RunFaulted(c, model, dir, pair,
                           where + " " + pair.words + " (" + fault.name + ", then " + name + " " +
                               error.name + ")");
                ++counts.paired;
            }
        }
    }

    std::vector<std::string> Command(const Mode& mode) const {
        std::vector<std::string> command = command_;
        command.insert(command.end(), mode.arguments.begin(), mode.arguments.end());
        return command;
    }

    static std::string Words(const std::string& a, const std::string& b) {
        return std::string(kNow) + " " + a + " " + b;
    }

    void Fail(const std::string& text) {
        const std::lock_guard<std::mutex> hold(mutex_);
        failures_.push_back(text);
    }

    // Whether a night without faults did what the rules say, from `before`.
    std::optional<std::string> CleanNightIsWrong(const Mode& mode, const Disk& before,
                                                 const NightResult& night, const Disk& after,
                                                 const fs::path& dir) const {
        const ModelNight model = Model(mode, before);
        const std::string expected = Output(model.lines, program_.Dir(dir));
        if (night.status != 0 || night.output != expected || after != model.After()) {
            return "a clean night from " + Describe(before) + " wrote\n" + night.output +
                   "(status " + std::to_string(night.status) + ") and left " + Describe(after) +
                   "; the rules say\n" + expected + "and " + Describe(model.After());
        }
        return std::nullopt;
    }

    // One night with `fault`, traced, then a clean night; the faulted night's result.
    NightResult RunFaulted(const Case& c, const ModelNight& model, const fs::path& dir,
                           const Fault& fault, const std::string& where) {
        const Mode& mode = *c.mode;
        Clear(dir);
        Lay(dir, c.before);
        NightResult night =
            RunNight(Command(mode), dir, Words(c.context->words, "trace " + fault.words));
        const Disk after = TakeSnapshot(dir);
        if (const auto wrong = Wrong(c, model, night, after, dir, fault)) {
            Fail(where + ": " + *wrong + "\n  lines:\n" + night.output + "  left " +
                 Describe(after));
            return night;
        }
        Heal(mode, after, dir, where);
        return night;
    }

    // The clean night after a night: exactly what the rules say. A state already healed once
    // is not run again: a clean night depends on nothing but the state.
    void Heal(const Mode& mode, const Disk& after, const fs::path& dir, const std::string& where) {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            if (!healed_.insert(mode.title + Describe(after) + Contents(after)).second) {
                return;
            }
        }
        const NightResult clean = RunNight(Command(mode), dir, kNow);
        ++counts.clean;
        if (const auto wrong = CleanNightIsWrong(mode, after, clean, TakeSnapshot(dir), dir)) {
            Fail(where + ", then: " + *wrong);
        }
    }

    static std::string Contents(const Disk& disk) {
        std::string text;
        for (const auto& [name, shown] : disk) {
            text += name + "=" + shown + ";";
        }
        return text;
    }

    // No content twice (but where `twice` allows it), none from nowhere, none lost but the due
    // top.
    static std::optional<std::string> ContentsWrong(const Mode& mode, const Disk& before,
                                                    const Disk& after, bool twice) {
        std::multiset<std::string> was;
        for (const auto& [n, shown] : before) {
            if (shown != kDirectory) {
                was.insert(Content(shown));
            }
        }
        std::multiset<std::string> left;
        for (const auto& [n, shown] : after) {
            if (shown != kDirectory) {
                left.insert(Content(shown));
            }
        }
        for (const std::string& content : left) {
            if (was.count(content) == 0) {
                return "a content from nowhere: " + content;
            }
            if (left.count(content) > 1 && !twice) {
                return "a content twice: " + content;
            }
        }
        const std::string top =
            IsFile(before, mode.Top()) ? Content(before.at(mode.Top())) : std::string();
        for (const std::string& content : was) {
            if (left.count(content) == 0 && content != top) {
                return "lost " + content + ", which was not the due top";
            }
        }
        return std::nullopt;
    }

    std::optional<std::string> Wrong(const Case& c, const ModelNight& model,
                                     const NightResult& night, const Disk& after,
                                     const fs::path& dir, const Fault& fault) const {
        const Mode& mode = *c.mode;
        const std::string expected = Output(model.lines, program_.Dir(dir));
        if (fault.Kill()) {
            // A run killed between a hard link and the drop of the old name leaves one file
            // under both names, as documented; nothing is lost.
            const bool linkLeft = fault.name == "linkat";
            if (const auto wrong = ContentsWrong(mode, c.before, after, linkLeft)) {
                return wrong;
            }
            if (!night.killed) {
                return "the night was not ended";
            }
            if (!expected.starts_with(night.output)) {
                return "a killed night wrote what a clean night does not";
            }
            for (const Disk& state : model.states) {
                if (after == state) {
                    return std::nullopt;
                }
                if (linkLeft) {
                    Disk withLink = after;
                    for (const auto& [n, shown] : state) {
                        withLink.erase(n);
                    }
                    if (withLink.size() == 1) {
                        return std::nullopt;
                    }
                }
            }
            return "a killed night left what no step of a clean night leaves";
        }
        if (night.killed) {
            return "the night ended without being asked to";
        }
        if (fault.name == "write" || fault.name == "WriteFile") {
            // The report never decides the rotation.
            if (after != model.After()) {
                return "a failed write of the lines changed the rotation";
            }
            if (!expected.starts_with(night.output)) {
                return "after a failed write, lines that a clean night does not write";
            }
            const int status = night.output == expected ? 0 : 1;
            if (night.status != status) {
                return "status " + std::to_string(night.status) + " after a failed write";
            }
            return std::nullopt;
        }
        if (night.status != 0) {
            return "status " + std::to_string(night.status);
        }
        const auto lines = Parse(night.output, program_.Dir(dir), program_.Separator());
        if (!lines) {
            return "lines that are not the tool's";
        }
        // The files that the run could not look at: those its faulted calls were given.
        std::set<std::string> unseen;
        for (const std::size_t call : fault.calls) {
            if (call <= night.calls.size()) {
                unseen.insert(night.calls[call - 1].file);
            }
        }
        Disk replayed = c.before;
        if (const auto untrue = Replay(mode, *lines, replayed, unseen)) {
            return *untrue;
        }
        const auto failed = std::find_if(lines->begin(), lines->end(),
                                         [](const Line& line) { return line.Failure(); });
        // A failed move whose answers the run could not make agree (a call about one of its
        // names failed) may have been made in part or whole: its file may stand under both
        // names (the hard link made, the old name kept), or under the new one alone (the old
        // name dropped, the answer lost). Its line says that the move failed, which is all the
        // run could know.
        bool bothNames = false;
        bool unconfirmed = false;
        if (replayed != after && failed != lines->end() && failed->kind == Line::RenameFailed &&
            (unseen.count(failed->a) != 0 || unseen.count(failed->b) != 0) &&
            IsFile(replayed, failed->a) && replayed.count(failed->b) == 0) {
            Disk moved = replayed;
            moved[failed->b] = replayed.at(failed->a);
            bothNames = moved == after;
            moved.erase(failed->a);
            unconfirmed = bothNames || moved == after;
        }
        // A delete counts only on the evidence of a look afterwards that finds the name free: a
        // failed delete of the top whose look failed (a call about the top failed) may have been
        // made all the same. Its line says that it failed, which is all the run could know.
        if (replayed != after && failed != lines->end() && failed->kind == Line::DeleteFailed &&
            unseen.count(failed->a) != 0) {
            Disk gone = replayed;
            gone.erase(failed->a);
            unconfirmed = gone == after;
        }
        if (replayed != after && !unconfirmed) {
            return "a change without its line: the lines leave " + Describe(replayed);
        }
        if (const auto wrong = ContentsWrong(mode, c.before, after, bothNames)) {
            return wrong;
        }
        // A failure ends the night: after a failure line, at most the failure of the move
        // into a top that stayed.
        if (failed != lines->end() && std::any_of(failed + 1, lines->end(), [](const Line& line) {
                return !line.Failure() || line.kind != Line::RenameFailed;
            })) {
            return "lines after a failure";
        }
        if (failed != lines->end() && lines->end() - failed > 2) {
            return "lines after a failure";
        }
        if (fault.due == Due::AsClean && (*lines != model.lines || after != model.After())) {
            return "an answer that the program takes another way around, and the night did not "
                   "rotate as a clean night does";
        }
        if (fault.due == Due::Unchanged) {
            // One failure: its line, or a top that stays and the failed move into it.
            const bool one = lines->size() == 1 && lines->front().Failure();
            const bool topStays =
                lines->size() == 2 && lines->front() == Line{Line::DeleteFailed, mode.Top(), ""} &&
                lines->back().kind == Line::RenameFailed && lines->back().b == mode.Top();
            if (after != c.before || !(one || topStays)) {
                return "a fault before the first change, and the night did not end at once with "
                       "one failure";
            }
            return std::nullopt;
        }
        // The system's "not there" cannot be told from the truth: each such answer may make the
        // night act as a clean night acts without one file, which then stays where it is.
        std::vector<std::vector<std::string>> hidden = {{}};
        for (std::size_t from = 0, n = 0; n < static_cast<std::size_t>(fault.notThere); ++n) {
            const std::size_t sets = hidden.size();
            for (std::size_t s = std::exchange(from, sets); s < sets; ++s) {
                for (const std::string& member : mode.chain) {
                    if (c.before.count(member) != 0 &&
                        (hidden[s].empty() || member > hidden[s].back())) {
                        std::vector<std::string> more = hidden[s];
                        more.push_back(member);
                        hidden.push_back(more);
                    }
                }
            }
        }
        std::string wrong;
        for (const std::vector<std::string>& kept : hidden) {
            Disk without = c.before;
            for (const std::string& member : kept) {
                without.erase(member);
            }
            const ModelNight clean = kept.empty() ? model : Model(mode, without);
            Disk cleanAfter = clean.After();
            for (const std::string& member : kept) {
                cleanAfter[member] = c.before.at(member);
            }
            if (const auto why = NotLikeCleanNight(mode, *lines, after, clean, cleanAfter)) {
                wrong = *why;
            } else {
                return std::nullopt;
            }
        }
        return wrong;
    }

    // Whether `lines` and `after` are those of the clean night `clean` (which leaves
    // `cleanAfter`), or of its start up to a failed move, with a failure line.
    static std::optional<std::string> NotLikeCleanNight(const Mode& mode,
                                                        const std::vector<Line>& lines,
                                                        const Disk& after, const ModelNight& clean,
                                                        const Disk& cleanAfter) {
        // The moves made are the clean night's, in its order.
        std::vector<Line> made;
        std::vector<Line> due;
        bool topKept = false;
        for (const Line& line : lines) {
            topKept = topKept || (line.kind == Line::DeleteFailed && line.a == mode.Top());
            if (!line.Failure()) {
                made.push_back(line);
            }
        }
        for (const Line& line : clean.lines) {
            if (!line.Failure() && !(topKept && line.kind == Line::Deleted)) {
                due.push_back(line);
            }
        }
        if (made.size() > due.size() || !std::equal(made.begin(), made.end(), due.begin())) {
            return "moves that a clean night does not make, or not in its order";
        }
        const bool asClean = lines == clean.lines && after == cleanAfter;
        const bool told = std::any_of(lines.begin(), lines.end(),
                                      [](const Line& line) { return line.Failure(); });
        if (!asClean && !told) {
            return "a failed night without a failure line";
        }
        return std::nullopt;
    }

    const Program& program_;
    std::vector<std::string> command_;
    std::map<std::string, CallErrors> errors_;
    std::vector<WayAround> waysAround_;
    std::mutex mutex_;
    std::vector<std::string> failures_;
    std::set<std::string> healed_;
};

TEST(Anomaly, EveryCallFailedOrLastLosesNothingUnannounced) {
    const char* path = std::getenv("KERBELSTATTER_FAULTY_PROGRAM");
    ASSERT_TRUE(path != nullptr && *path != '\0') << "KERBELSTATTER_FAULTY_PROGRAM is not set";
    const Program& program = Program::Get();
    std::vector<std::string> command = {fs::absolute(path).string()};
    if (program.IsWindows()) {
        command.insert(command.begin(), "wine");
    }
    const std::vector<Mode> modes = Modes();
    // The ways of claiming a name: on Linux RENAME_NOREPLACE, the hard link, the look before a
    // plain rename; on Windows the rename through the file's handle, and by name.
    const Context none{"", ""};
    const std::vector<Context> contexts =
        program.IsWindows()
            ? std::vector<Context>{{"the lock busy at first", "fail=CreateMutexExW@1:5"},
                                   {"a held file", "fail=CreateFileAt@1:32"},
                                   {"a file that gives no handle", "fail=CreateFileAt@1-99:87",
                                    true}}
            : std::vector<Context>{
                  {"the lock busy at first", "fail=flock@1:11"},
                  {"no RENAME_NOREPLACE", "fail=renameat2@1:22", true},
                  {"no hard links either", "fail=renameat2@1:22 fail=linkat@1:5", true}};
    std::vector<Case> cases;
    for (const Mode& mode : modes) {
        const bool deviations =
            !program.IsWindows() || mode.title == "bak3" || mode.title == "ret3";
        const std::vector<Disk> plain = States(mode, false); // the full chain, the file alone
        for (const Disk& state : States(mode, deviations)) {
            Pairs pairs = Pairs::None;
            if (mode.title == "bak3" && state == plain.front()) {
                pairs = Pairs::FromFirstChange;
            } else if (mode.title == "bak3" && state == plain.back()) {
                pairs = Pairs::FromFirstLook;
            }
            cases.push_back({&mode, state, &none, pairs});
        }
        if (mode.title == "bak3") {
            for (const Context& context : contexts) {
                cases.push_back({&mode, plain.front(), &context,
                                 context.claims ? Pairs::FromFirstChange : Pairs::None});
            }
        }
    }
    Anomalies anomalies(program, command);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        TempDir dir;
        for (std::size_t i; (i = next++) < cases.size();) {
            anomalies.Run(cases[i], dir.path());
        }
    };
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < std::max(2u, std::thread::hardware_concurrency()); ++w) {
        workers.emplace_back(work);
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    const std::vector<std::string> failures = anomalies.Failures();
    std::printf("%zu states (%ld ran), %ld nights with a failed call, %ld with two, %ld killed "
                "nights, %ld clean nights after them\n",
                cases.size(), anomalies.counts.states.load(), anomalies.counts.failed.load(),
                anomalies.counts.paired.load(), anomalies.counts.killed.load(),
                anomalies.counts.clean.load());
    for (std::size_t i = 0; i < failures.size() && i < 30; ++i) {
        ADD_FAILURE() << failures[i];
    }
    EXPECT_EQ(failures.size(), 0u);
}

} // namespace
