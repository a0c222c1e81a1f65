// Stand-ins of the document layer: counted, raising on demand, and holding
// what their real counterparts hold (a registry, a notification handler),
// so that unwinding is seen to release it.
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSNotify.h"
#include "pdflib/document/DocumentLayer.h"
#include "pdflib/document/PDDoc.h"
#include "pdflib/document/Stubs.h"

void PDFormAtomsRegister()
{
    PDStubEnter("PDFormAtomsRegister");
    QSAtomFromString("Fields");
}
void PDFormPagesInserted(void*, void*) { PDStubEnter("PDFormPagesInserted"); }
void PDSysFontInit() { PDStubEnter("PDSysFontInit"); }
void PDSysFontTerm() { PDStubEnter("PDSysFontTerm"); }
void PDCMapCacheEnd() { PDStubEnter("PDCMapCacheEnd"); }
void PSResFreeAll(int) { PDStubEnter("PSResFreeAll"); }

int PDHostEncodingInit()
{
    PDStubEnter("PDHostEncodingInit");
    return 1;
}

int PDEncodingsInit()
{
    PDStubEnter("PDEncodingsInit");
    return 1;
}

void PDEncodingsFree() { PDStubEnter("PDEncodingsFree"); }

void PDCharTypeTableFree(void* table)
{
    PDStubEnter("PDCharTypeTableFree");
    QSMemFree(table);
}

// What the word finder, the encodings and page-insertion merging will
// fill: each holds one block, so that a document's teardown is seen to
// release it.
PDWordFinder PDWordFinderNew(PDDoc*, const void*, int32_t, uint32_t, void*)
{
    PDStubEnter("PDWordFinderNew");
    return static_cast<PDWordFinder>(QSMemAllocOrRaise(4));
}

void PDWordFinderDestroy(PDWordFinder finder)
{
    PDStubEnter("PDWordFinderDestroy");
    QSMemFree(finder);
}

QSRecList* PDEncodingCacheNew()
{
    PDStubEnter("PDEncodingCacheNew");
    return QSRecListNew(4, 0);
}

void PDEncodingCacheFree(QSRecList* cache)
{
    PDStubEnter("PDEncodingCacheFree");
    QSRecListFree(cache);
}

void PDDocMergeTableFree(void* table)
{
    PDStubEnter("PDDocMergeTableFree");
    QSMemFree(table);
}
