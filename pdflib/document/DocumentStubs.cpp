// Stand-ins of the document layer: counted, raising on demand, and holding
// what their real counterparts hold (a registry, a notification handler),
// so that unwinding is seen to release it.
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSNotify.h"
#include "pdflib/document/DocumentLayer.h"
#include "pdflib/document/Stubs.h"

void PDFileSpecHandlersInit() { PDStubEnter("PDFileSpecHandlersInit"); }
void PDFileSpecHandlersTerm() { PDStubEnter("PDFileSpecHandlersTerm"); }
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

void PDDocClose(void*) { PDStubEnter("PDDocClose"); }

uint32_t PDDocCachesPurge(int32_t, void*) { return 0; }
uint32_t PDType3CachePurge(int32_t, void*) { return 0; }
