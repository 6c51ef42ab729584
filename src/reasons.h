// The reason lines: where the user asks for them (KERBELSTATTER_REASONS=1), every failure line
// is followed on standard error by one line that says why, from what the run itself saw and the
// failing call's own answer, and what to do. Without the request nothing about the output
// changes, and a reason that cannot be written changes nothing else.
#pragma once

#include <string>
#include <string_view>

#include "platform.h"

// True when the environment variable KERBELSTATTER_REASONS is exactly "1" (read once).
bool ReasonsWanted();

// The reason line, without its line end, for a failure about the file `shownName` in the
// directory `shownDirectory` (both as the lines show them): the name, the cause in the tool's
// words (with `answer.holder` for a lock), the system's text and code (`systemText`,
// `systemName`, left out where no call failed: `answer.code` 0), and what to do.
std::string ReasonLine(std::string_view shownName, std::string_view shownDirectory,
                       const Answer& answer, std::string_view systemText,
                       std::string_view systemName);

// Where reasons are wanted: puts out the lines written so far, then the reason line for the
// file `name` in the run's directory `directory` (as the run names them) on standard error.
void ExplainFailure(const std::string& directory, const std::string& name, const Answer& answer);
