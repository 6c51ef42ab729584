// Test helper for the batch example: stands in for Kerbelstatter.exe and ends as the tool does
// when it could not write all its lines. It runs the real program, Kerbelstatter-real.exe
// beside it, with its own command line and standard handles, so the rotation and its lines are
// the tool's own, and then ends with status 1 whatever the real program's status was.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

int wmain() {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length == MAX_PATH) {
        return 1;
    }
    std::wstring real(self, length);
    real = real.substr(0, real.find_last_of(L'\\') + 1) + L"Kerbelstatter-real.exe";
    std::wstring line = GetCommandLineW();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (CreateProcessW(real.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    return 1;
}
