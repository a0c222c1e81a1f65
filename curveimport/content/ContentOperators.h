// The content operators of paths, painting, colour and the graphics state,
// turned into calls of the host's graphics callback table. No Win32: the
// same code builds for i686 and natively.
#pragma once

#include <cstdint>

#include "curveimport/content/ContentText.h"
#include "curveimport/reader/ImportFixed.h"

struct ImportCell;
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

// For the image and text operators, which share the table and the state.
void* ContentEntry(int32_t n);
void* ContentCallbackContext();
void SendFillColour();
void SendStrokeColour();
// Entry 14 with the pending matrix, when one is pending.
void SendPendingContentMatrix();
// The text parameters of the current graphics state.
ContentTextState& CurrentTextState();
// The matrix cm left pending (not sent: images take it into their own).
FixedMatrix PendingContentMatrix();
// The calibration words of a CalGray (7), CalRGB (18) or Lab (10)
// dictionary into words (18), defaults filled.
void ReadCalibrationWords(const ImportCell& dictionary, int32_t family, int32_t* words);
