// How a platform file calls the operating system: SYS(name) is the call `name` itself.
//
// The test build compiles the platform files against tests/faults/<platform>/system_calls.h
// instead, where every call can be made to fail with a chosen error or to end the process
// after it, as a kill would. The shipped programs are built from this file alone and contain
// nothing of that.
#pragma once

#define SYS(name) ::name
