// What start-up and shut-down call in the document layer (some of them
// stand-ins in this build) and the object layer.
#pragma once

#include "pdflib/core/QSLibrary.h"
#include "pdflib/core/filters/TavFilters.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/core/security/PDSecurity.h"
#include "pdflib/document/PDDoc.h"
#include "pdflib/document/forms/PDForm.h"

void PDSysFontInit();
void PDSysFontTerm();
void PDCMapCacheTerm();
void PSResFreeAll(int flag);
int PDHostEncodingInit();
int PDEncodingsInit();
void PDEncodingsTerm();
void PDCharTypeTableFree(void* table);
