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
//   link       puts a symbolic link under the lock's name that leads to a mutex of its own,
//              which it does not hold
//   case-link  puts a symbolic link under the lock's name that leads to a mutex whose name
//              differs from it only in case (another object where names are told apart by
//              case, as under Wine), which it does not hold
//   strip      takes every right away on the mutex under the lock's name (a run's, held while
//              it rotates): an empty access list, as a hostile user would set it; the marker
//              holds the access list it found (SDDL)
//   keep       opens the mutex under the lock's name (a run's), makes the system account its
//              owner, as if a service's run had made it, and keeps that handle without ever
//              owning the mutex
//   flicker    makes objects of every kind come and go under the lock's name and the name with
//              "-2" after it, each for 15 ms, until it lets go
//   come-and-go  times objects against two runs: an event under the lock's name and a mutex
//              that denies everyone under the name with "-2"; once "<PATH>.go" exists the event
//              goes, and as soon as a mutex has the lock's name, the "-2" mutex gives way to an
//              event for 15 ms; then it flickers as above
//   exclusive  holds the directory PATH open without sharing anything
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <winternl.h>

#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What the mode found, for the marker.
std::wstring found;

// Set when the helper lets go: the modes that act over time stop.
volatile LONG stopping = 0;
// Set once a mode that acts over time has its first objects in place.
volatile LONG ready = 0;

// A mutex whose access list has no entry: nobody is granted anything.
HANDLE DenyingMutex(const std::wstring& name) {
    static SECURITY_DESCRIPTOR nobody{};
    static ACL empty{};
    InitializeSecurityDescriptor(&nobody, SECURITY_DESCRIPTOR_REVISION);
    InitializeAcl(&empty, sizeof empty, ACL_REVISION);
    SetSecurityDescriptorDacl(&nobody, TRUE, &empty, FALSE);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &nobody, FALSE};
    return CreateMutexW(&attributes, FALSE, name.c_str());
}

// A symbolic link `name` ("Global\...") in the global namespace to the object `target`
// ("Global\...").
HANDLE Link(const std::wstring& name, const std::wstring& target) {
    using CreateLink = LONG(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, UNICODE_STRING*);
    static const auto create = reinterpret_cast<CreateLink>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateSymbolicLinkObject")));
    std::wstring to = L"\\BaseNamedObjects\\" + target.substr(7);
    std::wstring at = L"\\BaseNamedObjects\\" + name.substr(7);
    UNICODE_STRING toName{static_cast<USHORT>(to.size() * 2), static_cast<USHORT>(to.size() * 2),
                          to.data()};
    UNICODE_STRING atName{static_cast<USHORT>(at.size() * 2), static_cast<USHORT>(at.size() * 2),
                          at.data()};
    OBJECT_ATTRIBUTES attributes{};
    attributes.Length = sizeof attributes;
    attributes.ObjectName = &atName;
    HANDLE handle = nullptr;
    return create != nullptr && create(&handle, 0xF0001, &attributes, &toName) >= 0 ? handle
                                                                                    : nullptr;
}

// Objects of every kind, one after another, each under `names` for 15 ms, until the helper
// lets go: an event, a semaphore, a mutex that denies everyone, a mutex that nobody owns, a
// symbolic link to a mutex elsewhere.
void Flicker(const std::vector<std::wstring>& names) {
    const std::wstring elsewhere =
        L"Global\\KerbelstatterElsewhere-" + std::to_wstring(GetCurrentProcessId());
    HANDLE target = CreateMutexW(nullptr, FALSE, elsewhere.c_str());
    for (unsigned round = 0; stopping == 0; ++round) {
        std::vector<HANDLE> made;
        for (const std::wstring& name : names) {
            HANDLE object = nullptr;
            switch (round % 5) {
            case 0:
                object = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
                break;
            case 1:
                object = CreateSemaphoreW(nullptr, 0, 1, name.c_str());
                break;
            case 2:
                object = DenyingMutex(name);
                break;
            case 3:
                object = CreateMutexW(nullptr, FALSE, name.c_str());
                break;
            default:
                object = Link(name, elsewhere);
                break;
            }
            // A name that a run's mutex has keeps it: what came back is that mutex.
            if (object != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
                CloseHandle(object);
                object = nullptr;
            }
            if (object != nullptr) {
                made.push_back(object);
            }
        }
        Sleep(15);
        for (HANDLE object : made) {
            CloseHandle(object);
        }
        Sleep(5);
    }
    CloseHandle(target);
}

struct Timed {
    std::wstring mode;
    std::wstring name;
    std::wstring go;
};

DWORD WINAPI ActOverTime(void* parameter) {
    const Timed& timed = *static_cast<const Timed*>(parameter);
    const std::wstring second = timed.name + L"-2";
    if (timed.mode == L"come-and-go") {
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, timed.name.c_str());
        HANDLE denying = DenyingMutex(second);
        InterlockedExchange(&ready, 1);
        while (stopping == 0 && GetFileAttributesW(timed.go.c_str()) == INVALID_FILE_ATTRIBUTES) {
            Sleep(1);
        }
        CloseHandle(event);
        HANDLE run = nullptr;
        while (stopping == 0 &&
               (run = OpenMutexW(SYNCHRONIZE, FALSE, timed.name.c_str())) == nullptr) {
            Sleep(0);
        }
        CloseHandle(denying);
        HANDLE between = CreateEventW(nullptr, TRUE, FALSE, second.c_str());
        Sleep(15);
        CloseHandle(between);
        if (run != nullptr) {
            CloseHandle(run);
        }
    }
    InterlockedExchange(&ready, 1);
    Flicker({timed.name, second});
    return 0;
}

// The name of the tool's lock for a directory: a mutex in the global namespace named after the
// directory's volume and file index; under Wine after its file index alone (volume 0).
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
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    wchar_t name[64];
    swprintf(name, 64, L"Global\\Kerbelstatter-%08lX-%08lX%08lX",
             wine ? 0 : info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow);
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
        return DenyingMutex(name);
    }
    if (mode == L"squat-event") {
        return CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    }
    if (mode == L"link") {
        const std::wstring target =
            L"Global\\KerbelstatterElsewhere-" + std::to_wstring(GetCurrentProcessId());
        HANDLE elsewhere = CreateMutexW(nullptr, FALSE, target.c_str());
        return elsewhere != nullptr && Link(name, target) != nullptr ? elsewhere : nullptr;
    }
    if (mode == L"case-link") {
        std::wstring upper = name;
        for (std::size_t i = 7; i < upper.size(); ++i) { // after "Global\"
            upper[i] = static_cast<wchar_t>(std::towupper(upper[i]));
        }
        HANDLE other = CreateMutexW(nullptr, FALSE, upper.c_str());
        return other != nullptr && Link(name, upper) != nullptr ? other : nullptr;
    }
    if (mode == L"keep") {
        // The mutex is given to another owner (the system account, as a service's run would
        // have made it): under Wine every process is the owner of everything, and an owner is
        // granted more than the access list says.
        HANDLE mutex = OpenMutexW(SYNCHRONIZE | WRITE_OWNER, FALSE, name.c_str());
        PSID system = nullptr;
        if (mutex == nullptr || !ConvertStringSidToSidW(L"S-1-5-18", &system) ||
            SetSecurityInfo(mutex, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, system, nullptr,
                            nullptr, nullptr) != ERROR_SUCCESS) {
            return nullptr;
        }
        return mutex;
    }
    if (mode == L"flicker" || mode == L"come-and-go") {
        static Timed timed;
        timed = {mode, name, std::wstring(path) + L".go"};
        HANDLE thread = CreateThread(nullptr, 0, ActOverTime, &timed, 0, nullptr);
        // The first objects are in place before the marker says so.
        while (thread != nullptr && ready == 0) {
            Sleep(1);
        }
        return thread;
    }
    if (mode == L"strip") {
        HANDLE mutex = OpenMutexW(WRITE_DAC | READ_CONTROL, FALSE, name.c_str());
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
    InterlockedExchange(&stopping, 1);
    for (HANDLE handle : held) {
        if (mode == L"flicker" || mode == L"come-and-go") {
            WaitForSingleObject(handle, INFINITE);
        }
        if (mode == L"lock") {
            ReleaseMutex(handle);
        }
        CloseHandle(handle);
    }
    return 0;
}
