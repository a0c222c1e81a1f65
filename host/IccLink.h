// A profile's colour table as the host's conversion uses it (a device
// link's, or an abstract or device profile's towards its connection space):
// the 16-bit table ('mft2') of its A2B0 tag with three inputs: the input
// curves, the grid and the output curves. Pure: no Win32.
#pragma once

#include <string>
#include <vector>

#include "hostapi/IccTable.h"

struct IccLink {
    uint32 input = 0, output = 0;   // the header's colour spaces
    int32 outputs = 0;              // channels out
    int32 grid = 0;                 // points per input axis
    int32 matrix[9] = {};           // s15.16, applied to XYZ input
    int32 inputEntries = 0, outputEntries = 0;
    std::vector<uint16> inputCurves;    // 3 x inputEntries
    std::vector<uint16> entries;        // grid^3 x outputs, input 0 slowest
    std::vector<uint16> outputCurves;   // outputs x outputEntries
};

// False with a message naming the place when the bytes hold no such table.
bool ReadIccLink(const uint8* data, size_t size, IccLink& link, std::string& error);

// A curve of entries points over 0..65535, linearly between them.
uint16 IccCurve(const uint16* curve, int32 entries, uint16 v);
// A 20-bit table output back to 16 bits, rounded.
inline uint16 IccWordTo16(int32 v)
{
    const int64_t r = ((int64_t)(v < 0 ? 0 : v) * 65535 + 524288) >> 20;
    return (uint16)(r > 65535 ? 65535 : r);
}
// The curves of a link as lookups over every 16-bit value; a side whose
// curves all map every value to itself (a device link's usual two-entry
// curves) keeps no lookup and is skipped.
struct IccLinkLookups {
    std::vector<uint16> inputs;    // 3 x 65536, or empty
    std::vector<uint16> outputs;   // outputs x 65536, or empty
    bool matrix = false;           // XYZ input with a matrix other than the identity
    explicit IccLinkLookups(const IccLink& link);
};
// The input side of count colours of three values: the matrix for XYZ
// input, then the curves, to 20-bit words in words 0-2 of each pixel of
// step words.
void IccLinkInputs(const IccLink& link, const IccLinkLookups& lookups, const uint16* in, size_t count, int32* words,
                   int32 step);
// The output side: words 0 to outputs-1 of each pixel through the output
// curves (a Lab table's a and b words are 16 x their values), outputs
// values a colour.
void IccLinkOutputs(const IccLink& link, const IccLinkLookups& lookups, const int32* words, int32 step, size_t count,
                    uint16* out);
