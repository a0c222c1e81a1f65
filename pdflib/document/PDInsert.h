// Page-insertion merging: the client procedures of the graph copy that
// make a copied page reuse the target's fonts, font descriptors and
// encodings (merging widths and embedded font files into them), cut
// references into the source's page tree and drop article beads reached
// from arrays; and the target document's merge table they read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdflib/core/QSContainers.h"
#include "pdflib/core/QSList.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/document/PDDoc.h"
#include "pdflib/document/PDObjCopy.h"

constexpr QSErrorCode kPDErrCannotMergeWithSubsetFonts =
    QSErrorMake(kQSSeverityError, kQSSysPD, pdErrCannotMergeWithSubsetFonts);

struct PDInsertContext {
    PDDoc* target;
    QSHashTable* copied;     // source handle -> copy handle
    QSHashTable* pageSlots;  // TavCopySlot -> PDInsertPageSlot
    uint16_t noFontMerge;
    uint16_t widthsChanged;
};
static_assert(sizeof(void*) != 4 || offsetof(PDInsertContext, noFontMerge) == 12, "PDInsertContext.noFontMerge");
static_assert(sizeof(void*) != 4 || sizeof(PDInsertContext) == 16, "PDInsertContext is 16 bytes");

// Where a reference into the source's page tree was cut.
struct PDInsertPageSlot {
    TavObj node;        // the page-tree object (source)
    TavObj unused;      // left null
    TavObj parentCopy;  // filled in when the parent's copy is finished
};
static_assert(sizeof(PDInsertPageSlot) == 24, "a page slot's value is three handles");

// {name index, object} of the merge table's descriptor and font lists.
struct PDMergeEntry {
    uint16_t nameIndex;
    TavObj obj;
};
static_assert(sizeof(PDMergeEntry) == 12, "a merge entry is 12 bytes");

struct PDInsertEncodingRecord {
    uint16_t baseAtom;  // 0xFFFF: Differences without BaseEncoding
    uint16_t length;
    char* text;         // null without Differences
    TavObj encoding;
};
static_assert(sizeof(void*) != 4 || sizeof(PDInsertEncodingRecord) == 16, "PDInsertEncodingRecord is 16 bytes");

struct PDDocMergeTable {
    uint16_t busy;  // a purge may free the table only while 0
    QSStrTable* names;
    QSList* descriptors;  // PDMergeEntry
    QSList* fonts;        // PDMergeEntry
    QSList* encodings;    // PDInsertEncodingRecord
};
static_assert(sizeof(void*) != 4 || offsetof(PDDocMergeTable, names) == 4, "PDDocMergeTable.names");
static_assert(sizeof(void*) != 4 || sizeof(PDDocMergeTable) == 20, "PDDocMergeTable is 20 bytes");

// Priority of the merge table's purge procedure.
constexpr uint32_t kPDPurgeMergeTablePriority = 150;
// The differences text grows in steps of this many bytes, up to the limit.
constexpr uint32_t kPDEncodingTextStep = 100;
constexpr uint32_t kPDEncodingTextMax = 32767;
constexpr uint32_t kPDEncodingItemMax = 99;
// Deep equality gives up (unequal) past this many nested levels.
constexpr uint32_t kPDObjEqualMaxNesting = 256;

// The document's merge table, made empty (its purge procedure registered)
// when it has none.
PDDocMergeTable* PDDocMergeTableAcquire(PDDoc* doc);
// Entries of the table (one name-table entry per base-font or font name).
void PDDocMergeTableAddFont(PDDoc* doc, TavObj font);
void PDDocMergeTableAddDescriptor(PDDoc* doc, TavObj descriptor);
// False when the object gives no encoding record.
bool PDDocMergeTableAddEncoding(PDDoc* doc, TavObj encoding);
// 1 when the document had a table (now freed), else 0.
uint16_t PDDocMergeTableFree(PDDoc* doc);
uint32_t PDDocMergeTablePurge(int32_t bytesWanted, void* clientData);

// The procedures handed to TavObjCopyGraph, the context as client data.
int32_t PDInsertSubstitute(void* context, TavObj child, TavObj parent, QSAtom key, int32_t index,
                           TavObj* replacement);
void PDInsertNoteCopy(void* context, TavObj source, TavObj copy);
void PDInsertFixupSlot(void* context, TavObj parentCopy, TavObj parentSource, QSAtom key, int32_t index);
extern const TavCopyProcs kPDInsertCopyProcs;

bool PDInsertMatchFont(PDInsertContext* context, TavObj child, TavObj* match);
bool PDInsertMatchDescriptor(PDInsertContext* context, TavObj child, TavObj* match);
bool PDInsertMatchEncoding(PDInsertContext* context, TavObj child, TavObj* match);
void PDInsertMergeFont(TavObj childFont, TavObj targetFont, PDInsertContext* context, uint16_t subset);
void PDInsertMergeFontFile(TavObj sourceDescriptor, TavObj targetDescriptor, PDInsertContext* context,
                           uint16_t subset);
uint16_t PDInsertObjEqual(TavObj a, TavObj b);
// Equal values of null, integer, fixed, boolean, name or string objects;
// false for other types and for two objects of different types.
bool PDObjScalarsEqual(TavObj a, TavObj b);
// W then W2 of the target descendant rebuilt from both fonts' entries (the
// child's win); 1 when either was replaced.
uint16_t PDInsertMergeCIDWidths(TavObj childDescendant, TavObj targetDescendant, PDInsertContext* context);

// The walk that builds a W or W2 array from a width table: a CID that
// follows the previous one joins its group, any other starts a new group.
struct PDInsertWidthWalk {
    TavDoc* doc;
    TavObj array;
    TavObj group;
    int32_t previous;
    uint16_t perEntry;  // 1 for W, 3 for W2
};
uint16_t PDInsertWidthEntry(void* clientData, void* key, void* value);

// false (and no text held) when the object gives no record.
bool PDInsertEncodingRecordMake(TavObj encoding, PDInsertEncodingRecord* record);
bool PDInsertEncodingRecordsEqual(const PDInsertEncodingRecord* a, const PDInsertEncodingRecord* b);
void PDInsertEncodingRecordFree(PDInsertEncodingRecord* record);

// More than 6 characters, the seventh "+", the first six capitals.
bool PDIsSubsetName(const char* name);
