// Test helper for the Windows program: holds a file open, by its wide name, the way an editor
// or a logger does, writes "<file>.held" once it does, and lets go after some seconds.
//   hold_open FILE SECONDS [rotatable]
// Without "rotatable" it shares read only, as most programs do; with it, it shares read,
// write and delete, as a logger made for rotation does.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3 && argc != 4) {
        return 2;
    }
    const bool rotatable = argc == 4 && std::wstring(argv[3]) == L"rotatable";
    const DWORD sharing =
        rotatable ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : FILE_SHARE_READ;
    HANDLE file = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, sharing, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 1;
    }
    const std::wstring marker = std::wstring(argv[1]) + L".held";
    CloseHandle(CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    Sleep(static_cast<DWORD>(std::wcstol(argv[2], nullptr, 10)) * 1000);
    CloseHandle(file);
    return 0;
}
