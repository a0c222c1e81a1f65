// The host's suite registry as modules reach it: the basic suite record of
// parser blocks (ParserCallBlock +112) and automation messages (word 3).
//
// Suites are acquired by exact name and version and every acquire is
// balanced by a release of the same name and version. Acquire answers 0 and
// the suite's procedure table, or a nonzero code and leaves *suite NULL.
// The version travels in a 32-bit argument slot but only its low 16 bits
// count, since some callers pass it as a 16-bit value.
//
// Calling convention: cdecl (caller pops), like every suite procedure.
#pragma once

#include <stddef.h>
#include "HostTypes.h"

typedef int32 (PIAPI *AcquireSuiteProc)(const char* name, int32 version, const void** suite);
typedef int32 (PIAPI *ReleaseSuiteProc)(const char* name, int32 version);

struct BasicSuiteProcs {
    AcquireSuiteProc AcquireSuite;  // 0
    ReleaseSuiteProc ReleaseSuite;  // 4
};
static_assert(offsetof(BasicSuiteProcs, AcquireSuite) == 0, "BasicSuite acquire word");
static_assert(offsetof(BasicSuiteProcs, ReleaseSuite) == 4, "BasicSuite release word");
