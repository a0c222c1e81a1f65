// Page-content objects: the head every kind shares, the kind table, the
// live-object registry, the scratch document and the layer's counted start
// and end.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "pdflib/content/PDEObjects.h"
#include "pdflib/content/PEParse.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSNotify.h"
#include "pdflib/document/PDDoc.h"
#include "pdflib/document/fonts/PDCMap.h"

namespace {

// Gives each page-content object a zeroed, counted record whose head carries its kind, and tears
// it down when the last reference is released. Creation registers the kind's procedure table and
// links the object into a shared live ring; release dispatches through that table to a destroy
// procedure or to the base destroy, which unlinks it. Handle, copy and dump calls use the same
// table. The live count also decides when the scratch document may close. Counted module starts
// and ends frame all this, and the last end frees the shared state.
const char* const kKindLabels[kPDEKindCount] = {"Content", "Text",      "Path",      "Image", "Form",
                                                "PS",      "XObject",   "Clip",      "Font",  "ColorSpace",
                                                "ExtGState", "Place",   "Container", "SysFont", "Pattern"};

// Indexed by kind and filled on first creation; the entries stay in place after the module ends.
const PDEClassProcs* gKindProcs[kPDEKindCount];

// A ring node of the registry: the link, then the object it stands for.
struct LiveNode {
    // Must stay the first member: ring links are cast back to LiveNode, and the pool gets the
    // link's address as the node's.
    QSRing link;
    PDEObject object;
};

// Exists only while objects are registered: the first add builds it and the removal that brings
// count to 0 frees it.
struct LiveRegistry {
    QSRing head;
    QSBlockPool* pool;
    uint32_t count;
};

LiveRegistry* gLive = nullptr;
TavDoc* gScratchDoc = nullptr;
uint32_t gModuleUses = 0;
bool gDocCloseRegistered = false;

void OnDocWillClose(void* document, void*)
{
    PDDoc* doc = static_cast<PDDoc*>(document);
    if (doc && doc->tavDoc)
        PDEDocResOnDocClose(doc->tavDoc);
}

void LiveFreeRegistry();

void LiveAdd(PDEObject object)
{
    if (!gLive) {
        LiveRegistry* live = static_cast<LiveRegistry*>(QSMemCallocOrRaise(1, sizeof(LiveRegistry)));
        // Guarded so that the half-built record is freed if the pool cannot be made; gLive is set
        // only once the registry is complete.
        const QSErrorCode code = QSGuarded([&] { live->pool = QSBlockPoolNew(sizeof(LiveNode), 0, 0, 0, 0); });
        if (code) {
            QSMemFree(live);
            QSRaise(code);
        }
        QSRingInit(&live->head);
        gLive = live;
    }
    LiveNode* node = nullptr;
    const QSErrorCode code = QSGuarded([&] { node = static_cast<LiveNode*>(QSBlockPoolAlloc(gLive->pool)); });
    if (code) {
        // An empty registry is never kept.
        if (gLive->count == 0)
            LiveFreeRegistry();
        QSRaise(code);
    }
    node->object = object;
    QSRingInsertBefore(&gLive->head, &node->link);
    ++gLive->count;
    object->liveNode = &node->link;
}

// Clearing liveNode lets an object destroyed later pass a null link to LiveRemove, which ignores
// it instead of touching the freed pool.
void LiveFreeRegistry()
{
    if (!gLive)
        return;
    // Objects that outlive the registry forget their nodes.
    for (QSRing* link = gLive->head.next; link != &gLive->head; link = link->next)
        reinterpret_cast<LiveNode*>(link)->object->liveNode = nullptr;
    QSBlockPoolFree(gLive->pool);
    QSMemFree(gLive);
    gLive = nullptr;
}

void LiveRemove(QSRing* link)
{
    if (!gLive || !link)
        return;
    QSRingUnlink(link);
    QSBlockPoolRelease(gLive->pool, link);
    if (--gLive->count == 0)
        LiveFreeRegistry();
}

// Takes a signed value so that the destroyed mark fails: 0xDDDD stored in 16 bits reads as -8739,
// below 0.
bool KindInRange(int32_t kind) { return kind >= 0 && kind < kPDEKindCount; }

}  // namespace

const PDEClassProcs kPDESysFontProcs = {PDEObjectDestroyBase, nullptr, nullptr, nullptr, nullptr,
                                        nullptr,              nullptr, nullptr, nullptr, nullptr};

void PDEObjectValidate(PDEObject object)
{
    if (!object || !KindInRange(object->kind))
        QSRaise(kPEErrWrongPDEObjectType);
}

PDEKind PDEObjectGetKind(PDEObject object)
{
    PDEObjectValidate(object);
    return object->kind;
}

// The label table is indexed by the kind's value, so its order must follow the PDEKind
// enumeration.
const char* PDEKindGetLabel(PDEObject object)
{
    PDEObjectValidate(object);
    return kKindLabels[object->kind];
}

int32_t PDEObjectAcquire(PDEObject object)
{
    PDEObjectValidate(object);
    return ++object->refCount;
}

int32_t PDEObjectRelease(PDEObject object)
{
    if (!object)
        return 0;
    // A stale or foreign pointer is refused before the count is written.
    if (!KindInRange(object->kind) || object->refCount <= 0)
        QSRaise(kPEErrWrongPDEObjectType);
    // At 0 the object goes to its destroy procedure with the count already 0, so that procedure
    // must not acquire and release it again.
    if (--object->refCount > 0)
        return object->refCount;
    const PDEClassProcs* procs = gKindProcs[object->kind];
    if (procs && procs->destroy)
        return procs->destroy(object);
    return PDEObjectDestroyBase(object);
}

// Registering the same table again is harmless, which lets every creation do it; a second,
// different table for a kind raises.
void PDEClassProcsRegister(PDEKind kind, const PDEClassProcs* procs)
{
    if (!KindInRange(kind))
        QSRaise(kPEErrWrongPDEObjectType);
    if (gKindProcs[kind] && gKindProcs[kind] != procs)
        QSRaise(kQSErrBadParm);
    gKindProcs[kind] = procs;
}

// The size covers the whole record of the kind, head included, and the bytes past the head start
// as zero. The caller owns the one reference.
PDEObject PDEObjectCreate(PDEKind kind, uint32_t size, const PDEClassProcs* procs)
{
    if (!KindInRange(kind) || size < sizeof(PDEObjectRec))
        QSRaise(kQSErrBadParm);
    PDEObject object = static_cast<PDEObject>(QSMemCallocOrRaise(1, size));
    const QSErrorCode code = QSGuarded([&] {
        object->kind = kind;
        PDEClassProcsRegister(kind, procs);
        object->refCount = 1;
        LiveAdd(object);
    });
    if (code) {
        // An object outside the registry would let the scratch document
        // close under it: it is not made at all.
        QSMemFree(object);
        QSRaise(code);
    }
    return object;
}

const PDEClassProcs* PDEObjectGetClassProcs(PDEObject object)
{
    PDEObjectValidate(object);
    const PDEClassProcs* procs = gKindProcs[object->kind];
    if (!procs)
        QSRaise(kQSErrBadParm);
    return procs;
}

// A kind without the procedure answers a null object, while a kind without a table raises.
TavObj PDEObjectGetTavObj(PDEObject object)
{
    const PDEClassProcs* procs = PDEObjectGetClassProcs(object);
    return procs->getHandle ? procs->getHandle(object) : TavNewNull();
}

TavObj PDEObjectCopyToDoc(PDEObject object, TavDoc* target)
{
    const PDEClassProcs* procs = PDEObjectGetClassProcs(object);
    return procs->copyToDoc ? procs->copyToDoc(object, target) : TavNewNull();
}

int32_t PDEObjectDestroyBase(PDEObject object)
{
    if (!object)
        return 0;
    PDEObjectValidate(object);
    // Read before the head is overwritten and freed, since the node outlives the object by a
    // moment.
    QSRing* link = object->liveNode;
    object->kind = static_cast<PDEKind>(kPDEDestroyedKind);
    std::memset(&object->liveNode, 0xFF, sizeof object->liveNode);
    QSMemFree(object);
    LiveRemove(link);
    return 0;
}

void PDEObjectDump(PDEObject object, int32_t depth, PDEDumpPrintProc print, void* clientData)
{
    const PDEClassProcs* procs = PDEObjectGetClassProcs(object);
    if (procs->dump)
        procs->dump(object, depth, print, clientData);
}

void PDEObjectDumpLine(PDEObject object, int32_t, PDEDumpPrintProc print, void* clientData)
{
    PDEObjectValidate(object);
    char line[128];
    snprintf(line, sizeof line, "%s (%d) #%d %lx\t", kKindLabels[object->kind], object->kind,
             static_cast<int>(object->refCount), static_cast<unsigned long>(reinterpret_cast<uintptr_t>(object)));
    print(object, line, clientData);
}

// Copies the common prefix and zeroes the rest, so records of differing sizes can be exchanged:
// 100 source bytes into 164 copy 100 and clear 64. The two ranges must not overlap.
void PDECopyRecord(void* destination, uint32_t destinationSize, const void* source, uint32_t sourceSize)
{
    const uint32_t n = destinationSize < sourceSize ? destinationSize : sourceSize;
    if (n > 0)
        std::memcpy(destination, source, n);
    if (destinationSize > n)
        std::memset(static_cast<uint8_t*>(destination) + n, 0, destinationSize - n);
}

uint32_t PDELiveListCount() { return gLive ? gLive->count : 0; }

// Opened on first use and kept by this layer; callers must not free it.
TavDoc* PDEScratchDocGet()
{
    if (!gScratchDoc)
        gScratchDoc = TavDocNewEmpty(0);
    return gScratchDoc;
}

TavDoc* PDEScratchDocPeek() { return gScratchDoc; }

namespace {
void CloseScratchDoc()
{
    TavDoc* doc = gScratchDoc;
    if (!doc)
        return;
    // Cleared first, so that nothing called during the close can be handed the closing document.
    gScratchDoc = nullptr;
    // Its record goes first: a later document may take the same address.
    PDEDocResOnDocClose(doc);
    TavDocFree(doc);
}
}  // namespace

// Counts live objects of every kind, whichever document they belong to, so one remaining object
// keeps the scratch document open.
void PDEScratchDocCloseIfIdle()
{
    if (gScratchDoc && PDELiveListCount() == 0)
        CloseScratchDoc();
}

void PDEModuleInit()
{
    if (gModuleUses == 0 && !gDocCloseRegistered) {
        QSNotifyRegister(kQSNotifyDocWillClose, nullptr, QSNotifyProcOf(OnDocWillClose), nullptr);
        gDocCloseRegistered = true;
    }
    // Counted after the registration, so a raise there leaves the use count unchanged.
    ++gModuleUses;
}

// Only the end matching the first start does the work: after two starts, the first end just lowers
// the count to 1. An end without a start is ignored.
void PDEModuleTerm()
{
    if (gModuleUses == 0 || --gModuleUses > 0)
        return;
    // Comes before the document records are freed, because closing removes the scratch document's
    // own record.
    CloseScratchDoc();
    PDEDocResFreeAll();
    PEOpTableFree();
    PDCMapCache2Term();
    PDEInternFreeAll();
    LiveFreeRegistry();
    if (gDocCloseRegistered) {
        QSNotifyUnregister(kQSNotifyDocWillClose, nullptr, QSNotifyProcOf(OnDocWillClose), nullptr);
        gDocCloseRegistered = false;
    }
}

uint32_t PDEModuleUseCount() { return gModuleUses; }
