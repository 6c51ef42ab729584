#include "rotation.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console.h"
#include "night.h"
#include "pauses.h"
#include "platform.h"
#include "reasons.h"
#include "texts.h"

namespace {

void WriteRenameLine(const std::string& source, const std::string& target, bool renamed) {
    WriteLine(RenameLine(ShownName(source), ShownName(target), renamed));
}

void WriteDeleteLine(const std::string& target, bool deleted) {
    WriteLine(DeleteLine(ShownName(target), deleted));
}

// Another program's brief hold on a file (a virus scanner, a search indexer, a backup or sync
// agent opens a freshly written file for a moment, often without sharing delete) is waited out:
// a check, a delete or a move that the platform answers with `held` is tried again after a
// pause. The pauses grow from the first to the longest and add up to kHoldWait at most, for the
// whole run; every other answer is taken at once.
constexpr std::uint32_t kHoldWait = 2000;
constexpr std::uint32_t kFirstHoldPause = 5;
constexpr std::uint32_t kLongestHoldPause = 250;

// One night's work on the chain in the run's directory.
struct Rotation {
    Chain chain;
    RunDirectory& directory;
    PauseSchedule holds{kHoldWait, kFirstHoldPause, kLongestHoldPause};

    // `attempt()` (a result with an `answer`), tried again while a brief hold refuses it.
    template <typename Attempt> auto WhileHeld(const Attempt& attempt) {
        auto result = attempt();
        for (std::uint32_t pause = 0; result.answer.held && (pause = holds.Next()) != 0;) {
            Pause(pause);
            result = attempt();
        }
        return result;
    }

    // Level `level` as the lines show it.
    std::string Path(std::int64_t level) const { return directory.Path() + chain.Name(level); }
    void Explain(std::int64_t level, const Answer& answer) const {
        ExplainFailure(directory.Path(), chain.Name(level), answer);
    }
};

// What the listing shows of the chain: each level present, highest first, once, and whether a
// file is known to stand there.
using Levels = std::vector<std::pair<std::int64_t, bool>>;

// The levels of the chain that the listing shows below the top (true for a file): the current
// copy and generations 1 .. top - 1. Nothing when the directory cannot be listed or holds more
// than `limit` names.
std::optional<Levels> ListLevels(const Chain& chain, const RunDirectory& directory,
                                 std::size_t limit) {
    const auto entries = ListDirectory(directory, limit);
    if (!entries) {
        return std::nullopt;
    }
    const std::string currentCopy = chain.Name(0);
    Levels levels;
    for (const DirectoryEntry& entry : *entries) {
        std::optional<std::int64_t> level;
        if (chain.top > 1) {
            level = GenerationOf(entry.name, chain, chain.top - 1);
        }
        if (!level && !chain.prefix.empty() && SameFileName(entry.name, currentCopy)) {
            level = 0;
        }
        if (level) {
            levels.emplace_back(*level, entry.isFile);
        }
    }
    std::sort(levels.begin(), levels.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    // A name and its short form, or two spellings of one name, are one file.
    std::size_t kept = 0;
    for (const auto& [level, file] : levels) {
        if (kept > 0 && levels[kept - 1].first == level) {
            levels[kept - 1].second = levels[kept - 1].second && file;
        } else {
            levels[kept++] = {level, file};
        }
    }
    levels.resize(kept);
    return levels;
}

// Looks at the top, then checks the levels below it from the top down until the rules block the
// night, and plans it. `listed` holds what the listing shows below the top: then only those
// levels and the file itself are asked about; without it every level is.
NightPlan LookAndPlan(Rotation& rotation, const std::optional<Levels>& listed) {
    const Chain& chain = rotation.chain;
    const Looked looked = Look(rotation.directory, chain.Name(chain.top));
    const TopLook top{chain.top, looked.found, looked.answer};
    std::vector<LevelLook> below;
    // Checks one level; false once the rules block the night there.
    const auto check = [&](std::int64_t level, bool seen) {
        bool known = seen; // a check that found the file held has seen it
        const Checked checked = rotation.WhileHeld([&] {
            Checked attempt = CheckMove(rotation.directory, chain.Name(level), known);
            known = true;
            return attempt;
        });
        below.push_back({level, checked.check, seen, checked.answer});
        return Judge(top, below, below.size() - 1) != Verdict::Block;
    };
    bool open = true;
    if (listed) {
        for (const auto& [level, file] : *listed) {
            if (open) {
                open = check(level, file);
            }
        }
    } else {
        for (std::int64_t level = chain.top - 1; open && level > chain.bottom; --level) {
            open = check(level, false);
        }
    }
    if (open) {
        check(chain.bottom, true); // the file itself has been seen
    }
    return PlanNight(top, below, WhyNoNewNames(rotation.directory));
}

// Deletes the top. A delete counts as done only on evidence: a look afterwards that finds
// nothing under the name. A file system may say yes and keep the file (Wine on a Linux file that
// is immutable, or in a directory the user may not write): then no call failed, and the answer
// says only that the file is still there. Any other answer of that look fails the delete.
// `nameFree`: a refused delete after which a look found the name free all the same (another
// program removed the top meanwhile, or the store removed it and lost its answer); the moves
// can then go on as after a delete.
struct TopDelete {
    Removal removal;
    bool nameFree = false;
};

TopDelete DeleteTop(Rotation& rotation) {
    const std::string name = rotation.chain.Name(rotation.chain.top);
    Removal removal = rotation.WhileHeld([&] { return RemoveFile(rotation.directory, name); });
    const Looked after = Look(rotation.directory, name);
    if (after.found == Found::Missing) {
        return {removal, !removal.removed};
    }
    if (!removal.removed) {
        return {removal};
    }
    return {{false, after.found == Found::File ? Answer{Cause::StillThere, 0, {}} : after.answer}};
}

// Carries out a plan that holds: the top's delete, then the moves, highest first. Every target
// is free: the move above has just left it, or the looks found nothing there. Whatever stands in
// the way now (another program's doing, or an answer that did not match the disk), and whatever
// else the rename says, the move fails with its line and the rotation ends, so that the file that
// stayed is neither deleted nor passed over.
// True when it wrote no failure line.
bool CarryOut(Rotation& rotation, const NightPlan& plan) {
    const std::int64_t top = rotation.chain.top;
    bool failed = false;
    if (plan.deleteTop) {
        const auto [removal, nameFree] = DeleteTop(rotation);
        WriteDeleteLine(rotation.Path(top), removal.removed);
        if (!removal.removed && nameFree) {
            rotation.Explain(top, removal.answer);
            failed = true;
        } else if (!removal.removed) {
            rotation.Explain(top, removal.answer);
            // A top that stays (read-only, in use) ends the night as a failed move does: the
            // move into it fails with its line, the top in its way for the reason it stayed, and
            // nothing else moves.
            if (!plan.moves.empty() && plan.moves.front() == top - 1) {
                WriteRenameLine(rotation.Path(top - 1), rotation.Path(top), false);
                rotation.Explain(top, removal.answer);
            }
            return false;
        }
    }
    for (const std::int64_t level : plan.moves) {
        const std::string from = rotation.chain.Name(level);
        const std::string to = rotation.chain.Name(level + 1);
        const Renaming renaming =
            rotation.WhileHeld([&] { return RenameNoReplace(rotation.directory, from, to); });
        const bool renamed = renaming.result == RenameResult::Renamed;
        WriteRenameLine(rotation.Path(level), rotation.Path(level + 1), renamed);
        if (!renamed) {
            // The name a failed move concerns: the new one where it is taken or too long.
            const bool aboutTarget = renaming.result == RenameResult::TargetExists ||
                                     renaming.answer.cause == Cause::NameTooLong;
            rotation.Explain(aboutTarget ? level + 1 : level, renaming.answer);
            return false;
        }
    }
    return !failed;
}

} // namespace

bool RotateBackups(const RunState& state, RunDirectory& directory, RotationStrategy strategy) {
    Rotation rotation{ChainOf(state), directory};
    const std::int64_t top = rotation.chain.top;
    if (top == rotation.chain.bottom) {
        return true; // ret without generations: no step at all
    }
    std::optional<Levels> listed;
    if (strategy == RotationStrategy::ExistingOnly) {
        listed = ListLevels(rotation.chain, directory, SIZE_MAX);
    } else if (strategy == RotationStrategy::Automatic && top > kEveryNumberLimit) {
        listed = ListLevels(rotation.chain, directory,
                            static_cast<std::size_t>(top) * kEntriesPerGeneration);
    }
    // Whole or not at all: a generation that cannot move would be deleted by the step below
    // it, night after night, and a file that cannot move would drain its chain the same way.
    const NightPlan plan = LookAndPlan(rotation, listed);
    if (plan.blocked) {
        const BlockedMove& blocked = *plan.blocked;
        WriteRenameLine(rotation.Path(blocked.from), rotation.Path(blocked.to), false);
        if (blocked.aboutDirectory) {
            ExplainFailure(directory.Path(), "", blocked.why);
        } else {
            rotation.Explain(blocked.concerns, blocked.why);
        }
        return false;
    }
    return CarryOut(rotation, plan);
}
