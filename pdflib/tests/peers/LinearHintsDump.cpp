// pdflib-linear-hints: a linearized file opened through its first-page
// section and main table, and its page offset hint table as the library
// reads it, in the layout of the peer's report of the same table:
//   linearized START BASE
//   objects COUNT
//   entries agree             (or "entry N differs": against an ordinary open)
//   npages: N
//   Page I:
//     nobjects: N
//     length: N
//     nshared_objects: N
//       identifier J: G
// Exit status: 0 printed, 1 usage, 2 not linearized, 3 the open or the
// tables failed (the code is printed).
#include <cstdio>
#include <cstring>

#include "pdflib/core/QSFile.h"
#include "pdflib/core/QSLibrary.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavLinear.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/tools/ToolSupport.h"

namespace {

int Run(const char* name)
{
    QSFile* file = ToolOpenFile(name);
    if (!file)
        return 1;
    int status = 0;
    TavLinearRecord* record = nullptr;
    TavDoc* doc = nullptr;
    QSStm* stm = nullptr;
    TavDoc* ordinary = nullptr;
    QSStm* ordinaryStm = nullptr;
    const QSErrorCode code = QSGuarded([&] {
        TavLinearRecord* none = nullptr;
        int32_t start = 0, base = 0;
        if (!TavLinearOpen(&none, file, kQSFileStmDefaultBuffer, &start, &base)) {
            status = 2;
            return;
        }
        TavLinearFree(none);
        // A complete file keeps no record: make one over the same head.
        uint8_t head[kTavLinearHeadBytes];
        QSFileSetPos(file, 0);
        QSFileRead(file, head, sizeof head);
        TavLinearHead values;
        TavLinearReadHintHeader(head, sizeof head, QSFileGetEOF(file), &values);
        record = TavLinearNewRecord(file, values, kQSFileStmDefaultBuffer);
        stm = QSFileStmOpenRead(file, kQSFileStmDefaultBuffer);
        doc = TavDocNew(0);
        TavDocOpenFromStm(doc, stm, nullptr, 0, start, base);
        TavLinearSetDoc(record, doc);
        printf("linearized %d %d\nobjects %u\n", static_cast<int>(start), static_cast<int>(base),
               static_cast<unsigned>(doc->objCount));
        // Every entry as an ordinary open (from the tail, through Prev)
        // finds it.
        ordinaryStm = QSFileStmOpenRead(file, kQSFileStmDefaultBuffer);
        ordinary = TavDocNew(0);
        TavDocOpenFromStm(ordinary, ordinaryStm, nullptr, 0, 0, 0);
        uint32_t differs = 0;
        for (uint32_t number = 1; number < doc->objCount && number < ordinary->objCount; ++number) {
            TavStoreLoadEntry(doc, number);
            TavStoreLoadEntry(ordinary, number);
            const TavEntry a = *TavStoreGetEntry(doc, number, 1);
            const TavEntry b = *TavStoreGetEntry(ordinary, number, 1);
            if (a.position != b.position || a.generation != b.generation) {
                if (differs++ == 0)
                    printf("entry %u differs\n", static_cast<unsigned>(number));
            }
        }
        if (doc->objCount != ordinary->objCount)
            printf("entry count differs: %u, %u\n", static_cast<unsigned>(doc->objCount),
                   static_cast<unsigned>(ordinary->objCount));
        else if (differs == 0)
            printf("entries agree\n");
        if (!TavLinearTablesReady(record)) {
            status = 3;
            return;
        }
        printf("npages: %u\n", static_cast<unsigned>(record->numPages));
        for (uint32_t i = 0; i < record->numPages; ++i) {
            const bool last = i + 1 == record->numPages;
            const uint32_t length =
                last ? record->lastPageLength : record->pageOffset.values[i + 1] - record->pageOffset.values[i];
            printf("Page %u:\n  nobjects: %u\n  length: %u\n", static_cast<unsigned>(i),
                   static_cast<unsigned>(record->pageObjCount.values[i]), static_cast<unsigned>(length));
            const uint32_t refs = record->pageRefCount.values[i];
            printf("  nshared_objects: %u\n", static_cast<unsigned>(refs));
            for (uint32_t j = 0; j < refs; ++j)
                printf("    identifier %u: %u\n", static_cast<unsigned>(j),
                       static_cast<unsigned>(record->pageRefs[record->pageRefStart.values[i] + j].group));
        }
    });
    if (code) {
        printf("error 0x%08X\n", static_cast<unsigned>(code));
        status = 3;
    } else if (status == 3) {
        printf("error tables\n");
    }
    QSGuarded([&] {
        TavLinearFree(record);
        if (doc)
            TavDocFree(doc);
        if (ordinary)
            TavDocFree(ordinary);
    });
    if (stm)
        QSStmClose(stm);
    if (ordinaryStm)
        QSStmClose(ordinaryStm);
    QSFileClose(file);
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: pdflib-linear-hints FILE\n");
        return 1;
    }
    int status = 1;
    const QSErrorCode code = QSGuarded([&] {
        QSSupportInit();
        TavStoreInit(nullptr, nullptr, 0);
        status = Run(argv[1]);
        TavStoreTerminate();
        QSSupportTerminate();
    });
    if (code) {
        printf("error 0x%08X\n", static_cast<unsigned>(code));
        return 3;
    }
    return status;
}
