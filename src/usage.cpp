/*
 * Prints the German help screen: a banner built at run time with the version, followed by a fixed
 * table of lines sent one by one, in table order, to WriteLine. Wording that several modes share
 * sits in constants, so that its repetitions stay identical.
 */
#include "usage.h"

#include <string>

#include "console.h"

namespace {

// "gelöscht" with the Windows-1252 byte of "ö".
constexpr const char* kDeleted = "         Bei Existenz wird die alte Datei gel\xF6scht";
// Stands under both the tag and the bak1 call, so a change here alters both places.
constexpr const char* kDayName = "         umbennen der Datei Dateiname in Tagesname_Dateiname";

} // namespace

void ShowUsage() {
    const std::string banner = std::string("Kerbelstatter ") + KERBELSTATTER_VERSION +
                               " - Copyright (c) 2026 die Kerbelstatter-Autoren";
    // The entries hold no line ends. The hex escape in the last entry stops at the "s", which is
    // no hex digit; a letter from a to f there would be read as part of the escape.
    const char* const lines[] = {
        "",
        "Aufruf : Kerbelstatter [tag|bak1..bakxx|ret1..retxx] Dateiname :  ",
        "bakxx oder retxx: beliebig viele Sicherungen  ",
        "Aufruf : Kerbelstatter Dateiname :  ",
        "         umbennen der Datei Dateiname in DatumUhrzeit_Dateiname",
        kDeleted,
        "oder ",
        "Aufruf : Kerbelstatter tag Dateiname :  ",
        kDayName,
        kDeleted,
        "",
        "Aufruf : Kerbelstatter bak1 Dateiname :  ",
        kDayName,
        "         Bei Existenz wird eine Sicherung erstellt: Tagesname_(1)_Dateiname",
        "",
        "Aufruf : Kerbelstatter bak2 Dateiname :  ",
        "         wie bak1, aber maximal 2 Sicherungen",
        "",
        "Aufruf : Kerbelstatter bak15 Dateiname :  ",
        "         wie bak1, aber maximal 15 Sicherungen",
        "",
        "Aufruf : Kerbelstatter ret1 Dateiname :  ",
        "         Kein umbennen der Datei, Dateiname bleibt",
        "         Bei Existenz wird eine Sicherung erstellt: (1)_Dateiname",
        "",
        "Bsp : Kerbelstatter test.dat     --> 20020101_120000_test.dat",
        "Bsp : Kerbelstatter tag test.dat --> Montag_test.dat",
        "Bsp : Kerbelstatter bak3 test.dat --> Montag_test.dat",
        "Bsp :   Altdatei  Montag_test.dat --> Montag_(1)_test.dat ",
        "Bsp :   Altdatei  Montag_(1)_test.dat --> Montag_(2)_test.dat ",
        "Bsp :   Altdatei  Montag_(2)_test.dat --> Montag_(3)_test.dat ",
        "Bsp :   Altdatei  Montag_(3)_test.dat --> wird gel\xF6scht",
    };
    // The banner and the 32 table entries make up the 33 lines that the header promises, so a new
    // entry changes that number.
    WriteLine(banner);
    for (const char* line : lines) {
        WriteLine(line);
    }
}
