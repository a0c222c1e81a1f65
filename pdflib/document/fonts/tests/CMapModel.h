// A naive model of CMap ranges for the tests and the fuzz target: the
// last range added (mappings before notdefs) whose rectangle of 1- or
// 2-byte codes holds the code wins.
#pragma once

#include <cstdint>
#include <vector>

#include "pdflib/document/fonts/PDCMap.h"
#include "pdflib/document/fonts/PDCMapCompiled.h"

namespace cmapmodel {

struct Range {
    uint32_t low, high, length, value, valueLength, kind, font;
};

// The ranges added to a builder and compiled; each add's result out.
inline PDCMap* Compile(const std::vector<Range>& ranges, std::vector<int32_t>* results = nullptr)
{
    PDCMapBuilder* builder = PDCMapBuilderNew();
    if (!builder)
        return nullptr;
    for (const Range& r : ranges) {
        PDCMapSetFont(builder, r.font);
        const int32_t result = PDCMapAddRange(builder, r.low, r.high, r.length, r.value, r.valueLength, r.kind);
        if (results)
            results->push_back(result);
    }
    PDCMap* map = PDCMapCompile(builder);
    builder->procs->destroy(builder);
    return map;
}

struct Model {
    std::vector<Range> ranges;
    // Every two-byte code's answer at once (found flag in the high bit of
    // the kind), painting the ranges in the order added.
    std::vector<PDCodeInfo> Paint() const
    {
        std::vector<PDCodeInfo> cells(0x10000);
        for (PDCodeInfo& cell : cells)
            cell.kind = kNotFound;
        for (int pass = 0; pass < 2; ++pass)
            for (const Range& r : ranges) {
                if ((r.kind == kPDCodeKindNotdef) != (pass == 1) || r.kind == kPDCodeKindCodeSpace)
                    continue;
                const uint32_t firstLow = r.length == 1 ? r.low : r.low >> 8;
                const uint32_t firstHigh = r.length == 1 ? r.high : r.high >> 8;
                for (uint32_t first = firstLow; first <= firstHigh && first < 256; ++first) {
                    const uint32_t lastLow = r.length == 1 ? 0 : (r.low & 0xff);
                    const uint32_t lastHigh = r.length == 1 ? 255 : (r.high & 0xff);
                    for (uint32_t last = lastLow; last <= lastHigh; ++last) {
                        PDCodeInfo& cell = cells[first << 8 | last];
                        // Mappings win over notdefs whatever their order.
                        if (pass == 1 && cell.kind != kNotFound && cell.kind != kPDCodeKindNotdef)
                            continue;
                        cell.kind = r.kind;
                        cell.codeLength = static_cast<uint16_t>(r.length);
                        cell.fontNumber = static_cast<uint16_t>(r.font);
                        // Codes count row by row over the rectangle.
                        const uint32_t width = r.length == 1 ? 1 : lastHigh - lastLow + 1;
                        const uint32_t column = r.length == 1 ? 0 : last - lastLow;
                        cell.value = r.kind == kPDCodeKindNotdef ? r.value
                                                                 : r.value + (first - firstLow) * width + column;
                    }
                }
            }
        return cells;
    }
    static constexpr uint32_t kNotFound = 0x80000000u;
};


}  // namespace cmapmodel
