// The host's suite acquisition, shared by the parser and automation kinds.
// Suites are acquired by name and version; every acquire is balanced by a
// release of the same name and version. Acquire answers 0 and the suite's
// table, or a nonzero code and leaves *suite NULL.
#pragma once

#include <stddef.h>

#include "hostapi/HostTypes.h"

typedef int32 (PIAPI *AcquireSuiteProc)(const char* name, int32 version, const void** suite);
typedef int32 (PIAPI *ReleaseSuiteProc)(const char* name, int32 version);

struct BasicSuiteProcs {
    AcquireSuiteProc AcquireSuite;  // 0
    ReleaseSuiteProc ReleaseSuite;  // 4
};
static_assert(offsetof(BasicSuiteProcs, AcquireSuite) == 0, "BasicSuite acquire word");
static_assert(offsetof(BasicSuiteProcs, ReleaseSuite) == 4, "BasicSuite release word");
