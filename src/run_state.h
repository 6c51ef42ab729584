// What one run decides before it touches a file.
#pragma once

#include <cstdint>
#include <string>

struct RunState {
    std::string Prefix;           // put in front of the bare file name; may be empty
    std::int32_t Generations = 0; // numbered backups to keep
    bool UseDayName = false;      // the prefix is the weekday name (tag and bak modes)
    bool KeepName = false;        // ret mode: empty prefix, the file's own name is left free
    std::string ModeWord;  // upper-cased first of two arguments, cut down by the bak/ret tests
    std::string FileName;  // the file argument as typed; after ResolveTarget its bare name
    std::string Directory; // after ResolveTarget: the directory part, ending in the separator
};
