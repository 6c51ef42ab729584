// Reading any mode word ends in a consistent state.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "arguments.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string word(reinterpret_cast<const char*>(data), size);
    RunState state;
    const bool selected = ReadModeWord(word, state);
    std::string upper = word;
    for (char& c : upper) {
        c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    }
    // Searched in the whole word, so "RETBAK" counts although the BAK step cuts its RET away: one
    // of the two is enough for a mode.
    const bool counted =
        upper.find("BAK") != std::string::npos || upper.find("RET") != std::string::npos;
    if (selected != (state.UseDayName || state.KeepName) || state.ModeWord.size() > word.size() ||
        (state.Generations != 0 && !counted) || (counted && !selected) ||
        selected != (counted || upper == "TAG")) {
        std::abort();
    }
    RunState full;
    // 15 December 2026 is a Tuesday, which matches the weekday 2 given last and the "Dienstag_"
    // expected below.
    const LocalTime now{2026, 12, 15, 10, 0, 0, 2};
    if (SelectMode({word, "x"}, full) != selected) {
        std::abort();
    }
    ChoosePrefix(full, now);
    // KeepName is asked first, as a word such as "BAKRET" sets both flags and must still give an
    // empty prefix.
    if (selected && full.Prefix != (full.KeepName ? "" : "Dienstag_")) {
        std::abort();
    }
    return 0;
}
