#include "reasons.h"

#include <optional>

#include "arguments.h"
#include "console.h"
#include "requests.h"

namespace {

// What a reason says about one failure: the name at fault and its directory (as the lines show
// them, each also quoted for a command), and what the run knows of who may change them.
struct Subject {
    std::string name;      // the file or directory at fault
    std::string directory; // the directory it is in (for a directory at fault: itself)
    std::string quotedName;
    std::string quotedDirectory;
    std::string otherOwner; // the owner, where the run's user may not change the permissions
    std::string hostName;   // under Wine: the name as Linux names it, quoted; else empty
};

struct Words {
    std::string cause;
    std::string remedy;
};

// As a command line takes it: in single quotes for a POSIX shell (a quote inside as '\''), in
// double quotes for Windows, where no name can hold one.
std::string Quoted(std::string_view text, bool posixShell = Host() == HostSystem::Posix) {
    const char quote = posixShell ? '\'' : '"';
    std::string quoted(1, quote);
    for (char c : text) {
        if (c == '\'' && quote == '\'') {
            quoted.append("'\\''");
        } else {
            quoted += c;
        }
    }
    quoted += quote;
    return quoted;
}

// The remedy for a permission the run's user may change with `command` only where it owns
// `what` (or is root); anyone else is told whose it is.
// "als root", or "als NAME (Eigentuemer) oder als root" for another owner than root.
std::string AsOwnerOrRoot(const Subject& subject) {
    if (subject.otherOwner == "root") {
        return "als root";
    }
    return "als " + subject.otherOwner + " (Eigentuemer) oder als root";
}

std::string OwnerOnly(const Subject& subject, const std::string& command) {
    if (subject.otherOwner.empty()) {
        return command;
    }
    return AsOwnerOrRoot(subject) + " laufen lassen";
}

Words WordsFor(const Answer& answer, const Subject& s) {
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
        if (wine && answer.code == 33 && !s.hostName.empty()) { // ERROR_LOCK_VIOLATION
            return {"von einem anderen Programm gesperrt, oder unter Wine ein Einhaengepunkt",
                    "das Programm beenden, das die Datei gesperrt haelt; unter Linux zeigt "
                    "findmnt " +
                        s.hostName + " einen Einhaengepunkt (als root: umount " + s.hostName + ")"};
        }
        return {"von einem anderen Programm geoeffnet",
                "das Programm beenden, das die Datei offen haelt"};
    case Cause::DirectoryReadOnly:
        return {"keine Berechtigung, im Verzeichnis zu schreiben",
                OwnerOnly(s, "chmod u+w " + s.quotedName)};
    case Cause::AccessDenied:
        if (wine && !s.hostName.empty()) {
            return {"Zugriff verweigert: unter Wine ein Linux-Attribut (unveraenderlich oder nur "
                    "anhaengbar), ein nur lesbares Dateisystem oder fehlende Linux-Rechte",
                    "lsattr -d " + s.hostName + " zeigt die Attribute (als root: chattr -i -a " +
                        s.hostName + "); findmnt -T " + s.hostName +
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
    case Cause::IoError:
        return {"Ein-/Ausgabefehler", "Datentraeger, Laufwerk oder Netzverbindung pruefen"};
    case Cause::LockHeld:
        if (!answer.holder.empty()) {
            return {"Sperre des Verzeichnisses belegt",
                    "warten, bis der andere Lauf endet, oder die genannten Prozesse beenden"};
        }
        return {"Sperre des Verzeichnisses belegt",
                Host() == HostSystem::Posix
                    ? "warten, bis der andere Lauf endet; fuser -v " + s.quotedDirectory +
                          " oder lsof " + s.quotedDirectory +
                          " zeigt, wer das Verzeichnis offen haelt"
                    : "warten, bis der andere Lauf endet, oder das Programm beenden, das die "
                      "Sperre haelt"};
    case Cause::LockImpossible:
        return {"Sperre des Verzeichnisses nicht moeglich",
                "die Rechte auf das Verzeichnis pruefen"};
    }
    return {"unerwartete Antwort des Systems", "die Meldung des Systems pruefen"};
}

} // namespace

std::string ReasonLine(std::string_view shownName, std::string_view cause, std::string_view holder,
                       const Answer& answer, std::string_view systemText,
                       std::string_view systemName, std::string_view remedy) {
    std::string line = "Grund: ";
    line.append(shownName).append(": ").append(cause);
    if (!holder.empty()) {
        line.append(" von ").append(holder);
    }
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

void ExplainFailure(const std::string& directory, const std::string& name, const Answer& answer) {
    if (!ReasonsWanted()) {
        return;
    }
    // The line it explains goes out first; where standard output has failed, nothing changes.
    StandardOutput().Flush();
    // The thing at fault: for a directory that cannot be searched, the first one on the path;
    // for one that cannot be written, the directory itself.
    std::string path = directory + name;
    std::string in = directory;
    if (answer.cause == Cause::NoSearch) {
        const std::string unsearchable = FirstUnsearchable(directory);
        path = in = unsearchable.empty() ? directory : unsearchable;
    } else if (answer.cause == Cause::DirectoryReadOnly || answer.cause == Cause::NoFileName) {
        path = directory;
    }
    Subject subject;
    subject.name = ShownName(path);
    subject.directory = ShownName(in);
    subject.quotedName = Quoted(subject.name);
    subject.quotedDirectory = Quoted(subject.directory);
    subject.otherOwner = OtherOwner(path);
    const std::string host = HostPath(path);
    subject.hostName = host.empty() ? host : Quoted(ShownName(host), true);
    const Words words = WordsFor(answer, subject);
    const std::string line = ReasonLine(subject.name, words.cause, ShownName(answer.holder), answer,
                                        ShownName(SystemErrorText(answer.code)),
                                        SystemErrorName(answer.code), words.remedy);
    WriteStderr(line + "\r\n");
}

void ExplainStillWritten(const std::string& directory, const std::string& name,
                         const Answer& looked, const std::string& written, const LocalTime& when) {
    if (!ReasonsWanted()) {
        return;
    }
    StandardOutput().Flush();
    const auto two = [](int value) {
        return std::string(value < 10 ? "0" : "") + std::to_string(value);
    };
    const std::string time = two(when.Day) + "." + two(when.Month) + "." +
                             std::to_string(when.Year) + " " + two(when.Hour) + ":" +
                             two(when.Minute) + ":" + two(when.Second);
    const std::string cause = "nicht vorhanden; ein Programm schreibt weiter in " +
                              ShownName(directory + written) + " (zuletzt " + time +
                              "), in die ein frueherer Lauf sie umbenannt hat";
    const std::string line = ReasonLine(
        ShownName(directory + name), cause, {}, looked, ShownName(SystemErrorText(looked.code)),
        SystemErrorName(looked.code),
        "das Programm, das die Datei schreibt, nach dem Drehen die Datei neu oeffnen lassen "
        "(es neu starten oder ihm das sagen), damit es wieder in " +
            ShownName(directory + name) + " schreibt");
    WriteStderr(line + "\r\n");
}

std::string SeemingCountLine(std::string_view shownWord, const RunState& state,
                             std::string_view seeming) {
    std::string line = "Warnung: ";
    line.append(shownWord).append(": Anzahl ").append(std::to_string(state.Generations));
    line.append(" statt ").append(seeming).append("; Abhilfe: ");
    line.append(state.KeepName ? "ret" : "bak").append(seeming).append(" schreiben");
    return line;
}

void WarnOfSeemingCount(const std::string& word, const RunState& state) {
    if (!ReasonsWanted()) {
        return;
    }
    const std::optional<std::string> seeming = SeemingCount(word);
    if (seeming) {
        WriteStderr(SeemingCountLine(ShownName(word), state, *seeming) + "\r\n");
    }
}
