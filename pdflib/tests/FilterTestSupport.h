// What the filter tests share: sources that hand their bytes out in pieces
// of a chosen size, a writer that collects what reaches it, and decoding or
// encoding a whole string through a filter stream.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/tests/StringSink.h"

namespace filtertest {

// A procedure stream's client: the data in pieces of at most `piece` bytes.
struct Pieces {
    std::string data;
    size_t at = 0;
    size_t piece = 1;
    static int16_t Fill(uint8_t* buffer, int16_t size, void* clientData)
    {
        Pieces* self = static_cast<Pieces*>(clientData);
        const size_t n = std::min({self->piece, self->data.size() - self->at, static_cast<size_t>(size)});
        memcpy(buffer, self->data.data() + self->at, n);
        self->at += n;
        return static_cast<int16_t>(n);
    }
};

// A base writer that appends what it is flushed; it can refuse.
inline QSStm* OpenSink(std::string* written)
{
    return OpenStringSink(written, 16);
}

inline void SinkRefuse(QSStm* sink)
{
    StringSinkRefuse(sink);
}

struct Decoded {
    std::string bytes;
    bool ended = false;
    bool error = false;
};

using OpenProc = std::function<QSStm*(QSStm*)>;

// Decodes data read from a source in pieces of `piece` bytes (0: one memory
// stream) until a read answers nothing; the whole chain is closed.
inline Decoded DecodeAll(const OpenProc& open, const std::string& data, size_t piece = 0)
{
    Pieces pieces;
    pieces.data = data;
    pieces.piece = piece;
    QSStm* source = piece ? QSProcStmOpen(Pieces::Fill, &pieces) : QSMemStmOpen(data.data(), static_cast<uint32_t>(data.size()));
    QSStm* filter = open(source);
    Decoded result;
    uint8_t chunk[700];
    for (;;) {
        const uint32_t got = QSStmRead(chunk, 1, sizeof chunk, filter);
        result.bytes.append(reinterpret_cast<char*>(chunk), got);
        if (got < sizeof chunk)
            break;
    }
    result.ended = filter->endFlag != 0;
    result.error = filter->errorFlag != 0;
    EXPECT_EQ(QSStmClose(filter), 0);
    return result;
}

// Encodes data written in pieces of `piece` bytes and closes the chain; the
// close's answer goes to *closeResult when asked for.
inline std::string EncodeAll(const OpenProc& open, const std::string& data, size_t piece = 4096,
                             int* closeResult = nullptr)
{
    std::string written;
    QSStm* filter = open(OpenSink(&written));
    for (size_t at = 0; at < data.size(); at += piece) {
        const size_t n = std::min(piece, data.size() - at);
        EXPECT_EQ(QSStmWrite(data.data() + at, 1, static_cast<uint32_t>(n), filter), n);
    }
    const int result = QSStmClose(filter);
    if (closeResult)
        *closeResult = result;
    else
        EXPECT_EQ(result, 0);
    return written;
}

inline std::string Bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

// Reproducible data of a chosen character: runs, noise and ramps.
inline std::string Mixed(size_t n, uint32_t seed)
{
    std::string s;
    uint32_t x = seed * 2654435761u + 1;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        const uint32_t kind = (x >> 16) % 4;
        const size_t length = 1 + (x >> 8) % 300;
        for (size_t i = 0; i < length && s.size() < n; ++i) {
            x = x * 1103515245u + 12345u;
            if (kind == 0)
                s.push_back(static_cast<char>(seed));
            else if (kind == 1)
                s.push_back(static_cast<char>(x >> 24));
            else if (kind == 2)
                s.push_back(static_cast<char>(i));
            else
                s.push_back(static_cast<char>((x >> 24) & 3));
        }
    }
    return s;
}

}  // namespace filtertest
