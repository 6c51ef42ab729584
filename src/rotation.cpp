#include "rotation.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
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
    WriteLine("Datei: " + ShownName(source) + " in: " + ShownName(target) +
              (renamed ? " umbenannt" : " Fehler beim umbenennen"));
}

// Moves generation n - 1 to generation n (n >= 2).
bool MoveUp(const RunState& state, std::int64_t n) {
    return RenameStep(GenerationPrefix(state.Prefix, n), GenerationPrefix(state.Prefix, n - 1),
                      state.Directory, state.FileName);
}

bool ShiftEveryNumber(const RunState& state) {
    for (std::int64_t n = state.Generations; n >= 2; --n) {
        if (!MoveUp(state, n)) {
            return false;
        }
    }
    return true;
}

// Step n finds a file only where generation n or n - 1 exists when the rotation starts: every
// step moves its source away before the next one looks at it, and a step that cannot is the
// last. So the step for the highest number and those just above existing generations are all
// that can do anything, in the same descending order. The listing only chooses the steps;
// each step still asks the file system afresh. Nothing when the directory cannot be listed
// or holds more than `limit` names.
std::optional<bool> ShiftExistingGenerations(const RunState& state, std::size_t limit) {
    const auto names = ListDirectory(state.Directory, limit);
    if (!names) {
        return std::nullopt;
    }
    std::vector<std::int64_t> steps{state.Generations};
    for (const std::string& name : *names) {
        if (auto n = GenerationOf(name, state.Prefix, state.FileName, state.Generations - 1)) {
            steps.push_back(*n + 1);
        }
    }
    std::sort(steps.begin(), steps.end(), std::greater<>());
    steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
    for (std::int64_t n : steps) {
        if (n >= 2 && !MoveUp(state, n)) {
            return false;
        }
    }
    return true;
}

} // namespace

bool RenameStep(const std::string& TargetPrefix, const std::string& SourcePrefix,
                const std::string& Directory, const std::string& FileName) {
    const std::string target = Directory + TargetPrefix + FileName;
    const std::string source = Directory + SourcePrefix + FileName;
    if (FileExists(target)) {
        WriteLine(
            "Datei: " + ShownName(target) +
            (RemoveFile(target) ? " existiert, geloescht" : " existiert, Fehler beim loeschen"));
    }
    if (!FileExists(source)) {
        return true;
    }
    const bool renamed = RenameNoReplace(source, target) == RenameResult::Renamed;
    WriteRenameLine(source, target, renamed);
    return renamed;
}

void RotateBackups(const RunState& state, RotationStrategy strategy) {
    const bool keepsGenerations = state.Generations > 0;
    if (!keepsGenerations && state.Prefix.empty()) {
        return; // ret without generations: no step at all
    }
    // The file's own move is the last step. When it cannot succeed (a service holds its log
    // open, say), every step before it would only shift the chain up and drop its oldest
    // member, night after night, while the file stays where it is. So nothing runs, and only
    // that last step's failure is reported.
    const std::string path = state.Directory + state.FileName;
    if (!CanBeMoved(path)) {
        const std::string last = state.Prefix.empty() ? GenerationPrefix("", 1) : state.Prefix;
        WriteRenameLine(path, state.Directory + last + state.FileName, false);
        return;
    }
    if (keepsGenerations) {
        std::optional<bool> shifted;
        if (strategy == RotationStrategy::ExistingOnly) {
            shifted = ShiftExistingGenerations(state, SIZE_MAX);
        } else if (strategy == RotationStrategy::Automatic &&
                   state.Generations > kEveryNumberLimit) {
            shifted = ShiftExistingGenerations(state, static_cast<std::size_t>(state.Generations) *
                                                          kEntriesPerGeneration);
        }
        if (!shifted) {
            shifted = ShiftEveryNumber(state);
        }
        // A source that could not be moved is the next step's target: stop before it is
        // deleted. The file then keeps its name.
        if (!*shifted || !RenameStep(GenerationPrefix(state.Prefix, 1), state.Prefix,
                                     state.Directory, state.FileName)) {
            return;
        }
    }
    if (!state.Prefix.empty()) {
        RenameStep(state.Prefix, "", state.Directory, state.FileName);
    }
}
