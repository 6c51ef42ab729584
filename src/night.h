// The rules of a night: what the rotation will do, decided from what the looks found before it
// changes anything. Pure; rotation.cpp asks the file system and carries out the plan.
//
// The chain of a file, from the top down: the top (generation Generations, or the current copy
// where no generations are kept), the generations below it, the current copy, the file itself.
// 1. The top is deleted where a file has its name; nothing else is ever deleted.
// 2. Every file below the top moves one level up, highest first, into a name that the move above
//    it has just left or that was free.
// 3. Whole or not at all: where a file that would move cannot be moved, or a look could not
//    tell, or a directory stands at its target, no step runs. The one line is the first such
//    move, counted from the top.
// 4. A top that cannot be looked at blocks the night: its line is the move into it from the
//    highest level below it that has a file (the file itself has one), so that the line names
//    no file that is not there.
// 5. A file that the run has already seen (the file itself, or one the listing showed) and that
//    a check then finds gone or a directory blocks the night at its move.
// 6. Where the run may not give new names in the directory (it may delete there, but not create),
//    no step runs either: the line is the first move the night would make, and the reason the
//    directory's.
// Carrying the plan out (rotation.cpp): the top's delete counts as done only where a look
// afterwards finds nothing under its name. A top that stays writes its delete line, then the
// failed line of the move into it where that is the next move, and nothing else moves. A move
// that fails anyway writes its line and ends the night. Lines go to standard output, and with
// KERBELSTATTER_REASONS each failure line's reason to standard error (reasons.h).

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform.h"
#include "run_state.h"

// The levels of a file's chain: -1 is the file itself, 0 the current copy (in ret mode, whose
// prefix is empty, the file itself), n >= 1 generation n.
struct Chain {
    std::string prefix;
    std::string fileName;
    std::int64_t top = 0;    // the highest generation, or 0 where no generations are kept
    std::int64_t bottom = 0; // the file itself: -1, or 0 in ret mode

    // The name of level `level`: prefix(n)_fileName, prefix + fileName, or fileName.
    std::string Name(std::int64_t level) const;
};

// The chain of the run's file.
Chain ChainOf(const RunState& state);

// The generation number that `name` has in `chain`, if it is one and lies in 1..limit: written
// in decimal without leading zeros, the prefix and the file's name compared as the file system
// compares names.
std::optional<std::int64_t> GenerationOf(const std::string& name, const Chain& chain,
                                         std::int64_t limit);

// What the look at the top found.
struct TopLook {
    std::int64_t level = 0;
    Found found = Found::Missing;
    Answer answer;
};

// What the check of one level below the top found. `seen`: the run already knows that a file
// has the name (the file itself, or the listing showed one).
struct LevelLook {
    std::int64_t level = 0;
    MoveCheck check = MoveCheck::Missing;
    bool seen = false;
    Answer answer;
};

// The first move that cannot be made: from level `from` to level `to`, because of what stands
// at level `concerns` (`why`).
struct BlockedMove {
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::int64_t concerns = 0;
    Answer why;
    bool aboutDirectory = false; // `why` is about the directory, not a level
};

// What the night will do. Where `blocked` is set, no step runs: `deleteTop` and `moves` then only
// tell what the looks found above the block.
struct NightPlan {
    bool deleteTop = false;
    std::vector<std::int64_t> moves;    // the levels that move one up, highest first
    std::optional<BlockedMove> blocked; // where set, no step runs
};

// What the rules make of the level `below[i]` (the levels looked at, highest first).
enum class Verdict {
    Skip,  // nothing to move there
    Move,  // its file moves one level up
    Block, // the night is blocked there: no step runs
};
Verdict Judge(const TopLook& top, const std::vector<LevelLook>& below, std::size_t i);

// The plan, from the top's look and the levels below it as they were looked at, highest first,
// up to the first one that blocks, and `createRefused`: why the run may not give new names in
// the directory, where it may not.
NightPlan PlanNight(const TopLook& top, const std::vector<LevelLook>& below,
                    const std::optional<Answer>& createRefused = std::nullopt);
