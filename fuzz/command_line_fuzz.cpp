// The Windows command-line splitter against a plain character-by-character reading.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_line.h"

namespace {

// Reads the line in one pass with two flags, where SplitCommandLine uses nested loops. A blank
// inside quotes falls through and is kept as part of the word.
std::vector<std::string> Reference(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        const bool blank = byte <= 0x20 || byte == 0x7F;
        if (blank && !quoted) {
            if (inWord) {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
            continue;
        }
        // Set before the quote test, so that "" alone still counts as a word, though an empty one.
        inWord = true;
        if (c == '"') {
            quoted = !quoted;
        } else {
            word += c;
        }
    }
    // The last word has no blank after it to push it; a quote left open ends here too.
    if (inWord) {
        words.push_back(word);
    }
    if (!words.empty()) {
        words.erase(words.begin());
    }
    return words;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    if (SplitCommandLine(line) != Reference(line)) {
        std::abort();
    }
    return 0;
}
