// The tool's one pass from arguments to exit status.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Runs the tool on the platform's command line and returns the exit status: 0 for every run
// it completes, 1 when a write to standard output failed (the run still went to its end) or
// exhausted memory ended it.
int Kerbelstatter(int argc, char** argv);
