// What start-up and shut-down call in the document layer and the object
// layer (stand-ins in this build).
#pragma once

#include "pdflib/core/QSLibrary.h"

void PDFileSpecHandlersInit();
void PDFileSpecHandlersTerm();
void PDFormAtomsRegister();
// The form layer's handler of notification 16 (pages inserted).
void PDFormPagesInserted(void* document, void* clientData);
void PDSysFontInit();
void PDSysFontTerm();
void PDCMapCacheEnd();
void PSResFreeAll(int flag);
void TavStoreInit(void* tempFileSource, void* fileSpecProc, uint32_t memoryBudget);
void TavStoreTerm();
int PDHostEncodingInit();
int PDEncodingsInit();
void PDEncodingsFree();
void* PDCryptRegistryNew();
void PDCryptRegistryFree(void* registry);
void PDCharTypeTableFree(void* table);
void TavLZWReleaseTables();
void PDDocClose(void* document);
// Purge procedures of the document library (priorities 150 and 140).
uint32_t PDDocCachesPurge(int32_t bytesWanted, void* clientData);
uint32_t PDType3CachePurge(int32_t bytesWanted, void* clientData);
