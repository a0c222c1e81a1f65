// The notification registry: 60 numbered slots, each a list of handlers,
// newest first. A handler that raises never stops a notification.
#pragma once

#include <cstdint>

#include "pdflib/core/QSErrors.h"
#include "pdflib/core/QSStrTable.h"

constexpr uint32_t kQSNotifySlots = 60;

// Numbers the library sends.
enum : uint32_t {
    kQSNotifyPagesInserted = 16,
    kQSNotifyAnnotWillRemove = 37,
    kQSNotifyAnnotDidRemove = 38,
    kQSNotifyAnnotWillChange = 40,
    kQSNotifyAnnotDidChange = 41,
    kQSNotifyDocWillClose = 59,
};

// Handlers are stored untyped; each number has its own argument list.
typedef void (*QSNotifyProc)();
typedef void (*QSAnnotWillRemoveProc)(void* page, int32_t annotIndex, void* clientData);
typedef void (*QSAnnotDidRemoveProc)(void* page, int32_t annotIndex, QSErrorCode error, void* clientData);
// An annotation object travels as its two words.
typedef void (*QSAnnotWillChangeProc)(uint32_t objectWord0, uint32_t objectWord1, QSAtom key, void* clientData);
typedef void (*QSAnnotDidChangeProc)(uint32_t objectWord0, uint32_t objectWord1, QSAtom key, QSErrorCode error,
                                     void* clientData);
typedef void (*QSDocWillCloseProc)(void* document, void* clientData);
// Pages first to last of source now follow page `after` of destination.
typedef void (*QSPagesInsertedProc)(void* destination, int32_t after, void* source, int32_t first, int32_t last,
                                    uint16_t skip, void* clientData);

struct QSNotifyNode {
    QSNotifyProc proc;
    void* tag;
    void* clientData;
    QSNotifyNode* next;
};

void QSNotifyInit();
void QSNotifyTerminate();
bool QSNotifyActive();
QSNotifyNode* QSNotifyRegister(uint32_t number, void* tag, QSNotifyProc proc, void* clientData);
void QSNotifyUnregister(uint32_t number, void* tag, QSNotifyProc proc, void* clientData);
QSNotifyNode* QSNotifyRegisterDocClose(uint32_t number, QSDocWillCloseProc proc, void* clientData);
// Handlers registered in every slot together.
uint32_t QSNotifyCount();

void PDNotifyAnnotWillRemove(void* page, int32_t annotIndex);
void PDNotifyAnnotDidRemove(void* page, int32_t annotIndex, QSErrorCode error);
void PDNotifyAnnotWillChange(uint32_t objectWord0, uint32_t objectWord1, QSAtom key);
void PDNotifyAnnotDidChange(uint32_t objectWord0, uint32_t objectWord1, QSAtom key, QSErrorCode error);
void PDNotifyAnnotWillChangeSafe(uint32_t objectWord0, uint32_t objectWord1, QSAtom key);
void PDNotifyAnnotDidChangeSafe(uint32_t objectWord0, uint32_t objectWord1, QSAtom key, QSErrorCode error);
void PDNotifyDocWillClose(void* document);
// Sent by a client that inserts pages; nothing in the library inserts any.
void PDNotifyPagesInserted(void* destination, int32_t after, void* source, int32_t first, int32_t last,
                           uint16_t skip);

template <class Proc>
QSNotifyProc QSNotifyProcOf(Proc proc)
{
    return reinterpret_cast<QSNotifyProc>(proc);
}
