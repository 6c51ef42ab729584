/* The floor for a full chain: only the file-system work every tool must do to rotate N
 * generations, and nothing else: one unlink and N + 1 renames, with no questions asked.
 *   chain_floor DIR DAY N   (DAY is the weekday prefix, e.g. Dienstag_; the file is app.log) */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 4) {
        return 2;
    }
    const char *dir = argv[1], *day = argv[2];
    const long n = strtol(argv[3], NULL, 10);
    char from[4096], to[4096];
    snprintf(to, sizeof to, "%s/%s(%ld)_app.log", dir, day, n);
    unlink(to);
    for (long k = n; k >= 2; --k) {
        snprintf(from, sizeof from, "%s/%s(%ld)_app.log", dir, day, k - 1);
        snprintf(to, sizeof to, "%s/%s(%ld)_app.log", dir, day, k);
        rename(from, to);
    }
    snprintf(from, sizeof from, "%s/%sapp.log", dir, day);
    snprintf(to, sizeof to, "%s/%s(1)_app.log", dir, day);
    rename(from, to);
    snprintf(from, sizeof from, "%s/app.log", dir);
    snprintf(to, sizeof to, "%s/%sapp.log", dir, day);
    rename(from, to);
    return 0;
}
