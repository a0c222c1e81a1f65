// A writer stream over a vector for tests of encoders: it takes at most
// `limit` bytes (its buffer never offers more room than is left, so a
// writer into it sees the shortfall) and never closes anything below.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "pdflib/core/QSStm.h"

struct VectorTarget {
    QSStm* below = nullptr;  // the stream layer's first word
    QSStm stm;
    std::vector<uint8_t> bytes;
    size_t limit;
    uint8_t buffer[300];

    explicit VectorTarget(size_t limitBytes = SIZE_MAX) : limit(limitBytes)
    {
        stm = QSStm{0, 0, Room(), sizeof buffer, buffer, buffer, this, &Procs()};
    }
    VectorTarget(const VectorTarget&) = delete;
    VectorTarget& operator=(const VectorTarget&) = delete;

    int16_t Room() const { return static_cast<int16_t>(std::min(sizeof buffer, limit - bytes.size())); }
    // Everything written so far, the bytes still in the buffer too.
    std::vector<uint8_t> Take()
    {
        bytes.insert(bytes.end(), buffer, stm.current);
        stm.current = stm.base;
        stm.count = Room();
        return bytes;
    }

    static int Put(int byte, QSStm* stm)
    {
        VectorTarget* self = static_cast<VectorTarget*>(stm->privateRecord);
        self->bytes.insert(self->bytes.end(), self->buffer, stm->current);
        stm->current = stm->base;
        stm->count = self->Room();
        if (stm->count == 0) {
            stm->errorFlag = 1;
            return -1;
        }
        *stm->current++ = static_cast<uint8_t>(byte);
        --stm->count;
        return byte & 0xFF;
    }
    static void Close(QSStm*) {}
    static const QSStmProcs& Procs()
    {
        static const QSStmProcs procs = {Put, nullptr, nullptr, Close, nullptr, nullptr};
        return procs;
    }
};
