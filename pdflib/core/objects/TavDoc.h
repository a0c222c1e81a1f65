// The object-layer document: one per open or new document, zero-filled
// when allocated. The store's fields come first, then the open's.
#pragma once

#include <cstdint>

#include "pdflib/core/QSFile.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/objects/TavObj.h"

struct TavBlockRecord;
struct TavPosHash;
struct TavParseStack;

// Sweep thresholds: one per table and sweep kind.
enum : uint32_t {
    kTavSweepIndirectNoWrite = 0,
    kTavSweepIndirectWrite = 1,
    kTavSweepDirectNoWrite = 2,
    kTavSweepDirectWrite = 3,
    kTavSweepKinds = 4,
};

struct TavDoc {
    TavBlockRecord* masterIndex;  // indirect table
    uint32_t blockCount;
    uint32_t objCount;            // every object number is below it
    TavBlockRecord* blockIndex2;  // direct table
    uint32_t blockCount2;
    uint32_t nextNumber2;         // the direct table's count; number 0 heads its free list
    int32_t slot;                 // document-table slot, -1 when not in the table
    TavPosHash* tempSpace;        // position hash of dropped direct objects
    uint32_t version;             // major << 16 | minor
    uint16_t dirty;
    uint16_t repaired;            // the parser verifies stream lengths
    uint16_t oldVersion;
    int32_t headerOffset;         // added to every position of the document's file
    uint32_t blockSize;           // 1024 or 4096: blockSize / 20 entries per block
    TavObj root;
    TavObj info;
    uint8_t* id1;
    uint8_t* id0;
    uint32_t id1Length;
    uint32_t id0Length;
    int32_t startxrefOffset;
    uint32_t xrefSections;
    int32_t xrefBase;             // entry 0 of the lazily read table, -1 when none
    TavParseStack* parseStack;
    QSStm* stm;                   // not owned
    QSFile* tempFile;
    QSStm* tempReadStm;
    QSStm* tempWriteStm;
    uint32_t tableBytes;          // entry blocks and master index records
    int32_t useStamp;
    TavObj encrypt;
    uint8_t* cryptKey;
    uint32_t cryptKeyLength;
    uint32_t cryptMode;           // the Encrypt dictionary's V: how object keys are made
    void* clientData;             // the owning PDDoc
    uint32_t cacheStamp;

    // Store and swapping.
    uint32_t bodyBytes;
    int32_t writeNesting;         // writes to the temporary file in progress
    uint32_t lockedDirect;        // direct entries locked
    int32_t busy;                 // position-hash insertions in progress
    int32_t sweepThreshold[kTavSweepKinds];
    // Entries of the lazily read table: numbers at or past it read as free
    // (0: no bound but objCount).
    uint32_t xrefBaseCount;
    // The file that stm reads, when the opener knows it: a stream's F file
    // must lie in its folder or below (none: F files are refused).
    QSFile* sourceFile;
};

// Documents: made, opened from a stream, released. Every failure raises.
TavDoc* TavDocNew(uint16_t smallBlocks);
void TavDocInit(TavDoc* doc, uint16_t smallBlocks);
// flags bit 0: an Info dictionary too.
TavDoc* TavDocNewEmpty(uint16_t flags);
// header null: "%PDF-"; start 0: found from the tail; base 0: none.
void TavDocOpenFromStm(TavDoc* doc, QSStm* stm, const char* header, uint16_t allowRepair, int32_t start,
                       int32_t base);
void TavDocReleaseTables(TavDoc* doc);
void TavDocFree(TavDoc* doc);
void TavDocSetSourceFile(TavDoc* doc, QSFile* file);

void TavDocGetVersion(TavDoc* doc, uint16_t* major, uint16_t* minor);
TavObj TavDocGetRoot(TavDoc* doc);
void TavDocSetRoot(TavDoc* doc, TavObj root);
TavObj TavDocGetInfo(TavDoc* doc);
void TavDocSetInfo(TavDoc* doc, TavObj info);
TavObj TavDocGetEncryptDict(TavDoc* doc);
void TavDocSetFileID(TavDoc* doc, const void* id1, const void* id0, uint32_t id1Length, uint32_t id0Length);
uint16_t TavDocGetFileID(TavDoc* doc, const uint8_t** id1, const uint8_t** id0, uint32_t* id1Length,
                         uint32_t* id0Length);
uint16_t TavDocIsDirty(TavDoc* doc);
void TavDocSetDirty(TavDoc* doc, uint16_t dirty);
uint16_t TavDocWasRepaired(TavDoc* doc);
void* TavDocGetClientData(TavDoc* doc);
void TavDocSetClientData(TavDoc* doc, void* data);
uint32_t TavDocGetCacheStamp(TavDoc* doc);

// The value of key; a direct composite is taken out of the dictionary
// first, so that it outlives the dictionary's destruction (a trailer's
// Root, Info and Encrypt).
TavObj TavDictTakeValue(TavObj dict, QSAtom key);

// The open's parts, for repair and linearized files.
void TavDocReadXrefChain(TavDoc* doc, int32_t sectionOffset, int32_t mainBase);
void TavDocReadXrefSection(TavDoc* doc, int32_t sectionOffset, uint16_t readEntries);
void TavDocReadTrailer(TavDoc* doc, uint16_t* hasPrev, int32_t* prev, int32_t* size);

// Sections in one Prev chain at most; a longer chain counts as damage.
constexpr uint32_t kTavMaxXrefSections = 4096;
// Size at most 2^23: object numbers have 23 bits.
constexpr int32_t kTavMaxObjCount = 0x00800000;

constexpr QSErrorCode kTavErrNeedRebuild = QSErrorMake(kQSSeverityError, kQSSysTav, tavErrNeedRebuild);
constexpr QSErrorCode kTavErrRebuildFailed = QSErrorMake(kQSSeverityError, kQSSysTav, tavErrRebuildFailed);
constexpr QSErrorCode kTavSynErrNoHeader = QSErrorMake(kQSSeveritySyntax, kQSSysTavSyntax, tavSynErrNoHeader);
constexpr QSErrorCode kTavSynErrNoStartXRef = QSErrorMake(kQSSeveritySyntax, kQSSysTavSyntax, tavSynErrNoStartXRef);
constexpr QSErrorCode kTavSynErrBadXref = QSErrorMake(kQSSeveritySyntax, kQSSysTavSyntax, tavSynErrBadXref);
constexpr QSErrorCode kTavSynErrBadXrefHeader = QSErrorMake(kQSSeveritySyntax, kQSSysTavSyntax, tavSynErrBadXrefHeader);
constexpr QSErrorCode kTavSynErrBadTrailerStart =
    QSErrorMake(kQSSeveritySyntax, kQSSysTavSyntax, tavSynErrBadTrailerStart);
