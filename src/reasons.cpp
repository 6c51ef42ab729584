#include "reasons.h"

#include <optional>

#include "arguments.h"
#include "console.h"
#include "requests.h"
#include "texts.h"

namespace {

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
    // A backslash before the closing quote would escape it for a Windows program's command
    // line; "\." after a directory's separator names the same directory.
    if (!posixShell && quoted.ends_with('\\')) {
        quoted += '.';
    }
    quoted += quote;
    return quoted;
}

// Puts out the lines written so far, so that the reason follows the line it explains, then the
// reason line on standard error; where standard output has failed, nothing changes.
void WriteReason(std::string_view shownName, const Words& words, std::string_view holder,
                 const Answer& answer) {
    StandardOutput().Flush();
    const std::string line =
        ReasonLine(shownName, words.cause, holder, answer, ShownName(SystemErrorText(answer.code)),
                   SystemErrorName(answer.code), words.remedy);
    WriteStderr(line + "\r\n");
}

} // namespace

void ExplainFailure(const std::string& directory, const std::string& name, const Answer& answer) {
    if (!ReasonsWanted()) {
        return;
    }
    // The thing at fault: for a directory that cannot be searched, the first one on the path;
    // for one that cannot be written, the directory itself.
    std::string path = directory + name;
    std::string in = directory;
    Answer why = answer;
    // Refused because the directory itself is immutable or append-only, not the file.
    if ((why.cause == Cause::NotPermitted || why.cause == Cause::Immutable) &&
        DirectoryFixed(directory)) {
        why.cause = Cause::DirectoryFixed;
    }
    if (!why.where.empty()) {
        path = in = why.where;
    } else if (why.cause == Cause::NoSearch) {
        const std::string unsearchable = FirstUnsearchable(directory);
        path = in = unsearchable.empty() ? directory : unsearchable;
    } else if (why.cause == Cause::DirectoryReadOnly || why.cause == Cause::NoCreateRight ||
               why.cause == Cause::NoFileName || why.cause == Cause::DirectoryFixed) {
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
    const std::string hostDirectory = HostPath(in);
    subject.hostDirectory =
        hostDirectory.empty() ? hostDirectory : Quoted(ShownName(hostDirectory), true);
    WriteReason(subject.name, ReasonWords(why, subject), ShownName(why.holder), why);
}

void ExplainStillWritten(const std::string& directory, const std::string& name,
                         const Answer& looked, const std::string& written, const LocalTime& when) {
    if (!ReasonsWanted()) {
        return;
    }
    const std::string shown = ShownName(directory + name);
    WriteReason(shown, StillWrittenWords(shown, ShownName(directory + written), when), {}, looked);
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
