// What start-up and shut-down call in the document layer (stand-ins in
// this build) and the object layer.
#pragma once

#include "pdflib/core/QSLibrary.h"
#include "pdflib/core/filters/TavFilters.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/core/security/PDSecurity.h"

void PDFileSpecHandlersInit();
void PDFileSpecHandlersTerm();
void PDFormAtomsRegister();
// The form layer's handler of notification 16 (pages inserted).
void PDFormPagesInserted(void* document, void* clientData);
void PDSysFontInit();
void PDSysFontTerm();
void PDCMapCacheEnd();
void PSResFreeAll(int flag);
int PDHostEncodingInit();
int PDEncodingsInit();
void PDEncodingsFree();
void PDCharTypeTableFree(void* table);
void PDDocClose(void* document);
// Purge procedures of the document library (priorities 150 and 140).
uint32_t PDDocCachesPurge(int32_t bytesWanted, void* clientData);
uint32_t PDType3CachePurge(int32_t bytesWanted, void* clientData);
