// ResolveTarget on both delimiter sets: the bare name is the argument's tail and holds no
// delimiter, and the directory ends in the separator.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "arguments.h"

namespace {

// Runs one split and tests its result. The callback's "/cwd" has no separator at its end, so the
// appending step is exercised as well.
void Check(const std::string& argument, std::string_view delimiters, std::string_view separators) {
    RunState state;
    state.FileName = argument;
    ResolveTarget(state, delimiters, separators, [] { return std::string("/cwd"); });
    // The sizes are compared first, because the subtraction after it would wrap if FileName were
    // longer than the argument.
    const bool tail = argument.size() >= state.FileName.size() &&
                      argument.compare(argument.size() - state.FileName.size(), std::string::npos,
                                       state.FileName) == 0;
    if (!tail || state.FileName.find_first_of(delimiters) != std::string::npos ||
        state.Directory.empty() ||
        separators.find(state.Directory.back()) == std::string_view::npos) {
        std::abort();
    }
    const std::string head = argument.substr(0, argument.size() - state.FileName.size());
    // With a head, Directory need only begin with it, since a separator may have been added: "C:x"
    // has the head "C:" and gives "C:\".
    if (head.empty() ? state.Directory != "/cwd" + std::string(1, separators.front())
                     : state.Directory.compare(0, head.size(), head) != 0) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string argument(reinterpret_cast<const char*>(data), size);
    // In this set ":" ends a directory without being a separator; in the next the two sets are the
    // same.
    Check(argument, "\\/:", "\\/");
    Check(argument, "/", "/");
    return 0;
}
