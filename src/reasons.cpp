#include "reasons.h"

#include "console.h"

namespace {

struct Words {
    const char* cause;
    const char* remedy; // "%N" stands for the file, "%D" for its directory
};

Words WordsFor(Cause cause) {
    switch (cause) {
    case Cause::None:
    case Cause::Other:
        break;
    case Cause::NotThere:
        return {"nicht vorhanden", "Namen und Verzeichnis pruefen"};
    case Cause::DirectoryInTheWay:
        return {"ein Verzeichnis (oder Geraet) hat diesen Namen",
                "das Verzeichnis umbenennen oder entfernen"};
    case Cause::NoSearch:
        return {"keine Berechtigung, das Verzeichnis zu durchsuchen",
                "als der Benutzer laufen lassen, der %D durchsuchen darf, oder chmod u+x %D"};
    case Cause::NoWriteBit:
        return {"schreibgeschuetzt (kein Schreibrecht)", "chmod u+w %N"};
    case Cause::ReadOnlyAttribute:
        return {"schreibgeschuetzt (Attribut R)", "attrib -r %N"};
    case Cause::Immutable:
        return {"unveraenderlich oder nur anhaengbar", "als root: chattr -i -a %N"};
    case Cause::NotPermitted:
        return {"nicht erlaubt (unveraenderlich, nur anhaengbar oder Datei eines anderen "
                "Benutzers im Verzeichnis mit Sticky-Bit)",
                "lsattr %N zeigt es; als root: chattr -i -a %N, oder als Eigentuemer der Datei "
                "laufen lassen"};
    case Cause::NotOwnerSticky:
        return {"Datei eines anderen Benutzers im Verzeichnis mit Sticky-Bit",
                "als Eigentuemer der Datei oder des Verzeichnisses laufen lassen"};
    case Cause::MountPoint:
        return {"ein Einhaengepunkt", "das Dateisystem aushaengen: umount %N"};
    case Cause::InUse:
        return {"von einem anderen Programm geoeffnet",
                "das Programm beenden, das die Datei offen haelt"};
    case Cause::DirectoryReadOnly:
        return {"keine Berechtigung, im Verzeichnis zu schreiben",
                "als der Benutzer laufen lassen, der %D schreiben darf, oder chmod u+w %D"};
    case Cause::AccessDenied:
        return {"Zugriff verweigert (keine Berechtigung)",
                "als der Benutzer laufen lassen, der in %D lesen und schreiben darf; icacls %D "
                "zeigt die Rechte"};
    case Cause::ReadOnlyStore:
        return {"Dateisystem nur lesbar", "das Laufwerk schreibbar machen oder einhaengen"};
    case Cause::NameTooLong:
        return {"Name zu lang",
                "einen kuerzeren Dateinamen oder ein Verzeichnis mit kuerzerem Pfad waehlen"};
    case Cause::TargetTaken:
        return {"der neue Name ist schon vergeben",
                "die Datei unter dem neuen Namen pruefen: ein anderes Programm hat sie angelegt"};
    case Cause::LeadsElsewhere:
        return {"der Name fuehrt aus dem Verzeichnis hinaus (eine symbolische Verknuepfung, oder "
                "das Verzeichnis wurde verschoben)",
                "die Verknuepfung durch die Datei ersetzen, oder den Pfad pruefen"};
    case Cause::StillThere:
        return {
            "das System meldete die Datei als geloescht, sie ist aber noch da (unveraenderlich, "
            "oder das Verzeichnis ist nicht schreibbar)",
            "die Attribute der Datei (lsattr %N) und die Rechte auf %D pruefen"};
    case Cause::IoError:
        return {"Ein-/Ausgabefehler", "Datentraeger, Laufwerk oder Netzverbindung pruefen"};
    case Cause::LockHeld:
        return {"Sperre des Verzeichnisses belegt",
                "warten, bis der andere Lauf endet, oder den Prozess beenden, der die Sperre "
                "haelt, und die Prozesse, die sie von ihm geerbt haben"};
    case Cause::LockImpossible:
        return {"Sperre des Verzeichnisses nicht moeglich",
                "die Rechte auf das Verzeichnis pruefen"};
    }
    return {"unerwartete Antwort des Systems", "die Meldung des Systems pruefen"};
}

std::string Filled(std::string_view remedy, std::string_view name, std::string_view directory) {
    std::string text;
    for (std::size_t i = 0; i < remedy.size(); ++i) {
        if (remedy[i] == '%' && i + 1 < remedy.size() &&
            (remedy[i + 1] == 'N' || remedy[i + 1] == 'D')) {
            text.append("\"").append(remedy[i + 1] == 'N' ? name : directory).append("\"");
            ++i;
        } else {
            text += remedy[i];
        }
    }
    return text;
}

} // namespace

bool ReasonsWanted() {
    static const bool wanted = EnvironmentValue("KERBELSTATTER_REASONS") == "1";
    return wanted;
}

std::string ReasonLine(std::string_view shownName, std::string_view shownDirectory,
                       const Answer& answer, std::string_view systemText,
                       std::string_view systemName) {
    const Words words = WordsFor(answer.cause);
    std::string line = "Grund: ";
    line.append(shownName).append(": ").append(words.cause);
    if (!answer.holder.empty()) {
        line.append(" von ").append(answer.holder);
    }
    if (answer.code != 0) {
        line.append("; System: ").append(systemText).append(" (");
        if (!systemName.empty()) {
            line.append(systemName).append(" ");
        }
        line.append(std::to_string(answer.code)).append(")");
    }
    line.append("; Abhilfe: ").append(Filled(words.remedy, shownName, shownDirectory));
    return line;
}

void ExplainFailure(const std::string& directory, const std::string& name, const Answer& answer) {
    if (!ReasonsWanted()) {
        return;
    }
    // The line it explains goes out first; where standard output has failed, nothing changes.
    StandardOutput().Flush();
    const std::string line =
        ReasonLine(ShownName(directory + name), ShownName(directory), answer,
                   ShownName(SystemErrorText(answer.code)), SystemErrorName(answer.code));
    WriteStderr(line + "\r\n");
}
