// The standard fonts' built-in metrics: names to records, the record
// reader, and widths and descriptor values from a record.
#include "pdflib/document/fonts/PDFontMetrics.h"

#include <cstring>

#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/document/fonts/PDEncoding.h"
#include "pdflib/document/fonts/PDFontAtoms.h"
#include "pdflib/document/fonts/PDResource.h"

namespace {

// Turns a font name into a built-in metric record and answers width, box and descriptor queries
// from it. A name is matched against a fixed table to get a resource number; the resource is
// loaded, checked and indexed by PDMetricRecordRead, and the readers at the end copy values out
// before LoadedRecord frees it. The record keeps a pointer into the resource bytes, so both must
// live until the copying is done. The font-record and page-content width readers share
// PDMetricCodeWidths, which finds glyphs by hashed name or by position, but they differ in byte
// signedness, units and their answer to an unknown name.
struct StdFontRow {
    int32_t resource;
    const char* name;
};
// The first 14 rows of kStdFonts are the standard names and the remaining 12 the aliases.
// PDFontIsStdName relies on that order to leave the aliases out, so a new alias belongs at the
// end.
constexpr uint32_t kStdNames = 14;
constexpr uint32_t kStdRows = 26;
const StdFontRow kStdFonts[kStdRows] = {
    {6, "Courier"}, {7, "Courier-Oblique"}, {8, "Courier-Bold"}, {9, "Courier-BoldOblique"},
    {10, "Helvetica"}, {11, "Helvetica-Oblique"}, {12, "Helvetica-Bold"}, {13, "Helvetica-BoldOblique"},
    {14, "Times-Roman"}, {15, "Times-Italic"}, {16, "Times-Bold"}, {17, "Times-BoldItalic"},
    {18, "Symbol"}, {19, "ZapfDingbats"},
    {6, "CourierNew"}, {7, "CourierNew,Italic"}, {8, "CourierNew,Bold"}, {9, "CourierNew,BoldItalic"},
    {10, "Arial"}, {11, "Arial,Italic"}, {12, "Arial,Bold"}, {13, "Arial,BoldItalic"},
    {14, "TimesNewRoman"}, {15, "TimesNewRoman,Italic"}, {16, "TimesNewRoman,Bold"},
    {17, "TimesNewRoman,BoldItalic"},
};

// Glyph names of a base encoding's list are read up to this many bytes.
constexpr uint32_t kBaseGlyphNameMax = 64;

// Little-endian whatever the host: bytes 0x34 0x12 give 0x1234. Signed fields are cast to int16_t
// by the caller.
uint16_t Read16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }
uint32_t Read32(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

// A loaded record with its resource, freed on every path.
struct LoadedRecord {
    uint8_t* resource = nullptr;
    PDMetricRecord* record = nullptr;
    LoadedRecord() = default;
    LoadedRecord(const LoadedRecord&) = delete;
    LoadedRecord& operator=(const LoadedRecord&) = delete;
    ~LoadedRecord()
    {
        QSMemFree(record);
        PDResFree(resource);
    }
    // False when the name has no record.
    bool Load(const char* name)
    {
        // A null name is treated like an unknown one.
        const int32_t number = name ? PDStdFontResIndex(name) : -1;
        if (number < 0)
            return false;
        uint32_t length = 0;
        resource = PDResLoadOwn(number, &length);
        // A null resource with a length means memory ran out. A null one with length 0 goes on to
        // PDMetricRecordRead, which raises kPDErrBadResMetrics, so false is kept for names outside
        // the table.
        if (!resource && length > 0)
            QSRaise(kQSErrNoMemory);
        record = static_cast<PDMetricRecord*>(QSMemAllocOrRaise(sizeof(PDMetricRecord)));
        PDMetricRecordRead(resource, resource ? length : 0, record);
        return true;
    }
};

// Glyph units to text space in 16.16: 500 becomes 0.5, that is 0x8000. The narrowing loses
// nothing, because the widths and box sides passed in come from 16-bit fields.
QSFixed Thousandths(int32_t value) { return QSFixedDivShort(static_cast<int16_t>(value), 1000); }

const char* NameOfAtom(QSAtom atom) { return atom == kQSAtomNone ? nullptr : QSAtomGetString(atom); }

}  // namespace

// ---- the record ---------------------------------------------------------------------------

void PDMetricRecordRead(const uint8_t* bytes, uint32_t length, PDMetricRecord* record)
{
    // entryAt is left unset here; just its first count elements are filled below, so an entry
    // number must be checked against count before use.
    std::memset(record, 0, offsetof(PDMetricRecord, entryAt));
    if (!bytes || length < kPDMetricHeaderSize)
        QSRaise(kPDErrBadResMetrics);
    record->bytes = bytes;
    record->length = length;
    record->flags = Read32(bytes + 64);
    for (int i = 0; i < 4; ++i)
        record->box[i] = static_cast<int16_t>(Read16(bytes + 68 + 2 * i));
    for (int i = 0; i < 11; ++i)
        record->values[i] = static_cast<int16_t>(Read16(bytes + 76 + 2 * i));
    record->firstCode = Read16(bytes + 98);
    record->count = Read16(bytes + 100);
    record->named = Read16(bytes + 102);
    // The header test above keeps this subtraction from wrapping. Three entries need 12 bytes
    // after the header, so a length of at least 116. The limit on count also protects entryAt,
    // which the loop below fills, and keeps MetricNameIndex at most half full.
    if (record->count > kPDMetricMaxEntries || length - kPDMetricHeaderSize < 4u * record->count)
        QSRaise(kPDErrBadResMetrics);
    // A named entry takes 6 + L bytes, rounded up to even: each one is
    // checked against the end, not only the 4n of pairs.
    uint32_t at = kPDMetricHeaderSize;
    for (uint32_t k = 0; k < record->count; ++k) {
        record->entryAt[k] = at;
        if (!record->named) {
            at += 4;
            continue;
        }
        // at stays at or below length through the whole loop, so length - at cannot wrap.
        if (length - at < 6)
            QSRaise(kPDErrBadResMetrics);
        const uint32_t nameLength = Read16(bytes + at + 4);
        // A 5-byte name takes 6 + 5 = 11 bytes, rounded up to 12.
        const uint32_t size = (6 + nameLength + 1) & ~1u;
        if (length - at < 6 + nameLength)
            QSRaise(kPDErrBadResMetrics);
        // The last entry may lack its padding byte. Stopping at length then keeps the subtractions
        // above valid on the next turn.
        at = length - at < size ? length : at + size;
    }
}

// "AB" gives 65 * 3 + 66 = 261, wrapping at 65,536. Signedness matters just for bytes past 127: a
// lone 0xE9 hashes to 233 unsigned, but to -23, stored as 65,513, when signed. Different names can
// share a hash.
uint16_t PDMetricNameHash(const char* name, bool signedBytes)
{
    uint16_t h = 0;
    for (const char* c = name; *c; ++c) {
        const int32_t byte = signedBytes ? static_cast<int32_t>(static_cast<int8_t>(*c))
                                         : static_cast<int32_t>(static_cast<uint8_t>(*c));
        h = static_cast<uint16_t>(h * 3 + byte);
    }
    return h;
}

// An entry starts with its 16-bit name hash, followed by the signed 16-bit width at byte 2. In a
// named record the name's length and bytes come next.
int32_t PDMetricEntryWidth(const PDMetricRecord* record, int32_t entry)
{
    if (entry < 0 || entry >= record->count)
        return -1;
    return static_cast<int16_t>(Read16(record->bytes + record->entryAt[entry] + 2));
}

int32_t PDMetricNameWidth(const PDMetricRecord* record, const char* name, bool signedBytes)
{
    if (!name)
        return -1;
    const uint16_t hash = PDMetricNameHash(name, signedBytes);
    const uint8_t* bytes = record->bytes;
    // Unnamed entries hold no text, so an equal hash is the whole match, and the search order
    // decides between entries that share one.
    if (!record->named) {
        // From entry 96 on first: the codes past 127 and the other glyphs.
        const int32_t n = record->count;
        for (int32_t pass = 0; pass < 2; ++pass) {
            // With 200 entries the passes cover 96-199, then 0-95. With 50 the first pass is empty
            // and the second covers 0-49.
            const int32_t from = pass == 0 ? 96 : 0, to = pass == 0 ? n : (n < 96 ? n : 96);
            for (int32_t k = from; k < to; ++k)
                if (Read16(bytes + record->entryAt[k]) == hash)
                    return static_cast<int16_t>(Read16(bytes + record->entryAt[k] + 2));
        }
        return -1;
    }
    const size_t nameLength = std::strlen(name);
    for (uint32_t k = 0; k < record->count; ++k) {
        const uint8_t* entry = bytes + record->entryAt[k];
        const uint32_t entryLength = Read16(entry + 4);
        // The stored name has no terminator, so its length must match before the bytes are
        // compared. The hash test comes first as the cheap filter.
        if (Read16(entry) == hash && entryLength == nameLength && std::memcmp(entry + 6, name, nameLength) == 0)
            return static_cast<int16_t>(Read16(entry + 2));
    }
    return -1;
}

namespace {

// A record's entries by name hash, for the 256 look-ups of a code table:
// each name found as PDMetricNameWidth finds it (the first entry in its
// order), without scanning every entry.
class MetricNameIndex {
public:
    // Entries are added in the order PDMetricNameWidth searches them, because the earliest added
    // wins among equals. Change one order and the other must follow. The record must outlive the
    // index, which keeps a pointer to it.
    explicit MetricNameIndex(const PDMetricRecord* record) : record_(record)
    {
        std::memset(slots_, 0, sizeof slots_);
        const int32_t n = record->count;
        if (!record->named) {
            for (int32_t k = 96; k < n; ++k)
                Add(k);
            for (int32_t k = 0; k < n && k < 96; ++k)
                Add(k);
        } else {
            for (int32_t k = 0; k < n; ++k)
                Add(k);
        }
    }

    // Unlike PDMetricNameWidth, this needs a non-null name; PDMetricCodeWidths tests for that
    // before calling.
    int32_t Width(const char* name, bool signedBytes) const
    {
        const uint16_t hash = PDMetricNameHash(name, signedBytes);
        const size_t nameLength = record_->named ? std::strlen(name) : 0;
        // Entries of one hash lie along its probe in the order added.
        for (uint32_t at = hash & kMask; slots_[at]; at = (at + 1) & kMask) {
            const uint8_t* entry = record_->bytes + record_->entryAt[slots_[at] - 1];
            // Different hashes can share a probe: 0x1234 and 0x0234 both start at slot 0x234. The
            // full hash therefore has to be compared again.
            if (Read16(entry) != hash)
                continue;
            if (record_->named && (Read16(entry + 4) != nameLength || std::memcmp(entry + 6, name, nameLength) != 0))
                continue;
            return static_cast<int16_t>(Read16(entry + 2));
        }
        return -1;
    }

private:
    static constexpr uint32_t kSlots = 2 * kPDMetricMaxEntries;  // at most half full
    static constexpr uint32_t kMask = kSlots - 1;
    static_assert((kSlots & kMask) == 0, "a power of two");

    // Linear probing without a check for duplicates: a later entry with the same hash lands
    // further along the probe, behind the earlier one.
    void Add(int32_t k)
    {
        uint32_t at = Read16(record_->bytes + record_->entryAt[k]) & kMask;
        while (slots_[at])
            at = (at + 1) & kMask;
        // The stored number is one higher than the entry, so entry 0 differs from an empty slot.
        // The highest value, 1024, fits 16 bits.
        slots_[at] = static_cast<uint16_t>(k + 1);
    }

    const PDMetricRecord* record_;
    uint16_t slots_[kSlots];  // entry + 1; 0 empty
};

}  // namespace

// A glyph name takes precedence over position, and a name that is not found gets the fallback
// width mw rather than the entry at its position. Negative widths count as not found.
void PDMetricCodeWidths(const PDMetricRecord* record, const char* const* glyphNames, bool signedBytes,
                        int32_t widths[256], int16_t* missingWidth)
{
    std::memset(widths, 0, 256 * sizeof widths[0]);
    const int32_t first = record->firstCode;
    // A fixed-pitch record gives entry 0's width to all 256 codes, or 0 if it has no entries.
    // Glyph names play no part, so the index is not built.
    if (record->flags & kPDMetricFixedPitch) {
        const int32_t single = PDMetricEntryWidth(record, 0);
        const int32_t width = single < 0 ? 0 : single;
        for (int code = 0; code < 256; ++code)
            widths[code] = width;
        *missingWidth = static_cast<int16_t>(width);
        return;
    }
    int32_t mw = 0;
    // Unnamed entries run in code order from firstCode, so the space is entry 32 - first: entry 0
    // when first is 32. A first above 32 leaves the fallback at 0. For a named record
    // *missingWidth is not written, and the caller's starting value stands.
    if (!record->named) {
        const int32_t space = first <= 32 ? PDMetricEntryWidth(record, 32 - first) : -1;
        mw = space < 0 ? 0 : space;
        *missingWidth = static_cast<int16_t>(mw);
        for (int code = 0; code < first && code < 256; ++code)
            widths[code] = mw;
    }
    const MetricNameIndex index(record);
    for (int code = 0; code < 256; ++code) {
        const char* name = glyphNames ? glyphNames[code] : nullptr;
        int32_t width = -1;
        if (name)
            width = index.Width(name, signedBytes);
        else if (code >= first || record->named)
            width = PDMetricEntryWidth(record, code - first);
        else
            continue;  // below e without a name: the missing width
        widths[code] = width < 0 ? mw : width;
        // A named record learns its fallback during the loop: codes not found up to 32 get 0,
        // later ones get the width of code 32. The codes must therefore be visited in ascending
        // order.
        if (record->named && code == 32)
            mw = widths[code];
    }
}

// ---- names -----------------------------------------------------------------------------------

int32_t PDStdFontResIndex(const char* name)
{
    // Exact, case-sensitive match over standard names and aliases alike: "Arial" and "Helvetica"
    // both give 10.
    for (const StdFontRow& row : kStdFonts)
        if (std::strcmp(row.name, name) == 0)
            return row.resource;
    return -1;
}

// "Arial" gives 1 just when aliases is nonzero; "Helvetica" gives 1 either way. The atom
// kQSAtomNone gives 0.
uint16_t PDFontIsStdName(QSAtom name, uint16_t aliases)
{
    const char* text = NameOfAtom(name);
    if (!text)
        return 0;
    const uint32_t rows = aliases ? kStdRows : kStdNames;
    for (uint32_t i = 0; i < rows; ++i)
        if (std::strcmp(kStdFonts[i].name, text) == 0)
            return 1;
    return 0;
}

// ---- readers ---------------------------------------------------------------------------------

PDWidthsRec* PDBuiltinWidths(PDFontRec* font, const char* name, PDWidthsRec* widths)
{
    LoadedRecord loaded;
    // For a name without a record, null is returned with font and widths untouched.
    if (!loaded.Load(name))
        return nullptr;
    PDEncodingRec* encoding = font->encodingIndex == kPDEncodingNone ? nullptr : PDEncodingAcquire(font);
    // The guard holds an error back until the acquired encoding is released; it is raised again
    // afterwards.
    const QSErrorCode code = QSGuarded([&] {
        int32_t thousandths[256];
        // Seeded with the font's present value, because PDMetricCodeWidths leaves it alone for a
        // named record that is not fixed pitch.
        int16_t missingWidth = font->missingWidth;
        PDMetricCodeWidths(loaded.record, encoding ? encoding->glyphNames : nullptr, false, thousandths,
                           &missingWidth);
        font->missingWidth = missingWidth;
        // The full range is reported whatever the record's firstCode, since the codes outside the
        // record have been filled in too.
        widths->firstCode = 0;
        widths->lastCode = 255;
        for (int c = 0; c < 256; ++c)
            widths->widths[c] = Thousandths(thousandths[c]);
        const int16_t* box = loaded.record->box;
        // The font's box is in text space, divided by 1000, while PDBuiltinDesc keeps glyph units.
        font->bbox = QSFixedRect{Thousandths(box[0]), Thousandths(box[1]), Thousandths(box[2]), Thousandths(box[3])};
    });
    if (encoding)
        PDEncodingRelease(encoding);
    if (code)
        QSRaise(code);
    return widths;
}

PDFontDescRec* PDBuiltinDesc(const char* name)
{
    LoadedRecord loaded;
    if (!loaded.Load(name))
        return nullptr;
    PDFontDescRec* desc = static_cast<PDFontDescRec*>(QSMemAllocOrRaise(sizeof(PDFontDescRec)));
    // useCount starts at 0 and classTable at null, so counting the first use is left to the
    // caller, who owns the record. Panose and verticalOrigin have no source in the metric record
    // and stay 0.
    std::memset(desc, 0, sizeof *desc);
    const PDMetricRecord* record = loaded.record;
    PDFontDescValues& values = desc->values;
    values.flags = record->flags;
    // Whole glyph units to 16.16: -168 becomes 0xFF580000. The shift is done unsigned so that a
    // negative side does not depend on how the language treats shifting negative numbers.
    values.left = static_cast<QSFixed>(static_cast<uint32_t>(record->box[0]) << 16);
    values.top = static_cast<QSFixed>(static_cast<uint32_t>(record->box[1]) << 16);
    values.right = static_cast<QSFixed>(static_cast<uint32_t>(record->box[2]) << 16);
    values.bottom = static_cast<QSFixed>(static_cast<uint32_t>(record->box[3]) << 16);
    // Copies 22 bytes over the eleven adjacent 16-bit fields from missingWidth to italicAngle,
    // bytes 20-41 of the block. Both the order of those fields and the absence of padding matter;
    // the layout assertions in the header guard the offsets.
    std::memcpy(&values.missingWidth, record->values, sizeof record->values);
    return desc;
}

bool PDBuiltinBox(const char* name, int16_t box[4])
{
    LoadedRecord loaded;
    if (!loaded.Load(name))
        return false;
    // The size is taken from the record's array, because the parameter box is really a pointer and
    // its sizeof would be the pointer's.
    std::memcpy(box, loaded.record->box, sizeof loaded.record->box);
    return true;
}

void PDFontMetricsFromRes(QSAtom name, TavObj encoding, int16_t widths[256])
{
    LoadedRecord loaded;
    // An unknown name is an error here, whereas PDBuiltinWidths returns null and PDFontDescFromRes
    // returns without writing.
    if (!loaded.Load(NameOfAtom(name)))
        QSRaise(kQSErrBadParm);
    const char** names = PDEncodingNamesFromObj(encoding);
    int32_t thousandths[256];
    int16_t missingWidth = 0;
    // A null encoding still gives an array, with 256 null names, so the record's own order
    // applies. Name bytes are hashed as signed here, and the results stay in thousandths. The
    // missing width is dropped.
    PDMetricCodeWidths(loaded.record, names, true, thousandths, &missingWidth);
    PDEncodingNamesFree(names);
    for (int c = 0; c < 256; ++c)
        widths[c] = static_cast<int16_t>(thousandths[c]);
}

void PDFontDescFromRes(QSAtom name, void* attributes)
{
    LoadedRecord loaded;
    // Without a record the caller's attributes stay as they were, and nothing reports it.
    if (!loaded.Load(NameOfAtom(name)))
        return;
    uint8_t* out = static_cast<uint8_t*>(attributes);
    const PDMetricRecord* record = loaded.record;
    // Written by byte offset with memcpy, so attributes needs no particular alignment. Bytes 0-7
    // are not touched, and the last write ends at 28 + 22 = 50, which is kPDFontAttrsDescSize.
    std::memcpy(out + 8, &record->flags, 4);
    for (int i = 0; i < 4; ++i) {
        // Widened to a plain 32-bit integer, not the 16.16 form that PDBuiltinDesc stores.
        const int32_t side = record->box[i];
        std::memcpy(out + 12 + 4 * i, &side, 4);
    }
    std::memcpy(out + 28, record->values, sizeof record->values);
}

const char** PDEncodingNamesFromObj(TavObj encoding)
{
    TavObj base = TavNewNull(), differences = TavNewNull();
    switch (TavObjGetType(encoding)) {
    case TavNull: break;
    case TavName: base = encoding; break;
    case TavDict:
        base = TavDictGet(encoding, kPDAtomBaseEncoding);
        differences = TavDictGet(encoding, kPDAtomDifferences);
        break;
    default: QSRaise(kQSErrBadParm);
    }
    // -1 means no base encoding, which leaves the codes null unless Differences names them.
    int32_t list = -1;
    if (TavObjGetType(base) != TavNull) {
        // A base that is present but not a name is turned into kQSAtomNone, so it ends in the same
        // error as an unknown encoding name. These errors come before the allocation, with nothing
        // to free.
        switch (TavObjGetType(base) == TavName ? TavNameValue(base) : kQSAtomNone) {
        case kPDAtomMacRomanEncoding: list = kPDResGlyphMacRoman; break;
        case kPDAtomMacExpertEncoding: list = kPDResGlyphMacExpert; break;
        case kPDAtomWinAnsiEncoding: list = kPDResGlyphWinAnsi; break;
        default: QSRaise(kQSErrBadParm);
        }
    }
    const char** names = static_cast<const char**>(QSMemCallocOrRaise(256, sizeof(const char*)));
    const QSErrorCode code = QSGuarded([&] {
        if (list >= 0) {
            const char** baseNames = PDGlyphListLoad(list);
            if (baseNames) {
                for (int c = 0; c < 256; ++c) {
                    const char* name = baseNames[c];
                    if (name && std::strlen(name) > kBaseGlyphNameMax) {
                        char cut[kBaseGlyphNameMax + 1];
                        std::memcpy(cut, name, kBaseGlyphNameMax);
                        cut[kBaseGlyphNameMax] = 0;
                        // The cut name lives in a local buffer, so it is made an atom to give the
                        // array a text that outlasts this block.
                        name = QSAtomGetString(QSAtomFromString(cut));
                    }
                    names[c] = name;
                }
                // Frees just the array; names still points to the texts it listed.
                QSMemFree(baseNames);
            }
        }
        if (TavObjGetType(differences) != TavArray)
            return;
        const int32_t n = static_cast<int32_t>(TavArrayLength(differences));
        // No code is set until the first integer, so a name ahead of it ends the reading.
        int32_t code = -1;
        for (int32_t i = 0; i < n; ++i) {
            TavObj element = TavArrayGet(differences, i);
            if (TavObjGetType(element) == TavInteger) {
                code = TavIntegerValue(element);
                continue;
            }
            // Reading stops quietly and what was set so far is kept. [65 /A /B 200 /C] sets codes
            // 65, 66 and 200. After a name at 255 the code is 256, so another name stops here,
            // while an integer may still set a new position.
            if (TavObjGetType(element) != TavName || code < 0 || code > 255)
                return;
            names[code++] = QSAtomGetString(TavNameValue(element));
        }
    });
    if (code) {
        QSMemFree(names);
        QSRaise(code);
    }
    return names;
}

// Releases the array alone, not the texts its entries point to.
void PDEncodingNamesFree(const char** names) { QSMemFree(names); }
