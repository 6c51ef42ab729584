// The backup rotation and its one primitive, the move step.
#pragma once

#include <cstdint>
#include <string>

#include "platform.h"
#include "run_state.h"

// One move step in the run's directory: if a file TargetPrefix + FileName exists it is
// deleted, then a file SourcePrefix + FileName, if there is one, is renamed to the target.
// Writes one line for each delete and rename it attempts, naming the files by the run's
// Directory. Returns false only when the source exists and could not be moved, so that it
// still stands under its old name.
bool RenameStep(const std::string& TargetPrefix, const std::string& SourcePrefix,
                const RunState& state, RunDirectory& directory);

// How RotateBackups finds and runs its steps. All give the same lines and the same directory.
// After the first step, every step's target is free, so the step tries the rename at once
// and asks the file system only when that says something unexpected.
enum class RotationStrategy {
    Automatic,    // EveryNumber for small counts and crowded directories, else ExistingOnly
    EveryNumber,  // one move step for every generation number from Generations down to 1
    ExistingOnly, // list the directory once; skip the steps that could find no file
    Reference,    // EveryNumber with full move steps throughout: the plain rotation as written
};

// Counts up to this many generations are rotated number by number; larger ones list the
// directory, unless it holds more than kEntriesPerGeneration names per generation, where
// reading it would cost more than the plain loop: one step's file test costs about as much as
// reading that many names (bench/crossover.cpp measures both: about 2.7 us a generation
// against 0.3 us a name and 10 us for the listing itself, so the listing pays from about 8
// generations on in a small directory). The limit also keeps a full chain within N + 20
// calls to the file system: number by number a step costs a test and a rename.
inline constexpr std::int32_t kEveryNumberLimit = 8;
inline constexpr std::size_t kEntriesPerGeneration = 8;

// Shifts generations Generations-1 .. 1 up by one (deleting generation Generations), makes
// the current copy generation 1, and gives the file the current copy's name (not in ret
// mode, whose Prefix is empty). Whole or not at all: before the first step it makes sure that
// every file that will move can be moved and that its new name will be free when its turn
// comes; where one cannot, no step runs and the one line is that move's failure, the first
// such move counted from the top. A step that fails anyway (another program acted meanwhile)
// ends the rotation, so that no later step deletes the file that stayed.
void RotateBackups(const RunState& state, RunDirectory& directory,
                   RotationStrategy strategy = RotationStrategy::Automatic);
