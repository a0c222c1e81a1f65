// A font, image or colour-space dictionary given as object text (the first
// byte chooses the kind; the text ends at a line "%%"), the rest of the
// input as stream data: every accessor of the object, a copy into a second
// document (twice for fonts, which must merge unless Type 3; plainly and
// under a subset name), and the leak oracle.
#include <cstdint>
#include <string>
#include <vector>

#include "pdflib/content/fuzz/ContentFuzz.h"
#include "pdflib/core/QSMemory.h"

using contentfuzz::Check;

namespace {

const QSFixedMatrix kIdentity{kQSFixedOne, 0, 0, kQSFixedOne, 0, 0};

// Each call gets its own QSGuarded, so an error raised by one accessor on a malformed dictionary
// does not keep the later ones from running.
void Font(TavObj dict, const std::string& data, TavDoc* target)
{
    PDEFontRec* font = nullptr;
    // The assignment is skipped when the call raises, so the null test below covers that case too.
    QSGuarded([&] { font = PDEFontFromTavObj(dict); });
    if (!font)
        return;
    PDEFontAttrs attrs;
    uint16_t widths[256];
    QSGuarded([&] { PDEFontGetAttrs(font, &attrs, sizeof attrs); });
    QSGuarded([&] { PDEFontGetWidths(font, widths); });
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());
    const int32_t count = static_cast<int32_t>(data.size());
    QSGuarded([&] { PDEFontGetStringWidth(font, bytes, count); });
    QSGuarded([&] { PDEAdvanceOfBytes(font, bytes, count, kQSFixedOne, kQSFixedOne); });
    TavObj first = TavNewNull(), second = TavNewNull();
    // The same font goes into the target twice. The codes are kept because equality means
    // something only when both copies succeeded.
    const QSErrorCode one = QSGuarded([&] { first = PDEObjectCopyToDoc(reinterpret_cast<PDEObject>(font), target); });
    const QSErrorCode two = QSGuarded([&] { second = PDEObjectCopyToDoc(reinterpret_cast<PDEObject>(font), target); });
    const TavObj subtype = TavDictGet(dict, QSAtomFromString("Subtype"));
    const bool type3 = TavObjGetType(subtype) == TavName && TavNameValue(subtype) == QSAtomFromString("Type3");
    // Type 3 fonts are still copied twice, only the comparison is dropped for them.
    if (one == 0 && two == 0 && !type3)
        Check(TavObjEqual(first, second));
    // Copies under a subset name merge by their base name alike.
    const QSErrorCode three = QSGuarded([&] { first = PDEFontDictCopyToDoc(dict, 1, target); });
    // first and second still hold the earlier copies if a call here raises, which is why both new
    // codes are tested before comparing.
    const QSErrorCode four = QSGuarded([&] { second = PDEFontDictCopyToDoc(dict, 1, target); });
    if (three == 0 && four == 0 && !type3)
        Check(TavObjEqual(first, second));
    Check(PDEObjectRelease(reinterpret_cast<PDEObject>(font)) == 0);
}

// Parse can return null or an object of another type, so anything but a dictionary is turned away
// before a stream is built around it.
void Image(TavDoc* doc, TavObj dict, const std::string& data, TavDoc* target)
{
    if (TavObjGetType(dict) != TavDict)
        return;
    QSStm* stm = QSMemStmOpen(data.data(), static_cast<uint32_t>(data.size()));
    TavObj stream = TavNewNull();
    const QSErrorCode made = QSGuarded(
        [&] { stream = TavNewStream(doc, 1, stm, 0, 0, dict, TavNewNull(), static_cast<int32_t>(data.size())); });
    // Closed before the result is tested, so that the early return for a failed stream does not
    // leak it.
    QSStmClose(stm);
    if (made)
        return;
    PDEImageRec* image = nullptr;
    QSGuarded([&] { image = PDEImageCreateFromXObject(stream, &kIdentity, nullptr, nullptr); });
    if (!image)
        return;
    PDEImageAttrs attrs;
    QSGuarded([&] { PDEImageGetAttrs(image, &attrs, sizeof attrs); });
    QSGuarded([&] { PDEImageGetColorSpace(image); });
    uint32_t length = 0;
    // The length is capped at 16 MiB (1 << 24) before allocating, so that one input cannot demand
    // a huge buffer. The extra byte keeps buffer.data() a real address when the length is 0.
    if (QSGuarded([&] { length = PDEImageGetDataLen(image); }) == 0 && length <= (1u << 24)) {
        std::vector<uint8_t> buffer(length + 1);
        QSGuarded([&] { PDEImageGetData(image, 0, buffer.data()); });
    }
    // copy stays null if the copying raises, and that null then goes to PDEObjectRelease below.
    PDEObject copy = nullptr;
    QSGuarded([&] { copy = PDEElementCopy(reinterpret_cast<PDEObject>(image), kPDECopyKeepClip); });
    QSGuarded([&] { PDEObjectCopyToDoc(reinterpret_cast<PDEObject>(image), target); });
    PDEObjectRelease(copy);
    Check(PDEObjectRelease(reinterpret_cast<PDEObject>(image)) == 0);
}

void Space(TavObj obj, TavDoc* target)
{
    PDEColorSpaceRec* space = nullptr;
    QSGuarded([&] { space = PDEColorSpaceFromTavObj(obj); });
    if (!space)
        return;
    QSGuarded([&] { PDEColorSpaceGetNumComps(space); });
    QSGuarded([&] { PDEColorSpaceGetBase(space); });
    QSGuarded([&] { PDEColorSpaceEffectiveFamily(space); });
    // Starting at -1 lets the range check pass when the getter raises; a value it does return must
    // lie between -1 and 255.
    int32_t hival = -1;
    QSGuarded([&] { hival = PDEColorSpaceGetHiVal(space); });
    Check(hival >= -1 && hival <= 255);
    // 1024 bytes are 256 entries of four components, one entry for each index up to the highest
    // hival accepted above.
    uint8_t lookup[4 * 256];
    uint32_t size = 0;
    if (QSGuarded([&] { size = PDEColorSpaceGetLookup(space, lookup); }) == 0)
        Check(size <= sizeof lookup);
    QSGuarded([&] { PDEObjectCopyToDoc(reinterpret_cast<PDEObject>(space), target); });
    PDEObjectRelease(reinterpret_cast<PDEObject>(space));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    contentfuzz::Start();
    // One byte is enough: it picks the kind, and the object text is then empty.
    if (size < 1 || size > 60000)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    // For "abc\n%%\nxy" the separator is found at 3, so text is "abc" and rest starts at 3 + 4 = 7
    // with "xy". Without a separator, substr(0, npos) takes the whole input as text and rest is
    // empty.
    const size_t split = input.find("\n%%\n");
    const std::string text = input.substr(0, split);
    const std::string rest = split == std::string::npos ? std::string() : input.substr(split + 4);
    TavDoc* doc = nullptr;
    TavDoc* target = nullptr;
    Check(QSGuarded([&] {
              doc = TavDocNewEmpty(0);
              target = TavDocNewEmpty(0);
          }) == 0);
    const TavObj obj = contentfuzz::Parse(doc, text);
    switch (data[0] % 3) {
    case 0: Font(obj, rest, target); break;
    case 1: Image(doc, obj, rest, target); break;
    default: Space(obj, target); break;
    }
    contentfuzz::CloseDoc(target);
    contentfuzz::CloseDoc(doc);
    // Both documents must be closed first, since this also requires that no document's resource
    // record remains.
    contentfuzz::ExpectNothingLeft();
    // The library is started once for the whole process, so the width cache is dropped here to
    // keep it from carrying over into the next input.
    PDEFontWidthCacheFree();
    return 0;
}
