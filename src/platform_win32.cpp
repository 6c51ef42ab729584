// Win32 implementation of platform.h, on the ANSI functions of kernel32. Paths end their
// directory part at "\" or ":". Bytes go to and from the system as they are: no code-page
// conversion anywhere but in SameFileName, which compares as the file system does.
#define WIN32_LEAN_AND_MEAN
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#include <windows.h>

#include <algorithm>

#include "command_line.h"
#include "platform.h"

void PlatformStartUp() {
    // An unattended run must not stop at a "no disk in drive" dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

std::vector<std::string> CommandLineArguments(int /*argc*/, char** /*argv*/) {
    // The C runtime's argv treats backslashes before quotes specially; the tool reads its
    // command line by its own rules.
    return SplitCommandLine(GetCommandLineA());
}

std::string_view PathDelimiters() {
    return "\\:";
}

char DirectorySeparator() {
    return '\\';
}

std::string CurrentDirectory() {
    for (DWORD size = GetCurrentDirectoryA(0, nullptr); size != 0;) {
        std::string buffer(size, '\0');
        const DWORD length = GetCurrentDirectoryA(size, buffer.data());
        if (length == 0) {
            break;
        }
        if (length < size) {
            buffer.resize(length);
            return buffer;
        }
        size = length; // it grew in between
    }
    return {};
}

bool FileExists(const std::string& path) {
    // Not FindFirstFileA: it would read "*" and "?" in the name as wildcards.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool RemoveFile(const std::string& path) {
    return DeleteFileA(path.c_str()) != 0;
}

bool CanBeMoved(const std::string& path) {
    // Asking for delete access with every kind of sharing fails exactly where another program
    // holds the file without sharing delete, or where the rights forbid deleting it. The
    // handle is closed at once, so that program can go on opening its file.
    HANDLE file =
        CreateFileA(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return true;
    }
    const DWORD error = GetLastError();
    return error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED;
}

RenameResult RenameNoReplace(const std::string& from, const std::string& to) {
    if (MoveFileA(from.c_str(), to.c_str()) != 0) {
        return RenameResult::Renamed;
    }
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
        return RenameResult::SourceMissing;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return RenameResult::TargetExists;
    default:
        return RenameResult::Failed;
    }
}

std::optional<std::vector<std::string>> ListDirectory(const std::string& directory,
                                                      std::size_t limit) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((directory + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    do {
        const std::string_view name = found.cFileName;
        if (name != "." && name != "..") {
            names.emplace_back(name);
            // A file can also be reached by its short name.
            if (found.cAlternateFileName[0] != '\0') {
                names.emplace_back(found.cAlternateFileName);
            }
        }
    } while (names.size() <= limit && FindNextFileA(search, &found));
    const bool complete = names.size() <= limit && GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(search);
    if (!complete) {
        return std::nullopt;
    }
    return names;
}

namespace {

std::wstring Wide(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), size);
    wide.resize(static_cast<std::size_t>(length));
    return wide;
}

} // namespace

bool SameFileName(std::string_view a, std::string_view b) {
    const std::wstring wa = Wide(a);
    const std::wstring wb = Wide(b);
    return CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(),
                                static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

LocalTime LocalNow() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return LocalTime{now.wYear,   now.wMonth,  now.wDay,      now.wHour,
                     now.wMinute, now.wSecond, now.wDayOfWeek};
}

bool StdoutIsTerminal() {
    return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
}

bool WriteStdout(std::string_view bytes) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) {
        return false;
    }
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        if (!WriteFile(out, bytes.data(), chunk, &written, nullptr) || written == 0) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

std::string ModuleFileName() {
    std::string path(MAX_PATH, '\0');
    while (true) {
        const DWORD length =
            GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return "Kerbelstatter.exe";
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(path.find_last_of("\\/") + 1);
}

std::uintptr_t CodeOffset(const void* address) {
    return reinterpret_cast<std::uintptr_t>(address) -
           reinterpret_cast<std::uintptr_t>(GetModuleHandleA(nullptr));
}
