// The system calls of platform_win32.cpp in the test build: each goes through the fault seam
// (seam.h), which may fail it with a chosen error (GetLastError) or end the process right after
// it. Calls whose answer the platform file ignores (CloseHandle, ReleaseMutex, FindClose), that
// only compute (GetFullPathNameW, the code page conversions), or that it reaches through
// GetProcAddress (NtQueryObject, the lock's name check) are made directly. The clock can be
// pinned, the monotonic clock moved on.
#pragma once

#include <windows.h>

#include "directory_calls_win32.h"
#include "seam.h"

#define SYS(name) seam_##name

// How the seam fails a call and ends the run on Windows.
struct Win32System {
    static DWORD LastError() { return GetLastError(); }
    static void SetLastError(DWORD error) { ::SetLastError(error); }
    static void SetLastError(int error) { ::SetLastError(static_cast<DWORD>(error)); }
    static void Die() { TerminateProcess(GetCurrentProcess(), 137); }
};

// A function's type carries its attributes (nonnull, warn_unused_result), which a template
// argument cannot; the calls keep them, the seam does without.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
SEAM_CALL(Win32System, GetCurrentDirectoryW, 0)
SEAM_CALL(Win32System, CreateFileW, INVALID_HANDLE_VALUE)
SEAM_CALL(Win32System, CreateFileAt, INVALID_HANDLE_VALUE)
SEAM_CALL(Win32System, GetFileAttributesAt, INVALID_FILE_ATTRIBUTES)
SEAM_CALL(Win32System, ReopenDirectory, INVALID_HANDLE_VALUE)
SEAM_CALL(Win32System, RenameFileAt, FALSE)
SEAM_CALL(Win32System, GetFinalPathUnderWine, 0)
SEAM_CALL(Win32System, GetFileInformationByHandle, FALSE)
SEAM_CALL(Win32System, SetFileInformationByHandle, FALSE)
SEAM_CALL(Win32System, CreateMutexExW, nullptr)
SEAM_CALL(Win32System, WaitForSingleObject, WAIT_FAILED)
SEAM_CALL(Win32System, GetFileAttributesW, INVALID_FILE_ATTRIBUTES)
SEAM_CALL(Win32System, DeleteFileW, FALSE)
SEAM_CALL(Win32System, MoveFileW, FALSE)
SEAM_CALL(Win32System, FindFirstFileW, INVALID_HANDLE_VALUE)
SEAM_CALL(Win32System, FindNextFileW, FALSE)
SEAM_CALL(Win32System, WriteFile, FALSE)
#pragma GCC diagnostic pop

#undef SEAM_CALL

// A pause cannot fail; the run may still end right after it.
inline void seam_Sleep(DWORD milliseconds) {
    const seam::Order order = seam::Next("Sleep");
    ::Sleep(milliseconds);
    if (order.kill) {
        Win32System::Die();
    }
}

inline ULONGLONG seam_GetTickCount64() {
    return ::GetTickCount64() + seam::ClockJump();
}

inline void seam_GetLocalTime(SYSTEMTIME* now) {
    const auto pinned = seam::PinnedNow();
    if (!pinned) {
        ::GetLocalTime(now);
        return;
    }
    // Seconds since 1970 as a FILETIME: 100-ns steps since 1601.
    const ULONGLONG ticks = (static_cast<ULONGLONG>(*pinned) + 11644473600ULL) * 10000000ULL;
    FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    FileTimeToSystemTime(&time, now);
}
