// The notification registry, the five notifications the library sends, and
// the pages-inserted notification its clients send.
#include "pdflib/core/QSNotify.h"

#include "pdflib/core/QSContainers.h"
#include "pdflib/core/QSMemory.h"

namespace {

// Keeps lists of handlers by notification number and calls them when a notification is sent.
// QSNotifyInit must make the slot array before anything registers; a notification sent before
// that, or after QSNotifyTerminate, reaches nobody. Each PDNotify sender names its number and
// handler type and gives Send a lambda holding the arguments, and Send supplies the handler and
// its client data. Nodes come from one pool that lasts until termination, even when the last
// handler has gone.
QSNotifyNode** gSlots = nullptr;
uint32_t gNodeCount = 0;
QSBlockPool* gNodePool = nullptr;  // one node a block, made at the first registration

QSNotifyNode* Slot(uint32_t number)
{
    if (!gSlots || number >= kQSNotifySlots)
        return nullptr;
    return gSlots[number];
}

// Calls every handler of the slot in list order, each in a block of its own.
template <class Proc, class Call>
void Send(uint32_t number, Call call)
{
    for (QSNotifyNode* node = Slot(number); node;) {
        // A handler may unregister itself.
        QSNotifyNode* next = node->next;
        // The cast must restore the type the handler was registered with. A handler stored under
        // another number would be called with the wrong arguments, and nothing here can detect
        // that.
        Proc proc = reinterpret_cast<Proc>(node->proc);
        // Copied out before the call, because the handler may release its own node while it runs.
        void* clientData = node->clientData;
        QSGuarded([&] { call(proc, clientData); });
        node = next;
    }
}

}  // namespace

void QSNotifyInit()
{
    // A second call keeps the handlers already registered.
    if (gSlots)
        return;
    gSlots = static_cast<QSNotifyNode**>(QSMemCallocOrRaise(kQSNotifySlots, sizeof(QSNotifyNode*)));
}

void QSNotifyTerminate()
{
    if (!gSlots)
        return;
    // Owners unregister before this; what is left goes with the pool.
    QSBlockPoolFree(gNodePool);
    // Cleared so that a registration after the next QSNotifyInit makes a new pool.
    gNodePool = nullptr;
    QSMemFree(gSlots);
    gSlots = nullptr;
    gNodeCount = 0;
}

bool QSNotifyActive()
{
    return gSlots != nullptr;
}

// Raises when the registry is not running, the number is 60 or more, or the handler is null.
// Registering the same handler twice makes two nodes, and it is then called twice.
QSNotifyNode* QSNotifyRegister(uint32_t number, void* tag, QSNotifyProc proc, void* clientData)
{
    if (!gSlots || number >= kQSNotifySlots || !proc)
        QSRaise(kQSErrBadParm);
    if (!gNodePool)
        gNodePool = QSBlockPoolNew(sizeof(QSNotifyNode), 0, 0, 0, 0);
    // Allocated before the slot changes, so a raise here leaves the list as it was.
    QSNotifyNode* node = static_cast<QSNotifyNode*>(QSBlockPoolAlloc(gNodePool));
    *node = QSNotifyNode{proc, tag, clientData, gSlots[number]};
    gSlots[number] = node;
    ++gNodeCount;
    return node;
}

// The tag, handler and client data must all match the registration. Only the newest match is
// removed, and no match is not an error.
void QSNotifyUnregister(uint32_t number, void* tag, QSNotifyProc proc, void* clientData)
{
    if (!gSlots || number >= kQSNotifySlots)
        return;
    for (QSNotifyNode** link = &gSlots[number]; *link; link = &(*link)->next) {
        QSNotifyNode* node = *link;
        if (node->tag == tag && node->proc == proc && node->clientData == clientData) {
            *link = node->next;
            QSBlockPoolRelease(gNodePool, node);
            --gNodeCount;
            return;
        }
    }
}

// Accepts just the one number whose argument list fits the handler. The node is stored with a null
// tag, so unregistering it takes a null tag too.
QSNotifyNode* QSNotifyRegisterDocClose(uint32_t number, QSDocWillCloseProc proc, void* clientData)
{
    if (number != kQSNotifyDocWillClose)
        QSRaise(kQSErrBadParm);
    return QSNotifyRegister(number, nullptr, QSNotifyProcOf(proc), clientData);
}

uint32_t QSNotifyCount()
{
    return gNodeCount;
}

void PDNotifyAnnotWillRemove(void* page, int32_t annotIndex)
{
    Send<QSAnnotWillRemoveProc>(kQSNotifyAnnotWillRemove,
                                [&](QSAnnotWillRemoveProc proc, void* data) { proc(page, annotIndex, data); });
}

void PDNotifyAnnotDidRemove(void* page, int32_t annotIndex, QSErrorCode error)
{
    Send<QSAnnotDidRemoveProc>(kQSNotifyAnnotDidRemove,
                               [&](QSAnnotDidRemoveProc proc, void* data) { proc(page, annotIndex, error, data); });
}

void PDNotifyAnnotWillChange(uint32_t objectWord0, uint32_t objectWord1, QSAtom key)
{
    Send<QSAnnotWillChangeProc>(kQSNotifyAnnotWillChange, [&](QSAnnotWillChangeProc proc, void* data) {
        proc(objectWord0, objectWord1, key, data);
    });
}

void PDNotifyAnnotDidChange(uint32_t objectWord0, uint32_t objectWord1, QSAtom key, QSErrorCode error)
{
    Send<QSAnnotDidChangeProc>(kQSNotifyAnnotDidChange, [&](QSAnnotDidChangeProc proc, void* data) {
        proc(objectWord0, objectWord1, key, error, data);
    });
}

// Send already holds back what a handler raises; this outer block also drops an error raised
// around it, so the caller sees none.
void PDNotifyAnnotWillChangeSafe(uint32_t objectWord0, uint32_t objectWord1, QSAtom key)
{
    QSGuarded([&] { PDNotifyAnnotWillChange(objectWord0, objectWord1, key); });
}

void PDNotifyAnnotDidChangeSafe(uint32_t objectWord0, uint32_t objectWord1, QSAtom key, QSErrorCode error)
{
    QSGuarded([&] { PDNotifyAnnotDidChange(objectWord0, objectWord1, key, error); });
}

void PDNotifyDocWillClose(void* document)
{
    Send<QSDocWillCloseProc>(kQSNotifyDocWillClose,
                             [&](QSDocWillCloseProc proc, void* data) { proc(document, data); });
}

// Hands the page numbers on unchecked; they must already be right when the client sends them.
void PDNotifyPagesInserted(void* destination, int32_t after, void* source, int32_t first, int32_t last,
                           uint16_t skip)
{
    Send<QSPagesInsertedProc>(kQSNotifyPagesInserted, [&](QSPagesInsertedProc proc, void* data) {
        proc(destination, after, source, first, last, skip, data);
    });
}
