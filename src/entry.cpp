#include "entry.h"

#include <new>

#include "arguments.h"
#include "console.h"
#include "platform.h"
#include "rotation.h"
#include "run_state.h"
#include "usage.h"

namespace {

__attribute__((noinline)) void RunOnce(const std::vector<std::string>& arguments) {
    RunState state;
    if (!SelectMode(arguments, LocalNow(), state)) {
        ShowUsage();
        return;
    }
    ResolveTarget(state, PathDelimiters(), DirectorySeparators(), CurrentDirectory);
    // Opened once and locked before the file is looked for: a run that had to wait finds
    // what the run before it left.
    RunDirectory directory(state.Directory);
    if (FileExists(directory, state.FileName)) {
        RotateBackups(state, directory);
    } else {
        WriteLine("Datei existiert nicht :" + ShownName(state.Directory + state.FileName));
    }
}

// Tries to put the failure report after whatever the run has written so far. Where standard
// output has failed, the report is lost and the exit status is all that remains.
void ReportFailure(std::string_view className, std::string_view message) {
    try {
        WriteLine(FailureReport(className, ShownName(ModuleFileName()),
                                CodeOffset(reinterpret_cast<const void*>(&RunOnce)), message));
        StandardOutput().Flush();
    } catch (...) {
        // Memory ran out again while the report was built; the exit status still tells.
    }
}

} // namespace

std::string FailureReport(std::string_view className, std::string_view module,
                          std::uintptr_t offset, std::string_view message) {
    std::string address(8, '0');
    for (std::size_t i = address.size(); offset != 0 && i > 0; --i, offset >>= 4) {
        address[i - 1] = "0123456789ABCDEF"[offset & 0xF];
    }
    std::string report = "Exception ";
    report.append(className).append(" in Modul ").append(module).append(" bei ");
    report.append(address).append(".\n").append(message);
    if (!message.ends_with('.')) {
        report += '.';
    }
    return report;
}

int Kerbelstatter(int argc, char** argv) {
    try {
        RunOnce(CommandLineArguments(argc, argv));
        StandardOutput().Flush();
        // Every step has run; a failed write only cost the lines after it.
        return StandardOutput().Failed() ? 1 : 0;
    } catch (const std::bad_alloc&) {
        ReportFailure("EOutOfMemory", "Zu wenig Arbeitsspeicher");
    } catch (const std::exception& failure) {
        ReportFailure("Exception", failure.what());
    }
    return 1;
}
