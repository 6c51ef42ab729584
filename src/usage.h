// The usage screen.
#pragma once

// Writes the 33 lines of the usage screen to standard output.
void ShowUsage();
