// Releasing a content interpreter's run record: the stream first, then the
// completion callback, then every buffer and list in field order.
#include "pdflib/content/PageMachine.h"

#include "pdflib/core/QSMemory.h"

void GrowBufFree(GrowBuf* buffer)
{
    if (!buffer)
        return;
    if (buffer->storage)
        QSMemFree(buffer->storage);
    buffer->storage = nullptr;
    buffer->length = 0;
    buffer->capacity = 0;
}

void PageMachineEndCallback(PageMachine* machine)
{
    if (!machine || !machine->endProc)
        return;
    const PageMachineEndProc proc = machine->endProc;
    const int32_t value = machine->endValue;
    void* clientData = machine->endClientData;
    // Cleared before the call, so that a call from inside it does nothing.
    machine->endProc = nullptr;
    machine->endState = 0;
    machine->endClientData = nullptr;
    machine->endValue = -1;
    proc(machine, value, clientData);
}

void PageGlyphListFree(PageGlyphList* glyphs)
{
    if (!glyphs)
        return;
    QSListFree(glyphs->list);
    QSRecListFree(glyphs->records);
    QSMemFree(glyphs);
}

namespace {

void FreeBufferList(QSList* buffers)
{
    if (!buffers)
        return;
    for (uint32_t i = 0; i < buffers->count; ++i)
        GrowBufFree(static_cast<GrowBuf*>(QSListItem(buffers, i)));
    QSListFree(buffers);
}

}  // namespace

void PageMachineFree(PageMachine* machine)
{
    if (!machine)
        return;
    if (machine->contentStm) {
        QSStmClose(machine->contentStm);
        machine->contentStm = nullptr;
    }
    PageMachineEndCallback(machine);
    GrowBufFree(&machine->operands);
    QSListFree(machine->firstList);
    if (machine->blocks) {
        for (uint32_t i = 0; i < machine->blocks->count; ++i)
            QSMemFree(QSListPointer(machine->blocks, i));
        QSListFree(machine->blocks);
    }
    if (machine->listBuffer.storage) {
        QSList** lists = reinterpret_cast<QSList**>(machine->listBuffer.storage);
        const uint32_t count = machine->listBuffer.length / sizeof(QSList*);
        for (uint32_t i = 0; i < count; ++i)
            QSListFree(lists[i]);
    }
    GrowBufFree(&machine->listBuffer);
    QSHugeListFree(machine->hugeList);
    QSListFree(machine->secondList);
    if (!machine->sharedTables) {
        QSListFree(machine->resources);
        for (PageBufferTable& table : machine->tables) {
            GrowBufFree(&table.buffer);
            FreeBufferList(table.buffers);
        }
        if (machine->names) {
            for (GrowBuf& buffer : machine->names->buffers)
                GrowBufFree(&buffer);
            QSMemFree(machine->names);
        }
    }
    if (!machine->sharedGlyphs)
        PageGlyphListFree(machine->glyphs);
    QSMemFree(machine);
}
