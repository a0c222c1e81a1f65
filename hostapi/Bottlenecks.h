// The host's routine tables as extension modules (kind LQXM) receive them,
// and the extension entry's selectors and results.
// Pure declarations: no Win32 header, so band arithmetic can build natively.
#pragma once

#include <stddef.h>

#include "hostapi/HostTypes.h"

// One routine table: an array of 32-bit routine addresses an extension may
// overwrite in place.
struct BottleneckEntry {
    uint32 code;        // four-character code, first character highest ('filt')
    int16 version;      // compared for equality
    uint16 count;       // routines in the table
    void** table;
};
static_assert(offsetof(BottleneckEntry, code) == 0, "BottleneckEntry.code");
static_assert(offsetof(BottleneckEntry, version) == 4, "BottleneckEntry.version");
static_assert(offsetof(BottleneckEntry, count) == 6, "BottleneckEntry.count");
static_assert(offsetof(BottleneckEntry, table) == 8, "BottleneckEntry.table");
static_assert(sizeof(BottleneckEntry) == 12, "BottleneckEntry is 12 bytes");

// The record of the start-up selector; the host owns it, extensions read it.
struct BottleneckList {
    uint32 reserved;            // not read
    int32 count;                // entries that follow
    BottleneckEntry entries[1]; // count of them
};
static_assert(offsetof(BottleneckList, count) == 4, "BottleneckList.count");
static_assert(offsetof(BottleneckList, entries) == 8, "BottleneckList.entries");

// The about selector's record: its first word points to the host's window
// record, whose first word is the host's main window.
struct ExtensionAboutRecord {
    void** windowRecord;
};
static_assert(sizeof(ExtensionAboutRecord) == 4, "ExtensionAboutRecord is one word");

// The entry (C calling convention): selector, record, the module's data
// slot, the result word.
typedef void(PIAPI* ExtensionEntryProc)(int16 selector, void* record, int32* data, int16* result);

constexpr int16 kExtensionAbout = 0;
constexpr int16 kExtensionStartup = 1;
constexpr int16 kExtensionShutdown = 2;

constexpr int16 kExtensionBadSelector = -30300;
constexpr int16 kExtensionTableMissing = -30900;
constexpr int16 kExtensionSingleThread = 42;   // nothing replaced: one thread only
constexpr int16 kExtensionNoMemory = -108;

// core slot 5: the host's own lookup, (kind, code, where to put the entry);
// the low byte of the answer nonzero when found.
typedef uint32(PIAPI* BottleneckLookupProc)(uint32 kind, uint32 code, BottleneckEntry** entry);
constexpr int kCoreLookupSlot = 5;

// The tables' codes.
constexpr uint32 kTableCore = FourCC("core");
constexpr uint32 kTableFilt = FourCC("filt");
constexpr uint32 kTableMemo = FourCC("memo");
constexpr uint32 kTablePntg = FourCC("pntg");
constexpr uint32 kTableSele = FourCC("sele");
constexpr uint32 kTableBlnd = FourCC("blnd");
constexpr uint32 kTableRsmp = FourCC("rsmp");
constexpr uint32 kTableDisp = FourCC("disp");
constexpr uint32 kTableConv = FourCC("conv");
constexpr uint32 kTableRast = FourCC("rast");
constexpr uint32 kTableIcc = FourCC("icc ");

// The histogram the sele table counts into: six arrays of 256 counts.
constexpr int kHistogramArrays = 6;
constexpr int kHistogramBytes = kHistogramArrays * 256 * 4;
static_assert(kHistogramBytes == 6144, "six arrays of 256 32-bit counts");

// The convolution offset table filt slot 0 hands over (a Handle to it):
// the last entry index, the row stride the offsets were made for, then the
// entries from byte 12.
struct KernelOffsetEntry {
    int16 row;          // row displacement
    int16 column;       // column displacement, in bytes
    int32 weight;       // the host's own: the module never reads it
    int32 offset;       // row x stride + column
};
static_assert(offsetof(KernelOffsetEntry, column) == 2, "KernelOffsetEntry.column");
static_assert(offsetof(KernelOffsetEntry, offset) == 8, "KernelOffsetEntry.offset");
static_assert(sizeof(KernelOffsetEntry) == 12, "KernelOffsetEntry is 12 bytes");

struct KernelOffsetTable {
    int16 last;         // entries 0 to last
    int16 divisor;      // the host's own
    int32 bias;         // the host's own
    int32 stride;       // the stride the offsets were computed for
    KernelOffsetEntry entries[1];
};
static_assert(offsetof(KernelOffsetTable, stride) == 8, "KernelOffsetTable.stride");
static_assert(offsetof(KernelOffsetTable, entries) == 12, "KernelOffsetTable.entries");

// The parameter record of blnd slots 77-94 and 110-112 (the routine's only
// argument): three areas with their strides; the bytes after the two flags
// are not read.
struct BlendRecord {
    uint32 first;
    int16 rows;
    uint16 second;
    uint8* areaA;       // null: no such area
    int32 strideA;      // bytes per row
    uint32 wordA;
    uint8 flagA;
    uint8 unreadA[3];
    uint8* areaB;
    int32 strideB;
    uint32 wordB;
    uint8* areaC;
    int32 strideC;
    uint32 wordC;
    uint8 flagC;
    uint8 unreadC[3];
    uint32 trailing1;
    uint32 trailing2;
};
static_assert(offsetof(BlendRecord, rows) == 4, "BlendRecord.rows");
static_assert(offsetof(BlendRecord, second) == 6, "BlendRecord.second");
static_assert(offsetof(BlendRecord, areaA) == 8, "BlendRecord.areaA");
static_assert(offsetof(BlendRecord, strideA) == 12, "BlendRecord.strideA");
static_assert(offsetof(BlendRecord, wordA) == 16, "BlendRecord.wordA");
static_assert(offsetof(BlendRecord, flagA) == 20, "BlendRecord.flagA");
static_assert(offsetof(BlendRecord, areaB) == 24, "BlendRecord.areaB");
static_assert(offsetof(BlendRecord, strideB) == 28, "BlendRecord.strideB");
static_assert(offsetof(BlendRecord, wordB) == 32, "BlendRecord.wordB");
static_assert(offsetof(BlendRecord, areaC) == 36, "BlendRecord.areaC");
static_assert(offsetof(BlendRecord, strideC) == 40, "BlendRecord.strideC");
static_assert(offsetof(BlendRecord, wordC) == 44, "BlendRecord.wordC");
static_assert(offsetof(BlendRecord, flagC) == 48, "BlendRecord.flagC");
static_assert(offsetof(BlendRecord, trailing1) == 52, "BlendRecord.trailing1");
static_assert(offsetof(BlendRecord, trailing2) == 56, "BlendRecord.trailing2");
static_assert(sizeof(BlendRecord) == 60, "BlendRecord is 60 bytes");

// The record of blnd slots 116-123: areas A and B hold 16-bit samples (their
// pointers move by whole samples, the byte offset made even), area C bytes;
// a 16-bit field at 20; it ends with the flag at 48.
struct BlendRecord16 {
    uint32 first;
    int16 rows;
    uint16 second;
    uint16* areaA;
    int32 strideA;      // bytes per row
    uint32 wordA;
    uint16 fieldA;
    uint8 unreadA[2];
    uint16* areaB;
    int32 strideB;
    uint32 wordB;
    uint8* areaC;
    int32 strideC;
    uint32 wordC;
    uint8 flagC;
};
static_assert(offsetof(BlendRecord16, rows) == 4, "BlendRecord16.rows");
static_assert(offsetof(BlendRecord16, areaA) == 8, "BlendRecord16.areaA");
static_assert(offsetof(BlendRecord16, strideA) == 12, "BlendRecord16.strideA");
static_assert(offsetof(BlendRecord16, wordA) == 16, "BlendRecord16.wordA");
static_assert(offsetof(BlendRecord16, fieldA) == 20, "BlendRecord16.fieldA");
static_assert(offsetof(BlendRecord16, areaB) == 24, "BlendRecord16.areaB");
static_assert(offsetof(BlendRecord16, strideB) == 28, "BlendRecord16.strideB");
static_assert(offsetof(BlendRecord16, wordB) == 32, "BlendRecord16.wordB");
static_assert(offsetof(BlendRecord16, areaC) == 36, "BlendRecord16.areaC");
static_assert(offsetof(BlendRecord16, strideC) == 40, "BlendRecord16.strideC");
static_assert(offsetof(BlendRecord16, wordC) == 44, "BlendRecord16.wordC");
static_assert(offsetof(BlendRecord16, flagC) == 48, "BlendRecord16.flagC");
constexpr int kBlendRecord16Bytes = 49;   // through the flag at 48

// rsmp slot 4's multiply tables: per weight entry 32 tables of 256 32-bit
// values (32768 bytes); the k-th weight of entry r at index r + k x n.
constexpr int kMultiplyTablesPerEntry = 32;
constexpr int kMultiplyEntryWords = kMultiplyTablesPerEntry * 256;
constexpr uint32 kMultiplyBias = 32768;   // one half in 16.16, entry 0 only
typedef void(PIAPI* MultiplyTablesRoutine)(uint32 n, uint32 weights, uint32 tables);
constexpr int kRsmpMultiplyTables = 4;

#include "hostapi/IccTable.h"
