// The only door to the operating system. The build links exactly one implementation:
// platform_posix.cpp or platform_win32.cpp. Functions return what happened; they never
// print and never end the process.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "prefixes.h"

// Prepares the process once before anything else runs (POSIX: a closed pipe becomes a
// failed write instead of a signal).
void PlatformStartUp();

// The arguments after the program's name, split as this platform splits a command line.
// POSIX takes argv as the shell split it, raw bytes; Win32 splits GetCommandLineW itself and
// keeps every name as UTF-8.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Bytes that end the directory part of a file argument ("/" on POSIX; "\", "/" and ":" on
// Win32).
std::string_view PathDelimiters();

// The separators among them ("/" on POSIX; "\" and "/" on Win32). A directory that ends in
// none of them gets the first one appended.
std::string_view DirectorySeparators();

// The current working directory, whatever its length; empty when the platform cannot
// give it (for example when it has been deleted).
std::string CurrentDirectory();

// The kinds of cause that the platform tells apart when a call fails, for the reason lines.
enum class Cause {
    None,              // nothing failed
    NotThere,          // the system says nothing has the name
    InvalidName,       // Win32: no file can have the name (a character Windows does not allow)
    DirectoryInTheWay, // a directory (on Win32 also a device) has the name
    NoSearch,          // POSIX: the user may not search (enter) the directory
    NoWriteBit,        // POSIX: the file's permission bits grant write to nobody
    ReadOnlyAttribute, // Win32: the file has the read-only attribute
    Immutable,         // POSIX: the file is immutable or append-only (chattr +i, +a)
    DirectoryFixed,    // POSIX: the directory is immutable or append-only
    NotPermitted,      // POSIX EPERM: immutable, append-only, or another user's file in a
                       // sticky directory
    NotOwnerSticky,    // POSIX: another user's file in a sticky directory
    MountPoint,        // POSIX: something is mounted on the name
    InUse,             // Win32: another program holds the file open without sharing delete
    ParentInUse,       // Win32 under Wine: another program holds a directory above the run's
                       // without sharing delete, so the run cannot keep it from being renamed
    DirectoryReadOnly, // POSIX: the user may not write the directory
    NoCreateRight,     // Win32: the rights let the user delete in the directory, not add names
    AccessDenied,      // Win32: the rights forbid it (the file's or the directory's)
    ReadOnlyStore,     // the file system is mounted read-only
    NameTooLong,       // the name is too long for the file system
    TargetTaken,       // something already has the name a move goes to
    LeadsElsewhere,    // Win32 under Wine: the name leads out of the directory (a Unix symbolic
                       // link), or the directory is no longer at its path
    StillThere,        // the system said the file was deleted, and it is still there
    IoError,           // the device or the network store answered with an I/O error
    LockHeld,          // another process holds the directory's lock (or an object has its name)
    LockInherited,     // POSIX: the run inherited the lock it waits for from its parent
    LockImpossible,    // the lock cannot be had here at all
    // What the run itself saw, beyond any one call's answer:
    GivenADirectory,  // the file argument names a directory
    NoFileName,       // the file argument has no file name (it ends in a separator, or is empty)
    GoneWhileWaiting, // the file was not there once the run had waited for another run's lock
    Other,            // another answer of the system's
};

// What the system answered to the call that failed, and what the platform made of it. `code`
// is errno (POSIX) or GetLastError() (Win32), 0 where no call failed (a read-only file the tool
// keeps by its own rule, a name that leads elsewhere, a file still there after the system said
// it was deleted). `holder` names who holds a lock ("PID 1234 (name)") where the system can
// tell, else it is empty.
struct Answer {
    Cause cause = Cause::None;
    int code = 0;
    std::string holder;
    // Win32: the system refused because another program holds the file open just now (a
    // sharing or lock violation as the file was opened, marked or moved by path): the same
    // attempt may work a moment later.
    bool held = false;
    // The path at fault where it is not the step's own (Win32 under Wine: a directory above the
    // run's); empty otherwise.
    std::string where = {};
};

// The system's own text for the error `code` (strerror; FormatMessage), without a line end.
std::string SystemErrorText(int code);

// The symbolic name of the error `code` where the platform has one ("EACCES"), else empty.
std::string SystemErrorName(int code);

// The system the program runs on, as far as the remedies of the reason lines differ.
enum class HostSystem {
    Posix,
    Windows,
    Wine, // the Windows program under Wine: its files are Linux files
};
HostSystem Host();

// Under Wine, `path` as Linux names it, for the Linux commands of a remedy; elsewhere empty.
std::string HostPath(const std::string& path);

// Who may change the permissions of `path` where the run's user may not (it is neither its
// owner nor root): the owner's name (or "UID n"). Empty where the run's user may, and where the
// system does not tell owners this way (Win32).
std::string OtherOwner(const std::string& path);

// The first directory of `directory`'s path, from its start, that the run's user may not search
// (enter), as a path that ends in its separator; empty where each may be searched or the system
// does not tell (Win32).
std::string FirstUnsearchable(const std::string& directory);

// True where the system says the directory `directory` is immutable or append-only (POSIX,
// chattr +i or +a), which refuses every delete and rename in it; false elsewhere.
bool DirectoryFixed(const std::string& directory);

// Writes `bytes` to standard error; false when that fails. Nothing else depends on it.
bool WriteStderr(std::string_view bytes);

// The value of the environment variable `name`, or nothing where it is not set.
std::optional<std::string> EnvironmentValue(const char* name);

// The directory a run works in. It is opened once, when the run starts, and every file
// function below acts on a bare name in it, so that the run stays in the directory it opened.
class RunDirectory {
public:
    // `path` is the directory as the lines show it, ending in its separator. `current`: it is
    // the process's current directory, read as a path, and the run opens the current directory
    // itself ("."), which no path swapped meanwhile can change. A directory that cannot be
    // opened holds no file: every look at a name in it says "missing", with the answer of the
    // attempt to open it.
    explicit RunDirectory(std::string path, bool current = false);
    ~RunDirectory();
    RunDirectory(const RunDirectory&) = delete;
    RunDirectory& operator=(const RunDirectory&) = delete;

    // The path as given, for the lines: Path() + name shows a file.
    const std::string& Path() const { return path_; }

    // False when the directory could not be opened (it is missing, or the user may not enter
    // it); then there is nothing in it to lock or to rotate.
    bool Opened() const;

    // What the platform keeps for the run (descriptor, handles, lock, how it claims names):
    // defined and reached in the platform file alone.
    struct Native;
    friend Native& NativeOf(const RunDirectory& directory);

private:
    std::string path_;
    std::unique_ptr<Native> native_;
};

// What one attempt at the directory's lock found.
enum class LockAttempt {
    Locked,     // the run holds the lock from now until the RunDirectory goes
    Busy,       // another process holds it (or a part of it): worth another attempt later
    Impossible, // it cannot be had here at all; another attempt would find the same
};

// One attempt, without waiting, at the lock that keeps every other run of the tool, of any
// user, out of the directory. What one attempt took stays taken for the next. The lock goes with
// the process, however it ends, and leaves nothing behind in the directory.
// POSIX: flock on the directory where it can be opened for reading and the file system takes
// locks, and always an abstract socket address named after the directory's device and inode
// (which a directory that may be searched but not read still has).
// Win32: one mutex in the global namespace, named after the directory's volume and file index,
// owned by the run; anything else under that name (another program's object of any kind, a
// mutex the run may not open, a link) is busy, never passed over, so that another program can
// keep runs out but never let two in at once.
LockAttempt TryLockDirectory(RunDirectory& directory);

// Nothing when the run's steps reach the directory it opened (and locked); else why not.
// POSIX: always nothing, every step acts on its descriptor. Win32: under Wine a name is looked
// up at the directory's path as it was opened, so the directory must still be the one at that
// path, and the directories above it must be held against a rename (ParentInUse where another
// program holds one without sharing delete; LeadsElsewhere where the path leads elsewhere).
std::optional<Answer> WhyNotAtItsPath(RunDirectory& directory);

// Who holds the directory's lock, as "PID 1234 (name)", where the system can tell (POSIX: from
// /proc, for a flock and for the lock's name, as far as the user may see other processes);
// otherwise empty (always on Win32, where a mutex does not tell its owner).
std::string LockHolder(RunDirectory& directory);

// True when the run itself holds the directory's flock through a descriptor it inherited from
// the process that started it (flock DIR COMMAND): then no wait can help. POSIX only.
bool LockInherited(RunDirectory& directory);

// Does nothing for `milliseconds`.
void Pause(std::uint32_t milliseconds);

// Milliseconds on a clock that only goes forward, from an arbitrary start; for bounding waits.
std::uint64_t MonotonicMilliseconds();

// What a look at a name found.
enum class Found {
    File,     // something that is not a directory has the name
    Missing,  // nothing has it: the system said the name is free
    NotAFile, // a directory (on Win32 also a device) has it
    Unknown,  // the system gave another answer (an I/O error, no access, no memory): it may be
              // there or not
};

// A look's finding, and the answer behind it where it found no file.
struct Looked {
    Found found = Found::Unknown;
    Answer answer;
};

// Looks at `name`. A symbolic link counts as itself and is never followed; on Win32 a device
// name (NUL, CON, CONIN$, ...) is no file. Only the platform's "not there" answers (POSIX
// ENOENT, ENOTDIR, ENAMETOOLONG; Win32 file or path not found, an invalid or too long name) are
// Missing. In a directory that could not be opened every name is Missing.
Looked Look(const RunDirectory& directory, const std::string& name);

// What an attempt to delete a file did: `removed` where the system said it was deleted, else
// why not.
struct Removal {
    bool removed = false;
    Answer answer;
};

// Asks the system to delete the file `name`, once. Refused for a read-only file (POSIX: no write
// bit for anyone, for every user including root), a directory, and (Win32) a name that leads
// out of the directory. The system's yes is not proof that the name is gone (see rotation.cpp).
Removal RemoveFile(RunDirectory& directory, const std::string& name);

// What stands under a name that the run means to move.
enum class MoveCheck {
    Movable,  // a file, and nothing is known against moving it
    Blocked,  // a file that the platform will not let the tool move now
    Missing,  // nothing has the name: the system said so
    NotAFile, // a directory (or on Win32 a device) has the name
    Unknown,  // the look failed otherwise: whether a file is there cannot be told
};

// A check's finding, and the answer behind it where the file cannot be moved or is not there.
struct Checked {
    MoveCheck check = MoveCheck::Unknown;
    Answer answer;
};

// What a look alone tells about a move: nothing against it where a file is there.
inline Checked LookedAtOnly(const Looked& looked) {
    switch (looked.found) {
    case Found::File:
        return {MoveCheck::Movable, looked.answer};
    case Found::Missing:
        return {MoveCheck::Missing, looked.answer};
    case Found::NotAFile:
        return {MoveCheck::NotAFile, looked.answer};
    case Found::Unknown:
        break;
    }
    return {MoveCheck::Unknown, looked.answer};
}

// Asks, once, whether the file `name` can be moved now. Blocked: on Win32 another program holds
// it open without sharing delete (cause InUse), or its rights forbid deleting it, or it leads
// out of the directory; on POSIX it is immutable or append-only, a mount point, or another
// user's file in a sticky directory. `knownFile`: the caller already knows that a file has the
// name. Win32 keeps the handle it opened for delete access until the file is moved or the run
// ends: the move goes through it, and no other program can newly hold the file meanwhile.
Checked CheckMove(RunDirectory& directory, const std::string& name, bool knownFile);

// Whether the run may give new names in its directory, which every move needs: a directory's
// rights can let a user delete its files but not add names, and then the top would go while no
// move could follow. Win32 asks for the right to add a file to the directory; POSIX knows nothing
// against it without a call (a directory the user may not write refuses the top's delete before
// any move). An answer where it may not, else nothing.
std::optional<Answer> WhyNoNewNames(RunDirectory& directory);

// What a rename found.
enum class RenameResult {
    Renamed,      // `from` now has the name `to`
    TargetExists, // something already has the name `to`; it was left as it was
    Failed,       // any other refusal (no `from` among them); `from` keeps its name
};

// A rename's result, and the answer behind it where it did not rename.
struct Renaming {
    RenameResult result = RenameResult::Failed;
    Answer answer;
};

// Renames `from` to `to` in the directory, once, never replacing an existing `to`. Atomic where
// the file system can claim a name without replacing (POSIX: RENAME_NOREPLACE, else a hard
// link; Win32: a rename without replace, through the handle CheckMove kept where there is one);
// on one that can do neither, `to` is looked for just before a plain rename, and a file created
// in that instant by another program would be replaced. The way that works is learnt on the
// run's first rename and kept for the run. Failed on the hard-link way can leave the file under
// both names, where the old name's removal was refused and nothing showed it gone.
Renaming RenameNoReplace(RunDirectory& directory, const std::string& from, const std::string& to);

// Where the file `name` was last changed by a write, made after it got its name: the local time
// of that write. A rename changes a file's change time but not its write time, a write sets both,
// so a file that a program went on writing after a run renamed it shows it. Nothing where that is
// not so, or where the file cannot be looked at.
std::optional<LocalTime> WrittenSinceRenamed(const RunDirectory& directory,
                                             const std::string& name);

// One name in a directory listing.
struct DirectoryEntry {
    std::string name;
    bool isFile; // the listing says a look would find a File: not a directory, type known
};

// Every entry in the directory (without "." and ".."), or nothing when it cannot be read or
// holds more than `limit` names (reading stops there).
std::optional<std::vector<DirectoryEntry>> ListDirectory(const RunDirectory& directory,
                                                         std::size_t limit);

// True when the file system treats the two names as the same (exact on POSIX,
// case-insensitive on Win32).
bool SameFileName(std::string_view a, std::string_view b);

// The bytes that show `path` in a line: on POSIX its bytes, with "?" for a control character (a
// byte below 0x20 or 0x7F; C1 as UTF-8, or as a byte 0x80-0x9F outside a valid UTF-8 sequence)
// so that no name can forge a line or steer a terminal; on Win32 the name in the process's
// ANSI code page, "?" for a character the code page lacks (never a look-alike).
std::string ShownName(const std::string& path);

// The local date and time now.
LocalTime LocalNow();

// True when standard output is an interactive terminal or console.
bool StdoutIsTerminal();

// Writes all bytes to standard output; false when that fails.
bool WriteStdout(std::string_view bytes);

// The executable's file name without its directory, for the failure report (UTF-8 on Win32).
std::string ModuleFileName();

// `address` relative to where the executable is loaded.
std::uintptr_t CodeOffset(const void* address);
