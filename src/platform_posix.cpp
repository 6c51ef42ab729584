// POSIX implementation of platform.h. Paths use "/" only; ":" and "\" are ordinary bytes.
#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include "system_calls.h"

// Set by the linker: where the executable is loaded.
extern "C" char __executable_start; // NOLINT(bugprone-reserved-identifier)

void PlatformStartUp() {
    std::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    return arguments;
}

std::string_view PathDelimiters() {
    return "/";
}

std::string_view DirectorySeparators() {
    return "/";
}

std::string CurrentDirectory() {
    for (std::size_t size = 256;; size *= 2) {
        std::string buffer(size, '\0');
        if (SYS(getcwd)(buffer.data(), buffer.size()) != nullptr) {
            buffer.resize(buffer.find('\0'));
            return buffer;
        }
        if (errno != ERANGE) {
            return {};
        }
    }
}

namespace {

// How this file system lets the tool claim a name without replacing what has it.
enum class ClaimWay {
    NoReplaceFlag,  // renameat2(RENAME_NOREPLACE)
    HardLink,       // linkat() fails where the name is taken; then the old name is dropped
    LookThenRename, // neither (many FUSE stores): fstatat, then a plain renameat()
};

} // namespace

struct RunDirectory::Native {
    int fd = -1;
    Answer openFailure;     // why the directory could not be opened
    bool flockable = false; // opened for reading (not only as a path) and not refused a flock
    bool flocked = false;
    int nameLock = -1;  // the socket that is to hold the directory's lock name
    bool named = false; // it holds it
    uid_t user = geteuid();
    bool statusKnown = false;
    struct stat status {}; // the directory's identity, mode and owner, read when first needed
    // Learnt on the run's first rename and kept, so that a long rotation on a store without
    // these features pays the failing calls once, not on every step.
    ClaimWay claimWay = ClaimWay::NoReplaceFlag;
};

RunDirectory::Native& NativeOf(const RunDirectory& directory) {
    return *directory.native_;
}

namespace {

// Opens `path` as a directory. A path longer than the kernel takes in one call is opened a
// part at a time, each part relative to the one before.
int OpenDirectory(const std::string& path, int flags) {
    int base = AT_FDCWD;
    std::size_t at = 0;
    while (path.size() - at >= PATH_MAX) {
        const std::size_t cut = path.rfind('/', at + PATH_MAX - 2);
        if (cut == std::string::npos || cut < at) {
            errno = ENAMETOOLONG;
            break;
        }
        const int next = SYS(openat)(base, path.substr(at, cut + 1 - at).c_str(),
                                     O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (base != AT_FDCWD) {
            close(base);
        }
        if (next < 0) {
            return -1;
        }
        base = next;
        at = cut + 1;
    }
    const int fd = path.size() - at >= PATH_MAX
                       ? -1
                       : SYS(openat)(base, at == path.size() ? "." : path.c_str() + at,
                                     flags | O_DIRECTORY | O_CLOEXEC);
    if (base != AT_FDCWD) {
        close(base);
    }
    return fd;
}

int Fd(const RunDirectory& directory) {
    return NativeOf(directory).fd;
}

// Writes all of `bytes` to `fd`; false when that fails.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = SYS(write)(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// What `error` tells of a call's failure; `writing`: the call changes the directory (EACCES is
// then about writing it, not searching it).
Cause CauseOf(int error, bool writing) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return Cause::NotThere;
    case EACCES:
        return writing ? Cause::DirectoryReadOnly : Cause::NoSearch;
    case EPERM:
        return Cause::NotPermitted;
    case EROFS:
        return Cause::ReadOnlyStore;
    case ENAMETOOLONG:
        return Cause::NameTooLong;
    case EEXIST:
    case ENOTEMPTY:
        return Cause::TargetTaken;
    case EISDIR:
        return Cause::DirectoryInTheWay;
    case EBUSY:
        return Cause::MountPoint;
    case EIO:
        return Cause::IoError;
    default:
        return Cause::Other;
    }
}

// `local` as the rest of the tool keeps a local date and time.
LocalTime LocalTimeOf(const std::tm& local) {
    return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min,         local.tm_sec,     local.tm_wday};
}

// The answer of the call that has just failed, from errno.
Answer Failure(bool writing) {
    const int error = errno;
    return {CauseOf(error, writing), error, {}};
}

// The answers by which the system says that nothing has a name: ENAMETOOLONG too, since no
// file can have such a name. The only ones that mean a name is free.
bool SaysNotThere(int error) {
    return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG;
}

} // namespace

std::string SystemErrorText(int code) {
    return std::strerror(code);
}

std::string SystemErrorName(int code) {
    const char* name = strerrorname_np(code);
    return name != nullptr ? name : "";
}

bool WriteStderr(std::string_view bytes) {
    return WriteAll(STDERR_FILENO, bytes);
}

std::optional<std::string> EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

RunDirectory::RunDirectory(std::string path, bool current)
    : path_(std::move(path)), native_(std::make_unique<Native>()) {
    int& fd = native_->fd;
    const std::string opened = current ? std::string("./") : path_;
    fd = OpenDirectory(opened, O_RDONLY);
    native_->flockable = fd >= 0;
    if (fd < 0 && errno == EACCES) {
        // Search permission without read permission: the names can still be used, the
        // directory can be neither listed nor flocked.
        fd = OpenDirectory(opened, O_PATH);
    }
    if (fd < 0) {
        native_->openFailure = Failure(false);
    }
}

RunDirectory::~RunDirectory() {
    if (native_->nameLock >= 0) {
        close(native_->nameLock);
    }
    if (native_->fd >= 0) {
        close(native_->fd);
    }
}

bool RunDirectory::Opened() const {
    return native_->fd >= 0;
}

namespace {

// The directory's own status (fstat works on a path descriptor too), read once.
const struct stat* DirectoryStatus(RunDirectory::Native& native) {
    if (!native.statusKnown) {
        native.statusKnown = SYS(fstat)(native.fd, &native.status) == 0;
    }
    return native.statusKnown ? &native.status : nullptr;
}

// The abstract socket address of the directory's lock, without its leading NUL.
std::string LockNameOf(const struct stat& status) {
    char name[64];
    char* at = std::copy_n("kerbelstatter-", 14, name);
    at = std::to_chars(at, name + sizeof name, static_cast<std::uintmax_t>(status.st_dev), 16).ptr;
    *at++ = '-';
    at = std::to_chars(at, name + sizeof name, static_cast<std::uintmax_t>(status.st_ino), 16).ptr;
    return std::string(name, at);
}

// Binds the abstract socket address "kerbelstatter-<device>-<inode>" of the directory: it
// names the same directory for every user and every path to it, needs no permission on the
// directory, and is free again when the process ends, however it ends.
LockAttempt TakeLockName(RunDirectory::Native& native) {
    const struct stat* status = DirectoryStatus(native);
    if (status == nullptr) {
        return LockAttempt::Impossible;
    }
    if (native.nameLock < 0) {
        native.nameLock = SYS(socket)(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (native.nameLock < 0) {
            return LockAttempt::Impossible;
        }
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path[0] stays NUL: an abstract name, no file anywhere.
    const std::string name = LockNameOf(*status);
    std::copy(name.begin(), name.end(), address.sun_path + 1);
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (SYS(bind)(native.nameLock, reinterpret_cast<const sockaddr*>(&address), size) == 0) {
        return LockAttempt::Locked;
    }
    if (errno == EADDRINUSE) {
        return LockAttempt::Busy;
    }
    close(native.nameLock);
    native.nameLock = -1;
    return LockAttempt::Impossible;
}

} // namespace

LockAttempt TryLockDirectory(RunDirectory& directory) {
    RunDirectory::Native& native = NativeOf(directory);
    if (native.fd < 0) {
        return LockAttempt::Impossible;
    }
    // The flock first: runs in other network namespaces (containers) see it too.
    if (native.flockable && !native.flocked) {
        if (SYS(flock)(native.fd, LOCK_EX | LOCK_NB) == 0) {
            native.flocked = true;
        } else if (errno == EWOULDBLOCK || errno == EINTR) {
            return LockAttempt::Busy;
        } else {
            // The file system takes no locks (some network and FUSE stores): the name keeps
            // the runs apart.
            native.flockable = false;
        }
    }
    // The name, always: a run that cannot flock the directory (search permission only, or a
    // file system without locks) takes only the name, so every run must take it.
    if (!native.named) {
        const LockAttempt named = TakeLockName(native);
        if (named != LockAttempt::Locked) {
            return named;
        }
        native.named = true;
    }
    return LockAttempt::Locked;
}

namespace {

// The first line of /proc/PID/comm: the program's name, which its process sets as it likes,
// with control bytes shown as "?".
std::string ProgramName(const std::string& pid) {
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    std::getline(comm, name);
    return ShownName(name.substr(0, 64));
}

// How much of /proc the search for the lock's holders may read: another user can make it hold
// any number of processes and descriptors, and the refused run must still end at once.
constexpr std::size_t kMostDescriptorsLookedAt = 65536;
constexpr long kMostNanosecondsLooking = 2'000'000'000;
constexpr std::size_t kMostHoldersNamed = 8;

long NanosecondsNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec) * 1'000'000'000L + now.tv_nsec;
}

// The directory as a lock line of /proc names the locked file: " MAJOR:MINOR:INODE ", the device
// numbers in two or more hexadecimal digits.
std::string LockedFile(const struct stat& directory) {
    const auto hex = [](std::string& text, unsigned value) {
        char digits[16];
        const auto end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
        if (end - digits < 2) {
            text += '0';
        }
        text.append(digits, end);
    };
    std::string file(1, ' ');
    hex(file, major(directory.st_dev));
    file += ':';
    hex(file, minor(directory.st_dev));
    file.append(":").append(std::to_string(directory.st_ino)).append(" ");
    return file;
}

// True when /proc/PID/fdinfo/FD shows a flock on `file` (LockedFile) held through that
// descriptor: the kernel lists there the locks of the open file itself, so a process that
// inherited the descriptor shows it as much as the one that took the lock, and one that has
// ended shows nothing. Only /proc is read: a look at the descriptor's file itself could wait on
// a stalled network or FUSE store for as long as it stalls.
bool HoldsFlock(const std::string& fdinfo, const std::string& file) {
    std::ifstream info(fdinfo);
    for (std::string line; std::getline(info, line);) {
        if (line.starts_with("lock:") && line.find(" FLOCK ") != std::string::npos &&
            line.find(file) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<Answer> WhyNotAtItsPath(RunDirectory& /*directory*/) {
    return std::nullopt;
}

bool LockInherited(RunDirectory& directory) {
    RunDirectory::Native& native = NativeOf(directory);
    const struct stat* status = native.fd < 0 ? nullptr : DirectoryStatus(native);
    DIR* descriptors = status == nullptr ? nullptr : opendir("/proc/self/fd");
    if (descriptors == nullptr) {
        return false;
    }
    bool inherited = false;
    const std::string file = LockedFile(*status);
    const std::string own = std::to_string(native.fd);
    const std::string listing = std::to_string(dirfd(descriptors));
    for (const dirent* fd; !inherited && (fd = readdir(descriptors)) != nullptr;) {
        const std::string number = fd->d_name;
        inherited = number != "." && number != ".." && number != own && number != listing &&
                    HoldsFlock("/proc/self/fdinfo/" + number, file);
    }
    closedir(descriptors);
    return inherited;
}

std::string LockHolder(RunDirectory& directory) {
    // The processes that hold the directory's flock now, as /proc shows them: each descriptor
    // on the directory whose open file holds a flock. Not the PID in /proc/locks, which is the
    // process that took the lock, perhaps long gone, its number perhaps reused by another
    // program since. A lock held through its socket name alone names no holder.
    RunDirectory::Native& native = NativeOf(directory);
    const struct stat* status = native.fd < 0 ? nullptr : DirectoryStatus(native);
    DIR* processes = status == nullptr ? nullptr : opendir("/proc");
    if (processes == nullptr) {
        return {};
    }
    const std::string self = std::to_string(getpid());
    const std::string file = LockedFile(*status);
    const long deadline = NanosecondsNow() + kMostNanosecondsLooking;
    std::size_t looked = 0;
    bool bounded = false;
    std::vector<std::string> holders;
    for (const dirent* process; !bounded && (process = readdir(processes)) != nullptr;) {
        const std::string pid = process->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) {
            continue;
        }
        const std::string fds = "/proc/" + pid + "/fd";
        DIR* descriptors = opendir(fds.c_str());
        for (const dirent* fd; descriptors != nullptr && (fd = readdir(descriptors)) != nullptr;) {
            if (++looked > kMostDescriptorsLookedAt || NanosecondsNow() > deadline) {
                bounded = true;
                break;
            }
            if (fd->d_name[0] == '.' ||
                !HoldsFlock("/proc/" + pid + "/fdinfo/" + fd->d_name, file)) {
                continue;
            }
            if (holders.size() < kMostHoldersNamed) {
                const std::string name = ProgramName(pid);
                holders.push_back("PID " + pid + (name.empty() ? "" : " (" + name + ")"));
            }
            break;
        }
        if (descriptors != nullptr) {
            closedir(descriptors);
        }
    }
    closedir(processes);
    std::string named;
    for (const std::string& holder : bounded ? std::vector<std::string>{} : holders) {
        named += (named.empty() ? "" : ", ") + holder;
    }
    return named;
}

HostSystem Host() {
    return HostSystem::Posix;
}

std::string HostPath(const std::string& /*path*/) {
    return {};
}

std::string OtherOwner(const std::string& path) {
    struct stat status {};
    const uid_t user = geteuid();
    if (user == 0 || stat(path.c_str(), &status) != 0 || status.st_uid == user) {
        return {};
    }
    // From /etc/passwd itself: a static program cannot ask the system's name services. A user
    // that only a directory service knows is named by number.
    std::ifstream users("/etc/passwd");
    const std::string uid = std::to_string(status.st_uid);
    std::string line;
    for (int read = 0; read < 100000 && std::getline(users, line); ++read) {
        const std::size_t name = line.find(':');
        const std::size_t password = line.find(':', name + 1);
        if (name != std::string::npos && password != std::string::npos &&
            line.compare(password + 1, uid.size() + 1, uid + ":") == 0) {
            return ShownName(line.substr(0, name));
        }
    }
    return "UID " + uid;
}

bool DirectoryFixed(const std::string& directory) {
    struct statx status {};
    constexpr std::uint64_t kFixed = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    return statx(AT_FDCWD, directory.c_str(), 0, 0, &status) == 0 &&
           (status.stx_attributes & status.stx_attributes_mask & kFixed) != 0;
}

std::string FirstUnsearchable(const std::string& directory) {
    // Each directory of the path in turn, from the first: the root, or for a relative path the
    // current directory.
    std::vector<std::string> steps{directory.starts_with('/') ? "/" : "./"};
    for (std::size_t cut = directory.find('/', 1); cut != std::string::npos;
         cut = directory.find('/', cut + 1)) {
        if (directory[cut - 1] != '/') {
            steps.push_back(directory.substr(0, cut + 1));
        }
    }
    for (const std::string& step : steps) {
        if (faccessat(AT_FDCWD, step.c_str(), X_OK, AT_EACCESS) != 0 && errno == EACCES) {
            return step;
        }
    }
    return {};
}

void Pause(std::uint32_t milliseconds) {
    timespec left{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    while (SYS(nanosleep)(&left, &left) != 0 && errno == EINTR) {
    }
}

std::uint64_t MonotonicMilliseconds() {
    timespec now{};
    SYS(clock_gettime)(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
           static_cast<std::uint64_t>(now.tv_nsec / 1000000);
}

Looked Look(const RunDirectory& directory, const std::string& name) {
    if (Fd(directory) < 0) {
        return {Found::Missing, NativeOf(directory).openFailure};
    }
    struct stat status {};
    if (SYS(fstatat)(Fd(directory), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return {SaysNotThere(errno) ? Found::Missing : Found::Unknown, Failure(false)};
    }
    if (S_ISDIR(status.st_mode)) {
        return {Found::NotAFile, {Cause::DirectoryInTheWay, 0, {}}};
    }
    return {Found::File, {}};
}

Removal RemoveFile(RunDirectory& directory, const std::string& name) {
    struct stat status {};
    if (SYS(fstatat)(Fd(directory), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return {false, Failure(false)};
    }
    if (S_ISDIR(status.st_mode)) {
        return {false, {Cause::DirectoryInTheWay, 0, {}}};
    }
    // Read-only means no write bit for anyone. Root could unlink it anyway; the tool keeps
    // read-only files for every user, as a read-only attribute does on Windows.
    if (!S_ISLNK(status.st_mode) && (status.st_mode & 0222) == 0) {
        return {false, {Cause::NoWriteBit, 0, {}}};
    }
    if (SYS(unlinkat)(Fd(directory), name.c_str(), 0) != 0) {
        return {false, Failure(true)};
    }
    return {true, {}};
}

namespace {

// In a sticky directory only the file's owner, the directory's owner or root may move a file;
// `owner` owns the file.
Checked StickyCheck(RunDirectory::Native& native, uid_t owner) {
    const uid_t user = native.user;
    if (user == 0 || user == owner) {
        return {MoveCheck::Movable, {}};
    }
    const struct stat* status = DirectoryStatus(native);
    if (status == nullptr) {
        return {MoveCheck::Unknown, Failure(false)};
    }
    const bool sticky = (status->st_mode & S_ISVTX) != 0;
    if (sticky && user != status->st_uid) {
        return {MoveCheck::Blocked, {Cause::NotOwnerSticky, 0, {}}};
    }
    return {MoveCheck::Movable, {}};
}

} // namespace

// `knownFile` saves nothing here: the one statx reads the type along with the flags, so what a
// listing said about an entry (nothing at all, on file systems without entry types) never
// decides whether a directory moves.
Checked CheckMove(RunDirectory& directory, const std::string& name, bool /*knownFile*/) {
    const int fd = Fd(directory);
    struct statx file {};
    if (SYS(statx)(fd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MODE | STATX_UID,
                   &file) != 0) {
        const Answer answer = Failure(false);
        if (SaysNotThere(answer.code)) {
            return {MoveCheck::Missing, answer};
        }
        if (answer.code != ENOSYS && answer.code != EPERM) {
            return {MoveCheck::Unknown, answer};
        }
        // statx itself refused (an old kernel, a container's filter): the type from fstatat,
        // and nothing is known against the move.
        return LookedAtOnly(Look(directory, name));
    }
    if (S_ISDIR(file.stx_mode)) {
        return {MoveCheck::NotAFile, {Cause::DirectoryInTheWay, 0, {}}};
    }
    // A file system that cannot tell leaves the bits out of stx_attributes_mask: then they
    // are clear in stx_attributes as well, and nothing is said against the move.
    constexpr std::uint64_t kFixed =
        STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND | STATX_ATTR_MOUNT_ROOT;
    const std::uint64_t fixed = file.stx_attributes & file.stx_attributes_mask & kFixed;
    if (fixed != 0) {
        return {
            MoveCheck::Blocked,
            {(fixed & STATX_ATTR_MOUNT_ROOT) != 0 ? Cause::MountPoint : Cause::Immutable, 0, {}}};
    }
    return StickyCheck(NativeOf(directory), file.stx_uid);
}

namespace {

RenameResult ResultOf(int error) {
    return error == EEXIST || error == ENOTEMPTY ? RenameResult::TargetExists
                                                 : RenameResult::Failed;
}

// The answers by which a file system says it lacks a feature rather than refusing this move.
bool SaysUnsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// After linkat(from, to): drops the old name. Where the removal is refused, its answer and a
// look that follows may contradict each other (a removal refused, then a look that says the
// name is gone), so the move counts as made only on evidence: the new name's file has no other
// name left, its link count back to one, as after a store that dropped the old name and lost
// its answer. Where the old name is seen to be still there, the same file, the new name goes
// again. Anything else fails the move: one file may then stand under both names, and the
// caller's failure line names them; nothing is lost. A file with names elsewhere as well never
// shows that evidence, and its move fails in that case even where it was made.
RenameResult DropOldName(int fd, const std::string& from, const std::string& to) {
    if (SYS(unlinkat)(fd, from.c_str(), 0) == 0) {
        return RenameResult::Renamed;
    }
    struct stat old {};
    struct stat moved {};
    if (SYS(fstatat)(fd, from.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) {
        const bool alone =
            SYS(fstatat)(fd, to.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 && moved.st_nlink == 1;
        return alone ? RenameResult::Renamed : RenameResult::Failed;
    }
    if (SYS(fstatat)(fd, to.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 &&
        moved.st_dev == old.st_dev && moved.st_ino == old.st_ino) {
        SYS(unlinkat)(fd, to.c_str(), 0);
    }
    return RenameResult::Failed;
}

// Whether `a` and `b` are two names of one file, as two looks see them.
bool SameFile(int fd, const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return SYS(fstatat)(fd, a.c_str(), &first, AT_SYMLINK_NOFOLLOW) == 0 &&
           SYS(fstatat)(fd, b.c_str(), &second, AT_SYMLINK_NOFOLLOW) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Not atomic: a file that another program creates as `to` between the look and the rename
// would be replaced. A placeholder claimed with O_EXCL would close that gap but leave an empty
// file behind when the run is killed in between, which the next run would rotate as a
// generation; so the tool looks, and keeps the gap as short as two calls.
RenameResult LookThenRename(int fd, const std::string& from, const std::string& to) {
    struct stat status {};
    if (SYS(fstatat)(fd, to.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        return RenameResult::TargetExists;
    }
    if (!SaysNotThere(errno)) {
        return RenameResult::Failed;
    }
    if (SYS(renameat)(fd, from.c_str(), fd, to.c_str()) != 0) {
        return ResultOf(errno);
    }
    return RenameResult::Renamed;
}

} // namespace

namespace {

// The claim of a name without replacing, in the first way that this file system offers; the way
// found is kept for the run. Every fallback of the move is here.
RenameResult Claim(const RunDirectory& directory, const std::string& from, const std::string& to) {
    const int fd = Fd(directory);
    ClaimWay& claimWay = NativeOf(directory).claimWay;
    if (claimWay == ClaimWay::NoReplaceFlag) {
        if (SYS(renameat2)(fd, from.c_str(), fd, to.c_str(), RENAME_NOREPLACE) == 0) {
            return RenameResult::Renamed;
        }
        if (!SaysUnsupported(errno)) {
            return ResultOf(errno);
        }
        claimWay = ClaimWay::HardLink;
    }
    if (claimWay == ClaimWay::LookThenRename) {
        return LookThenRename(fd, from, to);
    }
    if (SYS(linkat)(fd, from.c_str(), fd, to.c_str(), 0) == 0) {
        return DropOldName(fd, from, to);
    }
    const int error = errno;
    // A network store may make the link and lose its answer: then the new name is the old
    // one's file, and the move goes on as if the link had answered.
    if (SameFile(fd, from, to)) {
        return DropOldName(fd, from, to);
    }
    // A store without hard links may say so (EOPNOTSUPP), or answer EPERM (vfat) or EIO
    // (rclone), which also stand for real refusals such as an immutable file. The plain
    // rename decides: where it works and the link did not, the store has no hard links.
    // Where it is refused, that refusal is the answer and nothing is learnt.
    if (error != EPERM && error != EIO && !SaysUnsupported(error)) {
        return ResultOf(error);
    }
    const RenameResult result = LookThenRename(fd, from, to);
    if (result == RenameResult::Renamed) {
        claimWay = ClaimWay::LookThenRename;
    }
    return result;
}

} // namespace

Renaming RenameNoReplace(RunDirectory& directory, const std::string& from, const std::string& to) {
    const RenameResult result = Claim(directory, from, to);
    switch (result) {
    case RenameResult::Renamed:
        break;
    case RenameResult::TargetExists:
        return {result, {Cause::TargetTaken, EEXIST, {}}};
    case RenameResult::Failed:
        return {result, Failure(true)};
    }
    return {result, {}};
}

std::optional<std::vector<DirectoryEntry>> ListDirectory(const RunDirectory& directory,
                                                         std::size_t limit) {
    // A descriptor of its own: closedir closes it, the run's stays open.
    const int fd = SYS(openat)(Fd(directory), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : SYS(fdopendir)(fd);
    if (dir == nullptr) {
        if (fd >= 0) {
            close(fd);
        }
        return std::nullopt;
    }
    std::vector<DirectoryEntry> entries;
    errno = 0;
    const dirent* entry = nullptr;
    while (entries.size() <= limit && (entry = SYS(readdir)(dir)) != nullptr) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            // A file system that does not give the type says DT_UNKNOWN: not known as a file.
            // (CheckMove asks the type itself on this platform; the flag keeps the contract.)
            entries.push_back(
                {std::string(name), entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN});
        }
    }
    const bool complete = entry == nullptr && errno == 0;
    closedir(dir);
    if (!complete) {
        return std::nullopt;
    }
    return entries;
}

std::optional<Answer> WhyNoNewNames(RunDirectory& /*directory*/) {
    return std::nullopt;
}

std::optional<LocalTime> WrittenSinceRenamed(const RunDirectory& directory,
                                             const std::string& name) {
    struct stat file {};
    if (!directory.Opened() ||
        SYS(fstatat)(Fd(directory), name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(file.st_mode)) {
        return std::nullopt;
    }
    const auto nanoseconds = [](const timespec& t) {
        return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
    };
    if (nanoseconds(file.st_mtim) < nanoseconds(file.st_ctim)) {
        return std::nullopt;
    }
    std::tm local{};
    if (localtime_r(&file.st_mtim.tv_sec, &local) == nullptr) {
        return std::nullopt;
    }
    return LocalTimeOf(local);
}

bool SameFileName(std::string_view a, std::string_view b) {
    return a == b;
}

namespace {

// The length of the valid UTF-8 sequence that starts `text` (shortest form, no surrogate, at
// most U+10FFFF), or 0 where none does; `code` is its character.
std::size_t Utf8Sequence(std::string_view text, char32_t& code) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t lowest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, lowest = 0x10000;
    }
    if (length == 0 || text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (byte(i) & 0x3F);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return code < lowest || surrogate || code > 0x10FFFF ? 0 : length;
}

} // namespace

std::string ShownName(const std::string& path) {
    // A name may hold any byte but "/" and NUL. A control character would let a name forge a
    // line of its own (CR LF and a made-up "geloescht"), or steer a terminal (CSI, U+009B or the
    // byte 0x9B, starts an escape sequence), so it is shown as "?", as ls -q does: C0 and DEL,
    // and C1 both as UTF-8 and as a byte outside a valid UTF-8 sequence. Every other valid UTF-8
    // character keeps its bytes, and so does any other byte.
    const auto printable = [](char c) { return c >= 0x20 && c < 0x7F; };
    if (std::all_of(path.begin(), path.end(), printable)) {
        return path; // the usual name, in two lines of every step
    }
    std::string shown;
    shown.reserve(path.size());
    for (std::size_t i = 0; i < path.size();) {
        char32_t code = 0;
        const std::size_t length = Utf8Sequence(std::string_view(path).substr(i), code);
        if (length != 0) {
            if (code >= 0x80 && code <= 0x9F) {
                shown += '?';
            } else {
                shown.append(path, i, length);
            }
            i += length;
            continue;
        }
        const auto c = static_cast<unsigned char>(path[i++]);
        shown += c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) ? '?' : static_cast<char>(c);
    }
    return shown;
}

LocalTime LocalNow() {
    const std::time_t now = SYS(time)(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return LocalTimeOf(local);
}

bool StdoutIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

bool WriteStdout(std::string_view bytes) {
    return WriteAll(STDOUT_FILENO, bytes);
}

std::string ModuleFileName() {
    std::string path(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0) {
        return "kerbelstatter";
    }
    path.resize(static_cast<std::size_t>(length));
    return path.substr(path.find_last_of('/') + 1);
}

std::uintptr_t CodeOffset(const void* address) {
    return reinterpret_cast<std::uintptr_t>(address) -
           reinterpret_cast<std::uintptr_t>(&__executable_start);
}
