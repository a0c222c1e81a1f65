// Shear curves as scripting or a stored parameter block could hand them over.
// Input: a 2-byte image height, a mode byte, then either up to 60 scripted
// points (two doubles each) or a raw curve record. Every curve that is taken
// must keep the editor's invariants, and the spline and row tables are
// written into arrays of exactly their documented sizes.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "filters/skew/ShearCurve.h"
#include "host/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const int32 height = 1 + ((data[0] | data[1] << 8) % 8192);
    const bool raw = data[2] & 1;
    data += 3;
    size -= 3;

    ShearCurve curve;
    if (raw) {
        if (size < sizeof curve)
            return 0;
        memcpy(&curve, data, sizeof curve);
        if (!CurveIsValid(curve))
            return 0;
    } else {
        const int32 count = (int32)(size / 16 < 60 ? size / 16 : 60);
        std::vector<double> xs(count), ys(count);
        for (int32 i = 0; i < count; ++i) {
            memcpy(&xs[i], data + 16 * i, 8);
            memcpy(&ys[i], data + 16 * i + 8, 8);
        }
        if (!CurveFromScript(xs.data(), ys.data(), count, &curve))
            return 0;
        FUZZ_CHECK(CurveIsValid(curve));
    }

    std::vector<Fixed> table(kCurveTableEntries), slopes(curve.count);
    ComputeCurve(curve, table.data(), kCurveTableEntries, slopes.data());
    std::vector<Fixed> curveTable(kCurveTableEntries), rowTable(height + 8);
    BuildRowOffsets(curve, height, curveTable.data(), rowTable.data());
    return 0;
}
