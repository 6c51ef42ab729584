// The tool's one pass from arguments to exit status.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Runs the tool on the platform's command line and returns the exit status: 0 for every run
// it completes, 1 when a write to standard output failed (the run still went to its end) or
// exhausted memory ended it.
int Kerbelstatter(int argc, char** argv);

// The report written before a failure ends the run: "Exception <className> in Modul
// <module> bei <offset as 8 upper-case hex digits>.", LF, the message with "." added when it
// does not end in one. The caller adds CR LF.
std::string FailureReport(std::string_view className, std::string_view module,
                          std::uintptr_t offset, std::string_view message);
