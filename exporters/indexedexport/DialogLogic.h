// The arithmetic of indexedexport's dialogs and of its scripted values,
// apart from any window: the preview's fit limit and zoom steps, the tool
// under the pointer, the colour table's cells, and the checks a replayed
// value must pass. Pure, so it builds and is tested natively.
#pragma once

#include <stdint.h>

namespace indexedexport {

enum : int32_t { kZoomMax = 16 };

// The smallest d (1..16) at which the whole image fits the preview
// (each side rounded up); above 16 it stays 16 and the view is clipped.
int32_t PreviewFitLimit(int32_t imageWidth, int32_t imageHeight, int32_t previewWidth, int32_t previewHeight);

// The zoom ratio n : d, n pixels on screen for d of the image.
struct ZoomRatio {
    int32_t numerator;      // 1..16
    int32_t denominator;    // 1..fit limit
};
// Zoom in: d > 1 gives d - 1, else n + 1 up to 16.
ZoomRatio ZoomInStep(ZoomRatio zoom);
// Zoom out: n > 1 gives n - 1, else d + 1 up to the fit limit.
ZoomRatio ZoomOutStep(ZoomRatio zoom, int32_t fitLimit);

// Tools of the preview dialogs.
enum Tool : int32_t {
    kToolHand = 0,
    kToolZoomIn = 2,
    kToolZoomOut = 3,
    kToolAddColour = 4,
    kToolRemoveColour = 5,
    kToolNone = 6,
};

// The tool the user has chosen: a kind, plus the direction each kind keeps.
enum ToolKind : int32_t { kKindHand, kKindZoom, kKindEyedropper };
struct ToolChoice {
    ToolKind current;
    bool zoomOut;           // the zoom button's direction
    bool removeColour;      // the eyedropper's mode
};

enum PointerPlace : int32_t { kOverPreview, kOverColourTable, kOverOther };

struct ModifierKeys {
    bool space, shift, control, alt;
};

// The tool in force under the pointer: over the colour table only the
// eyedropper works (Shift adds, Ctrl removes); over the preview Space or
// the hand give the hand (Alt zoom out, Ctrl zoom in), the zoom tool its
// direction (Alt out, Ctrl in), the eyedropper its mode (Shift add, Ctrl
// remove). Elsewhere: kToolNone.
Tool ToolUnderPointer(const ToolChoice& choice, PointerPlace place, const ModifierKeys& keys);

// Colour table: 32 columns of cells 11 pixels apart, swatches 10 x 9.
enum : int32_t { kClutColumns = 32, kClutPitch = 11, kClutSwatchWidth = 10, kClutSwatchHeight = 9 };
// The entry under (x, y) from the table's top left, or -1 outside the
// cells (the gap between swatches counts to the cell on its left / above).
int32_t ClutCellAt(int32_t x, int32_t y);

// ---- checks of replayed values -----------------------------------------------

// 'GFMI' holds channel + 1; the channel must be an alpha channel, 1 to
// planeCount - 1.
bool ValidMaskChannel(int32_t channel, int32_t planeCount);
// 'GFCL': the dialog's range, 2-256, or 2-255 with a transparency plane.
bool ValidColourCount(int32_t count, bool transparencyPresent);
// 'GFTC' channels: truncated towards zero, then held to 0-255 (NaN is 0).
uint8_t ScriptedChannel(double value);

// ---- file names ---------------------------------------------------------------

enum : int32_t { kMaxPathBytes = 255 };

// The document's name without its extension (the last dot after the last
// separator), then extension. Answers false when it does not fit in
// capacity bytes with its terminator.
bool DefaultOutputName(const char* documentName, const char* extension, char* out, int32_t capacity);
// A scripted path ending in "/" or "\" gets the default name appended.
// Answers false when the result is longer than kMaxPathBytes (a failed
// creation: the file dialog follows).
bool ScriptedOutputPath(const char* scriptedPath, const char* defaultName, char* out /* kMaxPathBytes + 1 */);
// Offset of the base name in path (after the last "/", "\" or ":").
int32_t BaseNameOffset(const char* path);
// True when path's base name is the whole of defaultName, byte for byte.
bool IsDefaultNamed(const char* path, const char* defaultName);

}  // namespace indexedexport
