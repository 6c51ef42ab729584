// Splitting a Windows command line into arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Splits `commandLine` as the tool reads it on Windows and drops the first word (the
// program's name). Runs of blanks and control characters (bytes 0x01-0x20 and 0x7F) separate
// arguments; double quotes group what lies between them and are dropped, wherever they
// stand; a backslash is an ordinary byte, also before a quote. "" alone is an empty argument.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);
