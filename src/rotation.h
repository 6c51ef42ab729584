// The backup rotation: asks the file system what the chain holds, plans the night by the rules
// of night.h, and carries the plan out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform.h"
#include "run_state.h"

// How RotateBackups learns what the chain holds. All give the same lines and the same directory
// where the file system answers truly and nobody else acts.
enum class RotationStrategy {
    Automatic,    // EveryNumber for small counts and crowded directories, else ExistingOnly
    EveryNumber,  // ask for every generation number from Generations - 1 down to 0
    ExistingOnly, // list the directory once; ask only about the generations it shows
};

// Counts up to this many generations are asked about number by number; larger ones list the
// directory, unless it holds more than kEntriesPerGeneration names per generation, where
// reading it would cost more than the plain loop: one question costs about as much as
// reading that many names (bench/crossover.cpp measures both). A full chain of N generations
// costs N + 1 renames, one question for each of the N + 1 files that move, and a few calls
// more.
inline constexpr std::int32_t kEveryNumberLimit = 8;
inline constexpr std::size_t kEntriesPerGeneration = 8;

// Rotates the chain of the run's file by the rules of night.h: the top deleted, every file below
// it one level up, the file itself to the current copy's name (not in ret mode). Writes the line
// of every delete and move it attempts, or the one line of the move that blocks the night. A step
// that fails anyway (another program acted meanwhile, or an answer did not match the disk)
// writes its failure line and ends the rotation, so that the file that stayed is never deleted.
// True when it wrote no failure line.
bool RotateBackups(const RunState& state, RunDirectory& directory,
                   RotationStrategy strategy = RotationStrategy::Automatic);
