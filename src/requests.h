// What the caller asks of a run through the environment: the reason lines on standard error
// (KERBELSTATTER_REASONS) and an exit status that tells the night's outcome
// (KERBELSTATTER_STATUS). Without either, the tool writes standard output and its exit status
// alone, as it always has.
#pragma once

#include <optional>
#include <string_view>

// True for a value that plainly means yes: "1", "yes", "true" or "on", in any case. Anything
// else ("0", "no", empty, unset) is no.
bool SaysYes(std::optional<std::string_view> value);

// True when KERBELSTATTER_REASONS says yes (read once).
bool ReasonsWanted();

// True when KERBELSTATTER_STATUS says yes (read once).
bool StatusWanted();

// How a run ended, as far as its exit status can tell.
enum class Night {
    Good,        // every step it attempted worked, nothing to do included
    Failed,      // it wrote a failure line (the missing-file line included)
    LockRefused, // it waited for its directory's lock in vain and changed nothing
    Usage,       // it showed the usage screen and looked at no file
};

// The exit status for `night` where the status is asked for: 0, 2 for a failure line, 75 for
// the lock's refusal (sysexits' EX_TEMPFAIL: try again later), 64 for the usage screen
// (EX_USAGE). Without the request every completed run exits 0.
int NightStatus(Night night, bool asked);
