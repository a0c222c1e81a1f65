// Shared pieces of the core's native tests: a sink into memory, seeded
// noise, and the files the peer script compares with other decoders.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "exporters/indexedexport/GifWriter.h"
#include "exporters/indexedexport/tests/native/GifTestDecoder.h"

namespace gif_test {

// Takes bytes until limit, then writes part of the failing write and stops.
struct MemorySink {
    std::vector<uint8_t> bytes;
    size_t limit = SIZE_MAX;
    bool rewindFails = false;
    int32_t writes = 0;
    int32_t writesAfterFailure = 0;
    bool failed = false;

    static int32_t Write(void* context, const uint8_t* data, int32_t count) {
        MemorySink& sink = *static_cast<MemorySink*>(context);
        ++sink.writes;
        if (sink.failed) ++sink.writesAfterFailure;
        size_t room = sink.limit - sink.bytes.size();
        size_t n = static_cast<size_t>(count) < room ? static_cast<size_t>(count) : room;
        sink.bytes.insert(sink.bytes.end(), data, data + n);
        if (n < static_cast<size_t>(count)) sink.failed = true;
        return static_cast<int32_t>(n);
    }
    static bool Rewind(void* context) {
        MemorySink& sink = *static_cast<MemorySink*>(context);
        if (sink.rewindFails) return false;
        sink.bytes.clear();
        return true;
    }
    indexedexport::GifByteSink Sink() { return {this, Write, Rewind}; }
};

// xorshift32: the same noise on every run.
struct Noise {
    uint32_t state;
    explicit Noise(uint32_t seed) : state(seed ? seed : 1) {}
    uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

// A palette of count distinct colours spread over the cube.
inline std::vector<uint8_t> SpreadPalette(int32_t count) {
    std::vector<uint8_t> palette(768, 0);
    for (int32_t i = 0; i < count; ++i) {
        palette[i] = static_cast<uint8_t>(i * 37 + 11);
        palette[256 + i] = static_cast<uint8_t>(i * 91 + 3);
        palette[512 + i] = static_cast<uint8_t>(255 - i);
    }
    return palette;
}

// With INDEXEDEXPORT_PEER_DIR set, writes name.gif and name.expect: width,
// height, transparent index (-1: none) and interlace as text, then per pixel red, green, blue and 0 (transparent) or
// 255, as this test's decoder reads the file.
inline void SaveForPeers(const std::string& name, const std::vector<uint8_t>& file, const DecodedGif& gif) {
    const char* dir = getenv("INDEXEDEXPORT_PEER_DIR");
    if (!dir || !*dir) return;
    std::string base = std::string(dir) + "/" + name;
    if (FILE* out = fopen((base + ".gif").c_str(), "wb")) {
        fwrite(file.data(), 1, file.size(), out);
        fclose(out);
    }
    if (FILE* out = fopen((base + ".expect").c_str(), "wb")) {
        fprintf(out, "%d %d %d %d\n", gif.width, gif.height, gif.transparentIndex, gif.interlaced ? 1 : 0);
        std::vector<uint8_t> pixels;
        pixels.reserve(gif.indexes.size() * 4);
        for (uint8_t index : gif.indexes) {
            size_t entry = size_t(index) * 3;
            bool inTable = entry + 2 < gif.globalTable.size();
            pixels.push_back(inTable ? gif.globalTable[entry] : 0);
            pixels.push_back(inTable ? gif.globalTable[entry + 1] : 0);
            pixels.push_back(inTable ? gif.globalTable[entry + 2] : 0);
            pixels.push_back(index == gif.transparentIndex ? 0 : 255);
        }
        fwrite(pixels.data(), 1, pixels.size(), out);
        fclose(out);
    }
}

}  // namespace gif_test
