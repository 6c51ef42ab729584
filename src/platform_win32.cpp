// Win32 implementation of platform.h, on the wide functions of kernel32. Names are UTF-8
// inside and UTF-16 at the system; they reach standard output in the process's ANSI code
// page, as Windows shows them to ANSI programs. Directory parts end at "\", "/" or ":".
#define WIN32_LEAN_AND_MEAN
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <utility>

#include "command_line.h"
#include "directory_calls_win32.h"
#include "platform.h"
#include "system_calls.h"
#include "windows_names.h"

namespace {

// The parts of ntdll that the *At calls need, from the copy every process has loaded, so that
// the program still imports kernel32 alone.
struct CountedText {
    USHORT length; // in bytes
    USHORT maximumLength;
    PWSTR text;
};
struct ObjectAttributes {
    ULONG length;
    HANDLE rootDirectory;
    CountedText* objectName;
    ULONG attributes;
    void* securityDescriptor;
    void* securityQualityOfService;
};
struct IoStatus {
    union {
        LONG status;
        void* pointer;
    };
    ULONG_PTR information;
};
constexpr ULONG kCaseInsensitive = 0x40;      // OBJ_CASE_INSENSITIVE
constexpr ULONG kOpen = 1;                    // FILE_OPEN
constexpr ULONG kOpenReparsePoint = 0x200000; // FILE_OPEN_REPARSE_POINT
constexpr ULONG kNonDirectory = 0x40;         // FILE_NON_DIRECTORY_FILE

template <typename Function> Function Ntdll(const char* name) {
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

// True under Wine, whose ntdll exports wine_get_version (Windows' own does not).
bool UnderWine() {
    static const bool wine = Ntdll<void (*)()>("wine_get_version") != nullptr;
    return wine;
}

// `time` as the rest of the tool keeps a local date and time.
LocalTime LocalTimeOf(const SYSTEMTIME& time) {
    return LocalTime{time.wYear,   time.wMonth,  time.wDay,      time.wHour,
                     time.wMinute, time.wSecond, time.wDayOfWeek};
}

// True when the two texts are the same, ignoring case where `anyCase`, as the file system
// compares names.
bool SameText(std::wstring_view a, std::wstring_view b, bool anyCase) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), anyCase ? TRUE : FALSE) == CSTR_EQUAL;
}

// `name` as Win32 reads a name at the end of a path: without its trailing dots and blanks.
std::wstring Win32Name(std::wstring name) {
    while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) {
        name.pop_back();
    }
    return name;
}

// `name` relative to `directory`, in any case, as the object attributes of a call.
struct RelativeName {
    std::wstring name;
    CountedText counted{};
    ObjectAttributes attributes{};

    RelativeName(HANDLE directory, LPCWSTR text) : name(Win32Name(text)) {
        const auto bytes = static_cast<USHORT>(name.size() * sizeof(wchar_t));
        counted = {bytes, bytes, name.data()};
        attributes = {sizeof attributes, directory, &counted, kCaseInsensitive, nullptr, nullptr};
    }
};

// Sets the Win32 error for `status`, as Windows' own functions do; false where it failed.
bool Succeeded(LONG status) {
    if (status >= 0) {
        return true;
    }
    static const auto convert = Ntdll<ULONG(NTAPI*)(LONG)>("RtlNtStatusToDosError");
    SetLastError(convert != nullptr ? convert(status) : ERROR_GEN_FAILURE);
    return false;
}

// Opens `name` in `directory` with NtCreateFile (FILE_OPEN), or with `itself` the directory
// behind the handle; INVALID_HANDLE_VALUE, with the Win32 error set, where it fails.
HANDLE OpenRelative(HANDLE directory, LPCWSTR name, ACCESS_MASK access, ULONG share, ULONG options,
                    bool itself = false) {
    using Create = LONG(NTAPI*)(HANDLE*, ACCESS_MASK, ObjectAttributes*, IoStatus*, LARGE_INTEGER*,
                                ULONG, ULONG, ULONG, ULONG, void*, ULONG);
    static const auto create = Ntdll<Create>("NtCreateFile");
    RelativeName relative(directory, name);
    if ((relative.name.empty() && !itself) || create == nullptr) {
        SetLastError(create == nullptr ? ERROR_CALL_NOT_IMPLEMENTED : ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE file = nullptr;
    IoStatus io{};
    if (!Succeeded(create(&file, access | SYNCHRONIZE, &relative.attributes, &io, nullptr, 0, share,
                          kOpen, options, nullptr, 0))) {
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

} // namespace

DWORD WINAPI GetFinalPathUnderWine(HANDLE file, LPWSTR path, DWORD size) {
    using QueryObject = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    static const auto query = Ntdll<QueryObject>("NtQueryObject");
    constexpr int kObjectNameInformation = 1;
    if (query == nullptr) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return 0;
    }
    // The name with its counted string in front: a usual one fits here, a longer one (up to
    // 32,767 characters) is asked for again at its size.
    alignas(CountedText) unsigned char usual[sizeof(CountedText) + 2048];
    std::vector<unsigned char> longer;
    void* buffer = usual;
    ULONG needed = 0;
    LONG status = query(file, kObjectNameInformation, buffer, sizeof usual, &needed);
    constexpr auto kBufferOverflow = static_cast<LONG>(0x80000005U);
    constexpr auto kInfoLengthMismatch = static_cast<LONG>(0xC0000004U);
    constexpr auto kBufferTooSmall = static_cast<LONG>(0xC0000023U);
    if (status == kBufferOverflow || status == kInfoLengthMismatch || status == kBufferTooSmall) {
        longer.resize(sizeof(CountedText) + 65536);
        buffer = longer.data();
        status =
            query(file, kObjectNameInformation, buffer, static_cast<ULONG>(longer.size()), &needed);
    }
    if (!Succeeded(status)) {
        return 0;
    }
    const auto* name = static_cast<const CountedText*>(buffer);
    const std::wstring_view text(name->text, name->length / sizeof(wchar_t));
    if (!text.starts_with(L"\\??\\")) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    const std::wstring full = L"\\\\?\\" + std::wstring(text.substr(4));
    if (full.size() >= size) {
        return static_cast<DWORD>(full.size() + 1);
    }
    std::copy(full.begin(), full.end(), path);
    path[full.size()] = L'\0';
    return static_cast<DWORD>(full.size());
}

HANDLE WINAPI CreateFileAt(HANDLE directory, LPCWSTR name, DWORD access, DWORD share) {
    return OpenRelative(directory, name, access, share, kNonDirectory | kOpenReparsePoint);
}

HANDLE WINAPI ReopenDirectory(HANDLE directory, DWORD access) {
    // An empty name relative to a handle opens the object behind the handle.
    return OpenRelative(directory, L"", access,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0, true);
}

BOOL WINAPI RenameFileAt(HANDLE file, HANDLE directory, LPCWSTR name) {
    using SetInformation = LONG(NTAPI*)(HANDLE, IoStatus*, void*, ULONG, int);
    static const auto set = Ntdll<SetInformation>("NtSetInformationFile");
    constexpr int kFileRenameInformation = 10;
    const std::wstring to = Win32Name(name);
    if (to.empty() || set == nullptr) {
        SetLastError(to.empty() ? ERROR_INVALID_NAME : ERROR_CALL_NOT_IMPLEMENTED);
        return FALSE;
    }
    // FILE_RENAME_INFO is laid out as the system's FILE_RENAME_INFORMATION.
    const std::size_t bytes = to.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(offsetof(FILE_RENAME_INFO, FileName) + bytes, 0);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = directory;
    info->FileNameLength = static_cast<DWORD>(bytes);
    std::copy(to.begin(), to.end(), info->FileName);
    IoStatus io{};
    return Succeeded(set(file, &io, buffer.data(), static_cast<ULONG>(buffer.size()),
                         kFileRenameInformation))
               ? TRUE
               : FALSE;
}

DWORD WINAPI GetFileAttributesAt(HANDLE directory, LPCWSTR name) {
    // Opened for its attributes alone, which no other program's sharing refuses: a file, a
    // directory, or a link itself.
    HANDLE file =
        OpenRelative(directory, name, FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kOpenReparsePoint);
    if (file == INVALID_HANDLE_VALUE) {
        return INVALID_FILE_ATTRIBUTES;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = GetFileInformationByHandle(file, &information) != 0;
    const DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    return known ? information.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

namespace {

std::wstring Wide(std::string_view text) {
    const std::u16string wide = Utf16FromUtf8(text);
    return std::wstring(wide.begin(), wide.end());
}

std::string Utf8(std::wstring_view wide) {
    return Utf8FromUtf16(std::u16string(wide.begin(), wide.end()));
}

// `path` as the wide functions take it: in the extended-length form where NeedsExtendedLength
// says so, else as it is.
std::wstring SystemPath(const std::string& path) {
    std::wstring wide = Wide(path);
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0 || !NeedsExtendedLength(wide.size(), needed - 1)) {
        return wide;
    }
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) {
        return wide;
    }
    full.resize(length);
    const std::u16string extended = ExtendedLengthPath(std::u16string(full.begin(), full.end()));
    return std::wstring(extended.begin(), extended.end());
}

} // namespace

void PlatformStartUp() {
    // An unattended run must not stop at a "no disk in drive" dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

std::vector<std::string> CommandLineArguments(int /*argc*/, char** /*argv*/) {
    // The C runtime's argv treats backslashes before quotes specially; the tool reads its
    // command line by its own rules.
    return SplitCommandLine(Utf8(GetCommandLineW()));
}

std::string_view PathDelimiters() {
    return "\\/:";
}

std::string_view DirectorySeparators() {
    return "\\/";
}

std::string CurrentDirectory() {
    for (DWORD size = SYS(GetCurrentDirectoryW)(0, nullptr); size != 0;) {
        std::wstring buffer(size, L'\0');
        const DWORD length = SYS(GetCurrentDirectoryW)(size, buffer.data());
        if (length == 0) {
            break;
        }
        if (length < size) {
            buffer.resize(length);
            return Utf8(buffer);
        }
        size = length; // it grew in between
    }
    return {};
}

struct RunDirectory::Native {
    // Held without sharing delete where it can be: the directory cannot be renamed or removed
    // under the run. Where another program holds it without sharing, a handle that only reads
    // its attributes; either tells the directory's identity.
    HANDLE directory = INVALID_HANDLE_VALUE;
    // The directory's lock: the mutex the run owns under the lock's one name, from the
    // attempt that took it to the end of the run; null before.
    HANDLE lock = nullptr;
    std::wstring lockName;  // from the directory's identity, read on the first attempt
    std::wstring finalPath; // the directory's path as the system gives it for the handle
    // Under Wine: the directory's Linux path in Wine's Unix namespace (\??\unix\...\), where a
    // move names its target; empty elsewhere.
    std::wstring unixDirectory;
    // Under Wine: the directories above it, each held as the directory is, so that no Windows
    // program can rename them while the run works.
    std::vector<HANDLE> ancestors;
    // The files CheckMove opened for delete access, by name; each is moved through its handle.
    std::map<std::string, HANDLE> claimed;
    Answer openFailure; // why the directory could not be opened
    std::string path;   // the directory's path as given
    // How a move names its target through the file's handle: relative to the directory's handle
    // (under Wine by unixDirectory) until the store refuses that way, then by the target's full
    // path, then the move goes by path. Learnt on the first move that needs it and kept for the
    // run.
    enum class RenameWay { Relative, FullPath, ByPath } renameWay = RenameWay::Relative;
};

RunDirectory::Native& NativeOf(const RunDirectory& directory) {
    return *directory.native_;
}

namespace {

// Writes all of `bytes` to `out`; false when that fails.
bool WriteAll(HANDLE out, std::string_view bytes) {
    if (out == nullptr || out == INVALID_HANDLE_VALUE) {
        return false;
    }
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        if (!SYS(WriteFile)(out, bytes.data(), chunk, &written, nullptr) || written == 0) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

// What the error `error` tells of a call's failure.
Cause CauseOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return Cause::NotThere;
    case ERROR_INVALID_NAME:
        return Cause::InvalidName;
    case ERROR_ACCESS_DENIED:
        return Cause::AccessDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return Cause::InUse;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return Cause::TargetTaken;
    case ERROR_FILENAME_EXCED_RANGE:
        return Cause::NameTooLong;
    case ERROR_WRITE_PROTECT:
        return Cause::ReadOnlyStore;
    case ERROR_IO_DEVICE:
    case ERROR_CRC:
    case ERROR_NOT_READY:
    case ERROR_GEN_FAILURE:
    case ERROR_SEM_TIMEOUT:
    case ERROR_NETNAME_DELETED:
    case ERROR_UNEXP_NET_ERR:
        return Cause::IoError;
    default:
        return Cause::Other;
    }
}

// The answer of the call that has just failed, from GetLastError(); `cause` where the platform
// knows better than the code alone.
Answer Failure(std::optional<Cause> cause = std::nullopt) {
    const DWORD error = GetLastError();
    const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
    return {cause.value_or(CauseOf(error)), static_cast<int>(error), {}, held};
}

// The answers by which the system says that nothing has a name: a too long name too, since no
// file can have one. The only ones that mean a name is free.
bool SaysNotThere(int error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_INVALID_NAME || error == ERROR_FILENAME_EXCED_RANGE;
}

// True for the answers by which a file system says it cannot open files through a directory
// handle for delete access (some network redirectors): then the tool goes by path.
bool CannotOpenThisWay(DWORD error) {
    return error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION ||
           error == ERROR_NOT_SUPPORTED;
}

// `answer`, its cause NameTooLong where `name` is longer than a name may be on Windows (255
// UTF-16 units), whatever error the file system gave for it. That is the run's own finding: the
// store's answer for it ("file not found" on some) says nothing true about it, and its code goes.
Answer ForTheName(Answer answer, const std::string& name) {
    if (Wide(name).size() > 255) {
        answer.cause = Cause::NameTooLong;
        if (answer.code != ERROR_FILENAME_EXCED_RANGE) {
            answer.code = 0;
        }
    }
    return answer;
}

// Every kind of sharing: the tool's own handles never keep another program from its files;
// they only keep other programs from newly holding them without sharing delete.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What identifies a directory as itself, whatever path leads to it: on Windows its volume's
// serial number and its file index; under Wine its file index alone (the Linux inode number),
// since Wine makes up the serial from the drive that the path goes through, so that a bind
// mount, a second drive letter or Z: would give one directory a second identity. Two
// directories of two Linux file systems may have one inode number: then they share one lock,
// and a run on one only waits for a run on the other.
struct Identity {
    DWORD volume = 0;
    ULONGLONG index = 0;
    bool operator==(const Identity&) const = default;
};

// The identity of the directory behind `handle`; nothing where the system does not give it.
std::optional<Identity> IdentityOf(HANDLE handle) {
    if (UnderWine()) {
        // The index alone, without the question to Wine's mount manager that the serial costs.
        using Query = LONG(NTAPI*)(HANDLE, IoStatus*, void*, ULONG, int);
        static const auto query = Ntdll<Query>("NtQueryInformationFile");
        constexpr int kFileInternalInformation = 6;
        LARGE_INTEGER index{};
        IoStatus io{};
        if (query == nullptr ||
            !Succeeded(query(handle, &io, &index, sizeof index, kFileInternalInformation))) {
            return std::nullopt;
        }
        return Identity{0, static_cast<ULONGLONG>(index.QuadPart)};
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!SYS(GetFileInformationByHandle)(handle, &info)) {
        return std::nullopt;
    }
    return Identity{info.dwVolumeSerialNumber,
                    (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// The name of the lock of the directory behind `handle`, from its identity, so that every path
// to one directory (a share and its drive letter, a junction; under Wine also a bind mount, a
// second drive letter, Z:) leads to one lock. In the global namespace, which services and every
// logged-on user see.
std::wstring LockName(HANDLE handle) {
    const std::optional<Identity> identity = IdentityOf(handle);
    if (!identity) {
        return {};
    }
    std::wstring name = L"Global\\Kerbelstatter-";
    const auto hex = [&](DWORD value) {
        for (int shift = 28; shift >= 0; shift -= 4) {
            name += L"0123456789ABCDEF"[(value >> shift) & 0xF];
        }
    };
    hex(identity->volume);
    name += L'-';
    hex(static_cast<DWORD>(identity->index >> 32));
    hex(static_cast<DWORD>(identity->index));
    return name;
}

// What every run needs of the lock's mutexes: to wait for them and to release them.
constexpr DWORD kWaitAndRelease = SYNCHRONIZE | MUTEX_MODIFY_STATE;

// The security of the lock's mutexes: every user (the well-known group Everyone, S-1-1-0) may
// wait for them and release them, and nothing more. No other user may change their access
// list or their owner, so none can shut the runs out of a mutex that a running job holds.
// Built in place: the functions that build such lists live outside kernel32.
struct LockAccess {
    struct List {
        ACL header;
        ACCESS_ALLOWED_ACE ace; // its last member is the first 4 bytes of the SID
        BYTE sidRest[8];
    } list{};
    SECURITY_DESCRIPTOR descriptor{};

    LockAccess() {
        static_assert(sizeof(List) == sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + 8);
        constexpr BYTE kEveryone[12] = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}; // S-1-1-0
        list.header.AclRevision = ACL_REVISION;
        list.header.AclSize = sizeof(List);
        list.header.AceCount = 1;
        list.ace.Header.AceType = ACCESS_ALLOWED_ACE_TYPE;
        list.ace.Header.AceSize = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + sizeof kEveryone;
        list.ace.Mask = kWaitAndRelease;
        std::memcpy(reinterpret_cast<BYTE*>(&list) + offsetof(List, ace) +
                        offsetof(ACCESS_ALLOWED_ACE, SidStart),
                    kEveryone, sizeof kEveryone);
        descriptor.Revision = SECURITY_DESCRIPTOR_REVISION;
        descriptor.Control = SE_DACL_PRESENT;
        descriptor.Dacl = &list.header;
    }
};

// True when `object`, opened by the name `name` ("Global\..."), is the object that has that
// name in the global namespace, and not one that a symbolic link under the name led to. The
// object manager's own answer, from ntdll (which every process has loaded).
bool IsNamed(HANDLE object, const std::wstring& name) {
    struct CountedName {
        USHORT length; // in bytes
        USHORT maximumLength;
        PWSTR text;
    };
    using QueryObject = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    constexpr int kObjectNameInformation = 1;
    static const auto query = reinterpret_cast<QueryObject>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    alignas(CountedName) unsigned char buffer[1024];
    ULONG size = 0;
    if (query == nullptr ||
        query(object, kObjectNameInformation, buffer, sizeof buffer, &size) < 0) {
        return false;
    }
    const auto* found = reinterpret_cast<const CountedName*>(buffer);
    const std::wstring expected = L"\\BaseNamedObjects\\" + name.substr(name.find(L'\\') + 1);
    // Exactly, case and all: where the object manager tells names apart by case (Wine, or
    // Windows set up so), another spelling is another object, which a link could lead to.
    return SameText(std::wstring_view(found->text, found->length / 2), expected, false);
}

void CloseClaim(RunDirectory::Native& native, const std::string& name) {
    const auto claimed = native.claimed.find(name);
    if (claimed != native.claimed.end()) {
        CloseHandle(claimed->second);
        native.claimed.erase(claimed);
    }
}

// A refused rename, from its answer.
Renaming RenameRefused(const Answer& answer) {
    const bool taken = answer.code == ERROR_ALREADY_EXISTS || answer.code == ERROR_FILE_EXISTS;
    return {taken ? RenameResult::TargetExists : RenameResult::Failed, answer};
}

// The path of `path` as NtSetInformationFile takes it without a root directory: \??\C:\...,
// or \??\UNC\server\share\... on a share.
std::wstring NtPath(const std::string& path) {
    const std::wstring wide = Wide(path);
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    full.resize(length < needed ? length : 0);
    if (full.starts_with(L"\\\\?\\")) {
        return L"\\??\\" + full.substr(4);
    }
    if (full.starts_with(L"\\\\")) {
        return L"\\??\\UNC\\" + full.substr(2);
    }
    return L"\\??\\" + full;
}

// True for the answers by which a store refuses a way of naming a rename's target rather than the
// rename itself: a network redirector may take no root directory in a rename (SMB asks for none),
// and Wine takes no bare name without one.
bool CannotRenameThisWay(DWORD error) {
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED;
}

// Renames the file behind `file` to `name` in the run's directory, never replacing what has that
// name, the way the run has learnt: relative to the directory's handle (under Wine in the Unix
// namespace, by the directory's Linux path, which Wine takes as spelt: relative to a handle it
// would look for the name in every case by reading the whole directory, on every move), else by
// the target's full path. Where the store refuses both ways, the run's way becomes the move by
// path, and this returns false for the caller to take it.
bool RenameThrough(RunDirectory::Native& native, const RunDirectory& directory, HANDLE file,
                   const std::string& name) {
    using Way = RunDirectory::Native::RenameWay;
    if (native.renameWay == Way::Relative) {
        const bool renamed =
            native.unixDirectory.empty()
                ? SYS(RenameFileAt)(file, native.directory, Wide(name).c_str()) != 0
                : SYS(RenameFileAt)(file, nullptr, (native.unixDirectory + Wide(name)).c_str()) !=
                      0;
        if (renamed) {
            return true;
        }
        if (!CannotRenameThisWay(GetLastError())) {
            return false;
        }
        native.renameWay = Way::FullPath;
    }
    if (SYS(RenameFileAt)(file, nullptr, NtPath(directory.Path() + name).c_str()) != 0) {
        return true;
    }
    if (CannotRenameThisWay(GetLastError())) {
        native.renameWay = Way::ByPath;
    }
    return false;
}

} // namespace

RunDirectory::RunDirectory(std::string path, bool current)
    : path_(std::move(path)), native_(std::make_unique<Native>()) {
    native_->path = path_;
    // "." is opened relative to the process's own current directory.
    const std::wstring directory = current ? std::wstring(L".") : SystemPath(path_);
    native_->directory =
        SYS(CreateFileW)(directory.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (native_->directory == INVALID_HANDLE_VALUE) {
        // Another program holds the directory without sharing (or the user may not list it):
        // a handle that reads only attributes is never refused for sharing.
        native_->directory =
            SYS(CreateFileW)(directory.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (native_->directory == INVALID_HANDLE_VALUE) {
            native_->openFailure = Failure();
        }
    }
}

RunDirectory::~RunDirectory() {
    for (const auto& [name, handle] : native_->claimed) {
        CloseHandle(handle);
    }
    if (native_->lock != nullptr) {
        ReleaseMutex(native_->lock);
        CloseHandle(native_->lock);
    }
    for (HANDLE ancestor : native_->ancestors) {
        CloseHandle(ancestor);
    }
    if (native_->directory != INVALID_HANDLE_VALUE) {
        CloseHandle(native_->directory);
    }
}

bool RunDirectory::Opened() const {
    return native_->directory != INVALID_HANDLE_VALUE;
}

namespace {

// Under Wine: the path that the system gives for `handle` ("\\?\Z:\..."); empty where it gives
// none.
std::wstring FinalPath(HANDLE handle) {
    // One call for any usual path; a longer one is asked for again at its size.
    std::wstring path(512, L'\0');
    DWORD length = SYS(GetFinalPathUnderWine)(handle, path.data(), static_cast<DWORD>(path.size()));
    if (length >= path.size()) {
        path.resize(length);
        length = SYS(GetFinalPathUnderWine)(handle, path.data(), static_cast<DWORD>(path.size()));
    }
    path.resize(length < path.size() ? length : 0);
    return path;
}

// Under Wine: holds every directory above the run's directory on its path as the system gives
// it (up to the root of its drive), as the run holds the directory itself (listing it, sharing
// read and write but not delete). A rename opens the directory it renames for delete access,
// which Wine refuses while such a handle is open, so no Windows program can rename one of them
// while the run works, through any path. A directory that the user may not list cannot be held
// (Wine opens it on Linux to hold it): it is passed over, since a Windows program can then do to
// it no more than the user's Linux programs can, which Wine's sharing never binds. Nothing where
// every other one is held; else why one is not (another program holds it without sharing, or it
// is no longer there), with its path.
std::optional<Answer> HoldAncestors(RunDirectory::Native& native) {
    const std::wstring& path = native.finalPath; // \\?\X:\a\b\logs
    const std::size_t root = path.find(L'\\', 4);
    for (std::size_t cut = root; cut != std::wstring::npos && cut + 1 < path.size();
         cut = path.find(L'\\', cut + 1)) {
        const std::wstring ancestor = path.substr(0, cut == root ? cut + 1 : cut);
        HANDLE held = SYS(CreateFileW)(ancestor.c_str(), FILE_LIST_DIRECTORY,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (held != INVALID_HANDLE_VALUE) {
            native.ancestors.push_back(held);
            continue;
        }
        Answer answer = Failure();
        if (answer.code == ERROR_ACCESS_DENIED) {
            continue;
        }
        if (answer.held) {
            answer.cause = Cause::ParentInUse;
        }
        answer.where = Utf8(ancestor.substr(4)); // without its \\?\ prefix
        return answer;
    }
    return std::nullopt;
}

// True when `path` leads to the directory of identity `identity`.
bool LeadsTo(const std::wstring& path, const Identity& identity) {
    HANDLE there = SYS(CreateFileW)(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (there == INVALID_HANDLE_VALUE) {
        return false;
    }
    const std::optional<Identity> found = IdentityOf(there);
    CloseHandle(there);
    return found == identity;
}

// Under Wine: the directory whose handle has the path `finalPath` and the identity `opened`, in
// Wine's Unix namespace, where a move can name its target as spelt; empty where no such path is
// sure to be that directory's own, and then the moves name their targets relative to the handle.
// Wine gives a handle the path of its Linux file with every link resolved, shown on the drive
// whose root is nearest; only on Z:, which Wine maps to Linux's / itself, is that the Linux path
// as it stands. On any other drive it would go through the drive's link in the prefix, which a
// program may point elsewhere while the run works; a name that Wine cannot spell as its Linux
// bytes (one that is not UTF-8) does not lead to the directory. The path ends in its separator
// (\??\unix\srv\logs\, and \??\unix\ for the root), for the new name to follow it.
std::wstring UnixDirectoryOf(const std::wstring& finalPath, const Identity& opened) {
    constexpr std::wstring_view kOnZ = L"\\\\?\\Z:\\";
    if (!finalPath.starts_with(kOnZ)) {
        return {};
    }
    const std::wstring onZ = finalPath.substr(kOnZ.size() - 1); // \srv\logs, or \ for the root
    std::string onLinux = Utf8(onZ);
    std::replace(onLinux.begin(), onLinux.end(), '\\', '/');
    if (HostPath(Utf8(finalPath)) != onLinux) {
        return {}; // Wine maps Z: elsewhere than to /
    }
    std::wstring unix = L"\\??\\unix" + onZ;
    if (!unix.ends_with(L'\\')) {
        unix += L'\\';
    }
    return LeadsTo(unix, opened) ? unix : std::wstring();
}

// Windows binds every handle to its file, and a name opened relative to the directory's handle
// is a name in that directory: nothing needs checking there. Wine keeps a path for each handle
// instead: a name there is looked up at the directory's path as it was opened, and a Unix
// symbolic link under the name is followed, whatever the open asked. These checks hold a run to
// its own directory there too, once the lock is held: the directories above it are held (so
// that no Windows program can rename them from then on; the directory itself is held already),
// and then both the path that the handle keeps and the path the run was given still lead to the
// directory it opened and locked. A file that the run opens to move or delete must then be the
// name itself in that directory (WhyNotInTheDirectory). Where the system gives no path for the
// directory or the file, the night or the step is refused with its answer: nothing is known of
// where it would act.
std::optional<Answer> WhyNotStillAtItsPath(const RunDirectory& directory,
                                           RunDirectory::Native& native) {
    if (!UnderWine()) {
        return std::nullopt;
    }
    // Where Wine gives no path for the handle, nothing is known of where the steps would act.
    native.finalPath = FinalPath(native.directory);
    if (native.finalPath.empty()) {
        return Failure();
    }
    if (std::optional<Answer> unheld = HoldAncestors(native)) {
        return unheld;
    }
    const Answer elsewhere{Cause::LeadsElsewhere, 0, {}};
    const std::optional<Identity> opened = IdentityOf(native.directory);
    if (!opened || !LeadsTo(native.finalPath, *opened) ||
        !LeadsTo(SystemPath(directory.Path()), *opened)) {
        return elsewhere;
    }
    native.unixDirectory = UnixDirectoryOf(native.finalPath, *opened);
    return std::nullopt;
}

// Nothing where the system names the file behind `file`, opened as `name` in the run's
// directory, as that very name there (a short name typed for a long one aside); else why not:
// LeadsElsewhere for a path outside the directory or another name, or the answer of a system
// that gives no path, for then nothing is known of where the step would act.
std::optional<Answer> WhyNotInTheDirectory(const RunDirectory::Native& native, HANDLE file,
                                           const std::string& name) {
    // Windows leaves finalPath empty: a name opened relative to the directory is in it.
    if (native.finalPath.empty()) {
        return std::nullopt;
    }
    const Answer elsewhere{Cause::LeadsElsewhere, 0, {}};
    const std::wstring path = FinalPath(file);
    if (path.empty()) {
        return Failure();
    }
    // A root directory's path ends in its separator (\\?\X:\ for a drive), any other's does not.
    std::wstring inside = native.finalPath;
    if (inside.back() != L'\\') {
        inside += L'\\';
    }
    if (SameText(path, inside + Win32Name(Wide(name)), false)) {
        return std::nullopt;
    }
    // The file has another name than the one opened. Wine found the name in another case, or as
    // a short name, and then no entry has the name as given; or it followed a symbolic link that
    // the name is, an entry of its own. The Linux name that Wine maps the name to tells which:
    // the entry that was opened, or the link.
    const std::size_t cut = path.rfind(L'\\');
    if (cut == std::wstring::npos || !SameText(path.substr(0, cut + 1), inside, true)) {
        return elsewhere;
    }
    std::string found(1, '/');
    found += Utf8(path.substr(cut + 1));
    const std::string unix = HostPath(native.path + name);
    return unix.ends_with(found) ? std::nullopt : std::optional<Answer>(elsewhere);
}

} // namespace

// Why no order of events can let two runs past the lock of one directory at once, whatever
// other programs create, hold, close, re-create or link under its name, and whenever:
// 1. A run counts itself locked only when, in one attempt, it owns a mutex that the object
//    manager itself names with the lock's one name (not one that a symbolic link under the name
//    led to), and it keeps that handle, and so its ownership, until it ends.
// 2. A named object keeps its name for as long as a handle to it is open, and no two objects
//    have one name at the same time.
// 3. So two runs locked at the same moment would own one and the same mutex, which no mutex
//    allows: only its owner can release it, and no other program can take ownership away.
// Whatever else stands under the name (an event or another kind of object, a mutex the run may
// not open, a link, an answer that tells nothing) is busy for this attempt, and each attempt
// starts afresh: nothing seen in an earlier one counts. Another program can therefore only keep
// the runs out (each waits its time and refuses with its line), never let two in.
// That keeps two runs out of one directory only if two premises hold: one directory has one
// lock name, and every step of a run acts in the directory its name stands for.
// 4. One name per directory. The name comes from the identity the system gives for the run's
//    own handle, never from the path. On Windows that is the volume serial and the file index,
//    which belong to the directory itself: every path to it (another spelling, a junction, a
//    drive letter for a folder, this machine's share of it) gives the same. Under Wine the
//    serial is made up from the drive that the handle's path maps to (a bind mount outside a
//    mapped drive and the drive give two), so the name is the file index alone, the Linux
//    inode number, which every path to the directory shares. Two directories of two file
//    systems may share an inode number, and with it a name: one run then waits for the other.
// 5. Every step in that directory. On Windows a handle is bound to its directory: every step
//    opens or renames a bare name relative to it, and a rename of the directory or a parent
//    moves the handle with the directory. Under Wine a handle keeps the path it was opened at,
//    and a name is looked up there. So once the lock is held the run holds every directory
//    above its own on that path as it holds its own, without sharing delete, which Wine
//    enforces against every Windows program's rename; then it checks that the handle's path and
//    the path it was given still lead to the directory whose identity named the lock, and
//    refuses the night otherwise (WhyNotStillAtItsPath); on Z: a move names its target by the
//    Linux path of the handle's directory, every link resolved, checked there to lead to it
//    too. Each file it opens to move or delete must be that very name in that directory, since
//    Wine follows a Unix symbolic link whatever the open asks (WhyNotInTheDirectory). A Linux
//    program is not bound by Wine's sharing: what it can still do is a stated limit of the .exe
//    under Wine, not part of this argument.
LockAttempt TryLockDirectory(RunDirectory& directory) {
    RunDirectory::Native& native = NativeOf(directory);
    if (native.lock != nullptr) {
        return LockAttempt::Locked;
    }
    if (native.lockName.empty()) {
        native.lockName = LockName(native.directory);
        if (native.lockName.empty()) {
            return LockAttempt::Impossible;
        }
    }
    const std::wstring& name = native.lockName;
    LockAccess access;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &access.descriptor, FALSE};
    // Asks for no more than the access list grants every user, so that a mutex that another
    // program keeps open after its run has ended still lets the next run in.
    HANDLE mutex = SYS(CreateMutexExW)(&attributes, name.c_str(), 0, kWaitAndRelease);
    if (mutex == nullptr) {
        return LockAttempt::Busy;
    }
    if (!IsNamed(mutex, name)) {
        CloseHandle(mutex);
        return LockAttempt::Busy;
    }
    // A mutex that a killed run still owned is abandoned, and then this run's.
    const DWORD waited = SYS(WaitForSingleObject)(mutex, 0);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(mutex);
        return LockAttempt::Busy;
    }
    native.lock = mutex;
    return LockAttempt::Locked;
}

std::optional<Answer> WhyNotAtItsPath(RunDirectory& directory) {
    return WhyNotStillAtItsPath(directory, NativeOf(directory));
}

HostSystem Host() {
    return UnderWine() ? HostSystem::Wine : HostSystem::Windows;
}

std::string HostPath(const std::string& path) {
    using UnixFileName = char*(CDECL*)(LPCWSTR);
    static const auto unixName = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!UnderWine() || unixName == nullptr) {
        return {};
    }
    const std::wstring system = SystemPath(path);
    char* name = unixName(system.c_str()); // allocated by Wine for the caller

    if (name == nullptr) {
        return {};
    }
    std::string unix(name);
    HeapFree(GetProcessHeap(), 0, name);
    return unix;
}

std::string OtherOwner(const std::string& /*path*/) {
    return {};
}

bool DirectoryFixed(const std::string& /*directory*/) {
    return false;
}

std::string FirstUnsearchable(const std::string& /*directory*/) {
    return {};
}

bool LockInherited(RunDirectory& /*directory*/) {
    return false;
}

std::string LockHolder(RunDirectory& /*directory*/) {
    return {};
}

std::string SystemErrorText(int code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length == 0 ? L"" : std::wstring(text, length);
    LocalFree(text);
    while (!message.empty() &&
           (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
        message.pop_back();
    }
    return Utf8(message);
}

std::string SystemErrorName(int code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
        return "ERROR_FILE_NOT_FOUND";
    case ERROR_PATH_NOT_FOUND:
        return "ERROR_PATH_NOT_FOUND";
    case ERROR_ACCESS_DENIED:
        return "ERROR_ACCESS_DENIED";
    case ERROR_SHARING_VIOLATION:
        return "ERROR_SHARING_VIOLATION";
    case ERROR_LOCK_VIOLATION:
        return "ERROR_LOCK_VIOLATION";
    case ERROR_ALREADY_EXISTS:
        return "ERROR_ALREADY_EXISTS";
    case ERROR_FILE_EXISTS:
        return "ERROR_FILE_EXISTS";
    case ERROR_FILENAME_EXCED_RANGE:
        return "ERROR_FILENAME_EXCED_RANGE";
    case ERROR_INVALID_NAME:
        return "ERROR_INVALID_NAME";
    case ERROR_WRITE_PROTECT:
        return "ERROR_WRITE_PROTECT";
    case ERROR_IO_DEVICE:
        return "ERROR_IO_DEVICE";
    default:
        return {};
    }
}

bool WriteStderr(std::string_view bytes) {
    return WriteAll(GetStdHandle(STD_ERROR_HANDLE), bytes);
}

std::optional<std::string> EnvironmentValue(const char* name) {
    const std::wstring wide = Wide(name);
    const DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (size == 0) {
        return std::nullopt;
    }
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(wide.c_str(), value.data(), size);
    value.resize(length < size ? length : 0);
    return Utf8(value);
}

void Pause(std::uint32_t milliseconds) {
    SYS(Sleep)(milliseconds);
}

std::uint64_t MonotonicMilliseconds() {
    return SYS(GetTickCount64)();
}

namespace {

// What has the name `name` in the run's directory. Not FindFirstFile: it would read "*" and
// "?" as wildcards.
Looked WhatHasTheName(const RunDirectory& directory, const std::string& name) {
    if (IsDeviceName(name)) {
        return {Found::NotAFile, {Cause::DirectoryInTheWay, 0, {}}};
    }
    const DWORD attributes =
        SYS(GetFileAttributesAt)(NativeOf(directory).directory, Wide(name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const Answer answer = Failure();
        return {SaysNotThere(answer.code) ? Found::Missing : Found::Unknown, answer};
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return {Found::NotAFile, {Cause::DirectoryInTheWay, 0, {}}};
    }
    return {Found::File, {}};
}

// How the run reaches a file that is to move or go: through a handle for delete access opened
// in its directory, or, where the file system cannot open files that way (some network
// redirectors), by its path. This is the one fallback of the moves and deletes.
struct Reached {
    HANDLE file = INVALID_HANDLE_VALUE; // the handle, where it opened
    bool byPath = false;                // no handle that way: the step goes by path
    Answer answer;                      // why there is no handle
};

// Opens `name` for delete access with every kind of sharing, which fails exactly where another
// program holds the file without sharing delete, or where the rights forbid deleting it. A
// handle whose file is not the name itself in the directory is closed again: LeadsElsewhere.
Reached OpenToMove(const RunDirectory::Native& native, const std::string& name) {
    HANDLE file = SYS(CreateFileAt)(native.directory, Wide(name).c_str(), DELETE, kShareAll);
    if (file == INVALID_HANDLE_VALUE) {
        const Answer answer = Failure();
        return {file, CannotOpenThisWay(static_cast<DWORD>(answer.code)), answer};
    }
    if (const std::optional<Answer> outside = WhyNotInTheDirectory(native, file, name)) {
        CloseHandle(file);
        return {INVALID_HANDLE_VALUE, false, *outside};
    }
    return {file, false, {}};
}

// Why the delete of `name` was refused with `answer`: access denied is said for a read-only
// file and for missing rights alike, and the attributes tell which.
Answer WhyNotDeleted(const RunDirectory::Native& native, const std::string& name, Answer answer) {
    if (answer.code != ERROR_ACCESS_DENIED) {
        return answer;
    }
    const DWORD attributes = GetFileAttributesAt(native.directory, Wide(name).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            answer.cause = Cause::DirectoryInTheWay;
        } else if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            answer.cause = Cause::ReadOnlyAttribute;
        }
    }
    return answer;
}

// Marks the file behind `file` for deletion, as DeleteFileW does, and closes the handle; the
// name goes when the last handle on the file closes. A read-only file refuses the mark.
bool MarkDeleted(HANDLE file) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    const bool marked = SYS(SetFileInformationByHandle)(file, FileDispositionInfo, &disposition,
                                                        sizeof disposition) != 0;
    const DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    return marked;
}

// Moves `from` to `to` by their paths, which follow the directory's path as it is now.
Renaming MoveByPath(const RunDirectory& directory, const std::string& from, const std::string& to) {
    const std::wstring target = SystemPath(directory.Path() + to);
    const std::wstring path = SystemPath(directory.Path() + from);
    if (SYS(MoveFileW)(path.c_str(), target.c_str()) != 0) {
        return {RenameResult::Renamed, {}};
    }
    return RenameRefused(ForTheName(Failure(), to));
}

} // namespace

Looked Look(const RunDirectory& directory, const std::string& name) {
    if (!directory.Opened()) {
        return {Found::Missing, NativeOf(directory).openFailure};
    }
    return WhatHasTheName(directory, name);
}

Removal RemoveFile(RunDirectory& directory, const std::string& name) {
    // A file the run holds would only be marked for deletion and keep its name until then.
    RunDirectory::Native& native = NativeOf(directory);
    CloseClaim(native, name);
    const Reached reached = OpenToMove(native, name);
    if (!reached.byPath && reached.file == INVALID_HANDLE_VALUE) {
        return {false, WhyNotDeleted(native, name, reached.answer)};
    }
    const bool removed = reached.byPath
                             ? SYS(DeleteFileW)(SystemPath(directory.Path() + name).c_str()) != 0
                             : MarkDeleted(reached.file);
    if (!removed) {
        return {false, WhyNotDeleted(native, name, Failure())};
    }
    return {true, {}};
}

Checked CheckMove(RunDirectory& directory, const std::string& name, bool knownFile) {
    if (!knownFile) {
        const Looked looked = WhatHasTheName(directory, name);
        if (looked.found != Found::File) {
            return LookedAtOnly(looked);
        }
    }
    RunDirectory::Native& native = NativeOf(directory);
    const Reached reached = OpenToMove(native, name);
    if (reached.byPath) {
        return {MoveCheck::Movable, {}}; // nothing is known against the move, which goes by name
    }
    if (reached.answer.cause == Cause::LeadsElsewhere) {
        return {MoveCheck::Blocked, reached.answer};
    }
    if (reached.file == INVALID_HANDLE_VALUE) {
        switch (reached.answer.code) {
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_ACCESS_DENIED:
            return {MoveCheck::Blocked, reached.answer};
        default: // an I/O error, no memory: whether it can move is unknown
            return {SaysNotThere(reached.answer.code) ? MoveCheck::Missing : MoveCheck::Unknown,
                    reached.answer};
        }
    }
    CloseClaim(native, name);
    native.claimed.emplace(name, reached.file);
    return {MoveCheck::Movable, {}};
}

std::optional<Answer> WhyNoNewNames(RunDirectory& directory) {
    RunDirectory::Native& native = NativeOf(directory);
    HANDLE adding = SYS(ReopenDirectory)(native.directory, FILE_ADD_FILE);
    if (adding != INVALID_HANDLE_VALUE) {
        CloseHandle(adding);
        return std::nullopt;
    }
    // Only a refusal of the right tells against the moves; a store that cannot open a directory
    // this way says nothing about them.
    Answer answer = Failure();
    if (answer.code != ERROR_ACCESS_DENIED) {
        return std::nullopt;
    }
    answer.cause = Cause::NoCreateRight;
    return answer;
}

Renaming RenameNoReplace(RunDirectory& directory, const std::string& from, const std::string& to) {
    RunDirectory::Native& native = NativeOf(directory);
    auto claimed = native.claimed.find(from);
    if (native.renameWay == RunDirectory::Native::RenameWay::ByPath) {
        CloseClaim(native, from);
        return MoveByPath(directory, from, to);
    }
    if (claimed == native.claimed.end()) {
        const Reached reached = OpenToMove(native, from);
        if (reached.byPath) {
            return MoveByPath(directory, from, to);
        }
        if (reached.file == INVALID_HANDLE_VALUE) {
            return RenameRefused(reached.answer.cause == Cause::LeadsElsewhere
                                     ? reached.answer
                                     : ForTheName(reached.answer, to));
        }
        claimed = native.claimed.emplace(from, reached.file).first;
    }
    const bool renamed = RenameThrough(native, directory, claimed->second, to);
    if (!renamed && native.renameWay == RunDirectory::Native::RenameWay::ByPath) {
        CloseClaim(native, from);
        return MoveByPath(directory, from, to);
    }
    Answer answer = renamed ? Answer{} : ForTheName(Failure(), to);
    answer.held = false; // refused through the run's own handle: no other program's brief hold
    CloseClaim(native, from);
    return renamed ? Renaming{RenameResult::Renamed, {}} : RenameRefused(answer);
}

std::optional<std::vector<DirectoryEntry>> ListDirectory(const RunDirectory& directory,
                                                         std::size_t limit) {
    WIN32_FIND_DATAW found;
    HANDLE search = SYS(FindFirstFileW)(SystemPath(directory.Path() + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::vector<DirectoryEntry> entries;
    do {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..") {
            const bool isFile = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
            entries.push_back({Utf8(name), isFile});
            // A file can also be reached by its short name.
            if (found.cAlternateFileName[0] != L'\0') {
                entries.push_back({Utf8(found.cAlternateFileName), isFile});
            }
        }
    } while (entries.size() <= limit && SYS(FindNextFileW)(search, &found));
    const bool complete = entries.size() <= limit && GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(search);
    if (!complete) {
        return std::nullopt;
    }
    return entries;
}

std::optional<LocalTime> WrittenSinceRenamed(const RunDirectory& directory,
                                             const std::string& name) {
    if (!directory.Opened()) {
        return std::nullopt;
    }
    HANDLE file = SYS(CreateFileAt)(NativeOf(directory).directory, Wide(name).c_str(),
                                    FILE_READ_ATTRIBUTES, kShareAll);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    FILE_BASIC_INFO times{};
    const bool known = GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times) != 0;
    CloseHandle(file);
    if (!known || times.LastWriteTime.QuadPart < times.ChangeTime.QuadPart) {
        return std::nullopt;
    }
    FILETIME written{static_cast<DWORD>(times.LastWriteTime.QuadPart),
                     static_cast<DWORD>(times.LastWriteTime.QuadPart >> 32)};
    FILETIME local{};
    SYSTEMTIME when{};
    if (!FileTimeToLocalFileTime(&written, &local) || !FileTimeToSystemTime(&local, &when)) {
        return std::nullopt;
    }
    return LocalTimeOf(when);
}

bool SameFileName(std::string_view a, std::string_view b) {
    return SameText(Wide(a), Wide(b), true);
}

std::string ShownName(const std::string& path) {
    // "?" for every character that the code page lacks, never a look-alike: a best-fit "l"
    // for "ł" would name a file that does not exist.
    const std::wstring wide = Wide(path);
    if (wide.empty()) {
        return {};
    }
    const int units = static_cast<int>(wide.size());
    const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), units, nullptr,
                                         0, nullptr, nullptr);
    std::string shown(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), units, shown.data(), size,
                        nullptr, nullptr);
    return shown;
}

LocalTime LocalNow() {
    SYSTEMTIME now;
    SYS(GetLocalTime)(&now);
    return LocalTimeOf(now);
}

bool StdoutIsTerminal() {
    return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
}

bool WriteStdout(std::string_view bytes) {
    return WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), bytes);
}

std::string ModuleFileName() {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return "Kerbelstatter.exe";
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return Utf8(path.substr(path.find_last_of(L"\\/") + 1));
}

std::uintptr_t CodeOffset(const void* address) {
    return reinterpret_cast<std::uintptr_t>(address) -
           reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr));
}
