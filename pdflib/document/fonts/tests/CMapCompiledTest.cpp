// Compiled CMaps: node splits, refusals, later-wins merging, notdef length
// inference, and a randomised check of every 1- and 2-byte code against a
// naive last-wins model of the ranges added; copying ranges compiles to
// the same lookups.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pdflib/document/fonts/PDCMapCompiled.h"
#include "pdflib/document/fonts/tests/CMapModel.h"
#include "pdflib/document/fonts/tests/FontFixture.h"

namespace {

using fonttest::FontTest;

using cmapmodel::Compile;
using cmapmodel::Model;
using cmapmodel::Range;

PDCodeInfo Lookup(PDCMap* map, std::vector<uint8_t> bytes)
{
    PDCodeInfo info{};
    EXPECT_EQ(PDCMapLookup(map->store, bytes[0], bytes.data() + 1, static_cast<int32_t>(bytes.size()) - 1, 0, &info),
              0);
    return info;
}

TEST_F(FontTest, CompiledRangesSplitMergeAndInferLengths)
{
    // A two-byte range over two leading bytes is two nodes; the second's
    // value follows on from the first's last code.
    PDCMap* split = Compile({{0x8140, 0x82ff, 2, 100, 0, 1, 0}});
    EXPECT_EQ(Lookup(split, {0x81, 0xff}).value, 100u + 0xbf);
    EXPECT_EQ(Lookup(split, {0x82, 0x40}).value, 100u + 0xbf + 1);
    EXPECT_EQ(Lookup(split, {0x82, 0x3f}).kind, kPDCodeKindNotdef);
    PDCMapRelease(split);

    struct Refusal {
        uint32_t low, high, length;
    } refusals[] = {
        {0x8150, 0x8240, 2},          // last byte of the high code below the low code's
        {0x00000000, 0xffffffff, 4},  // 16.7 million nodes from 20 bytes of a program
        {0x20, 0x10, 1},              // a one-byte range that runs backwards
    };
    for (const Refusal& r : refusals) {
        std::vector<int32_t> results;
        PDCMap* map = Compile({{r.low, r.high, r.length, 1, 0, 1, 0}}, &results);
        EXPECT_EQ(results[0], kPDCMapAddRefused) << std::hex << r.low;
        PDCMapRelease(map);
    }

    struct Case {
        std::vector<Range> ranges;
        std::vector<uint8_t> code;
        uint32_t kind, value, length;
    } cases[] = {
        // A later range wins where it overlaps; the earlier one is cut.
        {{{0x20, 0x7e, 1, 1, 0, 1, 0}, {0x41, 0x41, 1, 500, 0, 1, 0}}, {0x41}, 1, 500, 1},
        {{{0x20, 0x7e, 1, 1, 0, 1, 0}, {0x41, 0x41, 1, 500, 0, 1, 0}}, {0x40}, 1, 33, 1},
        {{{0x20, 0x7e, 1, 1, 0, 1, 0}, {0x41, 0x41, 1, 500, 0, 1, 0}}, {0x42}, 1, 35, 1},
        // A notdef value stands for its whole range, cut or not.
        {{{0x00, 0x1f, 1, 1, 0, 2, 0}, {0x10, 0x10, 1, 2, 0, 2, 0}}, {0x15}, 2, 1, 1},
        {{{0x00, 0x1f, 1, 1, 0, 2, 0}, {0x10, 0x10, 1, 2, 0, 2, 0}}, {0x10}, 2, 2, 1},
        // An unmapped code takes the length of the code space it fits best.
        {{{0x00, 0x80, 1, 0, 0, 4, 0}, {0x8140, 0x9ffc, 2, 0, 0, 4, 0}}, {0x85, 0x30}, 2, 0, 2},
        {{{0x00, 0x80, 1, 0, 0, 4, 0}, {0x8140, 0x9ffc, 2, 0, 0, 4, 0}}, {0x20, 0x30}, 2, 0, 1},
        // Without a code space a code is still one byte, never zero.
        {{}, {0x41, 0x42}, 2, 0, 1},
    };
    for (const Case& c : cases) {
        PDCMap* map = Compile(c.ranges);
        ASSERT_NE(map, nullptr);
        const PDCodeInfo info = Lookup(map, c.code);
        EXPECT_EQ(info.kind, c.kind) << int(c.code[0]);
        EXPECT_EQ(info.value, c.value) << int(c.code[0]);
        EXPECT_EQ(info.codeLength, c.length) << int(c.code[0]);
        PDCMapRelease(map);
    }
}

std::vector<Range> RandomRanges(std::mt19937& random, size_t n)
{
    std::vector<Range> ranges = {{0x00, 0x7f, 1, 0, 0, 4, 0}, {0x8000, 0xffff, 2, 0, 0, 4, 0}};
    auto byte = [&](uint32_t from, uint32_t to) { return std::uniform_int_distribution<uint32_t>(from, to)(random); };
    while (ranges.size() < n) {
        Range r{};
        r.length = byte(0, 3) == 0 ? 1 : 2;
        r.kind = byte(0, 4) == 0 ? kPDCodeKindNotdef : byte(0, 1) ? kPDCodeKindCID : kPDCodeKindCode;
        r.valueLength = r.kind == kPDCodeKindCode ? 2 : 0;
        r.value = byte(0, 60000);
        r.font = byte(0, 3);
        const uint32_t lowLast = byte(0, 255), highLast = byte(lowLast, std::min(255u, lowLast + byte(0, 80)));
        if (r.length == 1) {
            r.low = lowLast;
            r.high = highLast;
        } else {
            const uint32_t lowFirst = byte(0, 255), highFirst = byte(lowFirst, std::min(255u, lowFirst + byte(0, 3)));
            r.low = lowFirst << 8 | lowLast;
            r.high = highFirst << 8 | highLast;
        }
        ranges.push_back(r);
    }
    return ranges;
}

void ExpectModel(PDCMap* map, const Model& model, uint32_t seed)
{
    const std::vector<PDCodeInfo> cells = model.Paint();
    for (uint32_t code2 = 0; code2 < 0x10000; ++code2) {
        const PDCodeInfo& expected = cells[code2];
        const PDCodeInfo got = Lookup(map, {uint8_t(code2 >> 8), uint8_t(code2)});
        if (expected.kind != Model::kNotFound) {
            ASSERT_EQ(got.kind, expected.kind) << std::hex << code2 << " seed " << seed;
            ASSERT_EQ(got.value, expected.value) << std::hex << code2 << " seed " << seed;
            ASSERT_EQ(got.codeLength, expected.codeLength) << std::hex << code2 << " seed " << seed;
            ASSERT_EQ(got.fontNumber, expected.fontNumber) << std::hex << code2 << " seed " << seed;
        } else {
            ASSERT_EQ(got.kind, kPDCodeKindNotdef) << std::hex << code2;
            ASSERT_EQ(got.value, 0u) << std::hex << code2;
        }
    }
}

TEST_F(FontTest, CompiledLookupsFollowTheLastRangeAddedAndSurviveACopy)
{
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        std::mt19937 random(seed);
        Model model;
        model.ranges = RandomRanges(random, 665 * (seed % 3 + 1) / 2 + 2);
        std::vector<int32_t> results;
        PDCMap* map = Compile(model.ranges, &results);
        ASSERT_NE(map, nullptr);
        for (size_t i = 0; i < results.size(); ++i)
            ASSERT_EQ(results[i], kPDCMapAddOK) << i;
        ExpectModel(map, model, seed);

        // Copied into a new builder and compiled again: the same answers.
        PDCMapBuilder* builder = PDCMapBuilderNew();
        ASSERT_EQ(PDCMapCopyRanges(map->store, builder, 0), 0);
        PDCMap* copy = PDCMapCompile(builder);
        builder->procs->destroy(builder);
        ASSERT_NE(copy, nullptr);
        ExpectModel(copy, model, seed);
        PDCMapRelease(copy);
        PDCMapRelease(map);
    }
}

}  // namespace
