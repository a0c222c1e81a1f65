// The tool palette's table and its layout: two columns of 24 by 20 buttons
// in bordered groups, 53 pixels wide. No Win32: the window is Palette.cpp's.
#pragma once

#include <stdint.h>

#include "shapewrap/core/Geometry.h"

enum PaletteKind : int32_t { kPaletteNone = 0, kPaletteTool = 2, kPaletteGroupEnd = 3 };

// The state word: enabled flag in its first byte, pressed in its second.
enum PaletteState : uint32_t { kToolEnabled = 1, kToolPressed = 0x100 };

struct PaletteEntry {
    int32_t imageRow;
    int32_t commandId;
    int32_t kind;
    int32_t tooltipId;
    uint32_t state;
};

constexpr int32_t kPaletteEntries = 16;
constexpr int32_t kPaletteWidth = 53;
constexpr int32_t kButtonWidth = 24, kButtonHeight = 20;
extern const PaletteEntry kPaletteTable[kPaletteEntries];

struct PaletteLayout {
    IntRect buttons[kPaletteEntries];  // zero for entries that draw no button
    IntRect groups[kPaletteEntries];
    int32_t groupCount = 0;
    int32_t height = 0;                // the window's
};

void LayOutPalette(const PaletteEntry* table, int32_t count, PaletteLayout& layout);

// The first button whose rectangle holds the point; -1 none.
int32_t HitTestPalette(const PaletteEntry* table, int32_t count, const PaletteLayout& layout, int32_t x, int32_t y);

// Where a button's look lies in "TOOLCAPS": column by state, row by image row.
IntRect ButtonImageRect(const PaletteEntry& entry);
