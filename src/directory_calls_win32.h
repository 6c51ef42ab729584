// Win32: the calls that act on a name inside a directory handle, as Windows' own functions act
// on a path. They go through the directory that the run opened, whatever happens to its path
// meanwhile (a parent renamed, a link in the path pointed elsewhere). Each keeps the Win32
// conventions: the result, and the error for GetLastError() where it failed (the system's
// status converted as Windows converts it).
#pragma once

#include <windows.h>

// Opens the file `name` (a bare name; never a directory) in `directory`, as CreateFileW with
// OPEN_EXISTING and FILE_FLAG_OPEN_REPARSE_POINT: `access`, `share` as there, a symbolic link
// opened as itself. INVALID_HANDLE_VALUE where it fails.
HANDLE WINAPI CreateFileAt(HANDLE directory, LPCWSTR name, DWORD access, DWORD share);

// Gives the file behind `file` the name `name` in `directory`, never replacing a file that has
// that name (FileRenameInformation relative to the directory). FALSE where it fails.
BOOL WINAPI RenameFileAt(HANDLE file, HANDLE directory, LPCWSTR name);

// Opens the directory behind `directory` again, for `access` alone and with every kind of
// sharing (NtCreateFile with an empty name relative to it): the system checks that the user has
// that access to it. INVALID_HANDLE_VALUE where it fails.
HANDLE WINAPI ReopenDirectory(HANDLE directory, DWORD access);

// The attributes of `name` in `directory`, as GetFileAttributesW; INVALID_FILE_ATTRIBUTES where
// it fails.
DWORD WINAPI GetFileAttributesAt(HANDLE directory, LPCWSTR name);

// Under Wine: the path of the file behind `file`, as GetFinalPathNameByHandleW gives it with
// flags 0 ("\\?\Z:\srv\logs"), at any length (Wine's own gives none beyond MAX_PATH), from
// the object manager's name for it (NtQueryObject). As there: the length in characters without
// the terminating null where `path` (of `size` characters) holds it, the size needed where it
// is too small, 0 where it fails. (On Windows that name is the device's, \Device\...: not for it.)
DWORD WINAPI GetFinalPathUnderWine(HANDLE file, LPWSTR path, DWORD size);
