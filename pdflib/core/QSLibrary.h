// The library's process-wide records: the client's initialisation record,
// the properties, the document-library record, and the support layer's
// start and end.
#pragma once

#include <cstdint>

#include "pdflib/core/QSList.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSStrTable.h"

// Filled by the client; 32-bit fields in this order.
struct QSInitRecord {
    uint32_t size;              // bytes, 20 to 0x40000
    uint32_t flags;             // bit 0: also start the page-content layer
    void* instance;             // 0: the process's main module; the one used is written back
    const char* const* resourcePaths;
    uint32_t resourcePathCount;
    const QSMemProcs* memProcs;  // null: the defaults
    void* resourceProcs;
};

// The record's size as the client counts it: seven 4-byte fields.
constexpr uint32_t kQSInitRecordSize = 28;
constexpr uint32_t kQSInitRecordMinSize = 20;
constexpr uint32_t kQSInitRecordMaxSize = 0x40000;
constexpr uint32_t kQSInitFlagPageContent = 1;

struct QSProperty {
    QSAtom key;
    uintptr_t value;
};

void QSSetProperty(QSAtom key, uintptr_t value);
// The value of a key, or `absent` when it has none.
uintptr_t QSGetProperty(QSAtom key, uintptr_t absent);
uint32_t QSPropertyCount();

// Atoms, the default file system's registration, then the properties;
// undone in reverse when a step raises. The end closes files still open.
void QSSupportInit();
void QSSupportTerminate();

extern const char kQSProductName[];

struct PDLibraryRecord {
    QSList* openDocs;  // document pointers, in order of opening
    uint32_t currentEncodingId;
    const int8_t* translationTable;  // 256 entries, or null
    uint16_t hostToDoc[256];
    uint16_t docToHost[256];  // 0xFFFF: no mapping
    uint16_t hostEncodingSet;
    uint16_t secondFlag;
    void* cryptRegistry;
    void* charTypeTable;
};

PDLibraryRecord* PDLibraryRecordNew();
void PDLibraryRecordFree();
PDLibraryRecord* PDGetLibraryRecord();
typedef uint16_t (*PDDocEnumProc)(void* document, void* clientData);
void PDEnumOpenDocs(PDDocEnumProc proc, void* clientData);
uint16_t PDHostEncodingIsSet();
void PDTranslateToHostEncoding(const uint8_t* source, uint8_t* destination, uint32_t count);
int32_t PDTranslateCharCode(const uint8_t* code);
