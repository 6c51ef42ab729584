// Every text the tool writes, worded in one place: the lines of a night, the failure report,
// the usage screen, and the reasons' causes, remedies and warnings. Each function returns the
// text without its line end; the names in it come as the lines show them (ShownName).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"
#include "run_state.h"

// "Datei: SOURCE in: TARGET umbenannt", or "... Fehler beim umbenennen" where the move failed.
std::string RenameLine(std::string_view shownSource, std::string_view shownTarget, bool renamed);

// "Datei: TARGET existiert, geloescht", or "... Fehler beim loeschen" where the delete failed.
std::string DeleteLine(std::string_view shownTarget, bool deleted);

// The one line of a run that could not have its directory's lock.
std::string LockRefusedLine(std::string_view shownFile);

// The one line of a run whose file is not there (or could not be looked at).
std::string MissingLine(std::string_view shownFile);

// The report written before a failure ends the run: "Exception <className> in Modul
// <module> bei <offset as 8 upper-case hex digits>.", LF, the message with "." added when it
// does not end in one. The caller adds CR LF.
std::string FailureReport(std::string_view className, std::string_view module,
                          std::uintptr_t offset, std::string_view message);

// The failure report's class and message where memory ran out, and its class for any other
// failure (whose message is the failure's own).
inline constexpr std::string_view kOutOfMemoryClass = "EOutOfMemory";
inline constexpr std::string_view kOutOfMemoryMessage = "Zu wenig Arbeitsspeicher";
inline constexpr std::string_view kFailureClass = "Exception";

// The 33 lines of the usage screen, its "ö" the Windows-1252 byte F6.
std::vector<std::string> UsageScreen();

// What a reason says about one failure: the name at fault and its directory (as the lines show
// them, each also quoted for a command), and what the run knows of who may change them.
struct Subject {
    std::string name;      // the file or directory at fault
    std::string directory; // the directory it is in (for a directory at fault: itself)
    std::string quotedName;
    std::string quotedDirectory;
    std::string otherOwner;    // the owner, where the run's user may not change the permissions
    std::string hostName;      // under Wine: the name as Linux names it, quoted; else empty
    std::string hostDirectory; // under Wine: the directory as Linux names it, quoted
};

struct Words {
    std::string cause;
    std::string remedy;
};

// What a reason line says of `answer` about `subject`: its cause and what to do.
Words ReasonWords(const Answer& answer, const Subject& subject);

// The reason line: "Grund: NAME: CAUSE", " von HOLDER" where a holder is named,
// "; System: TEXT (NAME CODE)" where a call failed (`answer.code` not 0), and
// "; Abhilfe: REMEDY". Every part is given as the line shows it.
std::string ReasonLine(std::string_view shownName, std::string_view cause, std::string_view holder,
                       const Answer& answer, std::string_view systemText,
                       std::string_view systemName, std::string_view remedy);

// The cause and remedy for the missing file `shownName` whose writer went on writing the copy
// `shownWritten` that an earlier run renamed it to (last written at `when`).
Words StillWrittenWords(std::string_view shownName, std::string_view shownWritten,
                        const LocalTime& when);

// The warning line for the mode word `shownWord` whose count only looks readable: the count it
// gave (`state.Generations`), the count it seems to mean (`seeming`), and the word that gives it
// (for a count beyond the largest, the word of the largest).
std::string SeemingCountLine(std::string_view shownWord, const RunState& state,
                             std::string_view seeming);
