/*
 * Turns a table of palette entries into button and group rectangles, finds the button under a
 * point, and picks the image for a button's state. Rectangles are stored at their entry's table
 * index, so HitTestPalette needs the table and count that LayOutPalette was given, and its result
 * indexes that table.
 */
#include "shapewrap/editor/PaletteLayout.h"

const PaletteEntry kPaletteTable[kPaletteEntries] = {
    {1, 140, kPaletteTool, 644, 0},     // selection
    {2, 1003, kPaletteTool, 645, 0},    // direct selection
    {0, 0, kPaletteGroupEnd, 501, 0},
    {3, 103, kPaletteTool, 640, 0},     // cube
    {4, 112, kPaletteTool, 642, 0},     // sphere
    {5, 111, kPaletteTool, 641, 0},     // cylinder
    {6, 119, kPaletteTool, 648, 0},     // convert anchor
    {7, 120, kPaletteTool, 646, 0},     // add anchor
    {8, 118, kPaletteTool, 647, 0},     // delete anchor
    {0, 0, kPaletteGroupEnd, 501, 0},
    {9, 40023, kPaletteTool, 650, 0},   // pan camera
    {10, 40026, kPaletteTool, 649, 0},  // trackball
    {0, 0, kPaletteGroupEnd, 501, 0},
    {11, 137, kPaletteTool, 637, kToolEnabled},  // hand
    {12, 101, kPaletteTool, 636, kToolEnabled},  // zoom
    {0, 0, kPaletteGroupEnd, 501, 0},
};

void LayOutPalette(const PaletteEntry* table, int32_t count, PaletteLayout& layout) {
    layout = PaletteLayout();
    int32_t y = 2, groupStart = 0;
    bool rightColumn = false;
    for (int32_t i = 0; i < count && i < kPaletteEntries; ++i) {
        if (table[i].kind == kPaletteGroupEnd) {
            // In the first group two buttons take y from 2 to 23, so the border is 0, 0, 53, 24
            // and the next group starts at 26 with buttons at 28.
            layout.groups[layout.groupCount++] = {0, groupStart, kPaletteWidth, y - groupStart + 1};
            groupStart = y + 3;
            y = groupStart + 2;
            rightColumn = false;
            continue;
        }
        if (table[i].kind == kPaletteNone) continue;
        layout.buttons[i] = {rightColumn ? 27 : 2, y, kButtonWidth, kButtonHeight};
        // The row ends with its right button, so groups need an even count of buttons, as in
        // kPaletteTable.
        if (rightColumn) y += 21;
        rightColumn = !rightColumn;
    }
    layout.height = y;
}

int32_t HitTestPalette(const PaletteEntry* table, int32_t count, const PaletteLayout& layout, int32_t x, int32_t y) {
    for (int32_t i = 0; i < count && i < kPaletteEntries; ++i) {
        if (table[i].kind == kPaletteNone || table[i].kind == kPaletteGroupEnd) continue;
        const IntRect& r = layout.buttons[i];
        if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return i;
    }
    return -1;
}

IntRect ButtonImageRect(const PaletteEntry& entry) {
    int32_t column = 48;  // disabled
    // Pressed counts only while enabled; a pressed but disabled button shows column 48.
    if (entry.state & kToolEnabled) column = (entry.state & kToolPressed) ? 24 : 0;
    return {column, entry.imageRow * kButtonHeight, kButtonWidth, kButtonHeight};
}
