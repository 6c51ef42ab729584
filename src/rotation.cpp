#include "rotation.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "console.h"
#include "platform.h"
#include "reasons.h"

namespace {

std::string GenerationPrefix(const std::string& prefix, std::int64_t n) {
    return prefix + "(" + std::to_string(n) + ")_";
}

// The generation number that `name` has in the chain of `prefix` + `fileName`, if it is one
// and lies in 1..limit. The number is written in decimal without leading zeros.
std::optional<std::int64_t> GenerationOf(std::string_view name, const std::string& prefix,
                                         const std::string& fileName, std::int64_t limit) {
    const std::size_t fixed = prefix.size() + fileName.size() + 3; // "(" ")_"
    if (name.size() <= fixed || name.size() > fixed + 10) {
        return std::nullopt;
    }
    if (!SameFileName(name.substr(0, prefix.size()), prefix) ||
        !SameFileName(name.substr(name.size() - fileName.size()), fileName)) {
        return std::nullopt;
    }
    std::string_view middle =
        name.substr(prefix.size(), name.size() - prefix.size() - fileName.size());
    if (middle.front() != '(' || !middle.ends_with(")_")) {
        return std::nullopt;
    }
    std::string_view digits = middle.substr(1, middle.size() - 3);
    if (digits.front() == '0') {
        return std::nullopt;
    }
    std::int64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        n = n * 10 + (c - '0');
    }
    if (n > limit) {
        return std::nullopt;
    }
    return n;
}

void WriteRenameLine(const std::string& source, const std::string& target, bool renamed) {
    const std::string shownSource = ShownName(source);
    const std::string shownTarget = ShownName(target);
    std::string line;
    line.reserve(shownSource.size() + shownTarget.size() + 40);
    line.append("Datei: ").append(shownSource).append(" in: ").append(shownTarget);
    line.append(renamed ? " umbenannt" : " Fehler beim umbenennen");
    WriteLine(line);
}

void WriteDeleteLine(const std::string& target, bool deleted) {
    WriteLine("Datei: " + ShownName(target) +
              (deleted ? " existiert, geloescht" : " existiert, Fehler beim loeschen"));
}

// The prefix of level `level` of the chain: -1 is the file itself, which moves to the current
// copy's name; 0 is the current copy (in ret mode, whose Prefix is empty, the file itself);
// n >= 1 generation n.
std::string LevelPrefix(const RunState& state, std::int64_t level) {
    if (level < 0) {
        return "";
    }
    return level == 0 ? state.Prefix : GenerationPrefix(state.Prefix, level);
}

std::string LevelName(const RunState& state, std::int64_t level) {
    return LevelPrefix(state, level) + state.FileName;
}

// The top of the chain: the highest generation, or the current copy where none are kept.
std::int64_t TopLevel(const RunState& state) {
    return state.Generations > 0 ? state.Generations : 0;
}

// The level of the file itself: 0 in ret mode, else -1.
std::int64_t BottomLevel(const RunState& state) {
    return state.Prefix.empty() ? 0 : -1;
}

// What the listing shows of the chain: each level present, highest first, once, and whether a
// file is known to stand there.
using Levels = std::vector<std::pair<std::int64_t, bool>>;

// What the run will do, decided before it changes anything. The top of the chain (the highest
// generation, or the current copy where no generations are kept) is deleted where a file has
// its name; below it each file moves one level up, into a name that the move above it has just
// left or that was free. Nothing else is ever deleted.
struct Plan {
    bool deleteTop = false;
    // The files below the top, highest first: each moves one level up.
    struct Mover {
        std::int64_t level;
        std::string name;
    };
    std::vector<Mover> movers;
    // The first move, counted from the top, that cannot be made, or whose look could not tell;
    // then no step runs.
    std::optional<std::pair<std::string, std::string>> blocked;
    // Why: the name it concerns and the system's answer.
    std::string blockedName;
    Answer blockedBy;
};

// Learns what stands at each level from the top down and whether each file that will move can
// be moved into a name that will be free when its turn comes. `levels` holds what the listing
// shows below the top (true for a file): then only those levels are asked about; without it
// every level is.
Plan MakePlan(const RunState& state, RunDirectory& directory, const Levels* levels) {
    Plan plan;
    const std::int64_t top = TopLevel(state);
    const std::int64_t bottom = BottomLevel(state);
    const auto block = [&](std::int64_t level, std::int64_t concerned, Answer answer) {
        plan.blocked.emplace(directory.Path() + LevelName(state, level),
                             directory.Path() + LevelName(state, level + 1));
        plan.blockedName = LevelName(state, concerned);
        plan.blockedBy = std::move(answer);
    };
    const Found topFound = Look(directory, LevelName(state, top));
    // A top that cannot be looked at blocks the night, with a line of its own: the move into
    // it from the highest level below it that has a file (or that cannot be looked at
    // either), so that the line names no file that is not there. The file itself always has
    // one, so the plan below ends there at the latest.
    const bool topUnknown = topFound == Found::Unknown;
    const Answer topAnswer = topUnknown ? directory.LastFailure() : Answer{};
    plan.deleteTop = topFound == Found::File;
    // The level looked at last, and whether a directory stands there: it blocks a move from
    // the level just below it.
    std::int64_t previous = top;
    bool previousTaken = topFound == Found::NotAFile;
    // Looks at one level; false when the move from it is blocked, which ends the plan.
    const auto visit = [&](std::int64_t level, bool knownFile) {
        const std::string name = LevelName(state, level);
        const MoveCheck found = CheckMove(directory, name, knownFile);
        const bool targetTaken = previous == level + 1 && previousTaken;
        previous = level;
        previousTaken = found == MoveCheck::NotAFile;
        // A file that the run has already seen (the file itself, or one the listing showed)
        // and that is now not there any more is no fact to go on: its move fails.
        if (!knownFile && (found == MoveCheck::Missing || found == MoveCheck::NotAFile)) {
            return true;
        }
        if (topUnknown) {
            plan.blocked.emplace(directory.Path() + name, directory.Path() + LevelName(state, top));
            plan.blockedName = LevelName(state, top);
            plan.blockedBy = topAnswer;
            return false;
        }
        if (found != MoveCheck::Movable) {
            block(level, level, directory.LastFailure());
            return false;
        }
        if (targetTaken) {
            block(level, level + 1, {Cause::DirectoryInTheWay, 0, {}});
            return false;
        }
        plan.movers.push_back({level, name});
        return true;
    };
    if (levels == nullptr) {
        for (std::int64_t level = top - 1; level >= bottom; --level) {
            // The file itself has been seen.
            if (!visit(level, level == bottom)) {
                return plan;
            }
        }
        return plan;
    }
    for (const auto& [level, file] : *levels) {
        if (!visit(level, file)) {
            return plan;
        }
    }
    visit(bottom, true);
    return plan;
}

// The levels of the chain that the listing shows below `top` (true for a file): the current
// copy and generations 1 .. top - 1. Nothing when the directory cannot be listed or holds more
// than `limit` names.
std::optional<Levels> ListLevels(const RunState& state, const RunDirectory& directory,
                                 std::int64_t top, std::size_t limit) {
    const auto entries = ListDirectory(directory, limit);
    if (!entries) {
        return std::nullopt;
    }
    const std::string currentCopy = state.Prefix + state.FileName;
    Levels levels;
    for (const DirectoryEntry& entry : *entries) {
        std::optional<std::int64_t> level;
        if (top > 1) {
            level = GenerationOf(entry.name, state.Prefix, state.FileName, top - 1);
        }
        if (!level && !state.Prefix.empty() && SameFileName(entry.name, currentCopy)) {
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

} // namespace

bool RenameStep(const std::string& TargetPrefix, const std::string& SourcePrefix,
                const RunState& state, RunDirectory& directory) {
    const std::string target = TargetPrefix + state.FileName;
    const std::string source = SourcePrefix + state.FileName;
    bool deleted = true;
    if (Look(directory, target) == Found::File) {
        deleted = RemoveFile(directory, target);
        WriteDeleteLine(directory.Path() + target, deleted);
    }
    const Found sourceFound = Look(directory, source);
    if (sourceFound == Found::Missing || sourceFound == Found::NotAFile) {
        return deleted;
    }
    const bool renamed = RenameNoReplace(directory, source, target) == RenameResult::Renamed;
    WriteRenameLine(directory.Path() + source, directory.Path() + target, renamed);
    return deleted && renamed;
}

bool RotateBackups(const RunState& state, RunDirectory& directory, RotationStrategy strategy) {
    const std::int64_t top = TopLevel(state);
    if (top == BottomLevel(state)) {
        return true; // ret without generations: no step at all
    }
    std::optional<Levels> levels;
    if (strategy == RotationStrategy::ExistingOnly) {
        levels = ListLevels(state, directory, top, SIZE_MAX);
    } else if (strategy == RotationStrategy::Automatic && top > kEveryNumberLimit) {
        levels = ListLevels(state, directory, top,
                            static_cast<std::size_t>(top) * kEntriesPerGeneration);
    }
    // Whole or not at all: a generation that cannot move would be deleted by the step below
    // it, night after night, and a file that cannot move would drain its chain the same way.
    const Plan plan = MakePlan(state, directory, levels ? &*levels : nullptr);
    if (plan.blocked) {
        WriteRenameLine(plan.blocked->first, plan.blocked->second, false);
        ExplainFailure(directory.Path(), plan.blockedName, plan.blockedBy);
        return false;
    }
    if (strategy == RotationStrategy::Reference) {
        for (std::int64_t level = top - 1; level >= BottomLevel(state); --level) {
            if (!RenameStep(LevelPrefix(state, level + 1), LevelPrefix(state, level), state,
                            directory)) {
                return false;
            }
        }
        return true;
    }
    bool topStays = false;
    Answer whyTopStays;
    if (plan.deleteTop) {
        const std::string name = LevelName(state, top);
        topStays = !RemoveFile(directory, name);
        WriteDeleteLine(directory.Path() + name, !topStays);
        if (topStays) {
            whyTopStays = directory.LastFailure();
            ExplainFailure(directory.Path(), name, whyTopStays);
        }
    }
    // Every target is free: the move above has just left it, or the plan found nothing there.
    // Whatever stands in the way now (another program's doing, or an answer that did not match
    // the disk), and whatever else the rename says, the move fails with its line and the
    // rotation ends, so that the file that stayed is neither deleted nor passed over.
    for (const Plan::Mover& mover : plan.movers) {
        // A top that stays (read-only, in use) ends the night as a failed move does: only the
        // move into it is tried, and fails with its line; nothing else moves.
        if (topStays && mover.level != top - 1) {
            return false;
        }
        const std::string target = LevelName(state, mover.level + 1);
        const RenameResult result = RenameNoReplace(directory, mover.name, target);
        const bool renamed = result == RenameResult::Renamed;
        WriteRenameLine(directory.Path() + mover.name, directory.Path() + target, renamed);
        if (!renamed) {
            // Into a top that stayed, the top is in the way for the reason it stayed.
            // The name a failed move concerns: the new one where it is taken or too long.
            const Answer why = topStays ? whyTopStays : directory.LastFailure();
            const bool aboutTarget =
                result == RenameResult::TargetExists || topStays || why.cause == Cause::NameTooLong;
            ExplainFailure(directory.Path(), aboutTarget ? target : mover.name, why);
        }
        if (!renamed || topStays) {
            return false;
        }
    }
    return !topStays;
}
