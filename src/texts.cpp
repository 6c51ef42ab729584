/*
 * Builds the program's German wording as plain strings; nothing here opens a file or writes
 * output. Callers pass names already in display form, and quoted forms for commands, so no
 * function here escapes or checks them. A reason is made in two stages: ReasonWords or
 * StillWrittenWords picks a cause and a remedy, and ReasonLine joins such a pair with the lock
 * holder and the system's own message. The causes are therefore phrased to be continued by " von
 * ..." or "; System: ...". Umlauts are spelled out (geloescht), except in the usage screen, which
 * carries the single byte F6.
 */
#include "texts.h"

#include <iterator>

// The lines of a night.

std::string RenameLine(std::string_view shownSource, std::string_view shownTarget, bool renamed) {
    std::string line;
    // The fixed words need at most 35 characters (7 for "Datei: ", 5 for " in: ", 23 for the
    // failure ending), so 40 covers either ending and the appends cause no second allocation.
    line.reserve(shownSource.size() + shownTarget.size() + 40);
    line.append("Datei: ").append(shownSource).append(" in: ").append(shownTarget);
    // The ending alone tells success from failure. The end-to-end test parses lines by these exact
    // endings and splits the names at the first " in: ", so a change of wording must be made there
    // too.
    line.append(renamed ? " umbenannt" : " Fehler beim umbenennen");
    return line;
}

std::string DeleteLine(std::string_view shownTarget, bool deleted) {
    return "Datei: " + std::string(shownTarget) +
           (deleted ? " existiert, geloescht" : " existiert, Fehler beim loeschen");
}

std::string LockRefusedLine(std::string_view shownFile) {
    return "Datei: " + std::string(shownFile) + " gesperrt, Fehler beim sperren";
}

std::string MissingLine(std::string_view shownFile) {
    // The blank stands before the colon and none follows it; the end-to-end test takes the name
    // from character 23 on, directly after the colon.
    return "Datei existiert nicht :" + std::string(shownFile);
}

std::string FailureReport(std::string_view className, std::string_view module,
                          std::uintptr_t offset, std::string_view message) {
    std::string address(8, '0');
    // Fills the digits from the right, four bits at a time, and stops once the rest of the offset
    // is zero, which leaves the leading zeros in place: 0x1A2B gives 00001A2B, and 0 stays
    // 00000000. The test on i also ends the loop after eight digits, so of a larger 64-bit offset
    // only the low 32 bits are shown.
    for (std::size_t i = address.size(); offset != 0 && i > 0; --i, offset >>= 4) {
        address[i - 1] = "0123456789ABCDEF"[offset & 0xF];
    }
    std::string report = "Exception ";
    report.append(className).append(" in Modul ").append(module).append(" bei ");
    report.append(address).append(".\n").append(message);
    // An empty message does not end in a full stop either, so the report then closes with a line
    // holding just ".".
    if (!message.ends_with('.')) {
        report += '.';
    }
    return report;
}

// The usage screen.

namespace {

// "gelöscht" with the Windows-1252 byte of "ö".
constexpr const char* kDeleted = "         Bei Existenz wird die alte Datei gel\xF6scht";
// Shared by the tag and bak1 sections, which name the file the same way and differ in what happens
// to an existing one.
constexpr const char* kDayName = "         umbennen der Datei Dateiname in Tagesname_Dateiname";

} // namespace

std::vector<std::string> UsageScreen() {
    // The explicit std::string makes the first + a string concatenation; two plain literals could
    // not be added.
    const std::string banner = std::string("Kerbelstatter ") + KERBELSTATTER_VERSION +
                               " - Copyright (c) 2026 die Kerbelstatter-Autoren";
    // These 32 entries and the banner make the 33 lines that the header promises, so adding or
    // dropping one means changing that number in the headers as well. In "gel\xF6scht" the hex
    // escape ends at the "s" because that is no hex digit; a letter from a to f in its place would
    // be read as part of the escape.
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
    std::vector<std::string> screen = {banner};
    screen.insert(screen.end(), std::begin(lines), std::end(lines));
    return screen;
}

// The reasons.

namespace {

// "als root", or "als NAME (Eigentuemer) oder als root" for another owner than root.
std::string AsOwnerOrRoot(const Subject& subject) {
    // Callers test for an empty otherOwner first; with an empty one the words below would name
    // nobody. For root the two alternatives are the same person, so just one is given.
    if (subject.otherOwner == "root") {
        return "als root";
    }
    return "als " + subject.otherOwner + " (Eigentuemer) oder als root";
}

// The remedy for a permission the run's user may change with `command` only where it owns
// what is at fault (or is root); anyone else is told whose it is.
std::string OwnerOnly(const Subject& subject, const std::string& command) {
    if (subject.otherOwner.empty()) {
        return command;
    }
    // The command is left out here: the advice is to run the program itself as the owner, not to
    // change the permission.
    return AsOwnerOrRoot(subject) + " laufen lassen";
}

// Under Wine: the Linux commands that show and clear the attributes of the file and of its
// directory, which Wine answers as access denied or as a delete that did not happen.
std::string LinuxAttributes(const Subject& s) {
    // Both names come already quoted and are joined as two arguments, so they can be pasted into a
    // shell. Callers make sure that hostName is not empty, as the commands would otherwise lack
    // their file.
    const std::string both = s.hostName + " " + s.hostDirectory;
    return "lsattr -d " + both +
           " zeigt die Attribute der Datei und des Verzeichnisses (als root: "
           "chattr -i -a " +
           both + ")";
}

} // namespace

// Maps the cause to fixed words and uses the subject only to fill in commands. The cases with
// their own words return directly; None and Other leave the switch and get the general answer at
// the end. A new cause without a case here would get that answer too.
Words ReasonWords(const Answer& answer, const Subject& s) {
    const bool wine = Host() == HostSystem::Wine;
    switch (answer.cause) {
    case Cause::None:
    case Cause::Other:
        break;
    case Cause::NotThere:
        return {"nicht vorhanden", "Namen und Verzeichnis pruefen"};
    case Cause::InvalidName:
        return {"kein gueltiger Dateiname",
                "den Namen der Datei angeben; Windows erlaubt darin keines der Zeichen "
                "\\ / : * ? \" < > | (ohne Argumente zeigt das Programm, wie es aufgerufen wird)"};
    case Cause::GivenADirectory:
        return {"ein Verzeichnis, keine Datei",
                "den Namen der Datei angeben, die gedreht werden soll, nicht den des "
                "Verzeichnisses"};
    case Cause::NoFileName:
        return {"kein Dateiname (das Argument endet mit einem Trennzeichen oder ist leer)",
                "den Namen der Datei nach dem Verzeichnis angeben"};
    case Cause::GoneWhileWaiting:
        return {"nicht mehr vorhanden, nachdem dieser Lauf auf einen anderen gewartet hat: der "
                "andere Lauf hat sie wohl umbenannt",
                "nichts zu tun, wenn der andere Lauf diese Datei gedreht hat; sonst pruefen, wer "
                "sie zur selben Zeit dreht"};
    case Cause::DirectoryInTheWay:
        return {"ein Verzeichnis (oder Geraet) hat diesen Namen",
                "das Verzeichnis unter diesem Namen umbenennen oder entfernen"};
    case Cause::NoSearch:
        return {"keine Berechtigung, das Verzeichnis zu durchsuchen",
                OwnerOnly(s, "chmod u+x " + s.quotedName)};
    case Cause::NoWriteBit:
        // Unlike OwnerOnly, this keeps the command for another owner and puts who must run it in
        // front: with otherOwner "backup" it reads "als backup (Eigentuemer) oder als root: chmod
        // u+w NAME", with none just the chmod.
        return {"schreibgeschuetzt (kein Schreibrecht)",
                (s.otherOwner.empty() ? "" : AsOwnerOrRoot(s) + ": ") + "chmod u+w " +
                    s.quotedName};
    case Cause::ReadOnlyAttribute:
        return {"schreibgeschuetzt (Attribut R)", "attrib -r " + s.quotedName};
    case Cause::Immutable:
        return {"unveraenderlich oder nur anhaengbar", "als root: chattr -i -a " + s.quotedName};
    case Cause::NotPermitted:
        return {"nicht erlaubt (unveraenderlich, nur anhaengbar oder Datei eines anderen "
                "Benutzers im Verzeichnis mit Sticky-Bit)",
                "lsattr " + s.quotedName + " zeigt es; als root: chattr -i -a " + s.quotedName +
                    ", oder als Eigentuemer der Datei laufen lassen"};
    case Cause::NotOwnerSticky:
        return {"Datei eines anderen Benutzers im Verzeichnis mit Sticky-Bit",
                "als Eigentuemer der Datei oder des Verzeichnisses laufen lassen"};
    case Cause::MountPoint:
        return {"ein Einhaengepunkt", "als root: umount " + s.quotedName};
    case Cause::InUse:
        // The mount point is mentioned just for code 33 under Wine, and only if the Linux name is
        // known, since findmnt and umount need it. A sharing violation (32) under Wine gets the
        // general words below.
        if (wine && answer.code == 33 && !s.hostName.empty()) { // ERROR_LOCK_VIOLATION
            return {"von einem anderen Programm gesperrt, oder unter Wine ein Einhaengepunkt",
                    "das Programm beenden, das die Datei gesperrt haelt; unter Linux zeigt "
                    "findmnt " +
                        s.hostName + " einen Einhaengepunkt (als root: umount " + s.hostName + ")"};
        }
        return {"von einem anderen Programm geoeffnet",
                "das Programm beenden, das die Datei offen haelt"};
    case Cause::ParentInUse:
        return {"ein Verzeichnis ueber dem der Datei ist von einem anderen Programm geoeffnet, "
                "ohne Loeschen zu teilen: der Lauf kann es nicht vor dem Umbenennen schuetzen",
                "das Programm beenden, das dieses Verzeichnis offen haelt"};
    case Cause::DirectoryReadOnly:
        // The directory itself is at fault here, so quotedName is the directory, not the file that
        // was to be moved.
        return {"keine Berechtigung, im Verzeichnis zu schreiben",
                OwnerOnly(s, "chmod u+w " + s.quotedName)};
    case Cause::NoCreateRight:
        return {"keine Berechtigung, im Verzeichnis neue Namen anzulegen (Loeschen waere erlaubt)",
                "icacls " + s.quotedName +
                    " zeigt die Rechte; Dateien erstellen (Daten schreiben) muss erlaubt sein"};
    case Cause::DirectoryFixed:
        return {"das Verzeichnis ist unveraenderlich oder nur anhaengbar",
                "als root: chattr -i -a " + s.quotedName};
    case Cause::AccessDenied:
        // Without a Linux name the commands below would have nothing to act on, so even under Wine
        // the answer then falls back to the Windows words with icacls.
        if (wine && !s.hostName.empty()) {
            // Three possible causes share this one answer, so the remedy gives a command for each:
            // lsattr for the attributes, findmnt for a read-only file system, ls for the
            // permissions.
            return {"Zugriff verweigert: unter Wine ein Linux-Attribut (unveraenderlich oder nur "
                    "anhaengbar), ein nur lesbares Dateisystem oder fehlende Linux-Rechte",
                    LinuxAttributes(s) + "; findmnt -T " + s.hostName +
                        " zeigt, ob das Dateisystem nur lesbar (ro) ist; ls -ld " + s.hostName +
                        " zeigt die Rechte"};
        }
        return {"Zugriff verweigert (keine Berechtigung)",
                "als der Benutzer laufen lassen, der in " + s.quotedDirectory +
                    " lesen und schreiben darf; icacls " + s.quotedDirectory + " zeigt die Rechte"};
    case Cause::ReadOnlyStore:
        return {"Dateisystem nur lesbar",
                "das Dateisystem schreibbar einhaengen oder eine Datei auf einem schreibbaren "
                "drehen"};
    case Cause::NameTooLong:
        // The 24 is the longest prefix, a ten-letter weekday with the largest count:
        // "Donnerstag_(2147483647)_" has 10 + 1 + 12 + 1 characters. The date-time prefix has 16.
        return {"Name zu lang (ein Name hat hoechstens 255 Bytes, unter Windows 255 Zeichen)",
                "einen kuerzeren Dateinamen waehlen: der Vorsatz verlaengert ihn um bis zu 24 "
                "Zeichen"};
    case Cause::TargetTaken:
        return {"der neue Name ist schon vergeben",
                "die Datei unter dem neuen Namen pruefen: ein anderes Programm hat sie angelegt"};
    case Cause::LeadsElsewhere:
        return {"der Name fuehrt aus dem Verzeichnis hinaus (eine symbolische Verknuepfung, oder "
                "das Verzeichnis wurde verschoben)",
                "die Verknuepfung durch die Datei ersetzen, oder den Pfad pruefen"};
    case Cause::StillThere:
        if (wine && !s.hostName.empty()) {
            // The permissions shown are those of the directory, not of the file, because on Linux
            // deleting a name needs write permission on the directory that holds it.
            return {"das System meldete die Datei als geloescht, sie ist aber noch da: unter Wine "
                    "ein Linux-Attribut (unveraenderlich oder nur anhaengbar) der Datei oder des "
                    "Verzeichnisses, oder fehlende Linux-Rechte auf das Verzeichnis",
                    LinuxAttributes(s) + "; ls -ld " + s.hostDirectory +
                        " zeigt die Rechte (fehlt dem Eigentuemer das Schreibrecht, als er: chmod "
                        "u+w " +
                        s.hostDirectory + ")"};
        }
        return {"das System meldete die Datei als geloescht, sie ist aber noch da",
                "die Datei und die Rechte auf " + s.quotedDirectory + " pruefen"};
    case Cause::IoError:
        return {"Ein-/Ausgabefehler", "Datentraeger, Laufwerk oder Netzverbindung pruefen"};
    case Cause::LockHeld:
        // With a known holder, ReasonLine continues this cause with " von HOLDER", and the remedy
        // can speak of the processes named there. Without one, the words below tell the user how
        // to find the holder, with commands on Linux alone.
        if (!answer.holder.empty()) {
            return {"Sperre des Verzeichnisses belegt",
                    "warten, bis der andere Lauf endet, oder die genannten Prozesse beenden"};
        }
        return {"Sperre des Verzeichnisses belegt",
                Host() == HostSystem::Posix
                    ? "warten, bis der andere Lauf endet; fuser -v " + s.quotedDirectory +
                          " oder lsof " + s.quotedDirectory +
                          " zeigt, wer das Verzeichnis offen haelt, ss -xap | grep "
                          "kerbelstatter- wer den Namen der Sperre haelt"
                    : "warten, bis der andere Lauf endet, oder das Programm beenden, das die "
                      "Sperre haelt"};
    case Cause::LockInherited:
        return {"Sperre des Verzeichnisses belegt, von diesem Lauf selbst: er hat sie von dem "
                "Prozess geerbt, der ihn gestartet hat",
                "den Lauf nicht unter einer Sperre dieses Verzeichnisses starten: wer Laeufe "
                "nacheinander will, sperrt eine Datei an anderer Stelle (flock "
                "/run/lock/NAME.lock ...)"};
    case Cause::LockImpossible:
        return {"Sperre des Verzeichnisses nicht moeglich",
                "die Rechte auf das Verzeichnis pruefen"};
    }
    // Points to the system's message, which ReasonLine shows when the answer carries a code.
    return {"unerwartete Antwort des Systems", "die Meldung des Systems pruefen"};
}

std::string ReasonLine(std::string_view shownName, std::string_view cause, std::string_view holder,
                       const Answer& answer, std::string_view systemText,
                       std::string_view systemName, std::string_view remedy) {
    std::string line = "Grund: ";
    line.append(shownName).append(": ").append(cause);
    if (!holder.empty()) {
        line.append(" von ").append(holder);
    }
    // Code 0 means that no call failed, so text and name are both left out. Otherwise the name is
    // optional: "(EACCES 13)" with it, "(13)" without.
    if (answer.code != 0) {
        line.append("; System: ").append(systemText).append(" (");
        if (!systemName.empty()) {
            line.append(systemName).append(" ");
        }
        line.append(std::to_string(answer.code)).append(")");
    }
    line.append("; Abhilfe: ").append(remedy);
    return line;
}

Words StillWrittenWords(std::string_view shownName, std::string_view shownWritten,
                        const LocalTime& when) {
    // Pads to two digits, 7 to "07" and 12 to "12"; it expects values from 0 to 99. The year goes
    // in unpadded, giving for example 02.03.2026 12:34:56.
    const auto two = [](int value) {
        return std::string(value < 10 ? "0" : "") + std::to_string(value);
    };
    const std::string time = two(when.Day) + "." + two(when.Month) + "." +
                             std::to_string(when.Year) + " " + two(when.Hour) + ":" +
                             two(when.Minute) + ":" + two(when.Second);
    // The cause names the renamed copy that is still being written, the remedy the original name
    // that the writer should return to.
    return {"nicht vorhanden; " + std::string(shownWritten) + " wurde zuletzt beschrieben (" +
                time +
                "), nicht umbenannt: haelt ein Programm sein Protokoll offen, schreibt es nach "
                "dem Drehen dort weiter",
            "ein solches Programm nach dem Drehen die Datei neu oeffnen lassen (es neu starten "
            "oder ihm das sagen), damit es wieder in " +
                std::string(shownName) + " schreibt; sonst Namen und Verzeichnis pruefen"};
}

std::string SeemingCountLine(std::string_view shownWord, const RunState& state,
                             std::string_view seeming) {
    std::string line = "Warnung: ";
    line.append(shownWord).append(": Anzahl ").append(std::to_string(state.Generations));
    line.append(" statt ").append(seeming).append("; Abhilfe: ");
    // Digits without leading zeros: more of them, or as many and higher, is beyond the largest
    // count, which is the nearest that can be written.
    constexpr std::string_view kLargest = "2147483647";
    // Comparing as text avoids converting a number that may not fit. At equal length the text
    // order of digits is their numeric order: 2147483648 is beyond, 2147483647 is not, and
    // 999999999 is not because it is shorter. Leading zeros would break this, as they add length
    // without value.
    const bool beyond = seeming.size() > kLargest.size() ||
                        (seeming.size() == kLargest.size() && seeming > kLargest);
    // KeepName picks the mode word, so the advice can be typed as it stands: a seeming count of 12
    // gives "bak12 schreiben" or "ret12 schreiben".
    line.append(state.KeepName ? "ret" : "bak").append(beyond ? kLargest : seeming);
    line.append(beyond ? " schreiben, die groesste Anzahl" : " schreiben");
    return line;
}
