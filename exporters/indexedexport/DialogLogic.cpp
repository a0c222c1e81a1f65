// The dialogs' arithmetic and the checks of replayed values (DialogLogic.h).

#include "exporters/indexedexport/DialogLogic.h"

#include <string.h>

namespace indexedexport {

// Works out the numbers and names the export dialogs need: zoom limits and steps, the tool under
// the pointer, the colour cell at a point, range checks and output paths. The functions keep no
// state, so a caller holds the zoom ratio itself and passes the limit from PreviewFitLimit on to
// ZoomOutStep. BaseNameOffset is the shared step beneath DefaultOutputName and IsDefaultNamed.
int32_t PreviewFitLimit(int32_t imageWidth, int32_t imageHeight, int32_t previewWidth, int32_t previewHeight)
{
    if (previewWidth < 1 || previewHeight < 1)
        return kZoomMax;
    // Rounds up, so that no strip of the image is left over: 1000 pixels in a view of 300 give
    // 1299 / 300 = 4, since at 3 only 900 would show.
    const int32_t across = (imageWidth + previewWidth - 1) / previewWidth;
    const int32_t down = (imageHeight + previewHeight - 1) / previewHeight;
    int32_t limit = across > down ? across : down;
    if (limit < 1)
        limit = 1;
    return limit > kZoomMax ? kZoomMax : limit;
}

ZoomRatio ZoomInStep(ZoomRatio zoom)
{
    // One side of the ratio stays at 1, so repeated steps run 1:3, 1:2, 1:1, 2:1, 3:1.
    if (zoom.denominator > 1)
        --zoom.denominator;
    else if (zoom.numerator < kZoomMax)
        ++zoom.numerator;
    return zoom;
}

ZoomRatio ZoomOutStep(ZoomRatio zoom, int32_t fitLimit)
{
    if (zoom.numerator > 1)
        --zoom.numerator;
    else if (zoom.denominator < fitLimit)
        ++zoom.denominator;
    return zoom;
}

Tool ToolUnderPointer(const ToolChoice& choice, PointerPlace place, const ModifierKeys& keys)
{
    const Tool eyedropper = choice.removeColour ? kToolRemoveColour : kToolAddColour;
    if (place == kOverColourTable) {
        if (choice.current != kKindEyedropper)
            return kToolNone;
        // Shift is tested before Control, so with both held the colour is added.
        return keys.shift ? kToolAddColour : keys.control ? kToolRemoveColour : eyedropper;
    }
    if (place != kOverPreview)
        return kToolNone;
    if (keys.space || choice.current == kKindHand)
        return keys.alt ? kToolZoomOut : keys.control ? kToolZoomIn : kToolHand;
    if (choice.current == kKindZoom)
        return keys.alt ? kToolZoomOut : keys.control ? kToolZoomIn : choice.zoomOut ? kToolZoomOut : kToolZoomIn;
    return keys.shift ? kToolAddColour : keys.control ? kToolRemoveColour : eyedropper;
}

int32_t ClutCellAt(int32_t x, int32_t y)
{
    // Tested before dividing, because integer division truncates towards zero: -5 / 11 is 0 and
    // would land in the first column.
    if (x < 0 || y < 0)
        return -1;
    const int32_t column = x / kClutPitch, row = y / kClutPitch;
    if (column >= kClutColumns || row >= 256 / kClutColumns)
        return -1;
    return row * kClutColumns + column;
}

bool ValidMaskChannel(int32_t channel, int32_t planeCount)
{
    return channel >= 1 && channel <= planeCount - 1;
}

bool ValidColourCount(int32_t count, bool transparencyPresent)
{
    return count >= 2 && count <= (transparencyPresent ? 255 : 256);
}

uint8_t ScriptedChannel(double value)
{
    // Written as a negated comparison so that NaN, for which each ordered comparison is false,
    // also ends here.
    if (!(value > 0.0))
        return 0;
    if (value >= 255.0)
        return 255;
    return static_cast<uint8_t>(static_cast<int32_t>(value));
}

int32_t BaseNameOffset(const char* path)
{
    int32_t offset = 0;
    for (int32_t i = 0; path[i]; ++i)
        if (path[i] == '\\' || path[i] == '/' || path[i] == ':')
            offset = i + 1;
    return offset;
}

bool DefaultOutputName(const char* documentName, const char* extension, char* out, int32_t capacity)
{
    const char* base = documentName + BaseNameOffset(documentName);
    size_t length = strlen(base);
    // Searches the base name only, so a dot in a folder name cuts nothing off.
    if (const char* dot = strrchr(base, '.'))
        length = static_cast<size_t>(dot - base);
    const size_t extensionLength = strlen(extension);
    if (capacity < 1 || length + extensionLength + 1 > static_cast<size_t>(capacity))
        return false;
    memcpy(out, base, length);
    // The extra byte copies the terminator.
    memcpy(out + length, extension, extensionLength + 1);
    return true;
}

bool ScriptedOutputPath(const char* scriptedPath, const char* defaultName, char* out)
{
    const size_t length = strlen(scriptedPath);
    const bool folder = length > 0 && (scriptedPath[length - 1] == '/' || scriptedPath[length - 1] == '\\');
    // Counts without the terminator, so out must hold kMaxPathBytes + 1 bytes.
    const size_t total = length + (folder ? strlen(defaultName) : 0);
    if (length == 0 || total > static_cast<size_t>(kMaxPathBytes))
        return false;
    memcpy(out, scriptedPath, length);
    if (folder)
        memcpy(out + length, defaultName, strlen(defaultName));
    out[total] = 0;
    return true;
}

bool IsDefaultNamed(const char* path, const char* defaultName)
{
    return strcmp(path + BaseNameOffset(path), defaultName) == 0;
}

}  // namespace indexedexport
