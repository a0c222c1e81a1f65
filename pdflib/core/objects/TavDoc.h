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
    void* clientData;             // the owning PDDoc
    uint32_t cacheStamp;

    // Store and swapping.
    uint32_t bodyBytes;
    int32_t writeNesting;         // writes to the temporary file in progress
    uint32_t lockedDirect;        // direct entries locked
    int32_t busy;                 // position-hash insertions in progress
    int32_t sweepThreshold[kTavSweepKinds];
    // Entries of the lazily read table: numbers at or past it read as free.
    uint32_t xrefBaseCount;
};
