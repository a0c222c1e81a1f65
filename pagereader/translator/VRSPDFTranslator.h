// VRSPDFTranslator: the engine inside the PDF parser object. It starts and
// stops the PDF library for its parser, opens the document for one call,
// has the page's content made into page-content objects and walks them,
// sending every path, image and form to a VRSDisplayServer as display
// calls with self-contained VRSObjectRecords; text runs name font and
// encoding servers made through the resource server.
#pragma once

#include "pagereader/vrs/VRSDisplay.h"
#include "pagereader/vrs/VRSPDFFileSys.h"
#include "pagereader/vrs/VRSRecords.h"
#include "pagereader/vrs/VRSResources.h"
#include "pagereader/vrs/VRSServers.h"
#include "pdflib/content/PDELayout.h"
#include "pdflib/content/PEParse.h"
#include "pdflib/core/QSFixed.h"
#include "pdflib/document/fonts/PDResource.h"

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

// ---- text: glyph names, tables and caches -----------------------------------------------------
constexpr int32 vrsGlyphStoreLimit = 6000;   // characters; registration stops past it
constexpr int32 vrsGlyphListLimit = 500;     // entries; registration stops past it
constexpr int32 vrsGlyphNameCut = 100;       // characters kept of a name
constexpr int32 vrsWorkBufferSize = 20000;   // the Differences names of one table
constexpr int32 vrsCacheNodes = 24;
constexpr int32 vrsLargestRun = 5000;        // bytes of one run

// Glyph names in registration order; the tables point into the store.
struct VRSGlyphNameList {
    int32 count;
    int32 used;                      // characters in the store, terminators included
    const char* names[vrsGlyphListLimit + 1];
    char store[vrsGlyphStoreLimit + vrsGlyphNameCut + 2];
};

// One entry of a most-recently-used ring; the object holds one reference
// owned by the cache.
struct VRSCacheNode {
    void* object;                    // a VRSFontServer or a VRSEncodingServer
    VRSCacheNode* next;              // towards the least recently used
    VRSCacheNode* previous;
    int32 key;                       // encodings: the key, mode and table
    int32 mode;
    uint32 tableHash;
    char name[vrsFontNameBytes];     // fonts: the server's name; encodings: its font's
};
struct VRSCacheRing {
    VRSCacheNode nodes[vrsCacheNodes];
    VRSCacheNode* first;             // the most recent; first->previous the least
    int32 used;
};

struct VRSPDFText {
    VRSGlyphNameList list;
    const char* macRoman[256];
    const char* winAnsi[256];
    const char* standard[256];
    const char* differences[256];    // rebuilt for each font that needs it
    char work[vrsWorkBufferSize];    // the names differences points to
    VRSCacheRing fonts;
    VRSCacheRing encodings;
};

// The CMap procedures the library reads CMap resources through: its
// resource procedures (open, close, client data) and the servers they use.
struct VRSCMapProcs {
    PDResFindProc open;
    PDResReleaseProc close;
    void* clientData;                // the record itself
    VRSMemoryServer* memory;         // retained
    VRSResourceServer* resources;    // retained
};
static_assert(offsetof(VRSCMapProcs, open) == offsetof(PDResProcs, find) &&
                  offsetof(VRSCMapProcs, close) == offsetof(PDResProcs, release) &&
                  offsetof(VRSCMapProcs, clientData) == offsetof(PDResProcs, clientData),
              "the CMap procedures begin as the library's resource procedures");
static_assert(sizeof(void*) != 4 || sizeof(VRSCMapProcs) == 20, "the CMap procedure record is five words");

struct VRSPDFTranslator {
    VRSMemoryServer* memory;         // retained
    VRSDisplayServer* display;
    VRSProgress* progress;
    VRSResourceServer* resources;
    VRSDeviceServer* device;         // kept, not used
    VRSPDFStream* stream;            // the current call's, NULL between calls
    QSMemProcs memProcs;             // the tracked procedures over memory
    VRSCMapProcs* cmapProcs;         // the library's, shared by every translator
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
    VRSPDFText text;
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

// ---- text (VRSPDFText.cpp) ------------------------------------------------------------------------
// Registers the glyph names and builds the three tables.
void VRSPDFTextStart(VRSPDFTranslator* t);
// Empties the caches, the encoding cache first.
void VRSPDFTextStop(VRSPDFTranslator* t);
// A text element drawn run by run, or, with clip, applied as the clip.
VRSResult VRSPDFDrawText(VRSPDFTranslator* t, PDEObject text, bool clip);
// The CMap procedures: a library stream over the resource server's "cmap"
// resource (flag nonzero: none), and its close.
void* VRSCMapOpen(const char* name, int32 flag, int32* length, void* record, QSStm** stream);
void VRSCMapClose(QSStm* ignored, void* holder, void* record);
// A record over the two servers (both retained), or NULL without memory.
VRSCMapProcs* VRSNewCMapProcs(VRSMemoryServer* memory, VRSResourceServer* resources);
void VRSFreeCMapProcs(VRSCMapProcs* procs);

// ---- shared with the text half -------------------------------------------------------------------
struct VRSColourStorage {
    struct {
        int32 zero;
        int32 kind;
    } underlying;                    // an uncoloured pattern's space record
    void* group;                     // the pattern cell, released after the object
};
// Line state and colours of gs into record (the overrides in place of gs's
// colours when overrides); cells already made go back on failure.
VRSResult VRSPDFStyle(VRSPDFTranslator* t, const PDEGState& gs, bool overrides, VRSObjectRecord* record,
                      VRSColourStorage storage[2]);
void VRSPDFReleaseCells(VRSPDFTranslator* t, VRSColourStorage* storage, int32 count);
VRSResult VRSPDFSyncClip(VRSPDFTranslator* t, PDEObject element);
VRSResult VRSPDFWalkContent(VRSPDFTranslator* t, PDEContentRec* content, TavObj resources);
