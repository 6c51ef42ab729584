/*
 * Splits the line with one index: skip separators, then collect a word until a separator outside
 * quotes. The first word is removed at the end.
 */
#include "command_line.h"

namespace {

bool Separates(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
}

} // namespace

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (true) {
        while (i < commandLine.size() && Separates(commandLine[i])) {
            ++i;
        }
        if (i == commandLine.size()) {
            break;
        }
        std::string word;
        // A word starts at any byte that does not separate, a quote included, so "" yields an
        // empty argument.
        bool quoted = false;
        for (; i < commandLine.size() && (quoted || !Separates(commandLine[i])); ++i) {
            if (commandLine[i] == '"') {
                quoted = !quoted;
            } else {
                word += commandLine[i];
            }
        }
        words.push_back(std::move(word));
    }
    if (!words.empty()) {
        words.erase(words.begin());
    }
    return words;
}
