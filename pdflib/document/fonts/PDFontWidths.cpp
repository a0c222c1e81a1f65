// Font widths: the widths records of simple fonts and CIDFonts, the
// widths objects with their procedures, the per-document cache and
// integer widths.
#include "pdflib/document/fonts/PDFontWidths.h"

#include <cstring>

#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSProgressive.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/document/fonts/PDEncoding.h"
#include "pdflib/document/fonts/PDFont.h"
#include "pdflib/document/fonts/PDFontAtoms.h"
#include "pdflib/document/fonts/PDResource.h"

namespace {

// Turns the width entries of a font dictionary into 16.16 tables and hands them out through a
// cache kept on the font's resRec. LookUp finds or builds the entry with CacheSlot and BuildEntry;
// the entry's procedure table then reads codes at the caller's cursor and gives their widths, byte
// by byte for simple fonts and through the encoding's code map for Type 0 fonts. The cache holds
// one use of an entry and PDFontAcquireWidths adds another, which PDFontReleaseWidths must give
// back. When a font is read, bad width data leads to substitute values, while bytes that have not
// arrived yet raise.
constexpr QSFixed kOne = 0x10000;

// Gives a null object for anything that is not a dictionary, so callers need to test only the
// result's type.
TavObj DictGet(TavObj dict, QSAtom key)
{
    return TavObjGetType(dict) == TavDict ? TavDictGet(dict, key) : TavNewNull();
}
bool IsNumber(TavObj obj) { return TavObjGetType(obj) == TavInteger || TavObjGetType(obj) == TavFixed; }
bool IsCIDFont(QSAtom subtype) { return subtype == kPDAtomCIDFontType0 || subtype == kPDAtomCIDFontType2; }

// A number of the file in glyph units, as text space (/ 1000).
QSFixed PerMille(TavObj number)
{
    // The product needs 64 bits, as an integer of 32768 or more times 0x10000 leaves the 32-bit
    // range. 500 becomes 500 * 65536 / 1000 = 32768, which is 0.5.
    if (TavObjGetType(number) == TavInteger)
        return static_cast<QSFixed>(static_cast<int64_t>(TavIntegerValue(number)) * kOne / 1000);
    // A fixed value already carries the factor 0x10000, so only the division is left.
    return static_cast<QSFixed>(static_cast<int64_t>(TavFixedValue(number)) / 1000);
}
// The same number unscaled, 16.16.
QSFixed Unscaled(TavObj number) { return TavFixedValue(number); }

// Undoes PerMille with rounding, because its division cuts off the fraction. 333 is stored as
// 21823; times 1000 and shifted it would come back as 332, and the added half brings it to 333.
int32_t RoundThousandths(QSFixed width) { return static_cast<int32_t>((static_cast<int64_t>(width) * 1000 + 0x8000) >> 16); }

bool IsMemoryError(QSErrorCode code) { return code == kQSErrNoMemory || code == kQSErrListNoMemory; }

// ---- W and W2 ------------------------------------------------------------------------------

// Reads W or W2 groups into the table; values through `scale`. Raises
// pdErrBadFontWidths for a value that is not an array or a W2 inner array
// whose length is no multiple of 3.
void ReadWidthGroups(TavObj array, QSAtom key, QSHashTable* table, QSFixed (*scale)(TavObj))
{
    if (TavObjGetType(array) != TavArray)
        QSRaise(kPDErrBadFontWidths);
    const bool vertical = key == kPDAtomW2;
    const int32_t n = static_cast<int32_t>(TavArrayLength(array));
    // Counts CIDs across all groups of the array, before the range test in put, so that CIDs
    // outside 16 bits use up the allowance too. A few huge ranges therefore end in a raise and not
    // in an endless loop.
    uint32_t visits = 0;
    auto put = [&](int32_t cid, const QSFixed* values) {
        if (++visits > kPDCIDWidthsMaxVisits)
            QSRaise(kPDErrBadFontWidths);
        if (cid < 0 || cid > 0xFFFF)
            return;
        const uint16_t key16 = static_cast<uint16_t>(cid);
        // The first value given for a CID stays: later groups do not replace it, nor do they
        // replace what the table held before the call.
        if (!QSHashTableFind(table, &key16))
            QSHashTableAdd(table, &key16, values);
    };
    // W gives one number for each CID. W2 gives three, in the order of PDCIDVertical: w1y, vx, vy.
    const int32_t per = vertical ? 3 : 1;
    for (int32_t i = 0; i < n;) {
        const TavObj first = TavArrayGet(array, i);
        // A group that does not start with a number, or that is cut short, ends the reading
        // without an error. The groups before it stay in the table.
        if (!IsNumber(first) || i + 1 >= n)
            return;
        const int32_t c = TavIntegerValue(first);
        const TavObj next = TavArrayGet(array, i + 1);
        if (TavObjGetType(next) == TavArray) {
            const int32_t m = static_cast<int32_t>(TavArrayLength(next));
            if (m % per)
                QSRaise(kPDErrBadFontWidths);
            // The list form counts up from the first CID: 10 [500 600] gives CID 10 the width 500
            // and CID 11 the width 600. For W2, k / per moves on by one CID after three numbers.
            for (int32_t k = 0; k + per <= m; k += per) {
                QSFixed values[3];
                for (int32_t j = 0; j < per; ++j)
                    values[j] = scale(TavArrayGet(next, k + j));
                put(c + k / per, values);
            }
            i += 2;
            continue;
        }
        if (!IsNumber(next) || i + 2 + per > n)
            return;
        const int32_t last = TavIntegerValue(next);
        QSFixed values[3];
        for (int32_t j = 0; j < per; ++j)
            values[j] = scale(TavArrayGet(array, i + 2 + j));
        // The range form gives the same values to each CID from c to last, and nothing when last
        // is below c. The counter has 64 bits so that it can pass a last of 0x7FFFFFFF and end the
        // loop.
        for (int64_t cid = c; cid <= last; ++cid)
            put(static_cast<int32_t>(cid), values);
        // Steps over the two CIDs and their values, three items for W and five for W2.
        i += 2 + per;
    }
}

// Null means that the dictionary has no such key, and lookups then go straight to the default. The
// guard is there so that the half-filled table is freed before the error goes on to the caller.
QSHashTable* ReadTable(TavObj dict, QSAtom key)
{
    const TavObj value = TavDictGet(dict, key);
    if (TavObjGetType(value) == TavNull)
        return nullptr;
    QSHashTable* table = PDCIDWidthTableNew(key);
    const QSErrorCode code = QSGuarded([&] { ReadWidthGroups(value, key, table, PerMille); });
    if (code) {
        QSHashTableFree(table);
        QSRaise(code);
    }
    return table;
}

// ---- widths objects --------------------------------------------------------------------------

const PDWidthsRec* SimpleRec(PDFontWidths* w) { return static_cast<const PDWidthsRec*>(w->widths); }

// Takes one byte and moves the caller's cursor and count together. At the end it returns -1 and
// leaves both alone, which keeps the end apart from a real byte 0.
int32_t NextByte(const uint8_t** cursor, int32_t* count)
{
    if (*count <= 0)
        return -1;
    const int32_t byte = **cursor;
    ++*cursor;
    --*count;
    return byte;
}

void IntWidthsOf(const PDWidthsRec* rec, uint16_t encodingIndex, int16_t out[256])
{
    std::memset(out, 0, 256 * sizeof out[0]);
    // Codes outside firstCode..lastCode stay 0 here, although rec->widths holds the missing width
    // for them.
    for (int code = rec->firstCode; code <= rec->lastCode && code < 256; ++code)
        out[code] = static_cast<int16_t>(RoundThousandths(rec->widths[code]));
    // Makes two codes share one width. The first code's width wins unless it is 0: 250 and 333
    // become 250 and 250, while 0 and 333 become 333 and 333.
    auto even = [&](int a, int b) {
        if (out[a] == out[b])
            return;
        if (out[a] != 0)
            out[b] = out[a];
        else
            out[a] = out[b];
    };
    if (encodingIndex == kPDEncodingMacRoman) {
        even(32, 202);
    } else if (encodingIndex == kPDEncodingWinAnsi) {
        even(32, 160);
        even(45, 173);
    }
}

int32_t SimpleInt(PDFontWidths* w, const uint8_t** cursor, int32_t* count)
{
    const int32_t byte = NextByte(cursor, count);
    if (byte < 0)
        return 0;
    // The integer table is made at the first call that has a byte to look up and stays with the
    // entry until FreeWidths. Later calls only index it.
    if (!w->intWidths) {
        w->intWidths = static_cast<int16_t*>(QSMemAllocOrRaise(256 * sizeof(int16_t)));
        IntWidthsOf(SimpleRec(w), w->font->encodingIndex, w->intWidths);
    }
    return w->intWidths[byte];
}

// Reads the record directly, so a code outside the font's range gives the missing width here,
// where SimpleInt gives 0.
QSFixed SimpleFixed(PDFontWidths* w, const uint8_t** cursor, int32_t* count)
{
    const int32_t byte = NextByte(cursor, count);
    return byte < 0 ? 0 : SimpleRec(w)->widths[byte];
}

void SimpleVector(PDFontWidths* w, const uint8_t** cursor, int32_t* count, QSFixed* width, QSFixedPoint* vector)
{
    *width = SimpleFixed(w, cursor, count);
    *vector = QSFixedPoint{0, 0};
}

void FreeType0(PDType0Widths* t0)
{
    if (!t0)
        return;
    // The count covers only entries that were read to the end, so this also serves a reading that
    // raised halfway. The simple flag must be right, since a CID record owns hash tables that a
    // plain QSMemFree would leave behind.
    for (uint16_t i = 0; i < t0->count; ++i) {
        if (t0->entries[i].simple)
            QSMemFree(t0->entries[i].widths);
        else
            PDCIDWidthsFree(static_cast<PDCIDWidths*>(t0->entries[i].widths));
    }
    QSMemFree(t0);
}

// Declared early because the procedure tables below need its address, while its body reaches
// FreeWidths, which compares against one of those tables.
void Release(PDFontWidths* w);

// Decodes the next code; the descendant entry its font number names (a
// number past the descendants takes descendant 0) and the code.
bool NextType0(PDFontWidths* w, const uint8_t** cursor, int32_t* count, const PDType0Entry** entry, PDCodeInfo* info,
               bool* pastDescendants)
{
    const PDType0Widths* t0 = static_cast<const PDType0Widths*>(w->widths);
    const PDEncodingRec* encoding = static_cast<const PDEncodingRec*>(w->encoding);
    // The code map comes with the encoding, which LookUp acquires only for a caller that takes a
    // use. Without it nothing is decoded and the cursor stays where it is.
    if (!encoding || !encoding->codeMap || *count <= 0)
        return false;
    *info = PDCodeInfo{};
    const int32_t got = encoding->codeMap->procs->nextCodeInfo(encoding->codeMap, cursor, count, 0, info);
    // Callers take the count as what is left, so it must not stay negative after a code that ran
    // past the end.
    if (*count < 0)
        *count = 0;
    if (!got)
        return false;
    *pastDescendants = info->fontNumber >= t0->count;
    *entry = &t0->entries[*pastDescendants ? 0 : info->fontNumber];
    return true;
}

bool IsCIDKind(uint32_t kind) { return kind == kPDCodeKindCID || kind == kPDCodeKindNotdef; }

QSFixed Type0Fixed(PDFontWidths* w, const uint8_t** cursor, int32_t* count)
{
    const PDType0Entry* entry = nullptr;
    PDCodeInfo info;
    bool past = false;
    if (!NextType0(w, cursor, count, &entry, &info, &past))
        return 0;
    const uint16_t wMode = static_cast<const PDType0Widths*>(w->widths)->wMode;
    // A simple descendant is indexed by character code. A CID, a value above 255 or a font number
    // past the descendants has no place in its 256 widths and gives 0.
    if (entry->simple) {
        const PDWidthsRec* rec = static_cast<const PDWidthsRec*>(entry->widths);
        return !past && !IsCIDKind(info.kind) && info.value < 256 ? rec->widths[info.value] : 0;
    }
    const PDCIDWidths* cid = static_cast<const PDCIDWidths*>(entry->widths);
    const uint16_t key = static_cast<uint16_t>(info.value);
    // Without a usable CID there is nothing to look up, so the default of the writing mode
    // answers: w1y from DW2 for vertical, DW for horizontal.
    if (past || !IsCIDKind(info.kind))
        return wMode == 1 ? cid->w1y : cid->defaultWidth;
    if (wMode == 0) {
        const void* found = cid->w ? QSHashTableFind(cid->w, &key) : nullptr;
        return found ? *static_cast<const QSFixed*>(found) : cid->defaultWidth;
    }
    // In vertical writing the advance is the w1y of the W2 entry, or that of DW2 when the CID has
    // no entry. W plays no part here.
    const void* found = cid->w2 ? QSHashTableFind(cid->w2, &key) : nullptr;
    return found ? static_cast<const PDCIDVertical*>(found)->w1y : cid->w1y;
}

// Rounds anew at each call; unlike SimpleInt it keeps no integer table, as its codes are not
// limited to 256.
int32_t Type0Int(PDFontWidths* w, const uint8_t** cursor, int32_t* count)
{
    return RoundThousandths(Type0Fixed(w, cursor, count));
}

void Type0Vector(PDFontWidths* w, const uint8_t** cursor, int32_t* count, QSFixed* width, QSFixedPoint* vector)
{
    *width = 0;
    *vector = QSFixedPoint{0, 0};
    const PDType0Entry* entry = nullptr;
    PDCodeInfo info;
    bool past = false;
    if (!NextType0(w, cursor, count, &entry, &info, &past))
        return;
    if (entry->simple) {
        const PDWidthsRec* rec = static_cast<const PDWidthsRec*>(entry->widths);
        *width = !past && info.value < 256 ? rec->widths[info.value] : 0;
        return;
    }
    const PDCIDWidths* cid = static_cast<const PDCIDWidths*>(entry->widths);
    const uint16_t key = static_cast<uint16_t>(info.value);
    // Gives vertical metrics whatever wMode says, so a caller must ask for them only when it wants
    // them. A W2 entry supplies the advance and both parts of the vector.
    const void* vertical = !past && cid->w2 ? QSHashTableFind(cid->w2, &key) : nullptr;
    if (vertical) {
        const PDCIDVertical* v = static_cast<const PDCIDVertical*>(vertical);
        *width = v->w1y;
        *vector = QSFixedPoint{v->vx, v->vy};
        return;
    }
    // Without a W2 entry the vector is half the horizontal width and the vy of DW2. With the
    // standard defaults, a width of 500 is 32768, so the vector is (16384, 57671) and the advance
    // -65536.
    const void* horizontal = !past && cid->w ? QSHashTableFind(cid->w, &key) : nullptr;
    const QSFixed w0 = horizontal ? *static_cast<const QSFixed*>(horizontal) : cid->defaultWidth;
    *width = cid->w1y;
    *vector = QSFixedPoint{w0 / 2, cid->vy};
}

// The address of a table also tells what w->widths points to: FreeWidths and PDFontIntWidths
// compare procs with it before they cast.
const PDWidthsProcs kSimpleProcs = {SimpleInt, SimpleFixed, SimpleVector, Release};
const PDWidthsProcs kType0Procs = {Type0Int, Type0Fixed, Type0Vector, Release};

void FreeWidths(PDFontWidths* w)
{
    if (w->procs == &kType0Procs)
        FreeType0(static_cast<PDType0Widths*>(w->widths));
    else
        QSMemFree(w->widths);
    QSMemFree(w->intWidths);
    // The entry stays in the list and can be filled again, so no pointer to freed memory may
    // remain in it.
    w->widths = nullptr;
    w->intWidths = nullptr;
}

void Release(PDFontWidths* w)
{
    if (w->useCount <= 0)
        return;
    // One use left is the cache's own. The encoding is given back at once, while the widths stay
    // for the next hit; LookUp acquires the encoding again when a caller takes a use.
    if (--w->useCount == 1 && w->encoding) {
        PDEncodingRelease(static_cast<PDEncodingRec*>(w->encoding));
        w->encoding = nullptr;
    }
    // The last use goes when CacheSlot evicts the entry, and only then are the widths freed.
    if (w->useCount == 0) {
        if (w->encoding) {
            PDEncodingRelease(static_cast<PDEncodingRec*>(w->encoding));
            w->encoding = nullptr;
        }
        FreeWidths(w);
    }
}

PDType0Widths* Type0WidthsRead(PDFontRec* font)
{
    const uint16_t count = font->descendantCount;
    // There is room for at least one entry, and the memory starts as zero, so a font without
    // descendants still has an entry 0 with null widths.
    PDType0Widths* t0 = static_cast<PDType0Widths*>(
        QSMemCallocOrRaise(1, static_cast<uint32_t>(offsetof(PDType0Widths, entries) + (count ? count : 1) * sizeof(PDType0Entry))));
    t0->wMode = font->wMode;
    const QSErrorCode code = QSGuarded([&] {
        for (uint16_t i = 0; i < count; ++i) {
            PDFontRec* d = font->descendants[i];
            if (IsCIDFont(d->subtype)) {
                t0->entries[i].widths = PDCIDWidthsRead(d);
            } else {
                t0->entries[i].simple = 1;
                t0->entries[i].widths = PDWidthsRecRead(d);
            }
            // Raised only after the entry is complete. If descendant 2 raises, the count is 2 and
            // FreeType0 frees entries 0 and 1.
            t0->count = static_cast<uint16_t>(i + 1);
        }
    });
    if (code) {
        FreeType0(t0);
        QSRaise(code);
    }
    return t0;
}

// Sets procs only after the widths have been read. When the reading raises, procs stays null, and
// that is how CacheSlot and PDFontReleaseWidths recognise a failed build.
void BuildEntry(PDFontWidths* w, PDFontRec* font)
{
    if (font->subtype == kPDAtomType0) {
        w->widths = Type0WidthsRead(font);
        w->procs = &kType0Procs;
    } else {
        w->widths = PDWidthsRecRead(font);
        w->procs = &kSimpleProcs;
    }
}

// The slot number a font remembers may have gone to another font since, so the entry must be
// compared as well. Only the low 16 bits of each value count.
bool KeysMatch(const PDFontWidths* w, const PDFontRec* font)
{
    return w->key[0] == static_cast<int16_t>(font->fontName) && w->key[1] == static_cast<int16_t>(font->subtype) &&
           w->key[2] == static_cast<int16_t>(font->encodingIndex);
}

// The font's entry: a hit (+10) or a new or reused one; *fresh when its
// widths are still to be built.
PDFontWidths* CacheSlot(PDFontRec* font, bool* fresh)
{
    QSRecList* cache = font->resRec->widthsCache;
    const uint16_t entries = QSRecListCount(cache);
    *fresh = false;
    if (font->widthsSlot >= 0 && font->widthsSlot < entries) {
        PDFontWidths* w = static_cast<PDFontWidths*>(QSRecListGet(cache, static_cast<uint16_t>(font->widthsSlot)));
        if (KeysMatch(w, font)) {
            // Scores rise by 10 from 10 and stop at 32760, the first value past the ceiling, which
            // still fits a signed 16-bit number.
            if (w->score < kPDWidthsScoreCeiling)
                w->score += kPDWidthsHitScore;
            // A build that raised left no procedures and held a use so that
            // nothing calls through the entry: build again, from one use.
            if (!w->procs) {
                w->useCount = 1;
                *fresh = true;
            }
            return w;
        }
    }
    int32_t slot = -1;
    const PDFontWidths blank{};
    // A failed append is swallowed: slot stays -1 and the search below looks for an entry to
    // reuse.
    if (entries < kPDWidthsCacheDepth)
        QSGuarded([&] { slot = QSRecListAppend(cache, &blank); });
    if (slot < 0) {
        int32_t lowest = -1;
        for (uint16_t i = 0; i < QSRecListCount(cache); ++i) {
            const PDFontWidths* w = static_cast<const PDFontWidths*>(QSRecListGet(cache, i));
            // A use count of 1 means that nobody but the cache holds the entry. Entries in use,
            // being built or left by a failed build have more and are passed over; among the rest
            // the lowest score goes.
            if (w->useCount == 1 &&
                (lowest < 0 || w->score < static_cast<const PDFontWidths*>(QSRecListGet(cache, static_cast<uint16_t>(lowest)))->score))
                lowest = i;
        }
        if (lowest <= 0) {
            slot = QSRecListAppend(cache, &blank);
        } else {
            PDFontWidths* victim = static_cast<PDFontWidths*>(QSRecListGet(cache, static_cast<uint16_t>(lowest)));
            // Takes the count from 1 to 0, which frees the widths before the fields are set anew
            // below.
            if (victim->procs)
                victim->procs->release(victim);
            slot = lowest;
        }
    }
    PDFontWidths* w = static_cast<PDFontWidths*>(QSRecListGet(cache, static_cast<uint16_t>(slot)));
    font->widthsSlot = static_cast<int16_t>(slot);
    w->font = font;
    w->key[0] = static_cast<int16_t>(font->fontName);
    w->key[1] = static_cast<int16_t>(font->subtype);
    w->key[2] = static_cast<int16_t>(font->encodingIndex);
    if (w->score < kPDWidthsScoreCeiling)
        w->score = kPDWidthsHitScore;
    w->widths = nullptr;
    w->intWidths = nullptr;
    w->encoding = nullptr;
    w->procs = nullptr;
    // This is the cache's own use; LookUp adds the caller's on top.
    w->useCount = 1;
    *fresh = true;
    return w;
}

PDFontWidths* LookUp(PDFontRec* font, bool takeUse)
{
    PDValidateDocRecord(font);
    bool fresh = false;
    PDFontWidths* w = CacheSlot(font, &fresh);
    for (int i = 0; i < 3; ++i)
        font->resRec->lastWidthsKey[i] = w->key[i];
    if (fresh) {
        // The extra use keeps the entry from being chosen for eviction while the build runs, since
        // only entries with one use qualify.
        ++w->useCount;
        const QSErrorCode code = QSGuarded([&] { BuildEntry(w, font); });
        --w->useCount;
        if (code) {
            // The entry stays, without procedures and with a use held, so
            // that neither the purge nor the cache's free calls through it.
            ++w->useCount;
            QSRaise(code);
        }
    }
    if (takeUse) {
        ++w->useCount;
        // All users of an entry share one encoding, so it is acquired only when absent. If that
        // fails, just the count goes back and the widths stay cached.
        if (!w->encoding) {
            const QSErrorCode code =
                QSGuarded([&] { w->encoding = PDEncodingAcquire(font); });
            if (code) {
                --w->useCount;
                QSRaise(code);
            }
        }
    }
    return w;
}

// The built-in widths of a name: false without them.
bool Builtin(PDFontRec* font, const char* name, PDWidthsRec* rec)
{
    return PDBuiltinWidths(font, name, rec) != nullptr;
}

}  // namespace

// ---- records ---------------------------------------------------------------------------------

PDWidthsRec* PDWidthsRecRead(PDFontRec* font)
{
    // Tries the dictionary and the built-in widths first and falls back to Helvetica. Apart from a
    // failed allocation here, only bytes that are not ready reach the caller as an error.
    PDWidthsRec* rec = static_cast<PDWidthsRec*>(QSMemCallocOrRaise(1, sizeof(PDWidthsRec)));
    const char* name = PDFontGetName(font);
    // Stays false when the guarded part returns without usable widths and without an error; the
    // code after it needs to tell that case from a raise.
    bool done = false;
    const QSErrorCode code = QSGuarded([&] {
        const TavObj dict = font->dict;
        if (TavObjGetType(dict) == TavNull) {
            done = Builtin(font, name, rec);
            return;
        }
        const TavObj widths = TavDictGet(dict, kPDAtomWidths);
        if (TavObjGetType(widths) == TavNull && Builtin(font, name, rec)) {
            done = true;
            return;
        }
        const TavObj firstObj = TavDictGet(dict, kPDAtomFirstChar), lastObj = TavDictGet(dict, kPDAtomLastChar);
        // A missing or non-integer FirstChar or LastChar counts as 0, so with both missing the
        // range is just code 0.
        const int32_t first = TavObjGetType(firstObj) == TavInteger ? TavIntegerValue(firstObj) : 0;
        const int32_t last = TavObjGetType(lastObj) == TavInteger ? TavIntegerValue(lastObj) : 0;
        if (TavObjGetType(widths) != TavArray || first < 0 || first > last || last > 255)
            return;
        const TavObj descriptor = TavDictGet(dict, kPDAtomFontDescriptor);
        const TavObj missing = DictGet(descriptor, kPDAtomMissingWidth);
        if (TavObjGetType(descriptor) == TavDict && TavObjGetType(missing) != TavNull)
            font->missingWidth = static_cast<int16_t>(TavIntegerValue(missing));
        // Divisor: 1000 glyph units, or a Type 3 font's matrix.
        bool type3 = font->subtype == kPDAtomType3, throughMatrix = false;
        QSFixed scale = 0;  // a of a Type 3 matrix
        QSFixedMatrix matrix{};
        if (type3) {
            const TavObj m = TavDictGet(dict, kPDAtomFontMatrix);
            // The raise is caught by the guard around this block, so a Type 3 font with a bad
            // matrix gets the substitute widths and a warning on the document.
            if (TavObjGetType(m) != TavArray || TavArrayLength(m) < 6)
                QSRaise(kPDPErrBadType3Font);
            QSFixed v[6];
            TavArrayGetFixedValues(m, v, 6);
            QSFixedMatrixSet(&matrix, v[0], v[1], v[2], v[3], v[4], v[5]);
            // A matrix that only scales, with positive factors, needs one multiplication per
            // width: with a = 0.5 a width of 2 becomes 1. Any other matrix takes the point (w, 0)
            // through the full transform and keeps the horizontal part.
            if (v[0] > 0 && v[3] > 0 && v[1] == 0 && v[2] == 0 && v[4] == 0 && v[5] == 0)
                scale = v[0];
            else
                throughMatrix = true;
        }
        auto convert = [&](TavObj number) -> QSFixed {
            if (!type3)
                return PerMille(number);
            const QSFixed w = TavFixedValue(number);
            if (!throughMatrix)
                return QSFixedMul(w, scale);
            const QSFixedPoint in{w, 0};
            QSFixedPoint out;
            QSFixedMatrixTransformPoint(&out, &matrix, &in);
            return out.h;
        };
        // A MissingWidth of 250 becomes 16384, or 0.25. Through a general matrix it counts as 0.
        const QSFixed missingText =
            throughMatrix ? 0 : type3 ? QSFixedMul(static_cast<QSFixed>(font->missingWidth) * kOne, scale)
                                      : static_cast<QSFixed>(static_cast<int64_t>(font->missingWidth) * kOne / 1000);
        const int32_t n = static_cast<int32_t>(TavArrayLength(widths));
        for (int32_t code = 0; code < 256; ++code) {
            // With FirstChar 32, LastChar 126 and ten Widths, codes 32 to 41 take the array's
            // values, 42 to 126 get 0 and the rest the missing width.
            if (code < first || code > last)
                rec->widths[code] = missingText;
            else
                rec->widths[code] = code - first < n ? convert(TavArrayGet(widths, code - first)) : 0;
        }
        rec->firstCode = static_cast<uint16_t>(first);
        rec->lastCode = static_cast<uint16_t>(last);
        done = true;
    });
    if (done && !code)
        return rec;
    // Data that has not arrived yet is no defect of the font. Substitute widths would stay in the
    // cache for good, so the error goes up and a later call can build again.
    if (code == kQSFileErrBytesNotReady) {
        QSMemFree(rec);
        QSRaise(code);
    }
    // Clears whatever a broken reading left, then gives all 256 codes half an em. The built-in
    // Helvetica widths replace that if they can be had; an error on the way is swallowed.
    std::memset(rec, 0, sizeof *rec);
    rec->lastCode = 255;
    for (QSFixed& w : rec->widths)
        w = kOne / 2;
    QSGuarded([&] { Builtin(font, "Helvetica", rec); });
    if (!code)
        PDFontReportWarning(font->doc, kPDFontWarningBadWidths, name);
    else if (!IsMemoryError(code) && font->doc)
        PDDocAddWarning(font->doc, code, nullptr);
    return rec;
}

PDCIDWidths* PDCIDWidthsRead(PDFontRec* font)
{
    PDCIDWidths* rec = static_cast<PDCIDWidths*>(QSMemCallocOrRaise(1, sizeof(PDCIDWidths)));
    // These are the PDF defaults, DW 1000 and DW2 [880 -1000], set before the reading so that they
    // hold wherever the dictionary is silent or the reading stops early.
    rec->defaultWidth = kOne;
    rec->w1y = -kOne;
    rec->vy = static_cast<QSFixed>(880LL * kOne / 1000);
    const QSErrorCode code = QSGuarded([&] {
        const TavObj dw = DictGet(font->dict, kPDAtomDW);
        if (TavObjGetType(dw) != TavNull)
            rec->defaultWidth = PerMille(dw);
        const TavObj dw2 = DictGet(font->dict, kPDAtomDW2);
        if (TavObjGetType(dw2) != TavNull) {
            if (TavObjGetType(dw2) != TavArray || TavArrayLength(dw2) != 2 || !IsNumber(TavArrayGet(dw2, 0)) ||
                !IsNumber(TavArrayGet(dw2, 1)))
                QSRaise(kPDErrBadFontWidths);
            // DW2 lists the vertical position first and the advance second.
            rec->vy = PerMille(TavArrayGet(dw2, 0));
            rec->w1y = PerMille(TavArrayGet(dw2, 1));
        }
        // W is stored before W2 is read, so a W2 that raises costs only the vertical table. A bad
        // DW2 raises earlier and leaves both tables null.
        rec->w = ReadTable(font->dict, kPDAtomW);
        rec->w2 = ReadTable(font->dict, kPDAtomW2);
    });
    if (code == kQSFileErrBytesNotReady) {
        PDCIDWidthsFree(rec);
        QSRaise(code);
    }
    if (code && code != 2 && !IsMemoryError(code))
        PDFontReportWarning(font->doc, kPDFontWarningBadWidths, PDFontGetName(font));
    return rec;
}

void PDCIDWidthsFree(PDCIDWidths* widths)
{
    if (!widths)
        return;
    if (widths->w)
        QSHashTableFree(widths->w);
    if (widths->w2)
        QSHashTableFree(widths->w2);
    QSMemFree(widths);
}

QSHashTable* PDCIDWidthTableNew(QSAtom key)
{
    // The value size must agree with what ReadWidthGroups puts in: three numbers for W2, one for
    // W. A table made for one key must not be filled from the other.
    const uint16_t valueSize = key == kPDAtomW2 ? sizeof(PDCIDVertical) : sizeof(QSFixed);
    return QSHashTableNew(kPDCIDWidthBuckets, sizeof(uint16_t), valueSize, PDAtomKeyHash, PDAtomKeyEqual);
}

// Adds a CIDFont's groups to a table the caller owns, in glyph units as 16.16, so 500 is stored as
// 500 * 65536. Returns 0 when the key is absent. A raise leaves the groups read so far in the
// table.
uint16_t PDCIDWidthsMerge(TavObj cidFont, QSAtom key, QSHashTable* table)
{
    const TavObj value = DictGet(cidFont, key);
    if (TavObjGetType(value) == TavNull)
        return 0;
    ReadWidthGroups(value, key, table, Unscaled);
    return 1;
}

// ---- the cache -------------------------------------------------------------------------------

PDFontWidths* PDFontAcquireWidths(PDFontRec* font) { return LookUp(font, true); }

void PDFontReleaseWidths(PDFontWidths* widths)
{
    // An entry whose build raised has no procedures, so there is nothing to call and its held use
    // stays.
    if (widths && widths->procs)
        widths->procs->release(widths);
}

uint16_t PDFontIntWidths(PDFontRec* font, int16_t out[256])
{
    std::memset(out, 0, 256 * sizeof out[0]);
    // Takes no use and so acquires no encoding. The entry is only read within this call and must
    // not be kept.
    PDFontWidths* w = LookUp(font, false);
    if (!w->procs)
        return 0;
    if (w->procs == &kSimpleProcs) {
        IntWidthsOf(SimpleRec(w), font->encodingIndex, out);
        return 1;
    }
    const PDType0Widths* t0 = static_cast<const PDType0Widths*>(w->widths);
    if (t0->count == 0 || t0->entries[0].simple)
        return 0;
    const PDCIDWidths* cid = static_cast<const PDCIDWidths*>(t0->entries[0].widths);
    uint16_t found = 0;
    // Writes only widths that W states for the CID. The default width is not filled in: such codes
    // stay 0, and the function returns 1 only if at least one was found.
    auto give = [&](int32_t code, int32_t cidNumber) {
        const uint16_t key = static_cast<uint16_t>(cidNumber);
        const void* width = cid->w && cidNumber >= 0 && cidNumber <= 0xFFFF ? QSHashTableFind(cid->w, &key) : nullptr;
        if (width) {
            out[code] = static_cast<int16_t>(RoundThousandths(*static_cast<const QSFixed*>(width)));
            found = 1;
        }
    };
    // The collection's code ranges: {first code, last code, first CID},
    // 16-bit little-endian each; without them 32..126 are CIDs 1..95.
    uint32_t length = 0;
    uint8_t* ranges = PDResLoadByKind(QSAtomGetString(font->cidSystem), kPDResCharRange, &length);
    if (ranges) {
        for (uint32_t at = 0; at + 6 <= length; at += 6) {
            const int32_t first = ranges[at] | ranges[at + 1] << 8, last = ranges[at + 2] | ranges[at + 3] << 8;
            const int32_t firstCID = ranges[at + 4] | ranges[at + 5] << 8;
            // A record {32, 126, 1} maps code 65 to CID 1 + 65 - 32 = 34, the same as the
            // fallback's 65 - 31. Codes above 255 have no place in the result.
            for (int32_t code = first; code <= last && code < 256; ++code)
                give(code, firstCID + code - first);
        }
        PDResFree(ranges);
    } else {
        for (int32_t code = 32; code <= 126; ++code)
            give(code, code - 31);
    }
    return found;
}
