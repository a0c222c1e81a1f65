// Library start-up and shut-down: a reference-counted QSLibraryInit that
// starts the layers in stages, each undone in reverse when a later one
// fails, and the document library's own start and end.
#pragma once

#include "pdflib/core/QSFile.h"
#include "pdflib/core/QSLibrary.h"

// The library record: the client's record as start-up keeps it.
struct QSLibraryRecord {
    uint32_t size;
    uint32_t flags;
    void* instance;
    uint32_t resourcePathCount;
    void* resourceProcs;
    QSPath* resourcePaths;  // path objects of the default file system
    uint32_t pathsMade;
};

QSErrorCode QSLibraryInit(QSInitRecord* record);
void QSLibraryTerminate();
uint32_t QSLibraryInitCount();
const QSLibraryRecord* QSGetLibraryRecord();
void* QSLibraryHiddenWindow();

void PDLibraryCoreInit(QSInitRecord* record);
void PDLibraryCoreTerminate();

// Platform parts: the process's main module and the hidden window. The
// window is made by the first acquire and kept for the process (it goes when
// the module unloads); release only lets go of it. The library answers it as
// its own while started, null while stopped.
void* QSMainModule();
void* QSHiddenWindowAcquire(void* instance);
void QSHiddenWindowRelease(void* window);
