/*
 * Reads the 16-bit A2B0 table of an ICC profile and does the work on either side of its grid
 * interpolation. ReadIccLink checks the bytes and copies curves, grid and matrix into an IccLink,
 * from which IccLinkLookups expands the curves once. For a run of colours IccLinkInputs then makes
 * 20-bit words, the caller interpolates them through the grid in place, and IccLinkOutputs turns
 * the results into 16-bit values. The lookups must come from the same link that is passed beside
 * them.
 */
#include "host/IccLink.h"

#include <algorithm>

namespace {

// Profiles store numbers with the high byte first. The casts come before the shifts so that a top
// byte of 128 or more does not reach an int's sign bit.
uint32 Big32(const uint8* p) { return (uint32)p[0] << 24 | (uint32)p[1] << 16 | (uint32)p[2] << 8 | p[3]; }
uint16 Big16(const uint8* p) { return (uint16)(p[0] << 8 | p[1]); }

constexpr size_t kHeaderBytes = 128;
constexpr size_t kLutHeadBytes = 52;   // type, reserved, i o g pad, matrix, n, m
constexpr int32 kMostOutputs = 15;
constexpr int32 kMostCurveEntries = 4096;

// Returns false in every case, so a check can report and leave in one statement.
bool Fail(std::string& error, const std::string& what, size_t at)
{
    error = "profile: " + what + " (byte " + std::to_string(at) + ")";
    return false;
}

}  // namespace

// The header's spaces and the matrix are stored before the later checks, so link may be partly
// filled after a failure; use it only when the result is true.
bool ReadIccLink(const uint8* data, size_t size, IccLink& link, std::string& error)
{
    if (size < kHeaderBytes + 4)
        return Fail(error, "shorter than a profile's header and tag count", size);
    if (Big32(data + 36) != FourCC("acsp"))
        return Fail(error, "no profile signature 'acsp'", 36);
    link.input = Big32(data + 16);
    link.output = Big32(data + 20);
    const uint32 tags = Big32(data + kHeaderBytes);
    // Dividing the room left avoids a product tags * 12 that could wrap. A file of 156 bytes has
    // 24 after the count, room for two tags.
    if (tags > (size - kHeaderBytes - 4) / 12)
        return Fail(error, "more tags than the file holds", kHeaderBytes);
    // Offset 0 stands for "not found", as the header lies there. If the tag occurs twice, the last
    // one counts.
    size_t at = 0, bytes = 0;
    for (uint32 t = 0; t < tags; ++t) {
        const uint8* tag = data + kHeaderBytes + 4 + 12 * (size_t)t;
        if (Big32(tag) == FourCC("A2B0")) {
            at = Big32(tag + 4);
            bytes = Big32(tag + 8);
        }
    }
    if (!at)
        return Fail(error, "no A2B0 tag", kHeaderBytes);
    // The order matters: once at < size holds, size - at cannot wrap, whereas at + bytes could.
    if (at >= size || bytes > size - at || bytes < kLutHeadBytes)
        return Fail(error, "the A2B0 tag lies outside the file", kHeaderBytes);
    const uint8* lut = data + at;
    if (Big32(lut) != FourCC("mft2"))
        return Fail(error, "the A2B0 tag is not a 16-bit table ('mft2')", at);
    const int32 inputs = lut[8], outputs = lut[9], grid = lut[10];
    if (inputs != 3)
        return Fail(error, "a table of " + std::to_string(inputs) + " inputs; three are converted", at + 8);
    if (outputs < 1 || outputs > kMostOutputs)
        return Fail(error, std::to_string(outputs) + " outputs", at + 9);
    if (grid < 2)
        return Fail(error, "a grid of " + std::to_string(grid) + " points", at + 10);
    // The cast brings back the sign of the s15.16 numbers: 0xFFFF0000 is -1.0.
    for (int i = 0; i < 9; ++i)
        link.matrix[i] = (int32)Big32(lut + 12 + 4 * i);
    const int32 n = Big16(lut + 48), m = Big16(lut + 50);
    if (n < 2 || n > kMostCurveEntries || m < 2 || m > kMostCurveEntries)
        return Fail(error, "curves of " + std::to_string(n) + " and " + std::to_string(m) + " entries", at + 48);
    // At most 255^3 * 15 = 248,720,625, which fits a 32-bit size_t, so neither this nor the sum
    // below wraps.
    const size_t points = (size_t)grid * grid * grid * outputs;
    const size_t words = 3 * (size_t)n + points + (size_t)outputs * m;
    if (words > (bytes - kLutHeadBytes) / 2)
        return Fail(error, "the table's curves and grid run past its tag", at + kLutHeadBytes);
    link.outputs = outputs;
    link.grid = grid;
    link.inputEntries = n;
    link.outputEntries = m;
    const uint8* p = lut + kLutHeadBytes;
    // Each call goes on where the last one stopped, so the three calls below must keep the table's
    // order: input curves, grid, output curves.
    auto take = [&p](std::vector<uint16>& to, size_t count) {
        to.resize(count);
        for (size_t i = 0; i < count; ++i, p += 2)
            to[i] = Big16(p);
    };
    take(link.inputCurves, 3 * (size_t)n);
    take(link.entries, points);
    take(link.outputCurves, (size_t)outputs * m);
    return true;
}

uint16 IccCurve(const uint16* curve, int32 entries, uint16 v)
{
    // Position in 1/65535 of an interval: exact at the entries.
    const uint32 scaled = (uint32)v * (uint32)(entries - 1);
    const uint32 index = scaled / 65535, rest = scaled % 65535;
    // Reached only at v = 65535, where curve[index + 1] would lie past the end.
    if (index >= (uint32)(entries - 1))
        return curve[entries - 1];
    const int64_t a = curve[index], b = curve[index + 1];
    // The division cuts towards zero, so half the divisor is added with the sign of the slope to
    // round falling and rising curves alike.
    return (uint16)(a + ((b - a) * rest + (b >= a ? 32767 : -32767)) / 65535);
}

namespace {

// count curves of entries points each, as lookups of 65536 values; empty
// when every one maps each value to itself.
std::vector<uint16> CurveLookups(const std::vector<uint16>& curves, int32 count, int32 entries)
{
    std::vector<uint16> lookups((size_t)count * 65536);
    // One curve that changes any value keeps the lookups of all of them, since users index by
    // curve number.
    bool identity = true;
    for (int32 c = 0; c < count; ++c)
        for (uint32 v = 0; v < 65536; ++v) {
            const uint16 to = IccCurve(curves.data() + (size_t)c * entries, entries, (uint16)v);
            lookups[(size_t)c * 65536 + v] = to;
            identity = identity && to == v;
        }
    if (identity)
        lookups.clear();
    return lookups;
}

// A Lab table's a and b word back to 16 bits: 16 x the value.
inline uint16 LabWordTo16(int32 v)
{
    // Adding 8 rounds to nearest: 24 gives 2. The shift keeps the sign, so a negative word is
    // clamped to 0, and 1048575 would give 65536 and is clamped to 65535.
    const int32 r = (v + 8) >> 4;
    return (uint16)(r < 0 ? 0 : r > 65535 ? 65535 : r);
}

}  // namespace

IccLinkLookups::IccLinkLookups(const IccLink& link)
    : inputs(CurveLookups(link.inputCurves, 3, link.inputEntries)),
      outputs(CurveLookups(link.outputCurves, link.outputs, link.outputEntries))
{
    static const int32 identity[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x10000};
    // 0x10000 is 1.0. For other input spaces the matrix is ignored even when it is not the
    // identity.
    matrix = link.input == kSpaceXYZ && !std::equal(link.matrix, link.matrix + 9, identity);
}

void IccLinkInputs(const IccLink& link, const IccLinkLookups& lookups, const uint16* in, size_t count, int32* words,
                   int32 step)
{
    const uint16* lut = lookups.inputs.empty() ? nullptr : lookups.inputs.data();
    for (size_t i = 0; i < count; ++i, in += 3, words += step) {
        uint16 v[3] = {in[0], in[1], in[2]};
        if (lookups.matrix) {
            // Results are kept apart until all three rows are done, as each row needs the three
            // original values.
            uint16 mixed[3];
            for (int r = 0; r < 3; ++r) {
                int64_t sum = 0;
                for (int c = 0; c < 3; ++c)
                    sum += (int64_t)link.matrix[3 * r + c] * v[c];
                // Adding half of 65536 rounds: a factor of 0.5 (0x8000) on 101 gives 51.
                const int64_t x = (sum + 32768) >> 16;
                mixed[r] = (uint16)(x < 0 ? 0 : x > 65535 ? 65535 : x);
            }
            for (int c = 0; c < 3; ++c)
                v[c] = mixed[c];
        }
        // Curve c starts at c * 65536, hence the offsets for the second and third.
        if (lut)
            v[0] = lut[v[0]], v[1] = lut[65536 + v[1]], v[2] = lut[131072 + v[2]];
        // Only these three words are written; when step is larger, the rest of the record is left
        // for the outputs.
        words[0] = (int32)IccWordTo20(v[0]);
        words[1] = (int32)IccWordTo20(v[1]);
        words[2] = (int32)IccWordTo20(v[2]);
    }
}

void IccLinkOutputs(const IccLink& link, const IccLinkLookups& lookups, const int32* words, int32 step, size_t count,
                    uint16* out)
{
    const int32 n = link.outputs;
    const uint16* lut = lookups.outputs.empty() ? nullptr : lookups.outputs.data();
    if (n == 3) {
        // The usual link, its three words at a time.
        const bool lab = link.output == kSpaceLab;
        for (size_t i = 0; i < count; ++i, words += step, out += 3) {
            // L is read as a plain 20-bit word even for Lab; only a and b have the other scale.
            uint16 v0 = IccWordTo16(words[0]);
            uint16 v1 = lab ? LabWordTo16(words[1]) : IccWordTo16(words[1]);
            uint16 v2 = lab ? LabWordTo16(words[2]) : IccWordTo16(words[2]);
            if (lut)
                v0 = lut[v0], v1 = lut[65536 + v1], v2 = lut[131072 + v2];
            out[0] = v0, out[1] = v1, out[2] = v2;
        }
        return;
    }
    // Other output counts take this slower path, where every word is read as a plain 20-bit value.
    for (size_t i = 0; i < count; ++i, words += step, out += n)
        for (int32 c = 0; c < n; ++c) {
            const uint16 v = IccWordTo16(words[c]);
            out[c] = lut ? lut[(size_t)c * 65536 + v] : v;
        }
}
