// VRSPDFTranslator: the engine inside the PDF parser object. It starts and
// stops the PDF library for its parser, opens the document for one call,
// has the page's content made into page-content objects and walks them,
// sending every path, image and form to a VRSDisplayServer as display
// calls with self-contained VRSObjectRecords.
#pragma once

#include "pagereader/vrs/VRSDisplay.h"
#include "pagereader/vrs/VRSPDFFileSys.h"
#include "pagereader/vrs/VRSRecords.h"
#include "pagereader/vrs/VRSResources.h"
#include "pagereader/vrs/VRSServers.h"
#include "pdflib/content/PDELayout.h"
#include "pdflib/content/PEParse.h"
#include "pdflib/core/QSFixed.h"

// The parser's progress record: slot 3 takes (elements done, elements
// total) and answers nonzero to stop.
struct VRSProgress;
struct VRSProgressTable {
    VRS_OBJECT_SLOTS
    int32 (VRSMETHOD *Progress)(VRSProgress* self, int32 done, int32 total);  // 3
};
struct VRSProgress {
    const VRSProgressTable* table;
};

enum VRSTranslatorAtom {
    vrsAtomMacRomanEncoding, vrsAtomWinAnsiEncoding, vrsAtomIdentityH, vrsAtom83pvRKSJH, vrsAtom90pvRKSJH,
    vrsAtomDeviceGray, vrsAtomDeviceRGB, vrsAtomDeviceCMYK, vrsAtomCalGray, vrsAtomCalRGB, vrsAtomLab,
    vrsAtomIndexed, vrsAtomPattern, vrsAtomSeparation,
    vrsTranslatorAtomCount,
};

// Forms, patterns and glyphs that draw themselves stop at this depth.
constexpr int32 vrsLargestNesting = 16;

struct VRSPDFTranslator {
    VRSMemoryServer* memory;         // retained
    VRSDisplayServer* display;
    VRSProgress* progress;
    VRSResourceServer* resources;
    VRSDeviceServer* device;         // kept, not used
    VRSPDFStream* stream;            // the current call's, NULL between calls
    QSMemProcs memProcs;             // the tracked procedures over memory
    void* cmapProcs;
    PDEClipRec* clip;                // applied on the display server now
    int32 clipDepth;                 // SaveStates clip elements opened, not yet undone
    TavObj pageResources;
    const PDEColorValue* fillOverride;
    const PDEColorValue* strokeOverride;
    QSAtom atoms[vrsTranslatorAtomCount];
    QSFixedRect mediaBox;
    int32 rotation;                  // 0 none, 1 for 90, 2 for 180, 3 for 270 degrees
    VRSMatrix current;
    VRSMatrix page;                  // the page matrix the walk starts from
    int32 substituted;               // fonts substituted or missing
    int32 done, total;               // progress
    int32 nesting;                   // forms and pattern cells being walked
    uint8 started;
};

// Starts the library (a second attempt with the resource server's module);
// 29 when it reports no memory, else 1024.
VRSResult VRSPDFTranslatorStart(VRSPDFTranslator* t, VRSMemoryServer* memory, VRSResourceServer* resources,
                                VRSProgress* progress, VRSDeviceServer* device, VRSDisplayServer* display);
// Shuts the library down; after the last parser's, the blocks it left are
// swept. Releases the memory server.
VRSResult VRSPDFTranslatorStop(VRSPDFTranslator* t);

// The rotation code of a page's Rotate, and the snapped page matrix of a
// media box under it.
int32 VRSRotationCode(int32 rotate);
void VRSPageMatrix(VRSMatrix* m, const QSFixedRect& media, int32 rotation);

struct PDDoc;
struct PDPage;
// Releases the page and closes the document (either may be NULL), each
// under a frame of its own; true when one of them raised.
bool VRSPDFCloseDocument(PDDoc* doc, PDPage* page);

// Draws page index (0-based) of the document behind stream.
VRSResult VRSPDFTranslatorDrawPage(VRSPDFTranslator* t, VRSPDFStream* stream, int32 pageIndex);
// The page job over a content: BeginJob, BeginPage, counted progress, the
// walk, EndPage, EndJob. The page matrix must be set.
VRSResult VRSPDFTranslatorPageJob(VRSPDFTranslator* t, PDEContentRec* content, TavObj resources);
