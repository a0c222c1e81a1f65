// Properties, the document-library record and the support layer's start.
#include "pdflib/core/QSLibrary.h"

#include <cstring>

#include "pdflib/core/QSAtoms.h"
#include "pdflib/core/QSFile.h"
#include "pdflib/core/QSProgressive.h"

// Keeps two pieces of process-wide state, a growable property table and a single document-library
// record, and starts and ends the layer beneath them. QSSupportInit sets up the atom and file
// tables before the properties, whose keys are atoms; QSSupportTerminate drops the properties
// first and the atoms last. The library record has its own pair of calls, and until it exists the
// functions that read it answer null or 0, or do nothing.
const char kQSProductName[] = "Corvane PDF Library";

namespace {

constexpr uint32_t kPropertyStartCapacity = 5;

QSProperty* gProperties = nullptr;
uint32_t gPropertyCount = 0;
uint32_t gPropertyCapacity = 0;

PDLibraryRecord* gLibraryRecord = nullptr;

void FreeProperties()
{
    QSMemFree(gProperties);
    gProperties = nullptr;
    gPropertyCount = gPropertyCapacity = 0;
}

}  // namespace

void QSSetProperty(QSAtom key, uintptr_t value)
{
    for (uint32_t i = 0; i < gPropertyCount; ++i) {
        if (gProperties[i].key == key) {
            gProperties[i].value = value;
            return;
        }
    }
    if (gPropertyCount == gPropertyCapacity) {
        const uint32_t capacity = gPropertyCapacity ? gPropertyCapacity * 2 : kPropertyStartCapacity;
        gProperties = static_cast<QSProperty*>(
            QSMemReallocOrRaise(gProperties, capacity * static_cast<uint32_t>(sizeof(QSProperty))));
        // Set only once the reallocation has succeeded, so a raise leaves the table as it was.
        // Capacities run 5, 10, 20.
        gPropertyCapacity = capacity;
    }
    gProperties[gPropertyCount++] = QSProperty{key, value};
}

uintptr_t QSGetProperty(QSAtom key, uintptr_t absent)
{
    for (uint32_t i = 0; i < gPropertyCount; ++i)
        if (gProperties[i].key == key)
            return gProperties[i].value;
    return absent;
}

uint32_t QSPropertyCount()
{
    return gPropertyCount;
}

void QSSupportInit()
{
    QSAtomTableInit();
    QSGuard guard;
    try {
        QSFileTableReset();
        QSFileSysRegister(0, QSGetDefaultFileSys());
        gProperties = static_cast<QSProperty*>(
            QSMemCallocOrRaise(kPropertyStartCapacity, static_cast<uint32_t>(sizeof(QSProperty))));
        gPropertyCapacity = kPropertyStartCapacity;
        QSSetProperty(kQSAtomCanEdit, 1);
        QSSetProperty(kQSAtomProduct, reinterpret_cast<uintptr_t>(kQSProductName));
    } catch (const QSException&) {
        guard.Pop();
        // Taken before the clean-up calls, so that the final raise carries the original error
        // whatever they do.
        const QSErrorCode code = QSGetExcErrorCode();
        FreeProperties();
        QSFileTableCloseAll();
        QSAtomTableFree();
        QSRaise(code);
    }
}

void QSSupportTerminate()
{
    FreeProperties();
    QSByteRangeCacheEnd();
    QSFileTableCloseAll();
    QSAtomTableFree();
}

// Only one record may exist; a second call raises. The pointer is published last, so a failed list
// allocation leaves no half-built record behind.
PDLibraryRecord* PDLibraryRecordNew()
{
    if (gLibraryRecord)
        QSRaise(kQSErrBadParm);
    PDLibraryRecord* record = static_cast<PDLibraryRecord*>(
        QSMemCallocOrRaise(1, static_cast<uint32_t>(sizeof(PDLibraryRecord))));
    QSGuard guard;
    try {
        record->openDocs = QSListNewPointers(4, 32);
    } catch (const QSException&) {
        guard.Pop();
        QSMemFree(record);
        QSRaise(QSGetExcErrorCode());
    }
    for (uint32_t b = 0; b < 256; ++b)
        record->hostToDoc[b] = record->docToHost[b] = static_cast<uint16_t>(b);
    record->hostEncodingSet = 1;
    gLibraryRecord = record;
    return record;
}

void PDLibraryRecordFree()
{
    if (!gLibraryRecord)
        return;
    QSListFree(gLibraryRecord->openDocs);
    QSMemFree(gLibraryRecord);
    gLibraryRecord = nullptr;
}

PDLibraryRecord* PDGetLibraryRecord()
{
    return gLibraryRecord;
}

// A proc answering 0 ends the walk. The count is read anew each turn, so if proc removes the
// current document from the list, the next one slides into its place and is skipped.
void PDEnumOpenDocs(PDDocEnumProc proc, void* clientData)
{
    if (!gLibraryRecord || !proc)
        return;
    const QSList* docs = gLibraryRecord->openDocs;
    for (uint32_t i = 0; i < docs->count; ++i)
        if (proc(QSListPointer(docs, i), clientData) == 0)
            return;
}

uint16_t PDHostEncodingIsSet()
{
    return gLibraryRecord ? gLibraryRecord->hostEncodingSet : 0;
}

void PDTranslateToHostEncoding(const uint8_t* source, uint8_t* destination, uint32_t count)
{
    if (!gLibraryRecord || !source || !destination)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        // Each byte is read before its own position is written, so both buffers may be the same.
        // Unmapped codes become spaces.
        const uint16_t mapped = gLibraryRecord->docToHost[source[i]];
        destination[i] = mapped == 0xFFFF ? 0x20 : static_cast<uint8_t>(mapped);
    }
}

int32_t PDTranslateCharCode(const uint8_t* code)
{
    if (!gLibraryRecord || !code || gLibraryRecord->currentEncodingId == 0 || !gLibraryRecord->translationTable)
        return 0;
    return gLibraryRecord->translationTable[*code];
}
