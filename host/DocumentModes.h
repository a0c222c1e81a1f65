// The eight document modes of the host's document model and the changes
// between them: which changes the host makes directly (the others go
// through 8 bits, RGB or greyscale first, and are refused), and the pixel
// work of a change on a document's flattened planes.
#pragma once

#include <string>
#include <vector>

#include "host/HostImage.h"
#include "hostapi/AutomationRecord.h"

// Classes of the eight modes, as CnvM's T names them.
constexpr OSType modeBitmap = FourCC("BtmM");
constexpr OSType modeDuotone = FourCC("DtnM");
constexpr OSType modeIndexed = FourCC("IndC");
constexpr OSType modeMultichannel = FourCC("MltC");

enum class DocumentMode { bitmap, grey, duotone, indexed, rgb, cmyk, lab, multichannel, count };

struct DocumentModeInfo {
    OSType modeClass;      // CnvM's T
    OSType modeValue;      // getd's enumerated Md (type ClrS)
    int16 fileMode;        // the layered file's colour mode
    int16 channels;        // colour planes (multichannel: as many as the source had)
    bool layered;          // the mode keeps layers and transparency (else one flat plane set)
    bool sixteenBits;      // 16 bits per channel allowed
};
const DocumentModeInfo& ModeInfo(DocumentMode mode);
// The mode of a class; false for a class outside the eight.
bool ModeOfClass(OSType modeClass, DocumentMode& mode);

// A document's pixels in its mode's own planes: width x height, colour
// planes interleaved, no transparency; indexed mode has its table.
struct ModePlanes {
    DocumentMode mode = DocumentMode::rgb;
    HostImage image;   // image.colourPlanes = the mode's channels; image.colourTable for indexed
};

// Whether the host changes a document of from (depth bits, channels planes)
// to `to` directly; false with the reason when the change must go through
// 8 bits, RGB or greyscale first.
bool DirectModeChange(DocumentMode from, int32 depth, int32 channels, DocumentMode to, std::string& why);
// Whether a document of mode may take depth bits (8 or 16).
bool DepthAllowed(DocumentMode mode, int32 depth);

// Flattened RGB (over white) to the mode's planes and back; the change of
// mode itself. Changes the host refuses are not checked here.
ModePlanes PlanesFromRgb(const HostImage& rgba, DocumentMode mode);
HostImage RgbaOfPlanes(const ModePlanes& planes);
ModePlanes ChangeMode(const ModePlanes& from, DocumentMode to);
