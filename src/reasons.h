// The reason lines: where the user asks for them (KERBELSTATTER_REASONS, see requests.h), every
// failure line is followed on standard error by one line that says why, from what the run itself
// saw and the failing call's own answer, and what to do. Without the request nothing about the
// output changes, and a reason that cannot be written changes nothing else.
#pragma once

#include <string>
#include <string_view>

#include "platform.h"
#include "run_state.h"

// The reason line, without its line end: "Grund: NAME: CAUSE", " von HOLDER" where a holder is
// named, "; System: TEXT (NAME CODE)" where a call failed (`answer.code` not 0), and
// "; Abhilfe: REMEDY". Every part is given as the line shows it.
std::string ReasonLine(std::string_view shownName, std::string_view cause, std::string_view holder,
                       const Answer& answer, std::string_view systemText,
                       std::string_view systemName, std::string_view remedy);

// Where reasons are wanted: puts out the lines written so far, then the reason line for the
// file `name` in the run's directory `directory` (as the run names them) on standard error.
void ExplainFailure(const std::string& directory, const std::string& name, const Answer& answer);

// Where reasons are wanted: the reason for the missing file `name` in `directory` where a
// program went on writing the copy `written` that an earlier run renamed it to (at `when`, its
// last write): the writer keeps the file open under its new name.
void ExplainStillWritten(const std::string& directory, const std::string& name,
                         const Answer& looked, const std::string& written, const LocalTime& when);

// The warning line, without its line end, for the mode word `shownWord` (as the lines show
// it) whose count only looks readable: the count it gave (`state.Generations`), the count it
// seems to mean (`seeming`), and the word that gives it.
std::string SeemingCountLine(std::string_view shownWord, const RunState& state,
                             std::string_view seeming);

// Where reasons are wanted and the count of the mode word `word` only looks readable: its
// warning line on standard error, before any line of the night.
void WarnOfSeemingCount(const std::string& word, const RunState& state);
