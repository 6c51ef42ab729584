// Test helper for the Windows program: holds files, a directory or the name of a directory's
// lock the way other programs do, writes "<first PATH>.<MODE>.held" once it holds them all, and
// lets go after some seconds or as soon as that marker is deleted. The marker holds what the
// helper found, where its mode reports something.
//   hold_open SECONDS MODE PATH...
// MODE, for each PATH:
//   read       holds the file open sharing read only, as most programs do
//   rotatable  holds the file open sharing read, write and delete, as a logger made for
//              rotation does
//   lock       takes, for the directory PATH, the lock that a run of the tool takes, as a run
//              still busy there would hold it
//   squat      puts an object of its own under the name of the directory's lock first: a mutex
//              whose access list denies everyone
//   squat-event  the same with an event
//   squat-second an event under the lock's second name, which the tool takes where the first
//              is taken by something else
//   strip-second  takes every right away on the mutex under the lock's second name (a run's,
//              held while it rotates): an empty access list, as a hostile user would set it; the
//              marker holds the access list it found (SDDL)
//   link       puts symbolic links under both of the lock's names that lead to a mutex of its
//              own, which it does not hold: a run led there would take a lock that no other
//              run sees where the link is changed in between
//   exclusive  holds the directory PATH open without sharing anything
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <winternl.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What the mode found, for the marker.
std::wstring found;

// The name of the tool's lock for a directory: a mutex in the global namespace named after the
// directory's volume and file index.
std::wstring LockName(const wchar_t* path) {
    HANDLE directory = CreateFileW(path, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    const bool known =
        directory != INVALID_HANDLE_VALUE && GetFileInformationByHandle(directory, &info);
    CloseHandle(directory);
    if (!known) {
        return {};
    }
    wchar_t name[64];
    swprintf(name, 64, L"Global\\Kerbelstatter-%08lX-%08lX%08lX", info.dwVolumeSerialNumber,
             info.nFileIndexHigh, info.nFileIndexLow);
    return name;
}

HANDLE Hold(const std::wstring& mode, const wchar_t* path) {
    if (mode == L"read" || mode == L"rotatable") {
        const DWORD sharing = mode == L"rotatable" ? kShareAll : FILE_SHARE_READ;
        return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, sharing, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (mode == L"exclusive") {
        return CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    }
    const std::wstring name = LockName(path);
    if (name.empty()) {
        return nullptr;
    }
    if (mode == L"lock") {
        HANDLE lock = CreateMutexW(nullptr, FALSE, name.c_str());
        return lock != nullptr && WaitForSingleObject(lock, INFINITE) != WAIT_FAILED ? lock
                                                                                     : nullptr;
    }
    if (mode == L"squat") {
        // An access list with no entry: nobody is granted anything.
        SECURITY_DESCRIPTOR nobody{};
        InitializeSecurityDescriptor(&nobody, SECURITY_DESCRIPTOR_REVISION);
        ACL empty{};
        InitializeAcl(&empty, sizeof empty, ACL_REVISION);
        SetSecurityDescriptorDacl(&nobody, TRUE, &empty, FALSE);
        SECURITY_ATTRIBUTES attributes{sizeof attributes, &nobody, FALSE};
        return CreateMutexW(&attributes, FALSE, name.c_str());
    }
    if (mode == L"squat-event") {
        return CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    }
    if (mode == L"squat-second") {
        return CreateEventW(nullptr, TRUE, FALSE, (name + L"-2").c_str());
    }
    if (mode == L"link") {
        using CreateLink = LONG(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, UNICODE_STRING*);
        const auto create = reinterpret_cast<CreateLink>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateSymbolicLinkObject")));
        std::wstring target =
            L"Global\\KerbelstatterElsewhere-" + std::to_wstring(GetCurrentProcessId());
        HANDLE elsewhere = CreateMutexW(nullptr, FALSE, target.c_str());
        target = L"\\BaseNamedObjects\\" + target.substr(7);
        UNICODE_STRING to{static_cast<USHORT>(target.size() * 2),
                          static_cast<USHORT>(target.size() * 2), target.data()};
        for (std::wstring link : {name, name + L"-2"}) {
            link = L"\\BaseNamedObjects\\" + link.substr(7);
            UNICODE_STRING at{static_cast<USHORT>(link.size() * 2),
                              static_cast<USHORT>(link.size() * 2), link.data()};
            OBJECT_ATTRIBUTES attributes{};
            attributes.Length = sizeof attributes;
            attributes.ObjectName = &at;
            HANDLE handle = nullptr;
            if (create == nullptr || elsewhere == nullptr ||
                create(&handle, 0xF0001, &attributes, &to) < 0) {
                return nullptr;
            }
        }
        return elsewhere;
    }
    if (mode == L"strip-second") {
        HANDLE mutex = OpenMutexW(WRITE_DAC | READ_CONTROL, FALSE, (name + L"-2").c_str());
        PACL list = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        wchar_t* text = nullptr;
        if (mutex != nullptr &&
            GetSecurityInfo(mutex, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &list, nullptr, &descriptor) == ERROR_SUCCESS &&
            ConvertSecurityDescriptorToStringSecurityDescriptorW(
                descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
            found = text;
        }
        ACL empty{};
        InitializeAcl(&empty, sizeof empty, ACL_REVISION);
        if (mutex == nullptr ||
            SetSecurityInfo(mutex, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &empty, nullptr) != ERROR_SUCCESS) {
            return nullptr;
        }
        return mutex;
    }
    return nullptr;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        return 2;
    }
    const std::wstring mode = argv[2];
    std::vector<HANDLE> held;
    for (int i = 3; i < argc; ++i) {
        HANDLE handle = Hold(mode, argv[i]);
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
            return 1;
        }
        held.push_back(handle);
    }
    // Written whole under another name first: the marker appears with its content.
    const std::wstring marker = std::wstring(argv[3]) + L"." + mode + L".held";
    const std::wstring draft = marker + L".draft";
    HANDLE file = CreateFileW(draft.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    const std::string text(found.begin(), found.end()); // SDDL is ASCII
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    MoveFileExW(draft.c_str(), marker.c_str(), MOVEFILE_REPLACE_EXISTING);
    // Lets go after SECONDS, or as soon as the marker is deleted.
    const DWORD until =
        GetTickCount() + static_cast<DWORD>(std::wcstol(argv[1], nullptr, 10)) * 1000;
    while (static_cast<LONG>(until - GetTickCount()) > 0 &&
           GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES) {
        Sleep(10);
    }
    for (HANDLE handle : held) {
        if (mode == L"lock") {
            ReleaseMutex(handle);
        }
        CloseHandle(handle);
    }
    return 0;
}
