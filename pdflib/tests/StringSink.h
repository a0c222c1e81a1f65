// A base writer stream that appends what it is flushed to a string, for
// the filter tests and the fuzz targets; it can be told to refuse, which
// sets its error flag. Needs nothing of the test framework.
#pragma once

#include <cstdint>
#include <string>

#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSStm.h"

// The record; its buffer follows it in the same block.
struct StringSinkRecord {
    QSStm* below;
    QSStm stm;
    std::string* written;
    bool refuse;
};

inline int StringSinkPut(int byte, QSStm* stm)
{
    StringSinkRecord* sink = static_cast<StringSinkRecord*>(stm->privateRecord);
    if (sink->refuse) {
        stm->errorFlag = 1;
        return -1;
    }
    sink->written->append(reinterpret_cast<char*>(stm->base), static_cast<size_t>(stm->current - stm->base));
    stm->current = stm->base;
    *stm->current++ = static_cast<uint8_t>(byte);
    stm->count = static_cast<int16_t>(stm->bufferSize - 1);
    return byte;
}

inline const QSStmProcs kStringSinkProcs = {StringSinkPut, nullptr, nullptr, nullptr, nullptr, nullptr};

// A sink holding up to `bufferSize` bytes between flushes.
inline QSStm* OpenStringSink(std::string* written, uint16_t bufferSize)
{
    StringSinkRecord* sink = static_cast<StringSinkRecord*>(
        QSMemAllocOrRaise(static_cast<uint32_t>(sizeof(StringSinkRecord) + static_cast<size_t>(bufferSize))));
    uint8_t* buffer = reinterpret_cast<uint8_t*>(sink + 1);
    sink->below = nullptr;
    sink->written = written;
    sink->refuse = false;
    sink->stm = QSStm{0, 0, static_cast<int16_t>(bufferSize), bufferSize, buffer, buffer, sink, &kStringSinkProcs};
    return &sink->stm;
}

inline void StringSinkRefuse(QSStm* sink)
{
    static_cast<StringSinkRecord*>(sink->privateRecord)->refuse = true;
}
