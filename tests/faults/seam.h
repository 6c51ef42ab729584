// The fault seam of the test build. Every system call that a platform file makes through SYS()
// is numbered from 1, in the order the run makes it, and may be made to fail or to end the
// process right after it, as a kill would. What the test wants comes in the environment
// variable KERBELSTATTER_SEAM, words separated by blanks:
//   trace          write "seam N NAME" to standard error before each call (" fail" or " kill"
//                  added where the call fails or ends the run, then the first name or path
//                  the call is given, in double quotes, where it takes one)
//   fail=SEL:ERR   the calls SEL fail with the error number ERR without being made
//   lost=SEL:ERR   the calls SEL are made, and then answer the error ERR as if they had failed
//                  (a network store that did the work and lost its reply)
//   kill=SEL       the process ends right after the calls SEL, as if killed
//   now=SECONDS    the clock reads this many seconds after 1970 (as UTC on Windows; the test
//                  sets TZ for the Linux program)
//   jump=SEL:MS    from the calls SEL on, the monotonic clock reads MS milliseconds later, as
//                  after a run that the system stopped or let sleep that long
// SEL is N or N-M (the calls with those numbers), or NAME@N or NAME@N-M (the Nth to Mth call
// of NAME). Without the variable the program runs as the shipped one does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

namespace seam {

// What the test asked for one call.
struct Order {
    int error = 0;     // answer this error
    bool made = false; // the call is made even so
    bool kill = false; // end the process right after it
};

// Numbers the call `name`, traces it (with `argument`, the name it is given) when asked, and
// says what to do with it.
Order Next(const char* name, const std::string& argument = {});

// True when the test asked for the trace.
bool Tracing();

// The first name among a call's arguments (a file name or a path, narrow or wide; a wide
// character beyond ASCII as "?"), empty where it takes none. A buffer the call fills is no name.
inline std::string NameAmong() {
    return {};
}
template <typename First, typename... Rest>
std::string NameAmong(First first, [[maybe_unused]] Rest... rest) {
    if constexpr (std::is_same_v<First, const char*>) {
        return first == nullptr ? std::string() : std::string(first);
    } else if constexpr (std::is_same_v<First, const wchar_t*>) {
        std::string name;
        for (const wchar_t* c = first; c != nullptr && *c != L'\0'; ++c) {
            name += *c < 0x80 ? static_cast<char>(*c) : '?';
        }
        return name;
    } else {
        return NameAmong(rest...);
    }
}

// The time the test pinned the clock to, in seconds since 1970.
std::optional<std::int64_t> PinnedNow();

// How many milliseconds the jumps of the calls so far have moved the monotonic clock on.
std::uint64_t ClockJump();

// A system call with the seam in front of it, called with the call's own parameter types, so
// that arguments convert as they would in the call itself. `System` says how this platform
// keeps and sets the last error (errno, GetLastError) and ends the process as a kill would.
template <typename System, typename Function, typename Result, typename... Params> struct Call {
    Function* function;
    const char* name;
    Result failure; // what the call returns when it fails

    Result operator()(Params... params) const {
        const auto kept = System::LastError();
        const Order order = Next(name, Tracing() ? NameAmong(params...) : std::string());
        System::SetLastError(kept);
        const Result result = order.error == 0 || order.made ? function(params...) : failure;
        if (order.kill) {
            System::Die();
        }
        if (order.error != 0) {
            System::SetLastError(order.error);
            return failure;
        }
        return result;
    }
};

// Call<> for a function type, with or without noexcept and C's "...".
template <typename System, typename Function> struct CallOf;
template <typename System, typename R, typename... P> struct CallOf<System, R(P...)> {
    using Type = Call<System, R(P...), R, P...>;
};
template <typename System, typename R, typename... P> struct CallOf<System, R(P...) noexcept> {
    using Type = Call<System, R(P...) noexcept, R, P...>;
};
template <typename System, typename R, typename... P> struct CallOf<System, R(P..., ...)> {
    using Type = Call<System, R(P..., ...), R, P...>;
};
template <typename System, typename R, typename... P> struct CallOf<System, R(P..., ...) noexcept> {
    using Type = Call<System, R(P..., ...) noexcept, R, P...>;
};

} // namespace seam

// seam_NAME(...) makes the call NAME(...) as the test asked: it returns `failure` with the last
// error set, or makes the call, after which the process may end as if killed. The last error
// is kept across the seam's own work.
#define SEAM_CALL(System, name, failure)                                                           \
    inline const seam::CallOf<System, decltype(::name)>::Type seam_##name{&::name, #name, failure};
