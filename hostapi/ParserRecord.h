// The parameter block of the parser kind (LQYM), its host stream, memory
// and suite records, selectors and result codes. Offsets are the contract
// between host and module; every one is asserted below.
//
// Entry: main(int16 selector, ParserCallBlock* block, int32* data,
// int16* result), cdecl; the host keeps the data word between calls. The
// host calls 1 (recognise), then 2 or 3 (prepare), then 4 (page count and
// page box: fixes PageNumber and PageCount), then 5 (parse and draw), then
// 6 (finish), on its own thread, one selector at a time. With selector 0
// the second argument is the AboutBoxRecord of FilterRecord.h, not a block.
//
// Calling conventions: cdecl (caller pops) for HostStreamProc, the memory
// procedures, cancel and progress, the suite procedures, the graphics
// callback entries and RegisterFontProc. The host objects (graphics port,
// colour services, font services and what they hand out) are called
// object first, callee pops.
#pragma once

#include <stddef.h>
#include "FilterRecord.h"
#include "HostSuites.h"

// ---- selectors -----------------------------------------------------------------

enum : int16 {
    parserSelectorAbout     = 0,
    parserSelectorRecognise = 1,
    parserSelectorPrepare   = 2,
    parserSelectorPrepareAlt = 3,
    parserSelectorPageInfo  = 4,
    parserSelectorParse     = 5,
    parserSelectorFinish    = 6,
};

// ---- result codes (int16) ---------------------------------------------------------
// Also 0, -39 (no such page), -108, -128 and -30900 of HostTypes.h.

constexpr int16 ResultParserBadSelector   = parserBadSelector;
constexpr int16 ResultParserNotRecognized = parserNotRecognised;  // or parsing failed

// The value the host leaves in the result word before each call, so that a
// module that never writes it is seen.
constexpr int16 ParserResultUnwritten = 0x7A7A;

// ---- host stream ------------------------------------------------------------------

enum : int32 {
    hostStreamRead     = 0,  // up to *count bytes into buffer; *count = bytes read
    hostStreamWrite    = 1,  // *count bytes from buffer; *count = bytes written
    hostStreamSeek     = 2,  // to absolute *position; *position = position reached
    hostStreamPosition = 3,  // *position = current position
};

struct HostStreamRecord;
// Returns 0 or a host result code.
typedef int16 (PIAPI *HostStreamProc)(HostStreamRecord* record, int32 op, void* buffer,
                                      int32* countOrPosition);

// The module sees only the first word; the host keeps its state after it.
struct HostStreamRecord {
    HostStreamProc proc;  // 0
};
static_assert(offsetof(HostStreamRecord, proc) == 0, "HostStreamRecord proc word");

// ---- memory --------------------------------------------------------------------

typedef void* (PIAPI *ParserAllocateProc)(int32 size, void* tag);
typedef void  (PIAPI *ParserFreeProc)(void* block, void* tag);

struct ParserMemoryProcs {
    ParserAllocateProc Allocate;  // 0: NULL when the block cannot be had
    ParserFreeProc     Free;      // 4
    void*              Tag;       // 8: passed back with every call
};
static_assert(offsetof(ParserMemoryProcs, Allocate) == 0, "MemoryProcs allocate word");
static_assert(offsetof(ParserMemoryProcs, Free) == 4, "MemoryProcs free word");
static_assert(offsetof(ParserMemoryProcs, Tag) == 8, "MemoryProcs tag word");
static_assert(sizeof(ParserMemoryProcs) == 12, "MemoryProcs is three words");

// ---- suites -------------------------------------------------------------------------

// BasicSuiteProcs: the host's suite registry, declared with the other suites.

// ---- the parameter block ---------------------------------------------------------------

// The host objects behind the block; their tables are declared with the
// host's graphics, colour and font services.
struct KGMPort;
struct KGMColourServices;
struct FontServices;
struct GraphicsCallbackTable;
struct PathStrokerProcs;

// RegisterFontProc(registry, ...) of the path importer's text showing; its
// arguments are declared with the graphics callback table.
typedef void (PIAPI *RegisterFontProc)(void);

struct ParserCallBlock {
    int32 reserved0;                           // 0
    CancelCheckProc CancelCheckProc;           // 4: nonzero = the user asked to stop
    ProgressReportProc ProgressReportProc;     // 8: (done, total)
    HostStreamRecord* InputStream;             // 12
    int32 InputLength;                         // 16: bytes
    Fixed PageBounds[4];                       // 20: x0, y0, x1, y1 in points (selector 4)
    uint8 NonPDFInput;                         // 36: written by selector 4
    uint8 reserved37[3];                       // 37
    void* GraphicsContext;                     // 40: first argument of every graphics callback
    GraphicsCallbackTable* GraphicsCallbacks;  // 44
    ParserMemoryProcs* MemoryProcs;            // 48
    int32 ClearedField;                        // 52: set to 0 by selectors 2, 3 and 4
    uint8 reserved56[44];                      // 56
    uint8 ParseStatus;                         // 100: 1 when the parser reported a nonzero status
    uint8 AskUser;                             // 101: nonzero = the page picker may be shown
    uint8 NoProgress;                          // 102: nonzero = do not report progress
    uint8 reserved103[9];                      // 103
    BasicSuiteProcs* BasicSuite;               // 112
    void* PluginRef;                           // 116: for the dialog-manager suite calls
    KGMColourServices* ColourServices;         // 120
    FontServices* FontServices;                // 124
    KGMPort* GraphicsPort;                     // 128
    PathStrokerProcs* PathStrokerProcs;        // 132
    int32 FontRegistry;                        // 136: handed to RegisterFontProc
    RegisterFontProc RegisterFontProc;         // 140
    int32 PageNumber;                          // 144: 1-based; written by selector 4
    int32 PageCount;                           // 148: written by selector 4
};

#define PARSER_FIELD_AT(field, offset) static_assert(offsetof(ParserCallBlock, field) == offset, #field " at " #offset)
PARSER_FIELD_AT(CancelCheckProc, 4);
PARSER_FIELD_AT(ProgressReportProc, 8);
PARSER_FIELD_AT(InputStream, 12);
PARSER_FIELD_AT(InputLength, 16);
PARSER_FIELD_AT(PageBounds, 20);
PARSER_FIELD_AT(NonPDFInput, 36);
PARSER_FIELD_AT(GraphicsContext, 40);
PARSER_FIELD_AT(GraphicsCallbacks, 44);
PARSER_FIELD_AT(MemoryProcs, 48);
PARSER_FIELD_AT(ClearedField, 52);
PARSER_FIELD_AT(ParseStatus, 100);
PARSER_FIELD_AT(AskUser, 101);
PARSER_FIELD_AT(NoProgress, 102);
PARSER_FIELD_AT(BasicSuite, 112);
PARSER_FIELD_AT(PluginRef, 116);
PARSER_FIELD_AT(ColourServices, 120);
PARSER_FIELD_AT(FontServices, 124);
PARSER_FIELD_AT(GraphicsPort, 128);
PARSER_FIELD_AT(PathStrokerProcs, 132);
PARSER_FIELD_AT(FontRegistry, 136);
PARSER_FIELD_AT(RegisterFontProc, 140);
PARSER_FIELD_AT(PageNumber, 144);
PARSER_FIELD_AT(PageCount, 148);
#undef PARSER_FIELD_AT
static_assert(sizeof(ParserCallBlock) == 152, "ParserCallBlock is 152 bytes");

typedef void (PIAPI *ParserEntryProc)(int16 selector, ParserCallBlock* block, int32* data, int16* result);
