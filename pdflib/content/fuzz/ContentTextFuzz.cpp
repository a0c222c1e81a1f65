// Text elements driven by the input against a model of their bytes (a
// list of runs): adds by run index and by byte position (splitting a run),
// gets of text, counts, advances and boxes, copies; the runs must equal the
// model's after every step, and the leak oracle holds at the end.
#include <cstdint>
#include <string>
#include <vector>

#include "pdflib/content/fuzz/ContentFuzz.h"

using contentfuzz::Check;

namespace {

const QSFixedMatrix kIdentity{kQSFixedOne, 0, 0, kQSFixedOne, 0, 0};

// Reads past the end give 0 instead of failing, so a step begun on the last byte still runs to its
// end with zero operands.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool More() const { return at < size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
};

int32_t Total(const std::vector<std::string>& runs)
{
    int32_t total = 0;
    for (const std::string& run : runs)
        total += static_cast<int32_t>(run.size());
    return total;
}

// The model of an add by byte position. With runs "abc" and "de", position 4 falls at offset 1 of
// the second run and gives "abc", "d", the new bytes, "e"; position 3 is a run boundary and
// inserts before "de" without a split. Empty bytes still add a run, and still split one.
void ModelAddByByte(std::vector<std::string>* runs, int32_t position, const std::string& bytes)
{
    if (position < 1) {
        runs->insert(runs->begin(), bytes);
        return;
    }
    // Past this test the position lies inside the text, so the loop below is sure to find its run.
    if (position >= Total(*runs)) {
        runs->push_back(bytes);
        return;
    }
    int32_t start = 0;
    for (size_t i = 0; i < runs->size(); ++i) {
        const int32_t count = static_cast<int32_t>((*runs)[i].size());
        // An empty run never satisfies this, so an insert at a boundary lands after any empty runs
        // lying there.
        if (position < start + count) {
            const int32_t offset = position - start;
            if (offset == 0) {
                runs->insert(runs->begin() + static_cast<long>(i), bytes);
            } else {
                // The tail is copied before resize cuts it off, then put back behind the new
                // bytes.
                const std::string rest = (*runs)[i].substr(static_cast<size_t>(offset));
                (*runs)[i].resize(static_cast<size_t>(offset));
                runs->insert(runs->begin() + static_cast<long>(i) + 1, bytes);
                runs->insert(runs->begin() + static_cast<long>(i) + 2, rest);
            }
            return;
        }
        start += count;
    }
}

// Run and byte counts are compared before the contents, so empty runs and run boundaries have to
// match too, not just the joined bytes.
void Compare(PDEObject text, const std::vector<std::string>& runs)
{
    Check(PDETextGetNumRuns(text) == static_cast<int32_t>(runs.size()));
    Check(PDETextGetNumBytes(text) == Total(runs));
    // PDETextGetText is told no buffer size. 256 bytes suffice because an add brings at most 7
    // bytes and a split only shortens runs.
    uint8_t buffer[256];
    for (size_t i = 0; i < runs.size(); ++i) {
        const int32_t n = PDETextGetText(text, kPDETextRun, static_cast<int32_t>(i), buffer);
        Check(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(n)) == runs[i]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    contentfuzz::Start();
    if (size > 4096)
        return 0;
    TavDoc* doc = nullptr;
    Check(QSGuarded([&] { doc = TavDocNewEmpty(0); }) == 0);
    // Widths cover codes 0 to 3, the only ones the adds below produce; 60000 is there as an
    // extreme advance.
    const TavObj dict = contentfuzz::Parse(
        doc, "<< /Subtype /Type1 /BaseFont /F /FirstChar 0 /LastChar 3 /Widths [250 500 1000 60000] "
             "/FontDescriptor << /FontBBox [-100 -200 1500 900] >> >>");
    PDEFontRec* font = PDEFontFromTavObj(dict);
    PDEObject text = PDETextCreate();
    std::vector<std::string> model;
    Input in{data, size};
    PDEGState state;
    PDEGStateSetDefault(&state);
    state.lineWidth = kQSFixedOne;
    // An add takes at most 10 input bytes, so 64 steps use no more than 640 and the text stays
    // within 448 bytes.
    for (int step = 0; step < 64 && in.More(); ++step) {
        const uint8_t op = in.Byte();
        if (op % 5 <= 1) {
            // The signed byte times 3 spans -384 to 381, which reaches before the start and beyond
            // the end as well as inside the text.
            const int32_t index = static_cast<int8_t>(in.Byte()) * 3;
            const size_t count = in.Byte() % 8;
            std::string bytes;
            for (size_t k = 0; k < count; ++k)
                bytes += static_cast<char>(in.Byte() % 4);
            // The byte that selects the operation also supplies the option bits. For example 41 is
            // 32 + 8 + 1: 41 % 5 is 1, an add by byte position, with the text state's third field
            // set to one and a graphics state passed.
            const PDETextState textState{kPDERenderModeSet, 0, op & 8 ? kQSFixedOne : 0, op & 16 ? 1 : 0};
            const QSErrorCode code = QSGuarded([&] {
                PDETextAdd(text, op % 5 == 0 ? kPDETextRun : kPDETextChar, index,
                           reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()), font,
                           op & 32 ? &state : nullptr, sizeof state, &textState, sizeof textState, &kIdentity, nullptr);
            });
            // An add must succeed for every index, since out-of-range ones are clamped rather than
            // refused.
            Check(code == 0);
            if (op % 5 == 1) {
                ModelAddByByte(&model, index, bytes);
            } else {
                // An add by run clamps its index: with two runs, 300 appends at 2 and -3 inserts
                // at 0.
                const int32_t at = index < 0 ? 0 : index > static_cast<int32_t>(model.size())
                                                        ? static_cast<int32_t>(model.size())
                                                        : index;
                model.insert(model.begin() + at, bytes);
            }
        } else if (op % 5 == 2) {
            const int32_t position = in.Byte();
            uint8_t byte = 0;
            const QSErrorCode code = QSGuarded([&] { PDETextGetText(text, kPDETextChar, position, &byte); });
            // Reading a byte must succeed exactly when the position is inside the text, so on an
            // empty text every position has to fail.
            Check((code == 0) == (position < Total(model)));
            QSFixedRect box;
            QSFixedPoint advance;
            QSGuarded([&] { PDETextGetBBox(text, kPDETextChar, position, &box); });
            QSGuarded([&] { PDETextGetAdvance(text, kPDETextChar | kPDETextTransformed, position, &advance); });
        } else if (op % 5 == 3) {
            QSFixedRect box;
            QSGuarded([&] { PDEElementGetBBox(text, &box); });
            // The same byte serves as a byte position for the matrix and, modulo 4, as a run index
            // for the advance. Either may be out of range, and the guards absorb the error.
            const int32_t run = in.Byte();
            QSFixedMatrix m;
            QSGuarded([&] { PDETextGetMatrix(text, kPDETextChar, run, &m); });
            QSFixedPoint advance;
            QSGuarded([&] { PDETextGetAdvanceEx(text, kPDETextRun, run % 4, 0, in.Byte() % 8, &advance); });
        } else {
            PDEObject copy = nullptr;
            Check(QSGuarded([&] { copy = PDEElementCopy(text, op & 8 ? kPDECopyNoGState : 0); }) == 0);
            // The copy must match the model whether or not it was made with kPDECopyNoGState.
            Compare(copy, model);
            PDEObjectRelease(copy);
        }
        // Compared after the read-only steps as well, so a getter or a copy that altered the text
        // would show at once.
        Compare(text, model);
    }
    // The text, the font and the document all have to go before ExpectNothingLeft, which requires
    // a live object count of 0.
    PDEObjectRelease(text);
    PDEObjectRelease(reinterpret_cast<PDEObject>(font));
    contentfuzz::CloseDoc(doc);
    contentfuzz::ExpectNothingLeft();
    PDEFontWidthCacheFree();
    return 0;
}
