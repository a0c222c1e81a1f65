// The spans a decoding codec moves bytes between.
#pragma once

#include <cstdint>

// A decoder reads [in, inEnd) and writes [out, outEnd), advancing both.
// last: nothing follows inEnd (the source has ended); sourceFailed: the
// source ended through an error.
struct TavCodecSpans {
    const uint8_t* in;
    const uint8_t* inEnd;
    uint8_t* out;
    uint8_t* outEnd;
    bool last;
    bool sourceFailed;
};
