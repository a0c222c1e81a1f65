// The vector-drawing file to EPS stream server: reads a Delinea or
// Quillmark file from a lower stream server and delivers it as
// self-contained EPS text. The procsets the file only names are fetched
// from a resource server (kind "proc") and spliced in; files of versions 8
// to 11 get colour ramps computed for their gradients. The header analysis
// runs once, at construction, and drives every later choice.
#pragma once

#include "pagereader/vrs/VRSResources.h"
#include "pagereader/vrs/VRSStream.h"

// ---- the header analysis ----------------------------------------------------------------

constexpr uint32 vrsDLAnalysisVersion = 0x20000;

enum : int32 { vrsCreatorUnknown = 0, vrsCreatorDelinea = 1, vrsCreatorQuillmark = 2 };

enum : uint32 {
    vrsDLFlagPSStart = 1,        // "%!" at the start
    vrsDLFlagEPSF = 2,           // "EPSF" in the first line, or a version above 12
    vrsDLFlagDelineaBox = 4,     // a Delinea sign and a %%BoundingBox
    vrsDLFlagComments = 16,      // a "%%" comment in the header
    vrsDLFlagBox = 32,           // a bounding box was found
    vrsDLFlagColours = 64,       // process or custom colours are listed
    vrsDLFlagNeedsProcsets = 0x80,
};

struct VRSDLAnalysis {
    uint32 recordVersion;        // set by the caller; the analysis runs for vrsDLAnalysisVersion and above
    int32 creator;
    uint32 flags;
    float box[4];                // x0 y0 x1 y1, default 0 0 612 792
    int32 dlVersion;             // 0 none
    uint32 procsets;             // needed and not supplied, one bit per procset row
    // Where the PostScript text lies in the stream: past a binary EPS
    // header, past a leading Ctrl-D. sectionLength 0xFFFFFFFF: to the end.
    uint32 sectionOffset;
    uint32 sectionLength;
};

// Analyses the header on a buffered stream over the file (read from its
// start). Answers true when the file is recognised (flags 1, 16 or 32).
// The stream's window may be left moved to the PostScript section.
bool VRSAnalyseDLHeader(VRSDLAnalysis* record, VRSBufferedStream* stream);

// ---- the stream server ------------------------------------------------------------------

constexpr uint32 vrsDLLineBytes = 1024;

// The lines of the lower stream: up to CR or LF, empty ones skipped.
struct VRSDLLineReader {
    VRSStreamServer* server;     // the conversion's lower stream (not retained here), or
    VRSStream* stream;           // the analysis's buffered stream
    uint32 limit;                // bytes of the section left to read
    uint32 fill, next;           // valid bytes in buffer, read position
    uint8 ended;                 // the source has nothing more
    uint8 buffer[vrsDLLineBytes];
};

struct VRSDLPendingProcset {
    VRSDLPendingProcset* next;
    char name[1];                // zero-terminated, allocated to its length
};

struct VRSDL2EPSStreamServer {
    VRSObject head;
    VRSResourceServer* resources;          // retained
    VRSStreamServer* lower;                // retained
    VRSDLLineReader lines;
    VRSChunkedMemoryStream* gradientText;  // "[", the stop lines, the line after them
    VRSChunkedMemoryStream* ramps;         // the computed channels
    VRSDLPendingProcset* pending;
    VRSStream* spliced;                    // a procset or one of the two buffers, referenced
    const uint8* chunk;
    uint32 chunkEnd, chunkNext;
    uint8 inProlog;
    uint8 prologState;                     // 0 reading, 1 end of prolog seen, 2 closing line due
    uint8 gradients;                       // rewriting active
    uint8 gradientState;                   // 0..4
    int32 gradientType;                    // 0 linear, 1 radial
    int32 stopCount;
    uint32 passThrough;                    // lines to deliver unchanged
    uint32 position;                       // of the output
    uint8 ended;                           // the output has ended
    char line[vrsDLLineBytes + 2];         // the current line, its LF and zero
    char words[vrsDLLineBytes];            // scratch for one word
    VRSDLAnalysis analysis;
};

VRSEXPORT VRSStreamServer* PIAPI VRSNewDL2EPSStreamServer(VRSMemoryServer* memory, VRSResourceServer* resources,
                                                          VRSStreamServer* lower);

// The analysis a server made (for the parser's choices and for tests).
const VRSDLAnalysis* VRSDL2EPSAnalysis(VRSStreamServer* server);
