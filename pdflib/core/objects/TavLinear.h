// Linearized files: recognition from the first 1,024 bytes, the hint tables
// read on first need, page and thumbnail lookups from them, and the byte
// ranges a page, the form objects or the end of the file need while a file
// is still arriving.
#pragma once

#include <cstdint>

#include "pdflib/core/QSErrors.h"
#include "pdflib/core/QSFile.h"
#include "pdflib/core/QSRangeList.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/objects/TavObj.h"

struct TavDoc;

constexpr QSErrorCode kTavSynErrBadLinearized = QSErrorMake(kQSSeveritySyntax, kQSSysTavSyntax, tavSynErrBadLinearized);

constexpr uint32_t kTavLinearHeadBytes = 1024;
constexpr uint32_t kTavLinearPurgePriority = 145;
// The identifier that names the first object of a file's groups.
constexpr uint32_t kTavHintGroupFirstObject = 250001;

// Unsigned 32-bit values read from a hint stream, in one QSMem block.
struct TavHintList {
    uint32_t count;
    uint32_t* values;
};

// One shared-object reference of a page: its group and the numerator of
// the fraction of the page's bytes that precede the first use.
struct TavHintSharedRef {
    uint32_t group;
    uint32_t numerator;
};

// A group's place in the file.
struct TavHintGroup {
    uint32_t offset;
    uint32_t length;
};

// Where a generic hint table points: first object, location (hint length
// added), object count and length.
struct TavHintGenericTable {
    uint32_t firstObj, offset, count, length;
};

// Positions of the hint stream's tables in its decoded bytes, -1 for a
// table the stream's dictionary does not name (S is required).
struct TavHintTableOffsets {
    int32_t shared = -1;
    int32_t thumb = -1, outline = -1, article = -1, form = -1, dest = -1;
};

struct TavLinearRecord {
    uint16_t failed;  // the hint tables failed to read: the record is unusable
    uint16_t busy;    // in use: the purge procedure leaves it alone
    TavDoc* tavDoc;
    QSFile* file;
    QSRangeList* ranges;  // collected for the next request
    uint32_t fileLength;
    uint32_t margin;  // read-ahead added to requested lengths: the buffer size
    uint16_t requested;
    TavHintList pageFirstObj;  // per page
    TavHintList pageOffset;    // per page, ascending
    TavHintList pageObjCount;  // per page: its objects
    uint32_t lastPageObjs, lastPageLength;
    uint32_t numPages;
    int32_t lastReqStart, lastReqCount;
    uint32_t firstPageEnd;
    uint32_t firstPage;
    uint32_t firstPageObj;
    uint32_t mainXref;
    uint32_t firstXrefEntries;
    uint32_t firstXref;
    uint16_t mainXrefAsked;
    uint32_t firstXrefFirstObj;
    // Per page: the first of its references in pageRefs and their count.
    TavHintList pageRefStart;
    TavHintList pageRefCount;
    TavHintSharedRef* pageRefs;
    uint32_t pageRefTotal;
    TavHintGroup* groups;
    uint32_t numGroups, lastGroupLength;
    uint32_t numeratorBits;
    uint32_t firstPageGroups;
    uint32_t secondGroupsFirstObj, secondGroupsOffset;
    uint32_t hintOffset, hintLength;
    TavObj hintStream;  // null until read
    uint16_t tablesRead;
    uint16_t hasThumbTable, hasOutlineTable, hasArticleTable, hasFormTable, hasDestTable;
    // Thumbnail table: first object, location, shared objects' number,
    // location, count and length; by page: object number and offset (0: none).
    uint32_t thumbFirstObj, thumbFirstOffset;
    uint32_t thumbSharedObj, thumbSharedOffset, thumbSharedCount, thumbSharedLength;
    uint32_t thumbLastLength, thumbLastObjs;
    TavHintList thumbObjs;
    TavHintList thumbOffsets;
    int32_t lastThumbPage;  // -1: no page has a thumbnail
    TavHintGenericTable outline, article, dest, form;
    TavHintList formGroups;  // the form table's shared group identifiers
    uint16_t formAsked;
    uint16_t purgeRegistered;
};

// ---- the linearization dictionary -------------------------------------------
// Values of the dictionary at the head of a linearized file.
struct TavLinearHead {
    uint32_t fileLength;
    uint32_t hintOffset, hintLength;
    uint32_t firstPage, firstPageObj, numPages, firstPageEnd, mainXref;
    uint32_t firstXref, firstXrefFirstObj, firstXrefEntries;
};

// Checks the first bytes of a file (at most 1,024) for a linearization
// dictionary that agrees with the file's length; true and the values when
// it does. Keys count only as "/Key" followed by a delimiter or white
// space, inside the first dictionary.
bool TavLinearReadHintHeader(const uint8_t* bytes, uint32_t count, uint32_t fileLength, TavLinearHead* head);

// ---- the record ---------------------------------------------------------------
bool TavLinearOpen(TavLinearRecord** record, QSFile* file, uint32_t bufferSize, int32_t* start, int32_t* base);
void TavLinearSetDoc(TavLinearRecord* record, TavDoc* doc);
void TavLinearFree(TavLinearRecord* record);
bool TavLinearIsUsable(const TavLinearRecord* record);
int32_t TavLinearGetNumPages(TavLinearRecord* record);
// The page dictionary read at the page's hinted offset, or null.
TavObj TavLinearLoadObject(TavLinearRecord* record, TavObj root, int32_t page);
// The page whose bytes hold the object (that page is then requested), or -1.
int32_t TavLinearObjectHint(TavLinearRecord* record, TavObj pageObj);
// The thumbnail stream of a page, or null when the hints know none.
TavObj TavLinearLoadThumb(TavLinearRecord* record, int32_t page);
int32_t TavLinearThumbOffset(TavLinearRecord* record, int32_t page);
bool TavLinearThumbKnown(TavLinearRecord* record, int32_t page);
bool TavLinearHasThumbHints(TavLinearRecord* record);
bool TavLinearRequestPages(TavLinearRecord* record, int32_t start, int32_t count);
void TavLinearRequestRanges(TavLinearRecord* record, uint8_t what, uint32_t ignored);
// The page whose byte range holds a file offset, or -1 (tables read first).
int32_t TavLinearPageAtOffset(TavLinearRecord* record, uint32_t offset);

// A record over a file for a linearization head, without the first-page
// request: what TavLinearOpen makes, for tests and for the open.
TavLinearRecord* TavLinearNewRecord(QSFile* file, const TavLinearHead& head, uint32_t margin);
// Reads the hint tables from a decoded hint stream, positioned at its
// first byte; raises tavSynErrBadLinearized (or what the stream raises)
// and leaves the tables freed on failure. The test entry of the readers.
void TavLinearReadHintTables(TavLinearRecord* record, QSStm* data, const TavHintTableOffsets& offsets);
void TavLinearFreeTables(TavLinearRecord* record);
// Reads the hint tables through the record's document when not yet read;
// false when they failed (now or before).
bool TavLinearTablesReady(TavLinearRecord* record);
// The record's purge procedure (priority 145).
uint32_t TavLinearPurgeProc(int32_t bytesWanted, void* clientData);

// ---- hint stream readers ------------------------------------------------------
uint32_t TavHintReadUInt32(QSStm* stm);
uint16_t TavHintReadUInt16(QSStm* stm);
// Reads exactly byteCount bytes and unpacks fieldCount fields of `bits`
// (0-32) bits, most significant first. Widths above 32, or fields that do
// not fit in byteCount bytes, raise tavSynErrBadLinearized.
TavHintList TavHintReadFields(QSStm* stm, uint32_t bits, uint32_t byteCount, uint32_t fieldCount);
uint32_t TavHintBytesForBits(uint32_t bits);
void TavHintListFree(TavHintList* list);
