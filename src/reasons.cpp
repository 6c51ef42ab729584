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

} // namespace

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
    Answer why = answer;
    // Refused because the directory itself is immutable or append-only, not the file.
    if ((why.cause == Cause::NotPermitted || why.cause == Cause::Immutable) &&
        DirectoryFixed(directory)) {
        why.cause = Cause::DirectoryFixed;
    }
    if (why.cause == Cause::NoSearch) {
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
    const Words words = ReasonWords(why, subject);
    const std::string line =
        ReasonLine(subject.name, words.cause, ShownName(why.holder), why,
                   ShownName(SystemErrorText(why.code)), SystemErrorName(why.code), words.remedy);
    WriteStderr(line + "\r\n");
}

void ExplainStillWritten(const std::string& directory, const std::string& name,
                         const Answer& looked, const std::string& written, const LocalTime& when) {
    if (!ReasonsWanted()) {
        return;
    }
    StandardOutput().Flush();
    const Words words =
        StillWrittenWords(ShownName(directory + name), ShownName(directory + written), when);
    const std::string line = ReasonLine(ShownName(directory + name), words.cause, {}, looked,
                                        ShownName(SystemErrorText(looked.code)),
                                        SystemErrorName(looked.code), words.remedy);
    WriteStderr(line + "\r\n");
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
