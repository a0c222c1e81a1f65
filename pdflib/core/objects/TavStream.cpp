// Stream objects read: the body, the dictionary and Length, opening a
// stream's bytes raw, deciphered or decoded (external F files included),
// and the window and positioned streams over a shared base stream.
#include "pdflib/core/objects/TavStream.h"

#include <cstddef>
#include <cstring>

#include "pdflib/core/QSMemory.h"

namespace {

// Window: the stream below first, as every stream record starts.
struct WindowRecord {
    QSStm* below;
    int32_t remaining;  // bytes still to read; negative: to the base's end
    QSStm* base;
    int32_t position;   // in the base; negative: read the base where it stands
    int32_t delivered;  // bytes handed to the buffer so far
    QSStm stm;
    uint8_t buffer[1];
};

WindowRecord* Window(QSStm* stm)
{
    return static_cast<WindowRecord*>(stm->privateRecord);
}

int WindowFill(QSStm* stm)
{
    WindowRecord* record = Window(stm);
    stm->current = stm->base;
    stm->count = 0;
    if (record->remaining == 0 || stm->endFlag)
        return -1;
    uint32_t wanted = stm->bufferSize;
    if (record->remaining > 0 && static_cast<uint32_t>(record->remaining) < wanted)
        wanted = static_cast<uint32_t>(record->remaining);
    QSStm* base = record->base;
    const bool positioned = record->position >= 0;
    int32_t saved = 0;
    uint32_t got;
    if (positioned) {
        saved = QSStmTell(base);
        QSStmSeek(base, record->position, 0);
        got = QSStmRead(stm->base, 1, wanted, base);
        record->position = QSStmTell(base);
        QSStmSeek(base, saved, 0);
    } else {
        got = QSStmRead(stm->base, 1, wanted, base);
    }
    if (got == 0) {
        record->remaining = 0;
        stm->endFlag = 1;
        return -1;
    }
    if (record->remaining > 0)
        record->remaining -= static_cast<int32_t>(got);
    record->delivered += static_cast<int32_t>(got);
    stm->count = static_cast<int16_t>(got - 1);
    return *stm->current++;
}

int32_t WindowTell(QSStm* stm)
{
    return Window(stm)->delivered - stm->count;
}

void WindowClose(QSStm* stm)
{
    WindowRecord* record = Window(stm);
    record->below = nullptr; // the base is shared: never closed here
    QSMemFree(record);
}

const QSStmProcs kWindowProcs = {nullptr, WindowFill, nullptr, WindowClose, nullptr, WindowTell};

struct PositionedRecord {
    QSStm* top;  // the chain's top: the stream below this one
    QSStm* base;
    int32_t position;
    int32_t delivered;
    QSStm stm;
};

PositionedRecord* Positioned(QSStm* stm)
{
    return static_cast<PositionedRecord*>(stm->privateRecord);
}

int PositionedFill(QSStm* stm)
{
    PositionedRecord* record = Positioned(stm);
    QSStm* top = record->top;
    QSStm* base = record->base;
    const int32_t saved = QSStmTell(base);
    QSStmSeek(base, record->position, 0);
    top->current = stm->current;
    top->count = stm->count;
    int c = -1;
    const QSErrorCode code = QSGuarded([&] { c = top->procs->fillAndGet(top); });
    stm->current = top->current;
    stm->count = top->count;
    stm->base = top->base;
    stm->bufferSize = top->bufferSize;
    if (code) {
        QSStmSeek(base, saved, 0);
        QSRaise(code);
    }
    if (c == -1) {
        stm->endFlag = 1;
    } else {
        record->delivered += stm->count + 1;
        record->position = QSStmTell(base);
    }
    QSStmSeek(base, saved, 0);
    return c;
}

int32_t PositionedTell(QSStm* stm)
{
    return Positioned(stm)->delivered - stm->count;
}

void PositionedClose(QSStm* stm)
{
    PositionedRecord* record = Positioned(stm);
    QSStmCloseAbove(record->top, record->base);
    QSMemFree(record);
}

const QSStmProcs kPositionedProcs = {nullptr, PositionedFill, nullptr, PositionedClose, nullptr, PositionedTell};

} // namespace

QSStm* TavWindowStmOpen(int32_t length, QSStm* base, int32_t start)
{
    if (!base)
        QSRaise(kQSErrBadParm);
    uint32_t size = length > 0 && static_cast<uint32_t>(length) <= kTavWindowBufferMax
                        ? static_cast<uint32_t>(length)
                        : kTavWindowBufferMax;
    if (length == 0)
        size = 1;
    const uint32_t head = static_cast<uint32_t>(offsetof(WindowRecord, buffer));
    WindowRecord* record = static_cast<WindowRecord*>(QSMemAlloc(head + size));
    if (!record && size > kTavWindowBufferMin) {
        size = kTavWindowBufferMin;
        record = static_cast<WindowRecord*>(QSMemAllocOrRaise(head + size));
    } else if (!record) {
        record = static_cast<WindowRecord*>(QSMemAllocOrRaise(head + size));
    }
    record->below = base;
    record->remaining = length < 0 ? -1 : length;
    record->base = base;
    record->position = start < 0 ? -1 : start;
    record->delivered = 0;
    record->stm = QSStm{0, 0, 0, static_cast<uint16_t>(size), record->buffer, record->buffer, record, &kWindowProcs};
    return &record->stm;
}

QSStm* TavPositionedStmOpen(QSStm* top, QSStm* base, int32_t start)
{
    if (!top || !base)
        QSRaise(kQSErrBadParm);
    PositionedRecord* record = static_cast<PositionedRecord*>(QSMemAllocOrRaise(sizeof(PositionedRecord)));
    record->top = top;
    record->base = base;
    record->position = start < 0 ? QSStmTell(base) : start;
    record->delivered = 0;
    record->stm = QSStm{0, 0, top->count, top->bufferSize, top->current, top->base, record, &kPositionedProcs};
    return &record->stm;
}
