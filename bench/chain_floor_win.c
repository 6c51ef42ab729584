/* The floor for a full chain under Windows: one DeleteFileW and N + 1 MoveFileW calls, with no
 * questions asked, as the Windows program's peer on the same file system.
 *   chain_floor_win DIR DAY N   (DIR as Windows names it, e.g. Z:\tmp\x; the file is app.log) */
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

int wmain(int argc, wchar_t **argv) {
    if (argc != 4) {
        return 2;
    }
    const wchar_t *dir = argv[1], *day = argv[2];
    const long n = wcstol(argv[3], NULL, 10);
    wchar_t from[4096], to[4096];
    swprintf(to, 4096, L"%ls\\%ls(%ld)_app.log", dir, day, n);
    DeleteFileW(to);
    for (long k = n; k >= 2; --k) {
        swprintf(from, 4096, L"%ls\\%ls(%ld)_app.log", dir, day, k - 1);
        swprintf(to, 4096, L"%ls\\%ls(%ld)_app.log", dir, day, k);
        MoveFileW(from, to);
    }
    swprintf(from, 4096, L"%ls\\%lsapp.log", dir, day);
    swprintf(to, 4096, L"%ls\\%ls(1)_app.log", dir, day);
    MoveFileW(from, to);
    swprintf(from, 4096, L"%ls\\app.log", dir);
    swprintf(to, 4096, L"%ls\\%lsapp.log", dir, day);
    MoveFileW(from, to);
    return 0;
}
