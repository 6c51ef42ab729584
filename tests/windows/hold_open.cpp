// Test helper for the Windows program: holds a file open, by its wide name, the way an editor
// or a logger does, writes "<path>.held" once it does, and lets go after some seconds or when
// that marker is deleted.
//   hold_open PATH SECONDS [rotatable|lock]
// Without a third word it shares read only, as most programs do; "rotatable" shares read,
// write and delete, as a logger made for rotation does; "lock" takes, for the directory PATH,
// the lock that a run of the tool takes, as a run still busy there would hold it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

// The tool's lock for a directory: a mutex in the global namespace named after the
// directory's volume and file index.
HANDLE TakeDirectoryLock(const wchar_t* path) {
    HANDLE directory = CreateFileW(path, FILE_LIST_DIRECTORY,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    if (directory == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(directory, &info)) {
        return INVALID_HANDLE_VALUE;
    }
    CloseHandle(directory);
    wchar_t name[64];
    swprintf(name, 64, L"Global\\Kerbelstatter-%08lX-%08lX%08lX", info.dwVolumeSerialNumber,
             info.nFileIndexHigh, info.nFileIndexLow);
    HANDLE lock = CreateMutexW(nullptr, FALSE, name);
    if (lock == nullptr || WaitForSingleObject(lock, INFINITE) == WAIT_FAILED) {
        return INVALID_HANDLE_VALUE;
    }
    return lock;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3 && argc != 4) {
        return 2;
    }
    const std::wstring mode = argc == 4 ? argv[3] : L"";
    HANDLE held = INVALID_HANDLE_VALUE;
    if (mode == L"lock") {
        held = TakeDirectoryLock(argv[1]);
    } else {
        const DWORD sharing = mode == L"rotatable"
                                  ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                                  : FILE_SHARE_READ;
        held = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, sharing, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (held == INVALID_HANDLE_VALUE) {
        return 1;
    }
    const std::wstring marker = std::wstring(argv[1]) + L".held";
    CloseHandle(CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    // Lets go after SECONDS, or as soon as the marker is deleted.
    const DWORD until =
        GetTickCount() + static_cast<DWORD>(std::wcstol(argv[2], nullptr, 10)) * 1000;
    while (static_cast<LONG>(until - GetTickCount()) > 0 &&
           GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES) {
        Sleep(50);
    }
    CloseHandle(held);
    return 0;
}
