// The content operators of paths, painting, colour and the graphics state,
// turned into calls of the host's graphics callback table. No Win32: the
// same code builds for i686 and natively.
#pragma once

#include <cstdint>

#include "curveimport/reader/ImportFixed.h"

struct KeywordTable;

// Where the callbacks go: the table (70 entries checked by the entry) and
// its context, the first argument of every call.
void SetContentCallbacks(void* const* entries, void* context);

// Adds the operators to the content keyword table.
void InstallContentOperators(KeywordTable* table);
// A keyword outside the table: its operands are dropped; ri adds warning 14.
void UnknownContentKeyword(const char* text, void* client);

// The initial graphics state; the save list released.
void ResetContentState();
void ReleaseContentState();
