// An area for the engine to paint in, made by the test: pixels four bytes
// apart (the fourth a canary), rows padded with canaries, canaries before
// and after the buffer, and profiles followed by guard bytes. Bands run on
// threads of the test's own (or in turn on the calling thread).
#pragma once

#include <string.h>

#include <thread>
#include <vector>

#include "render/glare/FlareEngine.h"

// Differs from the cleared colour value 0 and from the default profile guard 255, so a stray write
// of either shows.
constexpr uint8 kCanary = 0xA5;
constexpr int32 kCanaryBytes = 64;
// Makes the row stride odd: 48 columns give 48 x 4 + 7 = 199 bytes, so code that takes rows as
// tightly packed lands on canaries.
constexpr int32 kRowPadding = 7;
constexpr int32 kGuardBytes = 64;

// The record and engine hold raw pointers into this object's vectors, and the callbacks get its
// address as context, so a bench has to stay where it was built: a copy would still paint into the
// original's buffers.
struct FlareBench {
    FlareBench(int32 columns, int32 rows, int32 profileLength, uint8 guard = 255, int32 bands = 1,
               bool threaded = false)
        : bandCount(bands), onThreads(threaded), guardValue(guard)
    {
        rowStride = columns * 4 + kRowPadding;
        // Everything starts as canary and the loop below clears three bytes a pixel, so the fourth
        // byte, the padding and both ends keep the mark. An 8 x 8 area takes 128 + 39 x 8 = 440
        // bytes.
        buffer.assign((size_t)kCanaryBytes * 2 + (size_t)rowStride * rows, kCanary);
        for (int32 y = 0; y < rows; ++y)
            for (int32 x = 0; x < columns; ++x)
                memset(Pixel(x, y), 0, 3);
        screen.resize(kScreenTableBytes);
        BuildScreenTable(screen.data());
        length = profileLength;
        for (auto* p : {&red, &green, &blue})
            p->assign((size_t)length + kGuardBytes, guard);
        record.lensType = 0;
        record.rows = (int16)rows;
        record.columns = (int16)columns;
        record.rowStride = rowStride;
        record.columnStride = 4;
        record.pixels = Pixel(0, 0);
        record.brightness = 1.0f;
        record.centreX = record.centreY = 0.4f;
        engine.screen = screen.data();
        SetFlareProfiles(engine, red.data(), green.data(), blue.data(), length);
        // One block per band, held as int32 for alignment; the division by 4 turns bytes into
        // elements, here and in the callbacks.
        blocks.assign((size_t)bandCount * kFlareBandBlockBytes / 4, 0);
        FlareSurroundings& s = engine.surroundings;
        s.context = this;
        s.BandCount = [](void* c) { return ((FlareBench*)c)->bandCount; };
        s.BandBlock = [](void* c, int32 i) -> void* {
            return ((FlareBench*)c)->blocks.data() + (size_t)i * kFlareBandBlockBytes / 4;
        };
        s.RunBands = [](void* c, FlareBandRoutine routine) {
            FlareBench& b = *(FlareBench*)c;
            if (!b.onThreads) {
                for (int32 i = 0; i < b.bandCount; ++i)
                    routine(b.blocks.data() + (size_t)i * kFlareBandBlockBytes / 4, i);
                return;
            }
            // Band 0 runs on the calling thread and the others on one thread each, so three bands
            // start two threads. Joining before the return means the bands are finished when the
            // engine continues.
            std::vector<std::thread> workers;
            for (int32 i = 1; i < b.bandCount; ++i)
                workers.emplace_back([&b, routine, i] { routine(b.blocks.data() + (size_t)i * kFlareBandBlockBytes / 4, i); });
            routine(b.blocks.data(), 0);
            for (std::thread& t : workers)
                t.join();
        };
        // A repeatable sequence: state 1 becomes 1103527590, whose upper half gives 16838 as the
        // first draw. Later draws can be negative, as the cast keeps all 16 bits.
        s.Random = [](void* c) -> int16 {
            FlareBench& b = *(FlareBench*)c;
            b.randomState = b.randomState * 1103515245u + 12345u;
            return (int16)(b.randomState >> 16);
        };
    }

    uint8* Pixel(int32 x, int32 y) { return buffer.data() + kCanaryBytes + (size_t)y * rowStride + (size_t)x * 4; }
    const uint8* At(int32 x, int32 y) { return Pixel(x, y); }

    // Writes the entries directly, so litEnd is set by hand to cover them; the guard bytes stay
    // untouched.
    void FillProfiles(uint8 value)
    {
        for (auto* p : {&red, &green, &blue})
            memset(p->data(), value, (size_t)length);
        engine.litEnd = length;
    }

    // Counts pixels, not planes: a pixel with several lit colour bytes adds one.
    int32 LitPixels()
    {
        int32 lit = 0;
        for (int32 y = 0; y < record.rows; ++y)
            for (int32 x = 0; x < record.columns; ++x)
                lit += (At(x, y)[0] | At(x, y)[1] | At(x, y)[2]) != 0;
        return lit;
    }

    // Nothing outside the three colour bytes of each pixel was written, and
    // no profile wrote past its length.
    bool CanariesIntact()
    {
        const int32 rows = record.rows, columns = record.columns;
        for (int32 i = 0; i < kCanaryBytes; ++i)
            if (buffer[i] != kCanary || buffer[buffer.size() - 1 - i] != kCanary)
                return false;
        for (int32 y = 0; y < rows; ++y) {
            const uint8* row = Pixel(0, y);
            for (int32 x = 0; x < columns; ++x)
                if (row[x * 4 + 3] != kCanary)
                    return false;
            for (int32 i = columns * 4; i < rowStride; ++i)
                if (row[i] != kCanary)
                    return false;
        }
        for (auto* p : {&red, &green, &blue})
            for (int32 i = length; i < length + kGuardBytes; ++i)
                if ((*p)[i] != guardValue)
                    return false;
        return true;
    }

    // The colour bytes, row by row.
    std::vector<uint8> Colours()
    {
        std::vector<uint8> out;
        for (int32 y = 0; y < record.rows; ++y)
            for (int32 x = 0; x < record.columns; ++x)
                out.insert(out.end(), At(x, y), At(x, y) + 3);
        return out;
    }

    int32 bandCount;
    bool onThreads;
    // Selectable, since an overrun that writes the guard's own value leaves no trace.
    uint8 guardValue;
    uint32 randomState = 1;
    int32 rowStride = 0, length = 0;
    std::vector<uint8> buffer, screen, red, green, blue;
    std::vector<int32> blocks;
    FlareRenderRecord record{};
    FlareEngine engine;
};
