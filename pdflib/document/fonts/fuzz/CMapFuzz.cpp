// CMap programs from arbitrary bytes through both token readers, which
// must agree; and ranges read from the same bytes built, compiled and
// copied, every 1- and 2-byte code looked up against the naive last-wins
// model of the ranges read.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pdflib/fuzz/FuzzSupport.h"
#include "pdflib/core/QSStartup.h"
#include "pdflib/core/objects/TavLex.h"
#include "pdflib/document/fonts/PDCMap.h"
#include "pdflib/document/fonts/tests/CMapModel.h"

namespace {

using fuzzsupport::Check;

// A parser that raises leaves map null, since the assignment inside the guard never completes, and
// its code goes out through error. The caller thus gets either a map it must release or a null
// with the reason.
PDCMap* Parse(const uint8_t* data, size_t size, bool charReader, QSErrorCode* error)
{
    QSStm* stm = QSMemStmOpen(data, static_cast<uint32_t>(size));
    PDCMap* map = nullptr;
    if (charReader) {
        QSCharReader* reader = QSCharReaderNew(stm, 512);
        *error = QSGuarded([&] { map = PDCMapParse(reader); });
        QSCharReaderFree(nullptr, reader);
    } else {
        *error = QSGuarded([&] { map = PDCMapParseStm(stm); });
        QSStmClose(stm);
    }
    return map;
}

// Each code is looked up as a first byte plus one byte of lookahead, so a one-byte range shows up
// under all 256 second bytes: with 0x41 mapped alone, 0x4100 to 0x41ff expect length 1. A stride
// of 1 covers all 65536 codes, a stride of 5 covers 13108.
void CheckModel(PDCMap* map, const cmapmodel::Model& model, uint32_t stride)
{
    const std::vector<PDCodeInfo> cells = model.Paint();
    for (uint32_t code2 = 0; code2 < 0x10000; code2 += stride) {
        const uint8_t bytes[2] = {uint8_t(code2 >> 8), uint8_t(code2)};
        PDCodeInfo got{};
        PDCMapLookup(map->store, bytes[0], bytes + 1, 1, 0, &got);
        const PDCodeInfo& expected = cells[code2];
        // A code that no range covers must still report a length of 1 or 2, so that a caller
        // stepping through a string moves on. Its exact length is not compared with the model.
        if (expected.kind != cmapmodel::Model::kNotFound)
            Check(got.kind == expected.kind && got.value == expected.value &&
                  got.codeLength == expected.codeLength && got.fontNumber == expected.fontNumber);
        else
            Check(got.kind == kPDCodeKindNotdef && got.value == 0 && got.codeLength >= 1 && got.codeLength <= 2);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = [] {
        QSInitRecord record{kQSInitRecordSize, 0, nullptr, nullptr, 0, nullptr, nullptr};
        return QSLibraryInit(&record) == 0;
    }();
    Check(started);

    QSErrorCode streamError = 0, readerError = 0;
    PDCMap* byStream = Parse(data, size, false, &streamError);
    PDCMap* byReader = Parse(data, size, true, &readerError);
    // A null map and an error must go together: a null without a code, or a map with one, fails
    // here.
    Check((byStream == nullptr) == (streamError != 0) && (byReader == nullptr) == (readerError != 0));
    // Comparing needs both maps, so a program refused by either reader skips it. The step of 7
    // samples 9363 codes.
    if (byStream && byReader) {
        // The same program gives the same codes, whatever reads it.
        for (uint32_t code2 = 0; code2 < 0x10000; code2 += 7) {
            const uint8_t bytes[2] = {uint8_t(code2 >> 8), uint8_t(code2)};
            PDCodeInfo a{}, b{};
            PDCMapLookup(byStream->store, bytes[0], bytes + 1, 1, 0, &a);
            PDCMapLookup(byReader->store, bytes[0], bytes + 1, 1, 0, &b);
            Check(a.kind == b.kind && a.value == b.value && a.codeLength == b.codeLength);
        }
    }
    PDCMapRelease(byStream);
    PDCMapRelease(byReader);

    // Ranges: 7 bytes each (kind and length, low, high, value).
    cmapmodel::Model model;
    // The two code spaces go in first and count towards the limit of 200, which leaves room for
    // 198 ranges from the input. Being in the list, they also have their own entries in results.
    model.ranges = {{0x00, 0x7f, 1, 0, 0, kPDCodeKindCodeSpace, 0}, {0x8000, 0xffff, 2, 0, 0, kPDCodeKindCodeSpace, 0}};
    for (size_t at = 0; at + 7 <= size && model.ranges.size() < 200; at += 7) {
        const uint8_t* p = data + at;
        cmapmodel::Range r{};
        // Kind and font share bits of the first byte. For 0x0b, bit 0 gives length 2, 5 % 3 gives
        // kind 2 (notdef), and bits 3 and 4 give font 1.
        r.length = p[0] & 1 ? 2 : 1;
        r.kind = (p[0] >> 1) % 3;  // code, CID, notdef
        r.valueLength = r.kind == kPDCodeKindCode ? 2 : 0;
        r.font = (p[0] >> 3) & 3;
        r.value = p[5] << 8 | p[6];
        // Low and high are taken as they come, so ranges that run backwards reach the builder as
        // well. A one-byte range leaves p[3] and p[4] unused, which keeps each record at 7 bytes.
        if (r.length == 1) {
            r.low = p[1];
            r.high = p[2];
        } else {
            r.low = p[1] << 8 | p[2];
            r.high = p[3] << 8 | p[4];
        }
        model.ranges.push_back(r);
    }
    std::vector<int32_t> results;
    // results runs parallel to model.ranges, which is what lets the loop below match each range
    // with its outcome by index.
    PDCMap* map = cmapmodel::Compile(model.ranges, &results);
    Check(map != nullptr);
    // Refused ranges are not part of the model.
    std::vector<cmapmodel::Range> accepted;
    for (size_t i = 0; i < model.ranges.size(); ++i)
        if (results[i] == kPDCMapAddOK)
            accepted.push_back(model.ranges[i]);
        else
            Check(results[i] == kPDCMapAddRefused);
    // The accepted ranges keep their order, which the model depends on because the last range
    // added wins.
    model.ranges = accepted;
    CheckModel(map, model, 1);
    PDCMapBuilder* builder = PDCMapBuilderNew();
    Check(PDCMapCopyRanges(map->store, builder, 0) == 0);
    PDCMap* copy = PDCMapCompile(builder);
    // The builder goes before the copy is checked, so the compiled map must not lean on anything
    // the builder owned.
    builder->procs->destroy(builder);
    // The copy on a sample: the coverage hooks make every lookup dear.
    CheckModel(copy, model, 5);
    PDCMapRelease(copy);
    PDCMapRelease(map);
    return 0;
}
