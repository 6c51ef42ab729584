/*
 * Prepares the process first, then returns the run's exit status.
 */
#include "entry.h"
#include "platform.h"

int main(int argc, char** argv) {
    PlatformStartUp();
    return Kerbelstatter(argc, argv);
}
