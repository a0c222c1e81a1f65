// Font records: built once per font dictionary (or bare name) into the
// document's font list and shared; their boxes, clean-up flags, realised
// entries, handles and embedded-program answers; and their descriptor
// values with the checks that repair them.
#include "pdflib/document/fonts/PDFont.h"

#include <cstring>
#include <initializer_list>

#include "pdflib/content/PageFonts.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSProgressive.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/document/fonts/PDFontAtoms.h"

namespace {

// The CIDFonts count as composite here along with Type0. Callers use this to give all three font
// class 0, to search their names for a style differently, and to keep them out of the sharing by
// name.
bool IsComposite(QSAtom subtype)
{
    return subtype == kPDAtomType0 || subtype == kPDAtomCIDFontType0 || subtype == kPDAtomCIDFontType2;
}
bool IsCIDFont(QSAtom subtype) { return subtype == kPDAtomCIDFontType0 || subtype == kPDAtomCIDFontType2; }

// A value that is no dictionary answers null instead of raising, so lookups can be nested: asking
// a missing FontDescriptor for its FontBBox simply gives null.
TavObj DictGet(TavObj dict, QSAtom key)
{
    return TavObjGetType(dict) == TavDict ? TavDictGet(dict, key) : TavNewNull();
}

bool IsNumber(TavObj obj) { return TavObjGetType(obj) == TavInteger || TavObjGetType(obj) == TavFixed; }

// A name or string value's text into room bytes (zero-terminated); its
// length, or -1 when it is neither or does not fit.
int32_t TextOf(TavObj value, char* out, uint32_t room)
{
    const char* text = nullptr;
    uint32_t length = 0;
    if (TavObjGetType(value) == TavName) {
        text = QSAtomGetString(TavNameValue(value));
        length = text ? static_cast<uint32_t>(std::strlen(text)) : 0;
    } else if (TavObjGetType(value) == TavString) {
        text = reinterpret_cast<const char*>(TavStringValue(value, &length));
    } else {
        return -1;
    }
    // The length must stay below room to leave a byte for the terminator. Text with a zero byte
    // inside is refused, because the callers go on with strlen and strcmp and would see a
    // shortened name.
    if (!text || length >= room || std::memchr(text, 0, length))
        return -1;
    std::memcpy(out, text, length);
    out[length] = 0;
    return static_cast<int32_t>(length);
}

// The result has bit 0 for italic and bit 1 for bold, so 3 is both. The text after the comma must
// match exactly: "Foo,BoldItalic" gives 3, while "Foo,Bold2" gives 0.
uint8_t StyleOf(const char* name, QSAtom subtype)
{
    const char* comma = nullptr;
    // Composite names may hold earlier commas, so the style itself is searched for: "A,B,Bold"
    // gives 2 here, but 0 for a simple font, whose first comma leaves "B,Bold". Searching ",Bold"
    // first also finds ",BoldItalic".
    if (IsComposite(subtype)) {
        comma = std::strstr(name, ",Bold");
        if (!comma)
            comma = std::strstr(name, ",Italic");
    } else {
        comma = std::strchr(name, ',');
    }
    if (!comma)
        return 0;
    const char* rest = comma + 1;
    if (std::strcmp(rest, "Italic") == 0)
        return 1;
    if (std::strcmp(rest, "Bold") == 0)
        return 2;
    if (std::strcmp(rest, "BoldItalic") == 0)
        return 3;
    return 0;
}

// Answers 1 for nonsymbolic and 0 otherwise. The descriptor's Flags decide when there is a
// descriptor; without one the name and then the presence of CharProcs do. Class 2 is not given
// here but by PDFontRecordFromDict, for the MacExpert encoding.
uint16_t FontClassOf(PDFontRec* font, const char* name)
{
    if (IsComposite(font->subtype))
        return 0;
    const TavObj descriptor = DictGet(font->dict, kPDAtomFontDescriptor);
    if (TavObjGetType(descriptor) == TavDict) {
        const TavObj flagsObj = TavDictGet(descriptor, kPDAtomFlags);
        const uint32_t flags = IsNumber(flagsObj) ? static_cast<uint32_t>(TavIntegerValue(flagsObj)) : 0;
        // 0x24 joins the Symbolic bit (0x04) and the Nonsymbolic bit (0x20), of which a descriptor
        // should set one. With neither, the font is reported and counts as symbolic, since the
        // result is bit 5 alone: 0x20 gives 1, 0x04 and 0 give 0.
        if (!(flags & 0x24))
            PDFontReportWarning(font->doc, kPDFontWarningBadFlags, name);
        return static_cast<uint16_t>((flags >> 5) & 1);
    }
    if (std::strcmp(name, "Symbol") == 0 || std::strcmp(name, "ZapfDingbats") == 0)
        return 0;
    // Glyph procedures mark a Type 3 font, whose codes follow no standard glyph set, so it is not
    // taken as nonsymbolic.
    return TavObjGetType(DictGet(font->dict, kPDAtomCharProcs)) == TavNull ? 1 : 0;
}

QSAtom CIDSystemOf(PDFontRec* font, const char* name)
{
    // A Type0 font takes over its descendant's collection, so descendants and descendantCount must
    // be filled before the call. The answer is Unknown when there are several descendants or when
    // the Encoding is not a name.
    if (font->subtype == kPDAtomType0) {
        if (font->descendantCount == 1 && TavObjGetType(DictGet(font->dict, kPDAtomEncoding)) == TavName)
            return font->descendants[0]->cidSystem;
        return kPDAtomUnknown;
    }
    if (!IsCIDFont(font->subtype))
        return kPDAtomUnknown;
    const TavObj info = DictGet(font->dict, kPDAtomCIDSystemInfo);
    const TavObj registry = DictGet(info, kPDAtomRegistry), ordering = DictGet(info, kPDAtomOrdering);
    // A missing or malformed CIDSystemInfo arrives here too, because DictGet answers null for both
    // entries then.
    if (TavObjGetType(registry) != TavString || TavObjGetType(ordering) != TavString) {
        PDFontReportWarning(font->doc, kPDFontWarningBadFont, name);
        return kPDAtomUnknown;
    }
    // Registry, hyphen, Ordering in 63 bytes; a longer pair is Unknown.
    char joined[kPDFontNameRoom + 1];
    uint32_t registryLength = 0, orderingLength = 0;
    const uint8_t* registryText = TavStringValue(registry, &registryLength);
    const uint8_t* orderingText = TavStringValue(ordering, &orderingLength);
    // The buffer has one byte more than kPDFontNameRoom, so a pair that fills the room exactly
    // still gets its terminator. A Registry of 5 bytes and an Ordering of 6 use 12 with the
    // hyphen.
    if (registryLength + 1 + orderingLength > kPDFontNameRoom ||
        std::memchr(registryText, 0, registryLength) || std::memchr(orderingText, 0, orderingLength))
        return kPDAtomUnknown;
    std::memcpy(joined, registryText, registryLength);
    joined[registryLength] = '-';
    std::memcpy(joined + registryLength + 1, orderingText, orderingLength);
    joined[registryLength + 1 + orderingLength] = 0;
    return QSAtomFromString(joined);
}

// Turns thousandths of the em into 16.16, cutting toward zero: 880 gives 57671 and -500 gives
// -32768. The product is formed in 64 bits because values from 32768 up would overflow 32.
QSFixed Thousandths(int32_t value)
{
    return static_cast<QSFixed>((static_cast<int64_t>(value) * 65536) / 1000);
}

// The box of a Type 3 font through its FontMatrix; false without one.
bool Type3Box(PDFontRec* font)
{
    const TavObj boxObj = DictGet(font->dict, kPDAtomFontBBox);
    const TavObj matrixObj = DictGet(font->dict, kPDAtomFontMatrix);
    if (TavObjGetType(boxObj) != TavArray || TavArrayLength(boxObj) < 4 || TavObjGetType(matrixObj) != TavArray ||
        TavArrayLength(matrixObj) < 6)
        return false;
    QSFixed box[4], m[6];
    TavArrayGetFixedValues(boxObj, box, 4);
    TavArrayGetFixedValues(matrixObj, m, 6);
    // An all-zero box is accepted but not transformed: bbox keeps the pending mark the caller put
    // there, and the flag, read through PDFontHasFlag2000, tells this case from a font with no
    // usable box.
    if (box[0] == 0 && box[1] == 0 && box[2] == 0 && box[3] == 0) {
        font->flags |= kPDFontZeroType3Box;
        return true;
    }
    QSFixedMatrix matrix;
    QSFixedMatrixSet(&matrix, m[0], m[1], m[2], m[3], m[4], m[5]);
    const QSFixedPoint lowIn{box[0], box[1]}, highIn{box[2], box[3]};
    QSFixedPoint low, high;
    QSFixedMatrixTransformPoint(&low, &matrix, &lowIn);
    QSFixedMatrixTransformPoint(&high, &matrix, &highIn);
    // A matrix with a negative scale swaps the two corners, so each pair is ordered again. With a
    // vertical scale of -0.001, a box from 0 to 750 lands at 0 and -0.75, and bottom must become
    // -0.75.
    font->bbox.left = low.h < high.h ? low.h : high.h;
    font->bbox.right = low.h < high.h ? high.h : low.h;
    font->bbox.bottom = low.v < high.v ? low.v : high.v;
    font->bbox.top = low.v < high.v ? high.v : low.v;
    return true;
}

// Works in thousandths until the end. The descriptor's FontBBox goes first, the built-in box of
// that name second; false means neither exists, and the caller then puts in its default box.
bool SimpleBox(PDFontRec* font, const char* name)
{
    int32_t side[4];  // llx lly urx ury
    const TavObj boxObj = DictGet(DictGet(font->dict, kPDAtomFontDescriptor), kPDAtomFontBBox);
    if (TavObjGetType(boxObj) == TavArray && TavArrayLength(boxObj) >= 4) {
        for (int i = 0; i < 4; ++i)
            side[i] = TavIntegerValue(TavArrayGet(boxObj, i));
    } else {
        int16_t box[4];  // left top right bottom
        if (!PDBuiltinBox(name, box))
            return false;
        // The built-in box lists left, top, right, bottom, whereas side follows the PDF order, so
        // top and bottom change places here.
        side[0] = box[0];
        side[1] = box[3];
        side[2] = box[2];
        side[3] = box[1];
    }
    // An empty or inverted box, such as four zeros, is replaced as a whole rather than repaired
    // side by side. This is not a failure, so no warning follows.
    if (side[0] >= side[2] || side[1] >= side[3]) {
        side[0] = 0;
        side[1] = -500;
        side[2] = 1000;
        side[3] = 1000;
    }
    // The rectangle is initialised as left, top, right, bottom, which is why side[3] comes second.
    font->bbox = QSFixedRect{Thousandths(side[0]), Thousandths(side[3]), Thousandths(side[2]), Thousandths(side[1])};
    return true;
}

// The vertical origin of a CIDFont's DW2 (0.88 without one), 16.16.
QSFixed VerticalOrigin(PDFontRec* descendant)
{
    const TavObj dw2 = DictGet(descendant->dict, kPDAtomDW2);
    // The first of DW2's two numbers is the origin's height; the second, the vertical advance, is
    // not needed here.
    if (TavObjGetType(dw2) == TavArray && TavArrayLength(dw2) == 2 && IsNumber(TavArrayGet(dw2, 0)))
        return Thousandths(TavIntegerValue(TavArrayGet(dw2, 0)));
    return Thousandths(880);
}

bool Type0Box(PDFontRec* font)
{
    // The box starts inside out, with right and top near the lowest 16.16 value, so that the first
    // descendant replaces all four sides and the later ones can only widen it.
    QSFixedRect box{kPDFontBoxPending, static_cast<QSFixed>(0x80000001), static_cast<QSFixed>(0x80000001),
                    kPDFontBoxPending};
    QSFixed vy = 0;
    for (uint16_t i = 0; i < font->descendantCount; ++i) {
        const QSFixedRect& d = font->descendants[i]->bbox;
        // A pending left side means the descendant has no box yet. The union would be meaningless,
        // so the caller falls back to its default box.
        if (d.left == kPDFontBoxPending)
            return false;
        box.left = d.left < box.left ? d.left : box.left;
        box.bottom = d.bottom < box.bottom ? d.bottom : box.bottom;
        box.right = d.right > box.right ? d.right : box.right;
        box.top = d.top > box.top ? d.top : box.top;
        // With several descendants the last one's origin is the one applied to the whole box.
        if (font->wMode == 1)
            vy = VerticalOrigin(font->descendants[i]);
    }
    // In vertical writing a glyph hangs from the middle of its top, so the box moves to that
    // origin. Left 0, right 1, top 0.88 and bottom -0.12 with an origin of 0.88 become -0.5, 0.5,
    // 0 and -1. The sum is taken in 64 bits because two 16.16 sides can overflow 32.
    if (font->wMode == 1) {
        const QSFixed c = static_cast<QSFixed>((static_cast<int64_t>(box.left) + box.right) >> 1);
        box.left -= c;
        box.right -= c;
        box.top -= vy;
        box.bottom -= vy;
    }
    font->bbox = box;
    return true;
}

// A code without a name and one named ".notdef" are treated alike: neither draws a character.
bool NoGlyph(const char* const* names, int code)
{
    return !names[code] || std::strcmp(names[code], ".notdef") == 0;
}

void SetTextFlags(PDFontRec* font)
{
    // Built-in encodings and fonts without an encoding get fixed flags, so no encoding record has
    // to be acquired for them. For custom encodings the flags depend on the glyph names, and are
    // set for nonsymbolic fonts alone.
    if (font->encodingIndex < kPDEncodingBuiltInCount || font->encodingIndex == kPDEncodingNone) {
        font->flags |= 0x7;
        if (font->fontClass == 1)
            font->flags |= 0x60;
        return;
    }
    if (font->fontClass != 1)
        return;
    // The record is not in its list yet: its encoding directly.
    PDEncodingRec* encoding = PDEncodingAcquire(font);
    const char* const* names = encoding->glyphNames;
    if (NoGlyph(names, 13))
        font->flags |= kPDFontNoCR;
    if (NoGlyph(names, 10))
        font->flags |= kPDFontNoLF;
    // Tab and code 0 are examined only when code 32 itself has no glyph; an encoding with a space
    // glyph sets none of these three flags.
    if (NoGlyph(names, 32)) {
        font->flags |= kPDFontSpaceStays;
        if (NoGlyph(names, 9))
            font->flags |= kPDFontTabIsSpace;
        if (NoGlyph(names, 0))
            font->flags |= kPDFontZeroIsSpace;
    }
    // Gives back the use that PDEncodingAcquire counted, so names must not be read after this.
    PDEncodingRelease(encoding);
}

// The name's subtype atom; 0 for a value that is no name.
QSAtom SubtypeOf(TavObj dict)
{
    const TavObj subtype = DictGet(dict, kPDAtomSubtype);
    return TavObjGetType(subtype) == TavName ? TavNameValue(subtype) : 0;
}

uint16_t Append(PDDocResRec* rec, PDFontRec* font)
{
    // The index is not known until the record is added, so it is written into the list's record
    // and not into the caller's local one.
    const uint16_t index = PDFontListAdd(rec, font);
    PDFontRec* stored = static_cast<PDFontRec*>(QSRecListGet(rec->fontList, index));
    stored->index = index;
    return index;
}

}  // namespace

// ---- records ----------------------------------------------------------------------------------

uint16_t PDFontRecordFromDict(PDDocResRec* rec, TavObj dict, const char* bareName)
{
    // Looks for a record of the same dictionary, then builds a local record, looks again for an
    // equal simple font, and appends what is left. Nothing of this font enters the font list
    // before the end, but a Type0 font's descendants are recorded first and stay there even if the
    // font itself fails.
    QSRecList* list = rec->fontList;
    const bool withDict = TavObjGetType(dict) != TavNull;
    if (withDict)
        for (uint16_t i = 0; i < QSRecListCount(list); ++i) {
            const PDFontRec* font = static_cast<const PDFontRec*>(QSRecListGet(list, i));
            if (TavObjGetType(font->dict) != TavNull && TavObjEqual(font->dict, dict))
                return i;
        }

    // Zero is not a neutral value for some fields: encoding index 0 is MacRoman, and the two slots
    // need marks of their own for "not assigned".
    PDFontRec font{};
    font.doc = rec->doc;
    font.resRec = rec;
    font.widthsSlot = -1;
    font.realizedSlot = kPDNoRealizedSlot;
    font.codeBytes = 1;
    font.cidSystem = kPDAtomUnknown;
    font.dict = TavNewNull();
    char name[kPDFontNameRoom + 2];  // room for the MMType1 underscore
    PDFontRec* descendants[kPDFontMaxDescendants];

    if (withDict) {
        if (TavObjGetType(dict) != TavDict)
            QSRaise(kPDErrBadFont);
        font.dict = dict;
        font.subtype = SubtypeOf(dict);
        if (!font.subtype)
            QSRaise(kPDErrBadFont);
        // A Type 3 font is known by its Name, other fonts by BaseFont. An empty name is refused
        // just like a missing or overlong one.
        const TavObj nameObj = TavDictGet(dict, font.subtype == kPDAtomType3 ? kPDAtomName : kPDAtomBaseFont);
        if (TextOf(nameObj, name, kPDFontNameRoom) <= 0)
            QSRaise(kPDErrBadFont);

        if (font.subtype == kPDAtomType0) {
            const TavObj fonts = TavDictGet(dict, kPDAtomDescendantFonts);
            const uint32_t count = TavObjGetType(fonts) == TavArray ? TavArrayLength(fonts) : 0;
            if (count < 1 || count > kPDFontMaxDescendants)
                QSRaise(kPDErrBadFont);
            for (uint32_t i = 0; i < count; ++i) {
                // Only CIDFonts descend: a Type0 (this one included) or a
                // simple font here would let the building recurse.
                const TavObj element = TavArrayGet(fonts, static_cast<int32_t>(i));
                if (TavObjGetType(element) != TavDict || !IsCIDFont(SubtypeOf(element)))
                    QSRaise(kPDErrBadFont);
                // The nesting ends after one level, as a CIDFont takes no descendants of its own.
                // The pointers are kept in the Type0 record, so list records must neither move nor
                // be freed while it lives.
                const uint16_t index = PDFontRecordFromDict(rec, element, nullptr);
                descendants[i] = static_cast<PDFontRec*>(QSRecListGet(list, index));
            }
            font.descendantCount = static_cast<uint16_t>(count);
        }
        const TavObj encoding = TavDictGet(dict, kPDAtomEncoding);
        if (IsCIDFont(font.subtype)) {
            font.encodingIndex = kPDEncodingNone;
            font.fontClass = 0;
            font.codeBytes = 2;
        } else {
            // A named encoding is resolved at once. An answer of -1 would turn into 0xFFFF in the
            // cast, which is kPDEncodingNone, the same value an Encoding dictionary or a missing
            // one gets until the search below.
            font.wMode = PDEncodingGetWMode(encoding);
            font.codeBytes = font.subtype == kPDAtomType0 ? 2 : 1;
            font.encodingIndex = TavObjGetType(encoding) == TavName
                                     ? static_cast<uint16_t>(PDEncodingIndexFromName(encoding))
                                     : static_cast<uint16_t>(kPDEncodingNone);
        }
        // The descendants' records, for cidSystem and the box.
        font.descendants = descendants;
        font.cidSystem = CIDSystemOf(&font, name);
        if (!IsCIDFont(font.subtype)) {
            if (font.encodingIndex == kPDEncodingMacExpert) {
                font.fontClass = 2;
            } else if (font.encodingIndex == kPDEncodingNone) {
                // The class must be known before the encoding search, which takes it as an
                // argument. A nonsymbolic font for which no index is found falls back to Standard;
                // others stay at kPDEncodingNone.
                font.fontClass = FontClassOf(&font, name);
                const int32_t index = PDEncodingIndexInList(rec->encodingObjs, encoding, font.fontClass == 1,
                                                            font.subtype == kPDAtomType0);
                if (index >= 0)
                    font.encodingIndex = static_cast<uint16_t>(index);
                else if (font.fontClass == 1)
                    font.encodingIndex = kPDEncodingStandard;
            } else {
                font.fontClass = FontClassOf(&font, name);
            }
        }
        font.style = StyleOf(name, font.subtype);
    } else {
        const char* text = bareName ? bareName : "";
        // One leading underscore is dropped, and an underscore still left marks a multiple master
        // instance: "_Foo" becomes the Type1 font "Foo", while "Foo_400" is an MMType1 font.
        if (*text == '_')
            ++text;
        const size_t length = std::strlen(text);
        if (length == 0 || length >= kPDFontNameRoom)
            QSRaise(kPDErrBadFont);
        std::memcpy(name, text, length + 1);
        font.subtype = std::strchr(name, '_') ? kPDAtomMMType1 : kPDAtomType1;
        font.encodingIndex = kPDEncodingNone;
        font.fontClass = std::strcmp(name, "Symbol") == 0 || std::strcmp(name, "ZapfDingbats") == 0 ? 0 : 1;
        font.flags = kPDFontFromName;
        font.style = StyleOf(name, font.subtype);
    }

    if (font.subtype == kPDAtomMMType1) {
        const size_t length = std::strlen(name);
        // Instance names are brought to one spelling with a closing underscore, so "Foo_400_600"
        // and "Foo_400_600_" get the same atom. This has to come before the atom is made, because
        // the search below compares atoms.
        if (length > 0 && name[length - 1] >= '0' && name[length - 1] <= '9') {
            if (length > kPDFontNameRoom - 1)
                QSRaise(kPDErrBadFont);
            name[length] = '_';
            name[length + 1] = 0;
        }
    }
    font.fontName = QSAtomFromString(name);

    // Simple fonts from different dictionaries share a record when name, encoding, subtype and
    // style agree. Type 3 and composite fonts are left out, since their name does not settle their
    // glyphs. Records made from a bare name are not offered, as they have no dictionary to read
    // from.
    if (font.subtype != kPDAtomType3 && !IsComposite(font.subtype))
        for (uint16_t i = 0; i < QSRecListCount(list); ++i) {
            const PDFontRec* other = static_cast<const PDFontRec*>(QSRecListGet(list, i));
            if (other->fontName == font.fontName && other->encodingIndex == font.encodingIndex &&
                other->subtype == font.subtype && other->style == font.style &&
                TavObjGetType(other->dict) != TavNull)
                return i;
        }

    font.bbox = QSFixedRect{kPDFontBoxPending, 0, 0, 0};
    bool boxed = false;
    if (font.subtype == kPDAtomType3)
        boxed = Type3Box(&font);
    else if (font.subtype == kPDAtomType0)
        boxed = Type0Box(&font);
    else
        boxed = SimpleBox(&font, name);
    // Default sides are 0 to 1 across and -0.5 to 1.5 upward. A Type 3 font gets no default and
    // keeps the pending mark, because its glyph space depends on its own matrix.
    if (!boxed && font.subtype != kPDAtomType3) {
        font.bbox = QSFixedRect{0, Thousandths(1500), Thousandths(1000), Thousandths(-500)};
        PDFontReportWarning(font.doc, kPDFontWarningBadBBox, name);
    }
    if (font.subtype != kPDAtomType3)
        SetTextFlags(&font);

    // The descendants' pointers live with the record.
    font.descendants = nullptr;
    if (font.descendantCount) {
        // The pointers so far lie in a local array that ends with this call, so the record gets
        // its own copy on the heap.
        font.descendants =
            static_cast<PDFontRec**>(QSMemAllocOrRaise(font.descendantCount * static_cast<uint32_t>(sizeof(PDFontRec*))));
        std::memcpy(font.descendants, descendants, font.descendantCount * sizeof(PDFontRec*));
    }
    uint16_t index = 0;
    // Appending can raise, and the heap array has no other owner until the record is in the list.
    // The guard allows it to be freed before the error goes on.
    const QSErrorCode code = QSGuarded([&] { index = Append(rec, &font); });
    if (code) {
        QSMemFree(font.descendants);
        QSRaise(code);
    }
    return index;
}

PDFontRec* PDFontAtIndex(PDDocResRec* rec, uint16_t index)
{
    if (!rec || !rec->fontList || index >= QSRecListCount(rec->fontList))
        QSRaise(kQSErrBadParm);
    return static_cast<PDFontRec*>(QSRecListGet(rec->fontList, index));
}

PDFontRec* PDFontAcquireByIndex(PDDoc* doc, uint16_t index)
{
    // The index is checked first, so a bad one raises before either count changes. Each use of a
    // font also holds a reference to its document; PDFontRelease gives back both.
    PDFontRec* font = PDFontAtIndex(doc->resRec, index);
    PDDocAddRef(doc);
    ++font->useCount;
    return font;
}

void PDFontRelease(PDFontRec* font)
{
    if (!font)
        return;
    // The document's count is checked before anything changes. Releasing lowers counts but does
    // not free the record, which stays in the font list for later users.
    if (font->doc->refCount <= 0)
        QSRaise(kPDErrBadUnlock);
    PDDocDropRef(font->doc);
    if (font->useCount > 0)
        --font->useCount;
}

void PDFontReportWarning(PDDoc* doc, uint32_t warning, const char* fontName)
{
    // One flag covers all kinds of font warning, so a document reports the first and drops the
    // rest, for other fonts as well.
    if (!doc || (doc->stateFlags & kPDDocFontWarning))
        return;
    PDDocAddWarning(doc, QSErrorMake(kQSSeveritySyntax, kQSSysPD, warning), fontName);
    doc->stateFlags |= kPDDocFontWarning;
}

const char* PDFontGetName(const PDFontRec* font) { return QSAtomGetString(font->fontName); }

PDFontRec* PDFontGetDescendant(PDFontRec* font, uint16_t index)
{
    if (font->subtype != kPDAtomType0 || index >= font->descendantCount)
        QSRaise(kQSErrBadParm);
    return font->descendants[index];
}

uint16_t PDFontHasEmbeddedProgram(PDFontRec* font)
{
    // A marked nonsymbolic font answers no, and this is not stored: once the mark is cleared the
    // real answer returns.
    if (font->fontClass == 1 && (font->flags & kPDFontMarked))
        return 0;
    if (font->flags & kPDFontEmbedded)
        return 1;
    if (font->flags & kPDFontNotEmbedded)
        return 0;
    const TavObj descriptor = DictGet(font->dict, kPDAtomFontDescriptor);
    bool embedded = false;
    for (QSAtom key : {kPDAtomFontFile, kPDAtomFontFile2, kPDAtomFontFile3})
        if (TavObjGetType(DictGet(descriptor, key)) == TavStream)
            embedded = true;
    // Two flags are needed because there are three states: embedded, not embedded and not yet
    // looked up. Once one is set the descriptor is not searched again.
    font->flags |= embedded ? kPDFontEmbedded : kPDFontNotEmbedded;
    return embedded ? 1 : 0;
}

const char** PDFontAcquireMetrics(PDFontRec* font)
{
    PDValidateDocRecord(font);
    if (font->encodingIndex == kPDEncodingNone)
        return nullptr;
    PDEncodingRec* encoding = PDEncodingAcquire(font);
    // The caller receives a pointer into the encoding record, whose use stays counted until the
    // same pointer goes to PDFontReleaseMetrics. Null means there is no encoding and nothing to
    // give back.
    return encoding->glyphNames;
}

void PDFontReleaseMetrics(const char** glyphNames)
{
    if (!glyphNames)
        return;
    // Steps back from the array to the record around it, by 1052 bytes where pointers have four.
    // The pointer must therefore be exactly the one PDFontAcquireMetrics returned, not one moved
    // along the array.
    PDEncodingRec* encoding = reinterpret_cast<PDEncodingRec*>(reinterpret_cast<uint8_t*>(glyphNames) -
                                                               offsetof(PDEncodingRec, glyphNames));
    PDEncodingRelease(encoding);
}

// ---- descriptors ------------------------------------------------------------------------------

namespace {

// One row per numeric descriptor entry. A required key is read even when absent, except for class
// entries, which may leave out anything; other keys are skipped when absent.
struct ValueKey {
    QSAtom key;
    int16_t PDFontDescValues::*field;
    bool required;
};
const ValueKey kValueKeys[] = {
    {kPDAtomMissingWidth, &PDFontDescValues::missingWidth, false},
    {kPDAtomStemV, &PDFontDescValues::stemV, true},
    {kPDAtomStemH, &PDFontDescValues::stemH, false},
    {kPDAtomCapHeight, &PDFontDescValues::capHeight, true},
    {kPDAtomXHeight, &PDFontDescValues::xHeight, false},
    {kPDAtomAscent, &PDFontDescValues::ascent, true},
    {kPDAtomDescent, &PDFontDescValues::descent, true},
    {kPDAtomLeading, &PDFontDescValues::leading, false},
    {kPDAtomMaxWidth, &PDFontDescValues::maxWidth, false},
    {kPDAtomAvgWidth, &PDFontDescValues::avgWidth, false},
    {kPDAtomItalicAngle, &PDFontDescValues::italicAngle, true},
};

int16_t Clamp16(int32_t value)
{
    return static_cast<int16_t>(value < -32768 ? -32768 : value > 32767 ? 32767 : value);
}

// The last resort for a font whose own descriptor fails. An error while fetching it is dropped,
// and the caller sees kPDErrBadFont instead.
PDFontDescRec* HelveticaDesc()
{
    PDFontDescRec* desc = nullptr;
    QSGuarded([&] { desc = PDBuiltinDesc("Helvetica"); });
    if (!desc)
        QSRaise(kPDErrBadFont);
    return desc;
}

uint16_t ReadClassEntry(TavObj key, TavObj value, void* clientData)
{
    PDFontDescRec* desc = static_cast<PDFontDescRec*>(clientData);
    // The values start at zero and are read as optional, so what a class leaves out is zero until
    // PDFontDescValuesCheck repairs it. It is not taken from the font's own values.
    PDFontDescValues values{};
    PDFontDescValuesRead(value, &values, true);
    const QSAtom atom = TavNameValue(key);
    QSHashTableAdd(desc->classTable, &atom, &values);
    return 1;
}

// Carries the check's arguments through the enumeration's single clientData pointer, as its
// callback captures nothing.
struct CheckClass {
    PDDoc* doc;
    const char* name;
    bool cidType2;
};

}  // namespace

void PDFontDescValuesRead(TavObj descriptor, PDFontDescValues* values, bool optional)
{
    // With optional set, absent entries leave the passed values untouched, so the caller must have
    // initialised them. Raising partway leaves the entries read so far in place.
    if (TavObjGetType(descriptor) != TavDict)
        QSRaise(kTavErrExpectedDict);
    const TavObj flags = TavDictGet(descriptor, kPDAtomFlags);
    if (!optional || TavObjGetType(flags) != TavNull)
        values->flags = static_cast<uint32_t>(TavIntegerValue(flags));
    const TavObj box = TavDictGet(descriptor, kPDAtomFontBBox);
    if (!optional || TavObjGetType(box) != TavNull) {
        if (TavObjGetType(box) != TavArray || TavArrayLength(box) < 4)
            QSRaise(kTavErrExpectedNumber);
        QSFixed sides[4];
        // These are whole glyph units in 16.16, unlike the record's bbox, which is scaled to the
        // em. Clamping first keeps the shift within 32 bits, and shifting as unsigned keeps
        // negative sides defined: -500 becomes 0xFE0C0000.
        for (int i = 0; i < 4; ++i)
            sides[i] = static_cast<QSFixed>(static_cast<uint32_t>(Clamp16(TavIntegerValue(TavArrayGet(box, i)))) << 16);
        values->left = sides[0];
        values->bottom = sides[1];
        values->right = sides[2];
        values->top = sides[3];
    }
    for (const ValueKey& k : kValueKeys) {
        const TavObj value = TavDictGet(descriptor, k.key);
        if ((k.required && !optional) || TavObjGetType(value) != TavNull)
            values->*k.field = Clamp16(TavIntegerValue(value));
    }
    const TavObj panose = DictGet(TavDictGet(descriptor, kPDAtomStyle), kPDAtomPanose);
    if (TavObjGetType(panose) == TavString) {
        uint32_t length = 0;
        const uint8_t* bytes = TavStringValue(panose, &length);
        // The first six bytes are taken; a shorter string leaves the field as it was.
        if (length > 5)
            std::memcpy(values->panose, bytes, 6);
    }
}

void PDFontDescValuesCheck(PDFontDescValues* v, PDDoc* doc, const char* fontName, bool cidType2)
{
    // Values out of range become 0 first, and some zeros get a default further down: a stemV of
    // 5000 ends as 100, an ascent of 5000 as 1000. stemH and xHeight have no default and stay 0.
    for (int16_t PDFontDescValues::*field :
         {&PDFontDescValues::stemV, &PDFontDescValues::stemH, &PDFontDescValues::capHeight,
          &PDFontDescValues::xHeight, &PDFontDescValues::ascent})
        if (v->*field < 0 || v->*field > 4000)
            v->*field = 0;
    if (v->descent < -4000 || v->descent > 1000)
        v->descent = -4000;
    if (v->leading < 0 || v->leading > 2000)
        v->leading = 0;
    // With neither Symbolic nor Nonsymbolic set, the flags are replaced by 0x22, serif and
    // nonsymbolic, which drops whatever other bits were there.
    if (!(v->flags & 0x24)) {
        v->flags = 0x22;
        PDFontReportWarning(doc, kPDFontWarningBadFlags, fontName);
    }
    const bool zero = v->left == 0 && v->top == 0 && v->right == 0 && v->bottom == 0;
    // Empty and inverted boxes are replaced as a whole, but four zeros pass without a warning. A
    // zero descent is corrected only here: with a usable box it stays 0.
    if (zero || v->left >= v->right || v->bottom >= v->top) {
        v->left = -500 * 65536;
        v->top = 1500 * 65536;
        v->right = 1500 * 65536;
        v->bottom = -800 * 65536;
        if (v->ascent == 0)
            v->ascent = 1000;
        if (v->descent == 0)
            v->descent = -800;
        if (!zero)
            PDFontReportWarning(doc, kPDFontWarningBadBBox, fontName);
    }
    if (v->stemV <= 0)
        v->stemV = 100;
    if (v->ascent <= 0)
        v->ascent = 1000;
    if (v->capHeight == 0)
        v->capHeight = 900;
    if (v->italicAngle != 0)
        v->flags |= 0x40;
    if (cidType2) {
        // Places the origin 88 percent of the height above the descent, measured down from the
        // ascent: 900 and -100 give 900 - 880 = 20. It has to follow the repairs above, which may
        // change both values.
        const int32_t span = v->ascent - v->descent;
        const int64_t scaled = static_cast<int64_t>(span) * QSFixedDivShort(88, 100);
        v->verticalOrigin = v->ascent - static_cast<int32_t>((scaled + 0x7FFF) >> 16);
    }
}

void PDFontDescFree(PDFontDescRec* desc)
{
    // Also clears up a half-built record, where the class table may still be null.
    if (!desc)
        return;
    if (desc->classTable)
        QSHashTableFree(desc->classTable);
    QSMemFree(desc);
}

PDFontDescRec* PDFontDescAcquire(PDFontRec* font)
{
    PDValidateDocRecord(font);
    // The font keeps one descriptor record for all its users. Every successful call must be
    // matched by a PDFontDescRelease, which frees the record with its last use.
    if (PDFontDescRec* desc = static_cast<PDFontDescRec*>(font->desc)) {
        ++desc->useCount;
        return desc;
    }
    const char* name = PDFontGetName(font);
    const TavObj descriptor = DictGet(font->dict, kPDAtomFontDescriptor);
    PDFontDescRec* desc = nullptr;
    QSErrorCode code = 0;
    if (TavObjGetType(descriptor) == TavNull) {
        code = QSGuarded([&] { desc = PDBuiltinDesc(name); });
        if (!code && !desc)
            code = kPDErrBadFont;
    } else {
        code = QSGuarded([&] {
            // The record is zeroed and assigned to the outer variable before reading starts, so
            // that after a raise the code below finds it, with a null class table if none was
            // made, and can free it.
            desc = static_cast<PDFontDescRec*>(QSMemCallocOrRaise(1, sizeof(PDFontDescRec)));
            PDFontDescValuesRead(descriptor, &desc->values, false);
            const TavObj fd = TavDictGet(descriptor, kPDAtomFD);
            if (TavObjGetType(fd) == TavDict) {
                desc->classTable = QSHashTableNew(11, sizeof(QSAtom), sizeof(PDFontDescValues), PDAtomKeyHash,
                                                  PDAtomKeyEqual);
                TavObjEnum(fd, ReadClassEntry, desc);
            }
            const bool cidType2 = font->subtype == kPDAtomCIDFontType2;
            PDFontDescValuesCheck(&desc->values, font->doc, name, cidType2);
            if (desc->classTable) {
                CheckClass check{font->doc, name, cidType2};
                QSHashTableEnum(
                    desc->classTable,
                    [](void* clientData, void*, void* value) -> uint16_t {
                        const CheckClass* c = static_cast<const CheckClass*>(clientData);
                        PDFontDescValuesCheck(static_cast<PDFontDescValues*>(value), c->doc, c->name, c->cidType2);
                        return 1;
                    },
                    &check);
            }
        });
    }
    if (code) {
        PDFontDescFree(desc);
        desc = nullptr;
        // Data that has not arrived yet is no defect of the font. Passing the error on leaves
        // font->desc null, so a later call reads again; using the substitute here would keep it in
        // place of the real values.
        if (code == kQSFileErrBytesNotReady)
            QSRaise(code);
        desc = HelveticaDesc();
    }
    // From here on the record belongs to the font, whatever its source, and is freed through
    // PDFontDescFree.
    desc->useCount = 1;
    font->desc = desc;
    return desc;
}

void PDFontDescRelease(PDFontRec* font)
{
    if (!font || !font->desc)
        return;
    PDFontDescRec* desc = static_cast<PDFontDescRec*>(font->desc);
    if (--desc->useCount <= 0) {
        PDFontDescFree(desc);
        font->desc = nullptr;
    }
}

void PDFontGetCharInfo(PDFontRec* font, QSAtom classAtom, void* buffer, uint32_t size)
{
    // The whole buffer is cleared first, so a caller asking for more than PDFontDescValues holds
    // gets zeros at the end, and one asking for less gets the first fields.
    std::memset(buffer, 0, size);
    PDFontRec* source = font->subtype == kPDAtomType0 ? PDFontGetDescendant(font, 0) : font;
    PDFontDescRec* desc = PDFontDescAcquire(source);
    const PDFontDescValues* values = &desc->values;
    // A class without an entry of its own falls back to the values of the whole font, as do the
    // default class and fonts that are not CIDFonts.
    if (IsCIDFont(source->subtype) && classAtom != kPDAtomDefault && desc->classTable)
        if (const void* entry = QSHashTableFind(desc->classTable, &classAtom))
            values = static_cast<const PDFontDescValues*>(entry);
    // The copy must come before the release, which may free the record that values points into.
    std::memcpy(buffer, values, size < sizeof *values ? size : sizeof *values);
    PDFontDescRelease(source);
}

uint32_t PDFontGetMetricsVal(PDFontRec* font)
{
    // A Type0 font's descriptors belong to its descendants, so it answers 0. Other fonts answer
    // the flags after the repairs, not as the file gives them.
    if (font->subtype == kPDAtomType0)
        return 0;
    PDFontDescRec* desc = PDFontDescAcquire(font);
    const uint32_t flags = desc->values.flags;
    PDFontDescRelease(font);
    return flags;
}

// ---- accessors ----------------------------------------------------------------------------------

QSAtom PDFontGetSubtype(const PDFontRec* font) { return font->subtype; }
uint16_t PDFontGetCodeBytes(const PDFontRec* font) { return font->codeBytes; }
uint16_t PDFontGetField92(const PDFontRec* font) { return font->wMode; }
QSAtom PDFontGetCMapKind(const PDFontRec* font) { return font->cidSystem; }

const char* PDFontGetEncodingName(const PDFontRec* font)
{
    const TavObj encoding = DictGet(font->dict, kPDAtomEncoding);
    return TavObjGetType(encoding) == TavName ? QSAtomGetString(TavNameValue(encoding)) : nullptr;
}

void PDFontGetBBox(const PDFontRec* font, QSFixedRect* box) { *box = font->bbox; }
void PDFontSetBBox(PDFontRec* font, const QSFixedRect* box) { font->bbox = *box; }
// The cast keeps the low 16 bits; higher flags, such as 0x40000 tested in PDFontGetHandle, do not
// reach the caller.
uint16_t PDFontGetTextFlags(const PDFontRec* font) { return static_cast<uint16_t>(font->flags); }
// Answers the bit itself, not 1, so callers should test for nonzero.
uint16_t PDFontHasFlag4(const PDFontRec* font) { return static_cast<uint16_t>(font->flags & kPDFontSpaceStays); }
uint16_t PDFontHasFlag2000(const PDFontRec* font) { return (font->flags & kPDFontZeroType3Box) ? 1 : 0; }
uint16_t PDFontNotFlag1000(const PDFontRec* font) { return (font->flags & 0x1000) ? 0 : 1; }

uint16_t PDFontGetEncodingKind(const PDFontRec* font, uint8_t* kindByte)
{
    // The order decides when several bits are set: 0x100 wins over 0x8, and that over 0x80.
    // kindByte is written for answer 2 alone, so callers must not read it after another.
    if (font->flags & 0x100)
        return 1;
    if (font->flags & 0x8) {
        *kindByte = font->kindByte;
        return 2;
    }
    return (font->flags & 0x80) ? 3 : 0;
}

uint16_t PDFontSetMark(PDFontRec* font, uint16_t on)
{
    // The earlier state is returned so that a caller can set the mark for a while and then put it
    // back.
    const uint16_t was = (font->flags & kPDFontMarked) ? 1 : 0;
    if (on)
        font->flags |= kPDFontMarked;
    else
        font->flags &= ~kPDFontMarked;
    return was;
}

PDRealizedFont* PDFontGetRealized(PDFontRec* font)
{
    QSRecList* list = font->resRec->realizedFonts;
    // The entry is made at the first request and its slot kept in the font. Trimming happens only
    // at that moment, before the new entry is added.
    if (font->realizedSlot == kPDNoRealizedSlot) {
        uint16_t count = QSRecListCount(list);
        if (count > 4) {
            // At most four entries keep data: the first free ones are emptied.
            uint32_t holding = 0;
            for (uint16_t i = 0; i < count; ++i) {
                const PDRealizedFont* entry = static_cast<const PDRealizedFont*>(QSRecListGet(list, i));
                if (entry->machine || entry->buffers[0].storage)
                    ++holding;
            }
            for (uint16_t i = 0; i < count && holding > 4; ++i) {
                PDRealizedFont* entry = static_cast<PDRealizedFont*>(QSRecListGet(list, i));
                // Entries in use are passed over, so more than four can keep their data. The
                // others are emptied but stay in the list, because fonts refer to them by slot
                // number and removing one would shift the rest.
                if (entry->inUse)
                    continue;
                if (PDCacheRecordFree(entry))
                    --holding;
            }
        }
        const PDRealizedFont blank{};
        font->realizedSlot = QSRecListAppend(list, &blank);
    }
    return static_cast<PDRealizedFont*>(QSRecListGet(list, font->realizedSlot));
}

uint32_t PDFontGetHandle(PDFontRec* font)
{
    if (font->subtype == kPDAtomType3)
        return 0xFFFFFFFFu;
    const uint32_t f = font->flags;
    // Under these flags a resolved font with an embedded program is resolved again. The embedded
    // test comes last because it may search the descriptor and store its answer in font->flags;
    // clearing bits there, and not in the copy f, keeps that answer.
    if ((f & kPDFontHandleResolved) && !(f & 0xA00) && !(f & kPDFontMarked) && (f & 0x40000) &&
        !(f & kPDFontNotEmbedded) && PDFontHasEmbeddedProgram(font))
        font->flags &= ~(kPDFontHandleResolved | 0x1000u | 0x100u | 0x80u);
    if (font->flags & kPDFontHandleResolved)
        return font->handle;
    bool acquired = false;
    // The resolved flag is set only once the descriptor could be acquired. If that raises, for
    // instance because bytes are not ready, the font stays unresolved and the next call tries
    // again.
    const QSErrorCode code = QSGuarded([&] {
        if (font->subtype != kPDAtomType0) {
            PDFontDescAcquire(font);
            acquired = true;
        }
        font->flags |= kPDFontHandleResolved;
    });
    // The descriptor was needed only for the attempt. It is given back before a caught error is
    // raised again, so its use count stays balanced.
    if (acquired)
        PDFontDescRelease(font);
    if (code)
        QSRaise(code);
    return font->handle;
}
