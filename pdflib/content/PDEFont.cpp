// Content fonts: the object over a font dictionary, its attributes, the
// widths of simple fonts with their cache of eight, and string widths,
// CIDFonts' through a table that keeps W ranges as ranges.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "pdflib/content/PDEElementKit.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSUtil.h"
#include "pdflib/document/fonts/PDCMap.h"
#include "pdflib/document/fonts/PDFontAtoms.h"
#include "pdflib/document/fonts/PDFontMetrics.h"
#include "pdflib/document/fonts/PDFontWidths.h"

namespace {

// A missing or short FontMatrix: a syntax error of the font.
constexpr QSErrorCode kBadType3Font = QSErrorMake(kQSSeveritySyntax, kQSSysPDPrint, pdPErrBadType3Font);
static_assert(kBadType3Font == 0x20040002, "pdPErrBadType3Font as raised here");

QSAtom Atom(const char* text) { return QSAtomFromString(text); }

// Casts to the common object header so PDECheckKind can test the kind before the caller reads
// dict; most entry points below pass through here, while PDEFontGetAttrs makes its own check.
PDEFontRec* FontOf(PDEFontRec* font)
{
    PDECheckKind(reinterpret_cast<PDEObject>(font), kPDEFont);
    return font;
}

// A missing key and a value of another type both yield the fallback, so an Encoding held as a
// dictionary or stream reads as no name.
QSAtom NameOr(TavObj dict, QSAtom key, QSAtom otherwise)
{
    const TavObj value = TavDictGet(dict, key);
    return TavObjGetType(value) == TavName ? TavNameValue(value) : otherwise;
}

int32_t NumberOr(TavObj dict, QSAtom key, int32_t otherwise)
{
    const TavObj value = TavDictGet(dict, key);
    const TavType type = TavObjGetType(value);
    return type == TavInteger || type == TavFixed ? TavIntegerValue(value) : otherwise;
}

// The mapping is forgotten first, because it is looked up by the dict held in the object that
// PDEObjectDestroyBase then destroys.
int32_t FontDestroy(PDEObject object)
{
    PDEForgetMapped(reinterpret_cast<PDEFontRec*>(object)->dict, object);
    return PDEObjectDestroyBase(object);
}
TavObj FontGetHandle(PDEObject object) { return reinterpret_cast<PDEFontRec*>(object)->dict; }
void FontSetHandle(PDEObject object, TavObj handle) { reinterpret_cast<PDEFontRec*>(object)->dict = handle; }
TavObj FontCopyToDoc(PDEObject object, TavDoc* target)
{
    const PDEFontRec* font = reinterpret_cast<const PDEFontRec*>(object);
    return PDEFontDictCopyToDoc(font->dict, font->embedding, target);
}
void NoDump(PDEObject, int32_t, PDEDumpPrintProc, void*) {}

const PDEClassProcs kFontProcs = {FontDestroy, FontGetHandle, FontCopyToDoc, NoDump,  FontSetHandle,
                                  nullptr,     nullptr,       nullptr,       nullptr, nullptr};

// ---- the widths cache ------------------------------------------------------------------------
constexpr uint32_t kWidthCacheSize = 8;

// One font's widths as SimpleWidths read them, before any Type 3 scaling. The document is noted at
// store time so that a purge can compare it directly.
struct WidthEntry {
    TavObj dict;
    TavDoc* doc;
    uint16_t widths[256];
};

// Slots below gWidthCacheCount hold entries owned by the cache and the slots above are null; there
// is no order by age or use.
WidthEntry* gWidthCache[kWidthCacheSize];
uint32_t gWidthCacheCount = 0;

bool SameObj(TavObj a, TavObj b) { return a.a == b.a && a.b == b.b; }

// Frees one entry and moves the last one into its place, so indexes are not stable across a drop.
// With five entries, dropping index 2 moves entry 4 to slot 2, clears slot 4 and leaves a count of
// four. The index must be below the count.
void CacheDrop(uint32_t index)
{
    QSMemFree(gWidthCache[index]);
    gWidthCache[index] = gWidthCache[--gWidthCacheCount];
    gWidthCache[gWidthCacheCount] = nullptr;
}

// Does not look for an existing entry of the same dictionary; SimpleWidths calls it only after a
// miss, which keeps entries unique. The allocation comes before the eviction, so a failed one
// costs no cached font.
void CacheStore(TavObj dict, const uint16_t widths[256])
{
    WidthEntry* entry = static_cast<WidthEntry*>(QSMemAlloc(sizeof(WidthEntry)));
    if (!entry)
        return;  // the cache only saves work
    entry->dict = dict;
    entry->doc = PDEDocOfObj(dict);
    std::memcpy(entry->widths, widths, sizeof entry->widths);
    // A full cache loses one entry picked at random, which brings the count down to seven and
    // makes slot 7 free for the new one.
    if (gWidthCacheCount == kWidthCacheSize)
        CacheDrop(static_cast<uint32_t>(PDRandom()) % kWidthCacheSize);
    gWidthCache[gWidthCacheCount++] = entry;
}

// The cached widths of a font dictionary, valid until the next store; null
// on a miss.
const uint16_t* CachedWidths(TavObj dict)
{
    for (uint32_t i = 0; i < gWidthCacheCount; ++i)
        if (SameObj(gWidthCache[i]->dict, dict))
            return gWidthCache[i]->widths;
    return nullptr;
}

// Fills all 256 widths from the cache, from the Widths array, or from the built-in metrics of a
// standard font. A font that offers none of these raises, and so never reaches the store at the
// end.
void SimpleWidths(TavObj dict, uint16_t out[256])
{
    if (const uint16_t* cached = CachedWidths(dict)) {
        std::memcpy(out, cached, 256 * sizeof out[0]);
        return;
    }
    std::memset(out, 0, 256 * sizeof out[0]);
    const TavObj widths = TavDictGet(dict, kPDAtomWidths);
    if (TavObjGetType(widths) == TavArray) {
        // The fallback of -1 makes a missing FirstChar or LastChar fail the range check below,
        // which also keeps every index into out within 0 to 255.
        const int32_t first = NumberOr(dict, kPDAtomFirstChar, -1);
        const int32_t last = NumberOr(dict, kPDAtomLastChar, -1);
        if (first < 0 || first > last || last > 255)
            QSRaise(kQSErrBadParm);
        const int32_t length = static_cast<int32_t>(TavArrayLength(widths));
        // A Widths array shorter than the code range ends the loop early and the remaining codes
        // keep the zero set above. With FirstChar 32, LastChar 126 and ten widths, only codes 32
        // to 41 are filled.
        for (int32_t code = first; code <= last && code - first < length; ++code) {
            const TavObj w = TavArrayGet(widths, code - first);
            const TavType type = TavObjGetType(w);
            out[code] = type == TavInteger || type == TavFixed ? static_cast<uint16_t>(TavIntegerValue(w)) : 0;
        }
    } else {
        // Without a Widths array only a standard font name can supply metrics; the font's Encoding
        // decides which glyph width each code gets.
        const QSAtom base = NameOr(dict, kPDAtomBaseFont, kQSAtomNone);
        if (base == kQSAtomNone || !PDFontIsStdName(base, 1))
            QSRaise(kQSErrBadParm);
        int16_t builtin[256];
        PDFontMetricsFromRes(base, TavDictGet(dict, kPDAtomEncoding), builtin);
        for (int i = 0; i < 256; ++i)
            out[i] = static_cast<uint16_t>(builtin[i]);
    }
    CacheStore(dict, out);
}

// A Type 3 font's widths in thousandths of text space.
void Type3Adjust(TavObj dict, int32_t widths[256])
{
    const TavObj matrix = TavDictGet(dict, kPDAtomFontMatrix);
    if (TavObjGetType(matrix) != TavArray || TavArrayLength(matrix) < 6)
        QSRaise(kBadType3Font);
    QSFixedMatrix m;
    // Fills the matrix through a pointer to its first field, so the six fields of QSFixedMatrix
    // must lie one after another in the order of the FontMatrix array.
    QSFixed* values = &m.a;
    for (int i = 0; i < 6; ++i)
        values[i] = TavFixedValue(TavArrayGet(matrix, i));
    const bool pureScale = m.a > 0 && m.d > 0 && m.b == 0 && m.c == 0 && m.h == 0 && m.v == 0;
    // Zero widths are skipped so that a code without a width stays at zero even when the matrix
    // has a translation.
    for (int code = 0; code < 256; ++code) {
        if (widths[code] == 0)
            continue;
        const QSFixed w = static_cast<QSFixed>(widths[code]) << 16;
        QSFixed x;
        if (pureScale) {
            // Divides by the reciprocal of a, then scales by 1000. With a = 1/64 and a width of
            // 32, the reciprocal is 64, 32 / 64 is 0.5 and the result is 500.
            x = QSFixedMul(QSFixedDiv(w, QSFixedDiv(kQSFixedOne, m.a)), 1000 * kQSFixedOne);
        } else {
            const QSFixedPoint in{w, 0};
            QSFixedPoint point;
            QSFixedMatrixTransformPoint(&point, &m, &in);
            // Only the horizontal coordinate counts as width; whatever the matrix adds vertically
            // is dropped.
            x = QSFixedMul(point.h, 1000 * kQSFixedOne);
        }
        // The shift drops the 16 fraction bits, which rounds down, also for negative widths.
        widths[code] = x >> 16;
    }
}

// ---- CID widths: ranges kept as ranges ----------------------------------------------------------
// The codes of one string, sorted and unique, each given the width of the
// first W entry that covers it; a skip list over the codes still open
// lets every entry touch only codes it gives a width to.
struct CodeWidths {
    uint16_t* codes;
    int32_t* widths;
    int32_t* nextOpen;  // union-find: the first open code at or after i
    // Tells a width of 0 set by an entry from no width at all, which takes the default.
    uint8_t* given;
    int32_t n;
};

// Returns the first open index at or after i, or n when none is left; i may itself be n. The
// second loop points every index on the path straight at the result. If 0 and 1 of four codes are
// closed, nextOpen is 1, 2, 2, 3; a search from 0 returns 2 and sets nextOpen[0] to 2.
int32_t FindOpen(CodeWidths* t, int32_t i)
{
    int32_t root = i;
    while (root < t->n && t->nextOpen[root] != root)
        root = t->nextOpen[root];
    while (i < t->n && t->nextOpen[i] != root) {
        const int32_t next = t->nextOpen[i];
        t->nextOpen[i] = root;
        i = next;
    }
    return root;
}

// Gives width to the codes in the range that are still open and closes them, so a later
// overlapping entry cannot change them. With codes 3, 7 and 9, the range 5 to 9 starts at index 1
// and closes 7 and 9; a later range 7 to 7 finds nothing to do.
void GiveRange(CodeWidths* t, int64_t first, int64_t last, int32_t width)
{
    // Reversed ranges and those wholly outside 16 bits are ignored. The test also guarantees that
    // first fits the uint16_t cast below once negative values are raised to 0.
    if (last < first || last < 0 || first > 0xFFFF)
        return;
    const uint16_t low = static_cast<uint16_t>(first < 0 ? 0 : first);
    int32_t i = static_cast<int32_t>(std::lower_bound(t->codes, t->codes + t->n, low) - t->codes);
    for (i = FindOpen(t, i); i < t->n && t->codes[i] <= last; i = FindOpen(t, i)) {
        t->widths[i] = width;
        t->given[i] = 1;
        // For the last code this points to n, which is its own root and ends the loop.
        t->nextOpen[i] = i + 1;
    }
}

bool IsNumber(TavObj obj)
{
    const TavType type = TavObjGetType(obj);
    return type == TavInteger || type == TavFixed;
}

// W: c [w ...] and c1 c2 w; W2: c [w1y v1x v1y ...] and c1 c2 w1y v1x v1y.
void GiveWidths(CodeWidths* t, TavObj array, bool vertical)
{
    // For W, 10 [500 600] 20 29 700 gives 500 to code 10, 600 to 11 and 700 to 20 through 29. An
    // entry that fits neither form ends the walk: widths already given stay, and codes not reached
    // take the default.
    const int32_t n = static_cast<int32_t>(TavArrayLength(array));
    // W2 carries three numbers per code, of which only the first, the vertical displacement, is
    // used here.
    const int32_t group = vertical ? 3 : 1;
    for (int32_t i = 0; i < n;) {
        const TavObj first = TavArrayGet(array, i);
        if (!IsNumber(first))
            return;
        const TavObj second = TavArrayGet(array, i + 1);
        if (TavObjGetType(second) == TavArray) {
            const int64_t c = TavIntegerValue(first);
            const int32_t m = static_cast<int32_t>(TavArrayLength(second));
            // An incomplete last triple is left out. In W2, c = 5 with six numbers gives code 5
            // the number at k = 0 and code 6 the one at k = 3.
            for (int32_t k = 0; k + group <= m; k += group) {
                const TavObj w = TavArrayGet(second, k);
                const int64_t code = c + k / group;
                // An array element that is not a number still closes its code, with width 0.
                GiveRange(t, code, code, IsNumber(w) ? TavIntegerValue(w) : 0);
            }
            i += 2;
        } else if (IsNumber(second) && i + 1 + group < n && IsNumber(TavArrayGet(array, i + 2))) {
            GiveRange(t, TavIntegerValue(first), TavIntegerValue(second), TavIntegerValue(TavArrayGet(array, i + 2)));
            i += 2 + group;
        } else {
            return;
        }
    }
}

// Decodes the string to two-byte codes, resolves each distinct code once against W or W2, then
// sums over the string with repeats. An empty string or an encoding that yields no CMap measures
// 0.
int32_t CIDStringWidth(TavObj dict, const uint8_t* bytes, int32_t count, uint16_t wMode)
{
    if (count <= 0)
        return 0;
    PDCMap* cmap = PDCMapFromEncoding(TavDictGet(dict, kPDAtomEncoding), nullptr);
    if (!cmap)
        return 0;
    int32_t total = 0;
    uint8_t* decoded = nullptr;
    CodeWidths t{};
    // The guard catches a raise from an allocation or from reading the font, so that the buffers
    // and the CMap are released below. They are declared outside and start null, so cleanup can
    // run after a failure at any step.
    const QSErrorCode code = QSGuarded([&] {
        int32_t capacity = count * 2 + 8;
        decoded = static_cast<uint8_t*>(QSMemAllocOrRaise(static_cast<uint32_t>(capacity)));
        int32_t length = PDCMapDecodeString(&cmap->map, bytes, count, decoded, capacity);
        // A negative result is taken as the size needed, negated, and the string is decoded again.
        // The first guess for a count of 5 is 18 bytes.
        if (length < 0) {
            capacity = -length;
            decoded = static_cast<uint8_t*>(QSMemReallocOrRaise(decoded, static_cast<uint32_t>(capacity)));
            length = PDCMapDecodeString(&cmap->map, bytes, count, decoded, capacity);
        }
        // Each code takes two bytes, high byte first, so 0x01 0x2C is 300; an odd byte at the end
        // is not counted.
        const int32_t codes = length > 0 ? length / 2 : 0;
        if (codes == 0)
            return;
        const uint32_t n = static_cast<uint32_t>(codes);
        t.codes = static_cast<uint16_t*>(QSMemAllocOrRaise(n * sizeof(uint16_t)));
        for (int32_t i = 0; i < codes; ++i)
            t.codes[i] = static_cast<uint16_t>(decoded[2 * i] << 8 | decoded[2 * i + 1]);
        // Sorting is what lets std::unique remove all repeats and lets std::lower_bound find codes
        // later. The string's own sequence remains in decoded.
        std::sort(t.codes, t.codes + codes);
        t.n = static_cast<int32_t>(std::unique(t.codes, t.codes + codes) - t.codes);
        t.widths = static_cast<int32_t*>(QSMemAllocOrRaise(static_cast<uint32_t>(t.n) * sizeof(int32_t)));
        // One extra slot, at index n and pointing to itself, is the end mark that FindOpen returns
        // when no code is open.
        t.nextOpen = static_cast<int32_t*>(QSMemAllocOrRaise(static_cast<uint32_t>(t.n + 1) * sizeof(int32_t)));
        t.given = static_cast<uint8_t*>(QSMemCallocOrRaise(static_cast<uint32_t>(t.n), 1));
        for (int32_t i = 0; i <= t.n; ++i)
            t.nextOpen[i] = i;
        const TavObj descendants = TavDictGet(dict, kPDAtomDescendantFonts);
        const TavObj cidFont = TavObjGetType(descendants) == TavArray ? TavArrayGet(descendants, 0) : TavNewNull();
        int32_t defaultWidth = 1000;
        const bool vertical = wMode == 1;
        if (TavObjGetType(cidFont) == TavDict) {
            if (vertical) {
                const TavObj dw2 = TavDictGet(cidFont, kPDAtomDW2);
                // Element 1 of DW2 is the vertical displacement; element 0 is the vertical
                // position of the origin and plays no part in the sum.
                if (TavObjGetType(dw2) == TavArray && IsNumber(TavArrayGet(dw2, 1)))
                    defaultWidth = TavIntegerValue(TavArrayGet(dw2, 1));
            } else {
                const TavObj dw = TavDictGet(cidFont, kPDAtomDW);
                if (TavObjGetType(dw) == TavInteger)
                    defaultWidth = TavIntegerValue(dw);
            }
            const TavObj w = TavDictGet(cidFont, vertical ? kPDAtomW2 : kPDAtomW);
            if (TavObjGetType(w) == TavArray)
                GiveWidths(&t, w, vertical);
        }
        for (int32_t i = 0; i < codes; ++i) {
            const uint16_t c = static_cast<uint16_t>(decoded[2 * i] << 8 | decoded[2 * i + 1]);
            // The search always hits exactly, since the table was built from these same codes.
            const int32_t at = static_cast<int32_t>(std::lower_bound(t.codes, t.codes + t.n, c) - t.codes);
            total += t.given[at] ? t.widths[at] : defaultWidth;
        }
    });
    QSMemFree(decoded);
    QSMemFree(t.codes);
    QSMemFree(t.widths);
    QSMemFree(t.nextOpen);
    QSMemFree(t.given);
    PDCMapRelease(cmap);
    // Raised again only after the cleanup, because QSRaise does not return here.
    if (code)
        QSRaise(code);
    return total;
}

}  // namespace

// The object is looked up by its dictionary or created, sized and equipped with this file's
// procedures; FontDestroy takes the mapping away again.
PDEFontRec* PDEFontFromTavObj(TavObj dict)
{
    if (TavObjGetType(dict) != TavDict)
        QSRaise(kQSErrBadParm);
    return reinterpret_cast<PDEFontRec*>(PDEMappedOrNew(dict, kPDEFont, sizeof(PDEFontRec), &kFontProcs));
}

PDEFontRec* PDEFontFromResource(PDEContentRec*, QSAtom name, TavObj dict)
{
    PDEFontRec* font = PDEFontFromTavObj(dict);
    if (name != kQSAtomNone) {
        // If recording the name fails, the caller never receives the font, so the reference
        // obtained above is released before the error goes on.
        const QSErrorCode code = QSGuarded([&] { PDEResNameRecord(Atom("Font"), name, dict); });
        if (code) {
            PDEObjectRelease(reinterpret_cast<PDEObject>(font));
            QSRaise(code);
        }
    }
    return font;
}

void PDEFontGetTavObj(PDEFontRec* font, TavObj* handle) { *handle = FontOf(font)->dict; }

void PDEFontGetAttrs(PDEFontRec* font, void* buffer, uint32_t size)
{
    PDEObjectValidate(reinterpret_cast<PDEObject>(font));
    if (font->head.kind != kPDEFont)
        QSRaise(kQSErrBadParm);
    const TavObj dict = font->dict;
    // The attributes are collected in a local record and copied out last, so a font that raises
    // leaves the caller's buffer untouched.
    PDEFontAttrs attrs{};
    attrs.subtype = NameOr(dict, kPDAtomSubtype, kQSAtomNone);
    const bool type3 = attrs.subtype == Atom("Type3");
    attrs.name = NameOr(dict, type3 ? kPDAtomName : kPDAtomBaseFont, kQSAtomNone);
    attrs.encoding = NameOr(dict, kPDAtomEncoding, kQSAtomNone);
    attrs.charSet = kQSAtomNone;
    // Reorders a PDF rectangle of left, bottom, right, top into left, top, right, bottom: [-10
    // -200 1000 900] is stored as -10, 900, 1000, -200. A missing or short array leaves zeros.
    auto box = [&](TavObj array) {
        if (TavObjGetType(array) != TavArray || TavArrayLength(array) < 4)
            return;
        attrs.bbox[0] = TavIntegerValue(TavArrayGet(array, 0));
        attrs.bbox[3] = TavIntegerValue(TavArrayGet(array, 1));
        attrs.bbox[2] = TavIntegerValue(TavArrayGet(array, 2));
        attrs.bbox[1] = TavIntegerValue(TavArrayGet(array, 3));
    };
    if (type3) {
        box(TavDictGet(dict, kPDAtomFontBBox));
    } else {
        TavObj described = dict;
        if (attrs.subtype == kPDAtomType0) {
            // A Type 0 font has no descriptor of its own; it belongs to the first descendant font.
            const TavObj descendants = TavDictGet(dict, kPDAtomDescendantFonts);
            described = TavObjGetType(descendants) == TavArray ? TavArrayGet(descendants, 0) : TavNewNull();
        }
        const TavObj descriptor = TavDictGet(described, kPDAtomFontDescriptor);
        if (TavObjGetType(descriptor) == TavDict) {
            box(TavDictGet(descriptor, kPDAtomFontBBox));
            attrs.flags = static_cast<uint32_t>(NumberOr(descriptor, kPDAtomFlags, 0));
            const QSAtom keys[11] = {kPDAtomMissingWidth, kPDAtomStemV,   kPDAtomStemH,   kPDAtomCapHeight,
                                     kPDAtomXHeight,      kPDAtomAscent,  kPDAtomDescent, kPDAtomLeading,
                                     kPDAtomMaxWidth,     kPDAtomAvgWidth, kPDAtomItalicAngle};
            // Writes eleven consecutive int16_t fields starting at missingWidth, so the order of
            // keys must match the order of those fields in PDEFontAttrs.
            int16_t* values = &attrs.missingWidth;
            for (int i = 0; i < 11; ++i)
                values[i] = static_cast<int16_t>(NumberOr(descriptor, keys[i], 0));
        } else {
            // With no descriptor, only a standard font name can supply the attributes; any other
            // font raises.
            if (attrs.name == kQSAtomNone || !PDFontIsStdName(attrs.name, 1))
                QSRaise(kQSErrBadParm);
            PDFontDescFromRes(attrs.name, &attrs);
        }
        if (attrs.flags & 0x20)
            attrs.charSet = Atom("Roman");
        if (attrs.subtype == kPDAtomType0)
            attrs.writingMode = PDEncodingGetWMode(TavDictGet(dict, kPDAtomEncoding));
    }
    PDECopyRecord(buffer, size, &attrs, sizeof attrs);
}

uint16_t PDEFontWMode(PDEFontRec* font)
{
    const TavObj dict = FontOf(font)->dict;
    if (NameOr(dict, kPDAtomSubtype, kQSAtomNone) != kPDAtomType0)
        return 0;
    return PDEncodingGetWMode(TavDictGet(dict, kPDAtomEncoding));
}

// These are the widths as the font states them: a Type 3 font's are not scaled by its FontMatrix
// here, unlike in PDEFontGetStringWidth.
void PDEFontGetWidths(PDEFontRec* font, uint16_t widths[256])
{
    SimpleWidths(FontOf(font)->dict, widths);
}

int32_t PDEFontGetStringWidth(PDEFontRec* font, const uint8_t* bytes, int32_t count)
{
    const TavObj dict = FontOf(font)->dict;
    const QSAtom subtype = NameOr(dict, kPDAtomSubtype, kQSAtomNone);
    if (subtype == kPDAtomType0)
        return CIDStringWidth(dict, bytes, count, PDEncodingGetWMode(TavDictGet(dict, kPDAtomEncoding)));
    int64_t total = 0;
    if (subtype == Atom("Type3")) {
        uint16_t cached[256];
        SimpleWidths(dict, cached);
        // Wider integers hold the scaled results, which can be negative or exceed 16 bits. The
        // cache keeps the unscaled widths, so the scaling is repeated on each call.
        int32_t widths[256];
        for (int i = 0; i < 256; ++i)
            widths[i] = cached[i];
        Type3Adjust(dict, widths);
        for (int32_t i = 0; i < count; ++i)
            total += widths[bytes[i]];
    } else {
        // Summed from the cache in place: nothing is stored before the sum.
        uint16_t read[256];
        const uint16_t* widths = CachedWidths(dict);
        if (!widths) {
            // The widths are read into a local array rather than looked up again, because
            // CacheStore may have failed to keep them.
            SimpleWidths(dict, read);
            widths = read;
        }
        for (int32_t i = 0; i < count; ++i)
            total += widths[bytes[i]];
    }
    // The 64-bit sum is clamped to the int32_t range instead of wrapping.
    return total > INT32_MAX ? INT32_MAX : total < INT32_MIN ? INT32_MIN : static_cast<int32_t>(total);
}

void PDEFontWidthCacheFree()
{
    // Dropping from the end means no entry has to be moved.
    while (gWidthCacheCount > 0)
        CacheDrop(gWidthCacheCount - 1);
}

void PDESysFontFreeAll() { PDEFontWidthCacheFree(); }

uint32_t PDEFontWidthCacheCount() { return gWidthCacheCount; }

// Entries are matched by dictionary handle alone, so those of a closing document must go before a
// handle could be reused.
void PDEFontWidthCachePurgeDoc(TavDoc* doc)
{
    for (uint32_t i = 0; i < gWidthCacheCount;) {
        if (gWidthCache[i]->doc == doc)
            CacheDrop(i);
        else
            ++i;
    }
}
