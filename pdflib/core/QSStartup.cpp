// Staged start-up and its unwinding, shut-down, and the document library's
// start and end.
#include "pdflib/core/QSStartup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pdflib/content/PageContent.h"
#include "pdflib/core/QSNotify.h"
#include "pdflib/document/DocumentLayer.h"

namespace {

uint32_t gInitCount = 0;
QSLibraryRecord* gLibrary = nullptr;
void* gWindow = nullptr;

// Fields of the client's record, by their 4-byte offsets: a shorter record
// has no later fields.
constexpr uint32_t kMemProcsEnd = 24;
constexpr uint32_t kResourceProcsEnd = 28;
constexpr uint32_t kDocumentStoreBudget = 200000;
constexpr QSErrorCode kEncTablesFailed = QSErrorMake(kQSSeverityError, kQSSysPDModule, pdModErrEncTablesFailed);
const char kResourcePathVariable[] = "PSRESOURCEPATH";

void PagesInserted(void* destination, int32_t after, void* source, int32_t first, int32_t last, uint16_t skip,
                   void* /*clientData*/)
{
    PDFormPagesInserted(static_cast<PDDoc*>(destination), after, static_cast<PDDoc*>(source), first, last, skip);
}

// The form layer's handlers: pages inserted, and a document closing (its
// form table and the validity cache must not outlive it).
void RegisterFormHandlers()
{
    QSNotifyRegister(kQSNotifyPagesInserted, nullptr, QSNotifyProcOf(PagesInserted), nullptr);
    QSNotifyRegisterDocClose(kQSNotifyDocWillClose, PDFormDocWillClose, nullptr);
}

void UnregisterFormHandlers()
{
    QSNotifyUnregister(kQSNotifyPagesInserted, nullptr, QSNotifyProcOf(PagesInserted), nullptr);
    QSNotifyUnregister(kQSNotifyDocWillClose, nullptr, QSNotifyProcOf(PDFormDocWillClose), nullptr);
    PDFormTerminate();
}

// Each step of an unwinding runs on its own: one that raises stops nothing.
template <class Step>
void Undo(Step&& step)
{
    QSGuarded(step);
}

void DisposeResourcePaths()
{
    if (!gLibrary || !gLibrary->resourcePaths)
        return;
    for (uint32_t i = 0; i < gLibrary->pathsMade; ++i)
        QSFileSysDisposePath(nullptr, gLibrary->resourcePaths[i]);
    QSMemFree(gLibrary->resourcePaths);
    gLibrary->resourcePaths = nullptr;
    gLibrary->pathsMade = 0;
}

void SetResourcePathVariable(const char* text)
{
    const char* old = getenv(kResourcePathVariable);
    if (old && strstr(old, text))
        return;
    // Sized to the text: "PSRESOURCEPATH=<path>;<old value>".
    const size_t length = sizeof(kResourcePathVariable) + strlen(text) + 1 + (old ? strlen(old) : 0) + 1;
    if (length > 0xFFFFFFFFu)
        return;
    char* entry = static_cast<char*>(QSMemAlloc(static_cast<uint32_t>(length)));
    if (!entry)
        return;
    snprintf(entry, length, "%s=%s;%s", kResourcePathVariable, text, old ? old : "");
#ifdef _WIN32
    _putenv(entry);  // the run time keeps its own copy
#else
    setenv(kResourcePathVariable, entry + sizeof(kResourcePathVariable), 1);
#endif
    QSMemFree(entry);
}

void MakeResourcePaths(const QSInitRecord* record)
{
    if (!record->resourcePaths || gLibrary->resourcePathCount == 0)
        return;
    gLibrary->resourcePaths =
        static_cast<QSPath*>(QSMemCallocOrRaise(gLibrary->resourcePathCount, static_cast<uint32_t>(sizeof(QSPath))));
    for (uint32_t i = 0; i < gLibrary->resourcePathCount; ++i) {
        const char* text = record->resourcePaths[i];
        QSPath path = QSFileSysCopyPath(nullptr, const_cast<char*>(text));
        if (!path)
            QSRaise(kQSErrNoMemory);
        gLibrary->resourcePaths[gLibrary->pathsMade++] = path;
        SetResourcePathVariable(static_cast<const char*>(path));
    }
}

// Undoes the stages reached, the latest first. Stage 0 too gives back the
// window and the memory procedures it took.
void Unwind(int stage, uint32_t flags)
{
    const bool content = flags & kQSInitFlagPageContent;
    if (stage >= 8 && content)
        Undo(PDEPageCacheTerm);
    if (stage >= 7 && content)
        Undo(PDSysFontTerm);
    if (stage >= 6 && content)
        Undo(PDEModuleTerm);
    if (stage >= 2) {
        // Path objects are made after stage 2: whatever was made goes.
        Undo(DisposeResourcePaths);
        Undo(PDCMapCacheTerm);
        Undo(PDFileSpecHandlersTerm);
        Undo(UnregisterFormHandlers);
        Undo(QSNotifyTerminate);
        Undo(PDLibraryCoreTerminate);
    }
    if (stage >= 1) {
        Undo(DisposeResourcePaths);
        QSMemFree(gLibrary);
        gLibrary = nullptr;
        Undo(QSSupportTerminate);
    }
    QSHiddenWindowRelease(gWindow);
    gWindow = nullptr;
    Undo([] { PSResFreeAll(1); });
    QSResetMemProcs();
}

// Closes every open document, the last opened first. A document still
// referenced is closed once per reference; one that stays listed all the
// same is taken off the list, so that the loop ends.
void CloseOpenDocuments(PDLibraryRecord* library)
{
    QSList* open = library->openDocs;
    while (open && open->count > 0) {
        PDDoc* document = static_cast<PDDoc*>(QSListPointer(open, open->count - 1u));
        for (int32_t references = document->refCount; references >= 0; --references) {
            QSGuarded([&] { PDDocClose(document); });
            if (open->count == 0 || QSListPointer(open, open->count - 1u) != document)
                break;
        }
        if (open->count > 0 && QSListPointer(open, open->count - 1u) == document)
            QSListRemove(open, static_cast<uint16_t>(open->count - 1u));
    }
}

}  // namespace

QSErrorCode QSLibraryInit(QSInitRecord* record)
{
    if (gInitCount > 0) {
        ++gInitCount;
        return 0;
    }
    // The record is checked before anything of it is used.
    if (!record || record->size < kQSInitRecordMinSize || record->size > kQSInitRecordMaxSize)
        return kQSErrBadParm;
    const uint32_t flags = record->flags;
    int stage = 0;
    const QSErrorCode code = QSGuarded([&] {
        const QSMemProcs* procs = record->size >= kMemProcsEnd ? record->memProcs : nullptr;
        if (procs)
            QSSetMemProcsGuarded(procs->malloc, procs->realloc, procs->free, procs->avail, procs->clientData);
        if (!record->instance)
            record->instance = QSMainModule();
        if (record->instance)
            gWindow = QSHiddenWindowAcquire(record->instance);
        // A start like an earlier one begins with the atoms that one made.
        QSAtomTableWantImage(flags);
        QSSupportInit();
        stage = 1;
        QSSetErrorStringProc(QSGetErrorString);

        gLibrary = static_cast<QSLibraryRecord*>(QSMemCallocOrRaise(1, sizeof(QSLibraryRecord)));
        gLibrary->size = record->size;
        gLibrary->flags = flags;
        gLibrary->instance = record->instance;
        gLibrary->resourcePathCount = record->resourcePathCount;
        gLibrary->resourceProcs = record->size >= kResourceProcsEnd ? record->resourceProcs : nullptr;
        PDLibraryCoreInit(record);
        stage = 2;

        PDFileSpecHandlersInit();
        QSNotifyInit();
        PDFormInitAtoms();
        RegisterFormHandlers();
        MakeResourcePaths(record);
        stage = 5;
        if (flags & kQSInitFlagPageContent) {
            PDEModuleInit();
            stage = 6;
            if (record->instance)
                PDSysFontInit();
            stage = 7;
            PDEPageCacheInit();
            stage = 8;
        }
    });
    if (code) {
        Unwind(stage, flags);
        return code;
    }
    QSAtomTableKeepImage(flags);
    ++gInitCount;
    return 0;
}

void QSLibraryTerminate()
{
    if (gInitCount == 1) {
        if (PDLibraryRecord* documents = PDGetLibraryRecord())
            CloseOpenDocuments(documents);
        Unwind(8, gLibrary ? gLibrary->flags : 0);
    }
    if (gInitCount > 0)
        --gInitCount;
}

uint32_t QSLibraryInitCount()
{
    return gInitCount;
}

const QSLibraryRecord* QSGetLibraryRecord()
{
    return gLibrary;
}

void* QSLibraryHiddenWindow()
{
    return gWindow;
}

void PDLibraryCoreInit(QSInitRecord* record)
{
    QSGuard guard;
    try {
        PDLibraryRecord* library = PDLibraryRecordNew();
        QSFileTableReset();
        TavStoreInit(nullptr, PDFileSpecOpenProc, kDocumentStoreBudget);
        if (!PDHostEncodingInit() || !PDEncodingsInit())
            QSRaise(kEncTablesFailed);
        library->charTypeTable = nullptr;
        library->cryptRegistry = PDCryptRegistryNew();
        PageMachineInit(record, 0);
        QSPurgeProcRegister(PDPurgeDocs, nullptr, kPDPurgeDocsPriority);
        QSPurgeProcRegister(PDPurgeRealizedFonts, nullptr, kPDPurgeRealizedFontsPriority);
    } catch (const QSException&) {
        guard.Pop();
        const QSErrorCode code = QSGetExcErrorCode();
        QSGuarded(PDLibraryCoreTerminate);
        QSRaise(code);
    }
}

void PDLibraryCoreTerminate()
{
    PDLibraryRecord* library = PDGetLibraryRecord();
    if (!library)
        return;
    PageMachineTerm();
    CloseOpenDocuments(library);
    QSPurgeProcUnregister(PDPurgeDocs, nullptr);
    QSPurgeProcUnregister(PDPurgeRealizedFonts, nullptr);
    PDEncodingsTerm();
    PDCharTypeTableFree(library->charTypeTable);
    library->charTypeTable = nullptr;
    PDCryptRegistryFree(library->cryptRegistry);
    library->cryptRegistry = nullptr;
    TavStoreTerm();
    TavLZWReleaseTables();
    PDLibraryRecordFree();
}
