// A host input stream over bytes in memory, and the reader's host links set
// up over it, for the tools, tests and fuzz targets.
#pragma once

#include <cstring>
#include <string>
#include <utility>

#include "curveimport/reader/ImportHost.h"

struct MemoryInput {
    MemoryInput(const MemoryInput&) = delete;
    MemoryInput& operator=(const MemoryInput&) = delete;
    HostStreamRecord head;
    std::string bytes;
    const uint8_t* data;
    int32 size;
    int32 position;
    int32 reads;  // host read calls, for the buffering checks

    static int16 PIAPI Proc(HostStreamRecord* record, int32 op, void* buffer, int32* value)
    {
        MemoryInput* in = reinterpret_cast<MemoryInput*>(record);
        switch (op) {
        case hostStreamRead: {
            ++in->reads;
            int32 n = *value;
            if (n > in->size - in->position)
                n = in->size - in->position;
            if (n < 0)
                n = 0;
            std::memcpy(buffer, in->data + in->position, static_cast<size_t>(n));
            in->position += n;
            *value = n;
            return 0;
        }
        case hostStreamSeek:
            in->position = *value < 0 ? 0 : (*value > in->size ? in->size : *value);
            *value = in->position;
            return 0;
        case hostStreamPosition:
            *value = in->position;
            return 0;
        default:
            return -1;
        }
    }

    explicit MemoryInput(std::string text)
        : head{Proc}, bytes(std::move(text)), data(reinterpret_cast<const uint8_t*>(this->bytes.data())),
          size(static_cast<int32>(this->bytes.size())), position(0), reads(0)
    {
    }

    // Makes this the reader's input (the other links as they were).
    void Install(int32 headerOffset = 0)
    {
        gImportHost.input = &head;
        gImportHost.inputLength = size;
        gImportHost.headerOffset = headerOffset;
    }
};
