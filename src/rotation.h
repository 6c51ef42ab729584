// The backup rotation and its one primitive, the move step.
#pragma once

#include <cstdint>
#include <string>

#include "platform.h"
#include "run_state.h"

// One full move step in the run's directory: if a file TargetPrefix + FileName exists it is
// deleted, then a file SourcePrefix + FileName, if there is one, is renamed to the target.
// Writes one line for each delete and rename it attempts, naming the files by the run's
// Directory. The looks only choose what to attempt; the rename never replaces, so a target
// that a look could not tell about is never deleted, and a source it could not tell about is
// tried. Returns false when the step failed (its delete or its rename), which ends the
// rotation.
bool RenameStep(const std::string& TargetPrefix, const std::string& SourcePrefix,
                const RunState& state, RunDirectory& directory);

// How RotateBackups learns what the chain holds and runs its steps. All give the same lines
// and the same directory where the file system answers truly and nobody else acts. Once the
// plan has looked, every move's source is known to be a file and its target free, so the move
// is one rename, and anything unexpected ends the rotation.
enum class RotationStrategy {
    Automatic,    // EveryNumber for small counts and crowded directories, else ExistingOnly
    EveryNumber,  // ask for every generation number from Generations - 1 down to 0
    ExistingOnly, // list the directory once; ask only about the generations it shows
    Reference,    // the plan, then a full move step for every number: the rotation as written
};

// Counts up to this many generations are asked about number by number; larger ones list the
// directory, unless it holds more than kEntriesPerGeneration names per generation, where
// reading it would cost more than the plain loop: one question costs about as much as
// reading that many names (bench/crossover.cpp measures both). A full chain of N generations
// costs N + 1 renames, one question for each of the N + 1 files that move, and a few calls
// more.
inline constexpr std::int32_t kEveryNumberLimit = 8;
inline constexpr std::size_t kEntriesPerGeneration = 8;

// Shifts generations Generations-1 .. 1 up by one (deleting generation Generations), makes
// the current copy generation 1, and gives the file the current copy's name (not in ret
// mode, whose Prefix is empty). Whole or not at all: before the first step it makes sure that
// every file that will move can be moved and that its new name will be free when its turn
// comes; where one cannot, or a look cannot tell, no step runs and the one line is that move's
// failure, the first such move counted from the top (for a top that cannot be looked at, the
// move into it from the highest level below it that has a file). Only the top (generation
// Generations, or the current copy where no generations are kept) is ever deleted. A move that
// fails anyway (another program acted meanwhile, or the system's answer did not match the disk)
// writes its failure line and ends the rotation, so that the file that stayed is never deleted.
// True when it wrote no failure line.
bool RotateBackups(const RunState& state, RunDirectory& directory,
                   RotationStrategy strategy = RotationStrategy::Automatic);
