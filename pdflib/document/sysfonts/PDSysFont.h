// The system-font list: the fonts of the rasteriser, the TrueType fonts
// Windows lists and the outline fonts of the PostScript resource database,
// as page-content objects of the system-font kind; rebuilt when Windows
// announces a change of the installed fonts. And the AFM reader.
#pragma once

#include <cstdint>

#include "pdflib/content/PDEObjects.h"
#include "pdflib/core/QSContainers.h"
#include "pdflib/core/QSFile.h"
#include "pdflib/document/sysfonts/KTMClient.h"

struct PDESysFont {
    PDEObjectRec head;
    PDEFontAttrs attrs;
    PDLogFont logFont;    // zero for fonts of the resource database
    QSPath outlineFile;   // resource-database fonts only
    QSPath metricsFile;   // the AFM file that gave the metrics, or null
};

// One character of an AFM file, by code.
constexpr uint32_t kAFMNameRoom = 40;
struct AFMCharMetrics {
    int16_t width;
    uint16_t nameLength;
    char name[kAFMNameRoom];  // at most 39 characters, zero-terminated
};
static_assert(sizeof(AFMCharMetrics) == 44, "AFMCharMetrics is 44 bytes");

// Entries the list's AFM reading fills: 256 codes and unencoded characters.
constexpr int32_t kPDSysFontAFMEntries = 600;
// Font types of the enumeration.
constexpr uint32_t kPDFontTypeTrueType = 4;

void PDSysFontInit();
void PDSysFontTerm();
void PDSysFontEnumerate();
void PDSysFontListFree();
// The list, built at its first call after start-up or a font change (null
// while the library is stopped).
const QSPtrArray* PDSysFontList();
// The font-change window (null when there is none).
void* PDSysFontWindow();

// 1 when the file was read; 0 when both outputs are missing or it does not open.
uint16_t PDAFMRead(const char* fileName, PDEFontAttrs* attrs, int32_t entryCount, AFMCharMetrics* entries);

// The enumeration's callbacks, as the platform part and the rasteriser call them.
int PDSysFontRasteriserProc(const PDLogFont* font, const char* name, uint16_t flags, void* clientData);
// One face of a family with `trueTypeFaces` TrueType faces; 1 to go on.
int PDSysFontAddFace(const PDLogFont* font, uint32_t fontType, int32_t trueTypeFaces);
int PDSysFontOutlineProc(const char* type, const char* name, const char* file, void* clientData);
