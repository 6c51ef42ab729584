// Where listing the directory starts to pay: one rotation with 3 generations present, for
// growing counts, by each strategy, in a small and in a crowded directory. Prints times;
// bench/run shows them, nothing asserts them.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "console.h"
#include "fixture.h"
#include "rotation.h"

namespace fs = std::filesystem;

namespace {

// Puts the directory back to three generations plus test.dat. Removing comes first because a
// rotation can leave Montag_(3)_test.dat behind, which is not written again below.
void Restore(const fs::path& dir) {
    for (const char* name : {"Montag_(1)_test.dat", "Montag_(2)_test.dat", "Montag_(3)_test.dat",
                             "Montag_test.dat", "test.dat"}) {
        fs::remove(dir / name);
    }
    for (const char* name :
         {"test.dat", "Montag_test.dat", "Montag_(1)_test.dat", "Montag_(2)_test.dat"}) {
        std::ofstream(dir / name) << name;
    }
}

// Reads its arguments by position: strategy, highest generation count, number of unrelated files.
// The unrelated files are made once, before the loop, and stay for all iterations.
void Rotation(benchmark::State& state) {
    const auto strategy = static_cast<RotationStrategy>(state.range(0));
    TempDir dir;
    for (std::int64_t i = 0; i < state.range(2); ++i) {
        std::ofstream(dir.path() / ("unrelated-" + std::to_string(i) + ".log")) << i;
    }
    // The sink reports success and drops the bytes, so no terminal or pipe speed enters the times.
    SetStandardOutput([](std::string_view) { return true; }, false);
    RunState run;
    run.Prefix = "Montag_";
    run.Generations = static_cast<std::int32_t>(state.range(1));
    run.Directory = dir.slash();
    run.FileName = "test.dat";
    for (auto _ : state) {
        // Restoring the files is kept out of the measurement; opening the directory is part of it,
        // since RunDirectory is built after timing resumes.
        state.PauseTiming();
        Restore(dir.path());
        state.ResumeTiming();
        RunDirectory directory(run.Directory);
        RotateBackups(run, directory, strategy);
    }
}

// Registers 2 * 2 * 7 = 28 combinations. The order inside Args must match the indexes that
// Rotation passes to state.range, and the names in ArgNames.
void Arguments(benchmark::internal::Benchmark* b) {
    for (int strategy : {static_cast<int>(RotationStrategy::EveryNumber),
                         static_cast<int>(RotationStrategy::ExistingOnly)}) {
        for (int entries : {0, 1000}) {
            for (int generations : {3, 8, 16, 32, 64, 128, 256}) {
                b->Args({strategy, generations, entries});
            }
        }
    }
    b->ArgNames({"strategy", "generations", "unrelated"});
}

BENCHMARK(Rotation)->Apply(Arguments)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
