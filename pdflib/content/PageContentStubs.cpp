// Stand-ins of the page-content layer: counted, raising on demand, and
// registering the notification handlers their real counterparts register.
#include "pdflib/content/PageContent.h"
#include "pdflib/content/PageMachine.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSNotify.h"
#include "pdflib/document/Stubs.h"

namespace {

uint32_t gModuleStarts = 0;
const uint32_t kPageCacheNotifications[5] = {34, 59, 24, 21, 56};

void OnDocWillClose(void*, void*) {}
void OnPageCacheEvent() {}
void OnPageCacheDocWillClose(void*, void*) {}

// Notification 59 is sent with its own arguments; the others are never sent.
QSNotifyProc HandlerOf(uint32_t number)
{
    return number == kQSNotifyDocWillClose ? QSNotifyProcOf(OnPageCacheDocWillClose) : OnPageCacheEvent;
}

}  // namespace

void PDEModuleInit()
{
    PDStubEnter("PDEModuleInit");
    if (gModuleStarts == 0)
        QSNotifyRegister(59, nullptr, QSNotifyProcOf(OnDocWillClose), nullptr);
    ++gModuleStarts;
}

void PDEModuleTerm()
{
    PDStubEnter("PDEModuleTerm");
    if (gModuleStarts > 0 && --gModuleStarts == 0)
        QSNotifyUnregister(59, nullptr, QSNotifyProcOf(OnDocWillClose), nullptr);
}

int PDEPageCacheInit()
{
    PDStubEnter("PDEPageCacheInit");
    for (uint32_t number : kPageCacheNotifications)
        QSNotifyRegister(number, nullptr, HandlerOf(number), nullptr);
    return 1;
}

void PDEPageCacheTerm()
{
    PDStubEnter("PDEPageCacheTerm");
    for (uint32_t number : kPageCacheNotifications)
        QSNotifyUnregister(number, nullptr, HandlerOf(number), nullptr);
}

void PageMachineInit(QSInitRecord*, int)
{
    PDStubEnter("PageMachineInit");
}

void PageMachineTerm()
{
    PDStubEnter("PageMachineTerm");
}

// No page-resource cache exists until the interpreter makes one.
void PageResCachePurgeDoc(TavDoc*)
{
    PDStubEnter("PageResCachePurgeDoc");
}

// ---- objects: created, counted and destroyed for real ----------------------
namespace {

QSRing gLiveObjects = {&gLiveObjects, &gLiveObjects};
const PDEClassProcs* gKindProcs[kPDEKindCount] = {};
// The layer's own system-font records: a list of buffers that the font
// layer of the page content fills; nothing here does.
QSList* gSysFontRecords = nullptr;

}  // namespace

PDEObject* PDEObjectCreate(uint16_t kind, uint32_t size, const PDEClassProcs* procs)
{
    if (kind >= kPDEKindCount || size < sizeof(PDEObject))
        QSRaise(kQSErrBadParm);
    if (gKindProcs[kind] && gKindProcs[kind] != procs)
        QSRaise(kQSErrBadParm);
    PDEObject* object = static_cast<PDEObject*>(QSMemAlloc(size));
    if (!object)
        QSRaise(kQSErrNoMemory);
    QSMemClear(object, static_cast<int32_t>(size));
    gKindProcs[kind] = procs;
    object->kind = kind;
    object->refCount = 1;
    QSRingInsertBefore(&gLiveObjects, &object->live);
    return object;
}

void PDEObjectRelease(PDEObject* object)
{
    if (!object || object->refCount <= 0 || object->kind >= kPDEKindCount)
        return;
    if (--object->refCount > 0)
        return;
    const PDEClassProcs* procs = gKindProcs[object->kind];
    if (procs && procs->destroy)
        procs->destroy(object);
    else
        PDEObjectBaseDestroy(object);
}

void PDEObjectBaseDestroy(PDEObject* object)
{
    QSRingUnlink(&object->live);
    if (object->records)
        QSRecListFree(object->records);
    QSMemFree(object);
}

uint32_t PDELiveObjectCount()
{
    uint32_t count = 0;
    for (QSRing* link = gLiveObjects.next; link != &gLiveObjects; link = link->next)
        ++count;
    return count;
}

void PDESysFontFreeAll()
{
    if (!gSysFontRecords)
        return;
    for (uint32_t i = 0; i < gSysFontRecords->count; ++i)
        QSMemFree(QSListPointer(gSysFontRecords, i));
    QSListFree(gSysFontRecords);
    gSysFontRecords = nullptr;
}
