// Text operators, fonts and text showing: the PDF text state, a font of the
// host's font services chosen for each Tf (by name, by registering the PDF
// metrics, or a fallback), its encoding, and each string handed to the
// font services and painted through the graphics port as a positioned run.
// No Win32.
#pragma once

#include <cstdint>

struct KeywordTable;
struct FontServices;
struct HostFont;
struct HostEncoding;
struct KGMPort;
struct ParserMemoryProcs;

// The text parameters that q and Q save with the graphics state. Lengths
// are unscaled 16.16 (the text scale s multiplies them when used); the font
// found for the last Tf is kept here too, so that Q brings back the font
// of the saved state with its name.
struct ContentTextState {
    int32_t size;
    int32_t charSpacing;
    int32_t wordSpacing;
    int32_t scaling;  // percent
    int32_t leading;  // the displacement of T*: minus TL
    int32_t rise;
    int32_t renderMode;
    int32_t kind;           // 1 Type1 .. 7 Type3
    int32_t encodingIndex;  // 0 none, 1..33
    bool vertical;
    HostFont* font;
    HostEncoding* encoding;
    const int32_t* widths;  // 1000-unit, by code of the font's own encoding
    int32_t widthCount;
    char fontName[128];
};

void InitialTextState(ContentTextState& text);

// What text showing calls in the host for one import; fonts null: the
// text operators only keep the state.
struct TextHostLinks {
    FontServices* fonts;
    KGMPort* port;
    void* registerFont;  // RegisterFontProc, or null
    int32_t registry;
    ParserMemoryProcs* memory;
};

// At the start of an import: the font-services token and the fallback font.
void BeginTextImport(const TextHostLinks& links);
// At its end: owned encodings released, registered metrics and widths freed.
void EndTextImport();

void InstallTextOperators(KeywordTable* table);
