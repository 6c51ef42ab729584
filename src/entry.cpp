#include "entry.h"

#include <cstdint>
#include <new>
#include <optional>
#include <tuple>
#include <utility>

#include "arguments.h"
#include "console.h"
#include "pauses.h"
#include "platform.h"
#include "reasons.h"
#include "requests.h"
#include "rotation.h"
#include "run_state.h"
#include "texts.h"

namespace {

// How long a run waits for another run (or anyone else) to let go of its directory's lock,
// and its pauses between attempts: short at first, so that a run queued behind a quick one
// starts at once, then ten a second.
constexpr std::uint32_t kLockWait = 30000;
constexpr std::uint32_t kFirstLockPause = 1;
constexpr std::uint32_t kLongestLockPause = 100;

// Waits for the directory's lock, at most kLockWait milliseconds, counted both by the pauses
// and by the clock (a process that the system let sleep longer waits no longer in all). Locked,
// or, when the lock cannot be had, the last attempt's answer: Busy or Impossible. `waited`: the
// first attempt found the lock held.
LockAttempt WaitForLock(RunDirectory& directory, bool& waited) {
    const std::uint64_t deadline = MonotonicMilliseconds() + kLockWait;
    PauseSchedule pauses(kLockWait, kFirstLockPause, kLongestLockPause);
    while (true) {
        const LockAttempt attempt = TryLockDirectory(directory);
        if (attempt != LockAttempt::Busy) {
            return attempt;
        }
        waited = true;
        const std::uint32_t pause = pauses.Next();
        if (pause == 0) {
            return attempt;
        }
        Pause(pause);
        // A run that the system stopped, or let sleep longer, makes no attempt past its time.
        if (MonotonicMilliseconds() >= deadline) {
            return attempt;
        }
    }
}

// Waits for the directory's lock and makes sure that the run's steps reach the directory it
// locked. Nothing where the run may go on; otherwise why not: the lock's holder, where the system
// tells, or that the lock cannot be had, or that the directory is no longer at its path or
// cannot be kept there (the run keeps the lock it took, but no step could be sure to reach this
// directory).
// `waited`: the first attempt found the lock held.
std::optional<Answer> LockTheDirectory(RunDirectory& directory, bool& waited) {
    const LockAttempt lock = WaitForLock(directory, waited);
    if (lock == LockAttempt::Busy) {
        // Who holds it is read from /proc only for a reason that will be written.
        if (!ReasonsWanted()) {
            return Answer{Cause::LockHeld, 0, {}};
        }
        if (LockInherited(directory)) {
            return Answer{Cause::LockInherited, 0, {}};
        }
        return Answer{Cause::LockHeld, 0, LockHolder(directory)};
    }
    if (lock == LockAttempt::Impossible) {
        return Answer{Cause::LockImpossible, 0, {}};
    }
    return WhyNotAtItsPath(directory);
}

// Why the file is not rotated where the look at it found no file: what the run knows beyond the
// look's own answer, where it knows more.
Answer WhyNoFile(const RunState& state, Found found, bool waited, const Answer& looked) {
    if (state.FileName.empty()) {
        return {Cause::NoFileName, 0, {}};
    }
    if (found == Found::NotAFile) {
        return {Cause::GivenADirectory, 0, {}};
    }
    if (found == Found::Missing && waited && looked.cause == Cause::NotThere) {
        return {Cause::GoneWhileWaiting, looked.code, {}};
    }
    return looked;
}

// Where the file is missing because its writer went on writing the copy that an earlier run
// renamed it to: that copy (the current copy of any weekday's chain in tag and bak mode,
// generation 1 in ret mode) and its last write, the latest where several show it.
std::optional<std::pair<std::string, LocalTime>> StillWritten(const RunState& state,
                                                              const RunDirectory& directory) {
    std::vector<std::string> copies;
    if (state.KeepName) {
        copies.push_back("(1)_" + state.FileName);
    } else if (state.UseDayName) {
        for (int weekday = 0; weekday < 7; ++weekday) {
            copies.push_back(WeekdayPrefix(weekday) + state.FileName);
        }
    }
    std::optional<std::pair<std::string, LocalTime>> latest;
    const auto later = [](const LocalTime& a, const LocalTime& b) {
        return std::tie(a.Year, a.Month, a.Day, a.Hour, a.Minute, a.Second) >
               std::tie(b.Year, b.Month, b.Day, b.Hour, b.Minute, b.Second);
    };
    for (const std::string& copy : copies) {
        const std::optional<LocalTime> written = WrittenSinceRenamed(directory, copy);
        if (written && (!latest || later(*written, latest->second))) {
            latest.emplace(copy, *written);
        }
    }
    return latest;
}

__attribute__((noinline)) Night RunOnce(const std::vector<std::string>& arguments) {
    RunState state;
    if (!SelectMode(arguments, state)) {
        for (const std::string& line : UsageScreen()) {
            WriteLine(line);
        }
        return Night::Usage;
    }
    if (arguments.size() == 2) {
        WarnOfSeemingCount(arguments[0], state);
    }
    // A bare file name is in the current directory: the run opens that directory itself, not
    // the path it reads for the lines, which may come to lead elsewhere meanwhile.
    const bool current = state.FileName.find_first_of(PathDelimiters()) == std::string::npos;
    ResolveTarget(state, PathDelimiters(), DirectorySeparators(), CurrentDirectory);
    // Opened once and locked before the file is looked for: a run that had to wait finds
    // what the run before it left. A run never goes on without the lock: it could rotate the
    // chain at the same time as another and push out two generations for one new copy.
    RunDirectory directory(state.Directory, current);
    const std::string shown = ShownName(state.Directory + state.FileName);
    bool waited = false;
    if (directory.Opened()) {
        if (const std::optional<Answer> refused = LockTheDirectory(directory, waited)) {
            WriteLine(LockRefusedLine(shown));
            ExplainFailure(state.Directory, state.FileName, *refused);
            return Night::LockRefused;
        }
    }
    // The clock is read once the lock is held: the stamp and the weekday are those of the
    // rotation, however long the run waited. A file that cannot be looked at is not rotated:
    // the missing-file line tells that nothing was done.
    ChoosePrefix(state, LocalNow());
    const Looked file = Look(directory, state.FileName);
    if (file.found == Found::File) {
        return RotateBackups(state, directory) ? Night::Good : Night::Failed;
    }
    WriteLine(MissingLine(shown));
    const Answer why = WhyNoFile(state, file.found, waited, file.answer);
    const std::optional<std::pair<std::string, LocalTime>> written =
        why.cause == Cause::NotThere && ReasonsWanted() ? StillWritten(state, directory)
                                                        : std::nullopt;
    if (written) {
        ExplainStillWritten(state.Directory, state.FileName, why, written->first, written->second);
    } else {
        ExplainFailure(state.Directory, state.FileName, why);
    }
    return Night::Failed;
}

// Tries to put the failure report after whatever the run has written so far. Where standard
// output has failed, the report is lost and the exit status is all that remains.
void ReportFailure(std::string_view className, std::string_view message) {
    try {
        WriteLine(FailureReport(className, ShownName(ModuleFileName()),
                                CodeOffset(reinterpret_cast<const void*>(&RunOnce)), message));
        StandardOutput().Flush();
    } catch (...) {
        // Memory ran out again while the report was built; the exit status still tells.
    }
}

} // namespace

int Kerbelstatter(int argc, char** argv) {
    try {
        const Night night = RunOnce(CommandLineArguments(argc, argv));
        StandardOutput().Flush();
        // Every step has run; a failed write only cost the lines after it.
        return StandardOutput().Failed() ? 1 : NightStatus(night, StatusWanted());
    } catch (const std::bad_alloc&) {
        ReportFailure(kOutOfMemoryClass, kOutOfMemoryMessage);
    } catch (const std::exception& failure) {
        ReportFailure(kFailureClass, failure.what());
    }
    return 1;
}
