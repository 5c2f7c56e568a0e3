// The table of system calls of the system this build is for, for the code
// and the tests that do not care which one it is.
#pragma once

#ifdef _WIN32
#include "platform/windows/system_calls.h"
#else
#include "platform/posix/system_calls.h"
#endif
