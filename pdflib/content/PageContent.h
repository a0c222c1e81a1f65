// What start-up and shut-down call in the page-content layer (the content
// interpreter's start and end are stand-ins in this build).
#pragma once

#include "pdflib/core/QSLibrary.h"

void PDEModuleInit();
void PDEModuleTerm();
int PDEPageCacheInit();
void PDEPageCacheTerm();
void PageMachineInit(QSInitRecord* record, int reserved);
void PageMachineTerm();
