// Win32: the calls that act on a name inside a directory handle, as Windows' own functions act
// on a path. They go through the directory that the run opened, whatever happens to its path
// meanwhile (a parent renamed, a link in the path pointed elsewhere). Each keeps the Win32
// conventions: the result, and the error for GetLastError() where it failed (the system's
// status converted as Windows converts it).
#pragma once

#include <windows.h>

// Opens the file or directory `name` (a bare name) in `directory`, as CreateFileW with
// OPEN_EXISTING: `access`, `share` as there; `openLink` opens a symbolic link or junction
// itself rather than what it leads to. INVALID_HANDLE_VALUE where it fails.
HANDLE WINAPI CreateFileAt(HANDLE directory, LPCWSTR name, DWORD access, DWORD share,
                           BOOL openLink);

// Gives the file behind `file` the name `name` in `directory`, never replacing a file that has
// that name (FileRenameInformation relative to the directory). FALSE where it fails.
BOOL WINAPI RenameFileAt(HANDLE file, HANDLE directory, LPCWSTR name);

// The attributes of `name` in `directory`, as GetFileAttributesW; INVALID_FILE_ATTRIBUTES where
// it fails.
DWORD WINAPI GetFileAttributesAt(HANDLE directory, LPCWSTR name);
