// The system calls of platform_posix.cpp in the test build: each goes through the fault seam
// (seam.h), which may fail it with a chosen errno or end the process right after it. Calls
// whose answer the platform file ignores (close, closedir) or that cannot fail in a way it
// could notice (isatty) are made directly. The clock can be pinned, the monotonic clock moved on.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "seam.h"

#define SYS(name) seam_##name

// How the seam fails a call and ends the run on POSIX.
struct PosixSystem {
    static int LastError() { return errno; }
    static void SetLastError(int error) { errno = error; }
    [[noreturn]] static void Die() {
        std::raise(SIGKILL);
        std::abort();
    }
};

// A function's type carries its attributes (nonnull, warn_unused_result), which a template
// argument cannot; the calls keep them, the seam does without.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
SEAM_CALL(PosixSystem, getcwd, nullptr)
SEAM_CALL(PosixSystem, openat, -1)
SEAM_CALL(PosixSystem, fstat, -1)
SEAM_CALL(PosixSystem, fstatat, -1)
SEAM_CALL(PosixSystem, statx, -1)
SEAM_CALL(PosixSystem, flock, -1)
SEAM_CALL(PosixSystem, socket, -1)
SEAM_CALL(PosixSystem, bind, -1)
SEAM_CALL(PosixSystem, nanosleep, -1)
SEAM_CALL(PosixSystem, unlinkat, -1)
SEAM_CALL(PosixSystem, renameat2, -1)
SEAM_CALL(PosixSystem, linkat, -1)
SEAM_CALL(PosixSystem, renameat, -1)
SEAM_CALL(PosixSystem, fdopendir, nullptr)
SEAM_CALL(PosixSystem, readdir, nullptr)
SEAM_CALL(PosixSystem, write, -1)
#pragma GCC diagnostic pop

#undef SEAM_CALL

inline int seam_clock_gettime(clockid_t clock, timespec* now) {
    const int result = ::clock_gettime(clock, now);
    const std::uint64_t jump = seam::ClockJump();
    now->tv_sec += static_cast<std::time_t>(jump / 1000);
    now->tv_nsec += static_cast<long>(jump % 1000) * 1000000L;
    if (now->tv_nsec >= 1000000000L) {
        now->tv_nsec -= 1000000000L;
        ++now->tv_sec;
    }
    return result;
}

inline std::time_t seam_time(std::time_t* out) {
    if (const auto pinned = seam::PinnedNow()) {
        return static_cast<std::time_t>(*pinned);
    }
    return ::time(out);
}
