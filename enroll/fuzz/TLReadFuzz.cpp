// TLRead over arbitrary bytes, then a round trip of what it kept: what is
// read, written and read again must write the same bytes.
#include <stdlib.h>
#include <string.h>

#include "enroll/tl/TLMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TLMemStream input;
    TLMemStreamOver(&input, data, static_cast<long>(size));
    TLMessage* message = TLCreate(kTLModeRead, &kTLMemStreamOps, &input, nullptr, nullptr);
    if (TLRead(message) == kTLOk) {
        TLMemStream first{};
        message->stream = &kTLMemStreamOps;
        message->streamHandle = &first;
        if (TLWrite(message) != kTLOk)
            abort();
        TLMemStream again;
        TLMemStreamOver(&again, first.buffer, first.count);
        TLMessage* reread = TLCreate(kTLModeRead, &kTLMemStreamOps, &again, nullptr, nullptr);
        if (TLRead(reread) != kTLOk)
            abort();
        TLMemStream second{};
        reread->streamHandle = &second;
        if (TLWrite(reread) != kTLOk || second.count != first.count ||
            memcmp(first.buffer, second.buffer, first.count) != 0)
            abort();
        TLDestroy(reread);
        TLMemStreamFree(&first);
        TLMemStreamFree(&second);
    }
    TLDestroy(message);
    return 0;
}
