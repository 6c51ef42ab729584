#include "rotation.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "console.h"
#include "platform.h"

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

// The prefix of level `level` of the chain: 0 is the current copy (in ret mode, whose Prefix
// is empty, the file itself), n >= 1 generation n.
std::string LevelPrefix(const RunState& state, std::int64_t level) {
    return level == 0 ? state.Prefix : GenerationPrefix(state.Prefix, level);
}

// What the listing shows of the chain: each level present, highest first, once, and whether a
// file is known to stand there.
using Levels = std::vector<std::pair<std::int64_t, bool>>;

// What the run will do, decided before it changes anything.
struct Plan {
    // The files below the top, highest first: each moves one level up.
    struct Mover {
        std::int64_t level;
        std::string name;
    };
    std::vector<Mover> movers;
    // The first move, counted from the top, that cannot be made; then no step runs.
    std::optional<std::pair<std::string, std::string>> blocked;
};

// Learns what stands at each level from the top down and whether each file that will move can
// be moved into a name that will be free when its turn comes. The top level itself is left
// to the first step: it is deleted there (or its delete fails, and the rotation stops before
// anything else is touched). `levels` holds what the listing shows below the top (true for a
// file): then only those levels are asked about; without it every level is.
Plan MakePlan(const RunState& state, RunDirectory& directory, const Levels* levels) {
    Plan plan;
    const std::int64_t top = state.Generations > 0 ? state.Generations : 0;
    const bool retMode = state.Prefix.empty();
    // The level looked at last, and what stands there: a directory there blocks a move from
    // the level just below it.
    std::int64_t previous = top;
    MoveCheck previousFound = MoveCheck::Missing;
    // Looks at one level; false when the move from it is blocked, which ends the plan.
    const auto visit = [&](std::int64_t level, bool knownFile) {
        const std::string name = LevelPrefix(state, level) + state.FileName;
        const MoveCheck found = CheckMove(directory, name, knownFile);
        const bool targetTaken = previous == level + 1 && previousFound == MoveCheck::NotAFile;
        previous = level;
        previousFound = found;
        if (found != MoveCheck::Movable && found != MoveCheck::Blocked) {
            return true;
        }
        if (targetTaken || found == MoveCheck::Blocked) {
            plan.blocked.emplace(directory.Path() + name,
                                 directory.Path() + LevelPrefix(state, level + 1) + state.FileName);
            return false;
        }
        plan.movers.push_back({level, name});
        return true;
    };
    if (levels == nullptr) {
        for (std::int64_t level = top - 1; level >= 0; --level) {
            // In ret mode level 0 is the file itself, which is known to be there.
            if (!visit(level, level == 0 && retMode)) {
                return plan;
            }
        }
    } else {
        for (const auto& [level, file] : *levels) {
            if (!visit(level, file)) {
                return plan;
            }
        }
        if (retMode && top > 0 && !visit(0, true)) {
            return plan;
        }
    }
    if (!retMode) {
        const bool targetTaken = previous == 0 && previousFound == MoveCheck::NotAFile;
        if (targetTaken || CheckMove(directory, state.FileName, true) == MoveCheck::Blocked) {
            plan.blocked.emplace(directory.Path() + state.FileName,
                                 directory.Path() + state.Prefix + state.FileName);
        }
    }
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

// A step whose target is known to be free and whose source the plan found to be a file: the
// rename is tried at once, and only what it did not expect costs a question. Lines and results
// are those of the full step. `target` and `source` are the names in the directory. False
// when the rotation must stop.
bool MoveToFreeName(const std::string& target, const std::string& source, const RunState& state,
                    RunDirectory& directory) {
    switch (RenameNoReplace(directory, source, target)) {
    case RenameResult::Renamed:
        WriteRenameLine(directory.Path() + source, directory.Path() + target, true);
        return true;
    case RenameResult::SourceMissing:
        return true; // another program took it away meanwhile: nothing to move
    case RenameResult::TargetExists:
    case RenameResult::Failed:
        break;
    }
    // Something took the name meanwhile, or the rename was refused: the full step deletes
    // what is in the way or reports the failure.
    const std::size_t name = state.FileName.size();
    return RenameStep(target.substr(0, target.size() - name),
                      source.substr(0, source.size() - name), state, directory);
}

} // namespace

bool RenameStep(const std::string& TargetPrefix, const std::string& SourcePrefix,
                const RunState& state, RunDirectory& directory) {
    const std::string target = TargetPrefix + state.FileName;
    const std::string source = SourcePrefix + state.FileName;
    if (FileExists(directory, target)) {
        WriteLine("Datei: " + ShownName(directory.Path() + target) +
                  (RemoveFile(directory, target) ? " existiert, geloescht"
                                                 : " existiert, Fehler beim loeschen"));
    }
    if (!FileExists(directory, source)) {
        return true;
    }
    const bool renamed = RenameNoReplace(directory, source, target) == RenameResult::Renamed;
    WriteRenameLine(directory.Path() + source, directory.Path() + target, renamed);
    return renamed;
}

void RotateBackups(const RunState& state, RunDirectory& directory, RotationStrategy strategy) {
    const bool keepsGenerations = state.Generations > 0;
    if (!keepsGenerations && state.Prefix.empty()) {
        return; // ret without generations: no step at all
    }
    const std::int64_t top = keepsGenerations ? state.Generations : 0;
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
        return;
    }
    const bool fullSteps = strategy == RotationStrategy::Reference;
    if (keepsGenerations) {
        // The first step is a full step: its target, the top generation, is deleted when it is
        // a file, and a read-only one stops the rotation before anything moved.
        if (!RenameStep(LevelPrefix(state, top), LevelPrefix(state, top - 1), state, directory)) {
            return;
        }
        if (fullSteps) {
            for (std::int64_t level = top - 2; level >= 0; --level) {
                if (!RenameStep(LevelPrefix(state, level + 1), LevelPrefix(state, level), state,
                                directory)) {
                    return;
                }
            }
        } else {
            // Each mover's target is the name the mover above it has just left, when that was
            // the next level up.
            const Plan::Mover* above = nullptr;
            for (const Plan::Mover& mover : plan.movers) {
                if (mover.level < top - 1) {
                    const std::string target =
                        above != nullptr && above->level == mover.level + 1
                            ? above->name
                            : LevelPrefix(state, mover.level + 1) + state.FileName;
                    if (!MoveToFreeName(target, mover.name, state, directory)) {
                        return;
                    }
                }
                above = &mover;
            }
        }
    }
    if (state.Prefix.empty()) {
        return; // ret mode: the file itself became generation 1
    }
    if (keepsGenerations && !fullSteps) {
        MoveToFreeName(state.Prefix + state.FileName, state.FileName, state, directory);
    } else {
        RenameStep(state.Prefix, "", state, directory);
    }
}
