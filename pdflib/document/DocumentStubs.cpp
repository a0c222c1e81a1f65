// Stand-ins of the document layer: counted, raising on demand, and holding
// what their real counterparts hold (a registry, a notification handler),
// so that unwinding is seen to release it.
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSNotify.h"
#include "pdflib/document/DocumentLayer.h"
#include "pdflib/document/PDDoc.h"
#include "pdflib/document/Stubs.h"

// What the word finder will fill: it holds one block, so that a
// document's teardown is seen to release it.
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
