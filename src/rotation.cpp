#include "rotation.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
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
    WriteLine("Datei: " + ShownName(source) + " in: " + ShownName(target) +
              (renamed ? " umbenannt" : " Fehler beim umbenennen"));
}

// What a step knows of its source before it runs.
enum class Source {
    Unknown,   // it has to ask
    KnownFile, // the listing showed a file there, or it is the file the run started with
};

// A step whose target is known to be free: the step before moved it away, or found no file to
// move. So the rename is tried at once, and only what it did not expect costs a question.
// Lines and results are those of the full step. False when the rotation must stop.
bool MoveToFreeName(const std::string& targetPrefix, const std::string& sourcePrefix,
                    const RunState& state, Source source) {
    const std::string target = state.Directory + targetPrefix + state.FileName;
    const std::string from = state.Directory + sourcePrefix + state.FileName;
    // A directory is no file: a rename would move it, so an unknown source is looked at.
    if (source == Source::Unknown && !FileExists(from)) {
        return true;
    }
    switch (RenameNoReplace(from, target)) {
    case RenameResult::Renamed:
        WriteRenameLine(from, target, true);
        return true;
    case RenameResult::SourceMissing:
        return true;
    case RenameResult::TargetExists:
    case RenameResult::Failed:
        break;
    }
    // Something took the name meanwhile, or the rename was refused: the full step deletes
    // what is in the way or reports the failure.
    return RenameStep(targetPrefix, sourcePrefix, state.Directory, state.FileName);
}

// Runs the rotation's steps in order. The first one is a full move step: its target may be
// there, and may be read-only. Every later one moves to a free name, unless full steps are
// asked for throughout.
struct Steps {
    const RunState& state;
    bool fullSteps;
    bool first = true;

    // False when the step's source could not be moved: the rotation must stop.
    bool Run(const std::string& targetPrefix, const std::string& sourcePrefix, Source source) {
        if (std::exchange(first, false) || fullSteps) {
            return RenameStep(targetPrefix, sourcePrefix, state.Directory, state.FileName);
        }
        return MoveToFreeName(targetPrefix, sourcePrefix, state, source);
    }

    // Moves generation n - 1 to generation n (n >= 2).
    bool MoveUp(std::int64_t n, Source source) {
        return Run(GenerationPrefix(state.Prefix, n), GenerationPrefix(state.Prefix, n - 1),
                   source);
    }
};

// How the generations were shifted up.
struct Shift {
    bool completed;     // false when a step could not move its source
    Source currentCopy; // what is known of the current copy, the next step's source
};

Shift ShiftEveryNumber(Steps& steps) {
    for (std::int64_t n = steps.state.Generations; n >= 2; --n) {
        if (!steps.MoveUp(n, Source::Unknown)) {
            return {false, Source::Unknown};
        }
    }
    return {true, Source::Unknown};
}

// Step n finds a file only where generation n or n - 1 exists when the rotation starts: every
// step moves its source away before the next one looks at it, and a step that cannot is the
// last. So the step for the highest number and those just above existing generations are all
// that can do anything, in the same descending order. The listing also tells which sources
// are files, so their steps need not ask. Nothing when the directory cannot be listed or
// holds more than `limit` names.
std::optional<Shift> ShiftExistingGenerations(Steps& steps, std::size_t limit) {
    const RunState& state = steps.state;
    const auto entries = ListDirectory(state.Directory, limit);
    if (!entries) {
        return std::nullopt;
    }
    const std::string currentCopy = state.Prefix + state.FileName;
    bool currentCopyIsFile = false;
    std::map<std::int64_t, bool, std::greater<>> isFile; // the generations found, highest first
    for (const DirectoryEntry& entry : *entries) {
        if (auto n =
                GenerationOf(entry.name, state.Prefix, state.FileName, state.Generations - 1)) {
            // A name and its short form, or two spellings of one name, are one file.
            bool& file = isFile.emplace(*n, true).first->second;
            file = file && entry.isFile;
        } else if (SameFileName(entry.name, currentCopy)) {
            currentCopyIsFile = entry.isFile;
        }
    }
    const Source currentCopySource = currentCopyIsFile ? Source::KnownFile : Source::Unknown;
    if (state.Generations >= 2 && !steps.MoveUp(state.Generations, Source::Unknown)) {
        return Shift{false, currentCopySource};
    }
    for (const auto& [n, file] : isFile) {
        if (n + 1 < state.Generations &&
            !steps.MoveUp(n + 1, file ? Source::KnownFile : Source::Unknown)) {
            return Shift{false, currentCopySource};
        }
    }
    return Shift{true, currentCopySource};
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
    Steps steps{state, strategy == RotationStrategy::Reference};
    if (keepsGenerations) {
        std::optional<Shift> shifted;
        if (strategy == RotationStrategy::ExistingOnly) {
            shifted = ShiftExistingGenerations(steps, SIZE_MAX);
        } else if (strategy == RotationStrategy::Automatic &&
                   state.Generations > kEveryNumberLimit) {
            shifted = ShiftExistingGenerations(steps, static_cast<std::size_t>(state.Generations) *
                                                          kEntriesPerGeneration);
        }
        if (!shifted) {
            shifted = ShiftEveryNumber(steps);
        }
        // A source that could not be moved is the next step's target: stop before it is
        // deleted. The file then keeps its name. In ret mode the current copy is the file.
        const Source current = state.Prefix.empty() ? Source::KnownFile : shifted->currentCopy;
        if (!shifted->completed ||
            !steps.Run(GenerationPrefix(state.Prefix, 1), state.Prefix, current)) {
            return;
        }
    }
    if (!state.Prefix.empty()) {
        steps.Run(state.Prefix, "", Source::KnownFile);
    }
}
