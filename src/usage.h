// The usage screen.
#pragma once

// The version shown on the banner line and in the Windows version resource.
inline constexpr const char* kVersion = "2.3.0.0";

// Writes the 33 lines of the usage screen to standard output.
void ShowUsage();
