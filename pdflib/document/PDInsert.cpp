// Page-insertion merging: the graph copy's client procedures, the matches
// against the target's merge table, and the merges of widths and font
// files into the target's fonts.
#include "pdflib/document/PDInsert.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "pdflib/core/QSMemory.h"
#include "pdflib/core/objects/TavStream.h"
#include "pdflib/document/fonts/PDFontAtoms.h"
#include "pdflib/document/fonts/PDFontWidths.h"

namespace {

// Atoms() fills the fields by position, so a field added or moved here needs the same change in
// its list. Two names swapped there would still compile, and the wrong keys would be looked up.
struct InsertAtoms {
    QSAtom font, subtype, type3, baseFont, fontDescriptor, fontName, descendantFonts, widths, firstChar, lastChar,
        fontFile, fontFile2, fontFile3, page, pages, n, v, r;
};

// The names are looked up once, on the first call. Later calls return the same structure, so the
// matches and merges compare atoms instead of strings.
const InsertAtoms& Atoms()
{
    // All predefined atoms: their values are the same in every atom table.
    static const InsertAtoms atoms = InsertAtoms{QSAtomFromString("Font"),      QSAtomFromString("Subtype"),
                        QSAtomFromString("Type3"),     QSAtomFromString("BaseFont"),
                        QSAtomFromString("FontDescriptor"), QSAtomFromString("FontName"),
                        QSAtomFromString("DescendantFonts"), QSAtomFromString("Widths"),
                        QSAtomFromString("FirstChar"), QSAtomFromString("LastChar"),
                        QSAtomFromString("FontFile"),  QSAtomFromString("FontFile2"),
                        QSAtomFromString("FontFile3"), QSAtomFromString("Page"),
                        QSAtomFromString("Pages"),     QSAtomFromString("N"),
                        QSAtomFromString("V"),         QSAtomFromString("R")};
    return atoms;
}

PDInsertContext* Context(void* data)
{
    return static_cast<PDInsertContext*>(data);
}

// The document holds the table as an untyped pointer. The result is null until
// PDDocMergeTableAcquire has run and again after a purge, so callers test it before use.
PDDocMergeTable* Table(PDInsertContext* context)
{
    return static_cast<PDDocMergeTable*>(context->target->mergeTable);
}

bool IsDict(TavObj obj)
{
    return TavObjGetType(obj) == TavDict;
}

// The name's atom under key, or kQSAtomNone.
QSAtom NameOf(TavObj dict, QSAtom key)
{
    const TavObj value = TavDictGet(dict, key);
    return TavObjGetType(value) == TavName ? TavNameValue(value) : kQSAtomNone;
}

bool HasType(TavObj dict, QSAtom type)
{
    return IsDict(dict) && NameOf(dict, kPDAtomType) == type;
}

// Looks a name up without adding it. A missing table, a missing name and a name no entry was filed
// under all give kQSStrNone, so one test lets a matcher give up before it walks a list.
uint16_t NameIndex(const PDDocMergeTable* table, QSAtom name)
{
    if (!table || name == kQSAtomNone)
        return kQSStrNone;
    uint16_t bucket = 0;
    return QSStrTableFind(table->names, QSAtomGetString(name), &bucket);
}

// The failed search leaves its bucket behind for the add to use. A name seen before keeps its
// first index, so entries can be compared by index instead of by text.
uint16_t AddName(PDDocMergeTable* table, QSAtom name)
{
    const char* text = QSAtomGetString(name);
    uint16_t bucket = 0;
    const uint16_t found = QSStrTableFind(table->names, text, &bucket);
    return found != kQSStrNone ? found : QSStrTableAdd(table->names, text, bucket);
}

bool IsSubsetAtom(QSAtom name)
{
    return name != kQSAtomNone && PDIsSubsetName(QSAtomGetString(name));
}

// The first of FontFile, FontFile2, FontFile3 the descriptor has.
QSAtom FontFileKey(TavObj descriptor)
{
    const InsertAtoms& a = Atoms();
    // The order of the list decides when a damaged descriptor has several programs. A key whose
    // value is null counts as absent, so a descriptor with FontFile null and a FontFile2 stream
    // gives FontFile2.
    for (QSAtom key : {a.fontFile, a.fontFile2, a.fontFile3})
        if (TavDictKnown(descriptor, key) && TavObjGetType(TavDictGet(descriptor, key)) != TavNull)
            return key;
    return kQSAtomNone;
}

// A width array's element at a position, null outside the array.
TavObj WidthAt(TavObj widths, int32_t position)
{
    // MergeWidths asks for codes below a font's FirstChar, which come in as negative positions.
    // The sign is tested before the cast, which would otherwise turn -1 into a huge unsigned
    // number.
    if (position < 0 || static_cast<uint32_t>(position) >= TavArrayLength(widths))
        return TavNewNull();
    return TavArrayGet(widths, position);
}

bool IsNonZeroNumber(TavObj obj)
{
    const TavType type = TavObjGetType(obj);
    return (type == TavInteger && TavIntegerValue(obj) != 0) || (type == TavFixed && TavFixedValue(obj) != 0);
}

// Fixed numbers are accepted too and read through TavIntegerValue. When the result is false the
// caller's value is left as it was.
bool IntegerOf(TavObj dict, QSAtom key, int32_t* value)
{
    const TavObj obj = TavDictGet(dict, key);
    const TavType type = TavObjGetType(obj);
    if (type != TavInteger && type != TavFixed)
        return false;
    *value = TavIntegerValue(obj);
    return true;
}

// Widths of both fonts over the union of their code ranges; the target's
// non-zero widths are kept.
void MergeWidths(TavObj child, TavObj target, PDInsertContext* context)
{
    const InsertAtoms& a = Atoms();
    const TavObj uWidths = TavDictGet(child, a.widths);
    const TavObj tWidths = TavDictGet(target, a.widths);
    if (TavObjGetType(uWidths) != TavArray || TavObjGetType(tWidths) != TavArray)
        return;
    int32_t uf = 0, ul = 0, tf = 0, tl = 0;
    if (!IntegerOf(child, a.firstChar, &uf) || !IntegerOf(child, a.lastChar, &ul) ||
        !IntegerOf(target, a.firstChar, &tf) || !IntegerOf(target, a.lastChar, &tl))
        return;
    // Codes are bytes: a range outside 0-255 is damage, not a reason to
    // make an array of millions of entries.
    if (uf < 0 || tf < 0 || ul > 255 || tl > 255 || uf > ul || tf > tl)
        return;
    // With a child covering 32-126 and a target covering 65-90, first is 32, last is 126 and fresh
    // is true, so a new array of 95 entries is made. With the ranges the other way round fresh is
    // false and the target's array is changed in place.
    const int32_t first = uf < tf ? uf : tf;
    const int32_t last = ul > tl ? ul : tl;
    const bool fresh = uf < tf || tl < ul;
    TavDoc* doc = context->target->tavDoc;
    // When the array is not fresh, first equals the target's FirstChar, so g - first below is also
    // the right position in the old array. A new array is made indirect or direct to agree with
    // the one it replaces.
    const TavObj merged = fresh ? TavNewArray(doc, TavObjIsIndirect(tWidths), last - first + 1) : tWidths;
    for (int32_t g = first; g <= last; ++g) {
        // Code g sits at g - tf in the target's array and at g - uf in the child's. For code 70
        // with FirstChar 65 and 32, that is position 5 and position 38.
        const TavObj own = WidthAt(tWidths, g - tf);
        const bool fromChild = !IsNonZeroNumber(own);
        const TavObj width = fromChild ? WidthAt(uWidths, g - uf) : own;
        if (IsNonZeroNumber(width)) {
            // A non-zero width the target already has in place needs no write. A new array needs
            // every width written, whichever font it came from.
            if (fresh || fromChild) {
                const TavType type = TavObjGetType(width);
                // The number is made anew in the target's document, because a width taken from the
                // child can belong to the source document.
                TavArrayPut(merged, g - first,
                            type == TavInteger ? TavNewInteger(doc, 0, TavIntegerValue(width))
                                               : TavNewFixed(doc, 0, TavFixedValue(width)));
                if (fromChild)
                    context->widthsChanged = 1;
            }
        } else if (fresh) {
            // Codes that neither font gives a width get an explicit 0, so the new array has a
            // number at every position.
            TavArrayPut(merged, g - first, TavNewInteger(doc, 0, 0));
        }
    }
    if (fresh) {
        // The three entries change together: element i of Widths stands for code FirstChar + i, so
        // a new array under the old FirstChar would shift every width. A second merge of the same
        // child then finds its range covered and its widths present.
        TavDictPut(target, a.widths, merged);
        TavDictPut(target, a.firstChar, TavNewInteger(doc, 0, first));
        TavDictPut(target, a.lastChar, TavNewInteger(doc, 0, last));
        context->widthsChanged = 1;
    }
}

// A missing or empty DescendantFonts gives a null object, which the caller's dictionary test then
// turns away.
TavObj FirstDescendant(TavObj font)
{
    const TavObj descendants = TavDictGet(font, Atoms().descendantFonts);
    if (TavObjGetType(descendants) != TavArray || TavArrayLength(descendants) == 0)
        return TavNewNull();
    return TavArrayGet(descendants, 0);
}

// Two fonts without an encoding match, but one with and one without do not. Names are compared as
// atoms and dictionaries through their encoding records, so two Differences arrays that are
// written differently but mean the same still match. A dictionary that gives no record matches
// nothing.
bool EncodingsMatch(TavObj a, TavObj b)
{
    const TavType ta = TavObjGetType(a);
    const TavType tb = TavObjGetType(b);
    if (ta == TavNull || tb == TavNull)
        return ta == tb;
    if (ta != tb)
        return false;
    if (ta == TavName)
        return TavNameValue(a) == TavNameValue(b);
    if (ta != TavDict)
        return false;
    PDInsertEncodingRecord ra{}, rb{};
    if (!PDInsertEncodingRecordMake(a, &ra))
        return false;
    bool equal = false;
    // The first record already owns its text here, so an error raised while the second is read is
    // held back until both are freed. The second record starts zeroed and can be freed even if it
    // was not filled.
    const QSErrorCode code = QSGuarded([&] {
        if (PDInsertEncodingRecordMake(b, &rb))
            equal = PDInsertEncodingRecordsEqual(&ra, &rb);
    });
    PDInsertEncodingRecordFree(&ra);
    PDInsertEncodingRecordFree(&rb);
    if (code)
        QSRaise(code);
    return equal;
}

// ---- deep equality ------------------------------------------------------------------------

bool Equal(TavObj a, TavObj b, uint32_t depth);

// Carries one pass of DictsEqual through the enumeration. The flag equal starts true, so a
// dictionary without entries leaves it true.
struct DictCompare {
    TavObj other;
    uint32_t depth;
    bool equal;
    bool keysOnly;
};

// A mismatch returns 0 to end the walk. It has to end there, because each entry overwrites equal
// and a later matching entry would hide the mismatch.
uint16_t CompareEntry(TavObj key, TavObj value, void* data)
{
    DictCompare* c = static_cast<DictCompare*>(data);
    const QSAtom atom = TavNameValue(key);
    // An entry whose value is null is no entry, whichever side holds it.
    if (c->keysOnly)
        c->equal = TavObjGetType(value) == TavNull || TavObjGetType(TavDictGet(c->other, atom)) != TavNull;
    else
        c->equal = Equal(value, TavDictGet(c->other, atom), c->depth + 1);
    return c->equal ? 1 : 0;
}

// Every entry of a equals b's under its key, and b has no entry a lacks.
bool DictsEqual(TavObj a, TavObj b, uint32_t depth)
{
    // The first pass compares values and the second only looks for keys. With a holding X 1 and b
    // holding X 1 and Y 2, the first pass succeeds and the second finds that Y is missing from a.
    DictCompare forward{b, depth, true, false};
    TavObjEnum(a, CompareEntry, &forward);
    if (!forward.equal)
        return false;
    DictCompare back{a, depth, true, true};
    TavObjEnum(b, CompareEntry, &back);
    return back.equal;
}

bool StreamBytesEqual(TavObj a, TavObj b)
{
    // The stored bytes are compared without decoding. Equal has already found the two stream
    // dictionaries equal, so the filters they name agree as well. This stream is opened outside
    // the guard because nothing needs closing if it fails.
    QSStm* sa = TavStreamOpenStm(a, kTavStreamRaw);
    QSStm* sb = nullptr;
    bool equal = true;
    const QSErrorCode code = QSGuarded([&] {
        sb = TavStreamOpenStm(b, kTavStreamRaw);
        uint8_t pa[80], pb[80];
        for (;;) {
            // Both streams are read in steps of 80 bytes, and a short read marks the end. A
            // 200-byte stream gives 80, 80 and 40; a 160-byte one gives 80, 80 and 0, and
            // comparing zero bytes counts as equal.
            const uint32_t na = QSStmRead(pa, 1, sizeof(pa), sa);
            const uint32_t nb = QSStmRead(pb, 1, sizeof(pb), sb);
            if (na != nb || memcmp(pa, pb, na) != 0) {
                equal = false;
                return;
            }
            if (na < sizeof(pa))
                return;
        }
    });
    // The second stream is null when its opening raised an error, so it is closed only if it was
    // opened. Both are closed before the error is raised again.
    if (sb)
        QSStmClose(sb);
    QSStmClose(sa);
    if (code)
        QSRaise(code);
    return equal;
}

bool Equal(TavObj a, TavObj b, uint32_t depth)
{
    // The same object on both sides needs no walk. This also ends the comparison where both graphs
    // lead back to an object they share.
    if (a.a == b.a && a.b == b.b)
        return true;
    // Two separate graphs that each loop back on themselves would otherwise recurse without end.
    // The price is that objects nested deeper than the limit count as different even when they are
    // alike.
    if (depth > kPDObjEqualMaxNesting)
        return false;
    const TavType type = TavObjGetType(a);
    if (type != TavObjGetType(b))
        return false;
    switch (type) {
    case TavNull:
    case TavInteger:
    case TavFixed:
    case TavBoolean:
    case TavName:
    case TavString:
        return PDObjScalarsEqual(a, b);
    case TavDict:
        return DictsEqual(a, b, depth);
    case TavArray: {
        const uint32_t length = TavArrayLength(a);
        if (length != TavArrayLength(b))
            return false;
        // The length is tested first, so both reads stay inside their arrays. The test i-- > 0
        // lets the unsigned counter reach 0 without wrapping, and two empty arrays are equal.
        for (uint32_t i = length; i-- > 0;)
            if (!Equal(TavArrayGet(a, static_cast<int32_t>(i)), TavArrayGet(b, static_cast<int32_t>(i)), depth + 1))
                return false;
        return true;
    }
    case TavStream: {
        // The checks run from cheap to costly: the stream data is read only once the dictionaries
        // and the lengths agree.
        if (!DictsEqual(TavStreamDict(a), TavStreamDict(b), depth))
            return false;
        if (TavStreamLength(a) != TavStreamLength(b))
            return false;
        return StreamBytesEqual(a, b);
    }
    default:
        return false;
    }
}

void AddEntry(QSList* list, uint16_t nameIndex, TavObj obj)
{
    const PDMergeEntry entry{nameIndex, obj};
    QSListAppend(list, &entry);
}

// PDDocMergeTableAcquire also calls this for a table it could not finish, whose remaining members
// are still null from the zeroed allocation. Each encoding record owns its text, so the texts are
// freed before the list that holds the records.
void FreeTable(PDDocMergeTable* table)
{
    if (table->encodings)
        for (uint32_t i = 0; i < table->encodings->count; ++i)
            PDInsertEncodingRecordFree(static_cast<PDInsertEncodingRecord*>(QSListItem(table->encodings, i)));
    QSListFree(table->encodings);
    QSListFree(table->fonts);
    QSListFree(table->descriptors);
    if (table->names)
        QSStrTableFree(table->names);
    QSMemFree(table);
}

}  // namespace

// ---- names ----------------------------------------------------------------------------

bool PDIsSubsetName(const char* name)
{
    // The length test comes first so that name[6] is a real character. ABCDEF+Times passes;
    // ABCDE+Times fails because its seventh character is T.
    if (!name || strlen(name) <= 6 || name[6] != '+')
        return false;
    for (int i = 0; i < 6; ++i)
        if (name[i] < 'A' || name[i] > 'Z')
            return false;
    return true;
}

// ---- the merge table ----------------------------------------------------------------------

PDDocMergeTable* PDDocMergeTableAcquire(PDDoc* doc)
{
    if (doc->mergeTable)
        return static_cast<PDDocMergeTable*>(doc->mergeTable);
    PDDocMergeTable* table = static_cast<PDDocMergeTable*>(QSMemCallocOrRaise(1, sizeof(PDDocMergeTable)));
    // The document gets the table only after every step has succeeded, so it does not hold a
    // half-built one. A purge that ran in between would find mergeTable still null and do nothing.
    const QSErrorCode code = QSGuarded([&] {
        table->names = QSStrTableNew(64, 64, 1024, 1024);
        table->descriptors = QSListNewSized(sizeof(PDMergeEntry), 0, 16, 16);
        table->fonts = QSListNewSized(sizeof(PDMergeEntry), 0, 16, 16);
        table->encodings = QSListNewSized(sizeof(PDInsertEncodingRecord), 0, 8, 8);
        QSPurgeProcRegister(PDDocMergeTablePurge, doc, kPDPurgeMergeTablePriority);
    });
    if (code) {
        FreeTable(table);
        QSRaise(code);
    }
    doc->mergeTable = table;
    return table;
}

void PDDocMergeTableAddFont(PDDoc* doc, TavObj font)
{
    PDDocMergeTable* table = PDDocMergeTableAcquire(doc);
    const QSAtom base = NameOf(font, Atoms().baseFont);
    // Fonts are matched by name, so one without a BaseFont name is not entered. Repeats are not
    // filtered out; PDInsertMatchFont takes the first entry that fits, in the order they were
    // added.
    if (base != kQSAtomNone)
        AddEntry(table->fonts, AddName(table, base), font);
}

void PDDocMergeTableAddDescriptor(PDDoc* doc, TavObj descriptor)
{
    PDDocMergeTable* table = PDDocMergeTableAcquire(doc);
    const QSAtom name = NameOf(descriptor, Atoms().fontName);
    if (name != kQSAtomNone)
        AddEntry(table->descriptors, AddName(table, name), descriptor);
}

bool PDDocMergeTableAddEncoding(PDDoc* doc, TavObj encoding)
{
    PDDocMergeTable* table = PDDocMergeTableAcquire(doc);
    PDInsertEncodingRecord record{};
    if (!PDInsertEncodingRecordMake(encoding, &record))
        return false;
    // The record's text belongs to the list once the append succeeds. If the append raises an
    // error the text still belongs to this function and is freed before the error goes on.
    const QSErrorCode code = QSGuarded([&] { QSListAppend(table->encodings, &record); });
    if (code) {
        PDInsertEncodingRecordFree(&record);
        QSRaise(code);
    }
    return true;
}

uint16_t PDDocMergeTableFree(PDDoc* doc)
{
    if (!doc || !doc->mergeTable)
        return 0;
    FreeTable(static_cast<PDDocMergeTable*>(doc->mergeTable));
    doc->mergeTable = nullptr;
    // The procedure is unregistered with the same document it was registered with, so no later
    // purge is called for a table that is gone. Acquiring a table again registers it anew.
    QSPurgeProcUnregister(PDDocMergeTablePurge, doc);
    return 1;
}

uint32_t PDDocMergeTablePurge(int32_t, void* clientData)
{
    PDDoc* doc = static_cast<PDDoc*>(clientData);
    const PDDocMergeTable* table = static_cast<const PDDocMergeTable*>(doc->mergeTable);
    // The requested amount plays no part: the whole table goes or nothing does. A busy table
    // stays, because its users hold pointers into it.
    if (!table || table->busy)
        return 0;
    return PDDocMergeTableFree(doc);
}

// ---- encoding records ---------------------------------------------------------------------

bool PDInsertEncodingRecordMake(TavObj encoding, PDInsertEncodingRecord* record)
{
    *record = PDInsertEncodingRecord{kQSAtomNone, 0, nullptr, TavNewNull()};
    // The record was cleared first, so each early failure below leaves it without text.
    if (!IsDict(encoding))
        return false;
    const TavObj differences = TavDictGet(encoding, kPDAtomDifferences);
    const TavObj base = TavDictGet(encoding, kPDAtomBaseEncoding);
    const TavType dType = TavObjGetType(differences);
    const TavType bType = TavObjGetType(base);
    if ((dType != TavNull && dType != TavArray) || (bType != TavNull && bType != TavName))
        return false;
    // PDInsertMatchEncoding offers dictionaries of any type, and one with neither key is turned
    // away here. Without this test such dictionaries would all give the same empty record and
    // match each other.
    if (dType == TavNull && bType == TavNull)
        return false;
    record->baseAtom = bType == TavName ? TavNameValue(base) : kQSAtomNone;
    record->encoding = encoding;
    if (dType == TavNull)
        return true;

    // The text is a normal form of the array. For [65 /A /B 67 /C] it is " 65 A B C": after A and
    // B the running code is already 67, so that number adds nothing. The array [65 /A /B /C] gives
    // the same text.
    char* text = static_cast<char*>(QSMemAlloc(kPDEncodingTextStep));
    if (!text)
        return false;
    uint32_t size = kPDEncodingTextStep;
    uint32_t length = 0;
    int64_t code = 0;  // names count past the largest integer without overflow
    bool made = true;
    const uint32_t count = TavArrayLength(differences);
    const QSErrorCode raised = QSGuarded([&] {
        for (uint32_t i = 0; i < count && made; ++i) {
            const TavObj element = TavArrayGet(differences, static_cast<int32_t>(i));
            char item[kPDEncodingItemMax + 2];
            const char* itemText = nullptr;
            const TavType type = TavObjGetType(element);
            if (type == TavName) {
                itemText = QSAtomGetString(TavNameValue(element));
                ++code;
            } else if (type == TavInteger) {
                const int64_t value = TavIntegerValue(element);
                if (value == code)
                    continue;
                code = value;
                snprintf(item, sizeof(item), "%lld", static_cast<long long>(value));
                itemText = item;
            } else {
                made = false;
                break;
            }
            const uint32_t itemLength = static_cast<uint32_t>(strlen(itemText));
            // The extra 1 is the space before the item. Going over a limit gives no record instead
            // of a shortened text, since two shortened texts could agree although the arrays
            // differ. The limit also lets the length fit its 16-bit field.
            if (itemLength > kPDEncodingItemMax || length + 1 + itemLength > kPDEncodingTextMax) {
                made = false;
                break;
            }
            // One step is enough each time, since an item with its space takes at most 100 bytes.
            // With 95 bytes used and an item of 99, 195 are needed and the size goes from 100 to
            // 200.
            while (length + 1 + itemLength > size) {
                char* grown = static_cast<char*>(QSMemRealloc(text, size + kPDEncodingTextStep));
                if (!grown) {
                    made = false;
                    return;
                }
                text = grown;
                size += kPDEncodingTextStep;
            }
            // The space keeps neighbouring names apart, so /A /B and /AB give different texts.
            text[length++] = ' ';
            memcpy(text + length, itemText, itemLength);
            length += itemLength;
        }
    });
    // An error raised while the array is read ends here as well. The caller sees the same false as
    // for a damaged array, and the encoding is then treated as one that has no record.
    if (raised || !made) {
        QSMemFree(text);
        *record = PDInsertEncodingRecord{kQSAtomNone, 0, nullptr, TavNewNull()};
        return false;
    }
    // Shrunk to its length (one byte kept for an empty text).
    if (char* shrunk = static_cast<char*>(QSMemRealloc(text, length ? length : 1)))
        text = shrunk;
    record->text = text;
    record->length = static_cast<uint16_t>(length);
    return true;
}

bool PDInsertEncodingRecordsEqual(const PDInsertEncodingRecord* a, const PDInsertEncodingRecord* b)
{
    if (a->baseAtom != b->baseAtom || a->length != b->length)
        return false;
    // No text and an empty text are different: a dictionary without Differences has a null
    // pointer, while an empty Differences array has a pointer and length 0. Two such records are
    // unequal even with the same base.
    if (!a->text && !b->text)
        return true;
    return a->text && b->text && memcmp(a->text, b->text, a->length) == 0;
}

void PDInsertEncodingRecordFree(PDInsertEncodingRecord* record)
{
    QSMemFree(record->text);
    record->text = nullptr;
}

// ---- matches ------------------------------------------------------------------------------

bool PDInsertMatchFont(PDInsertContext* context, TavObj child, TavObj* match)
{
    const InsertAtoms& a = Atoms();
    if (!HasType(child, a.font))
        return false;
    const QSAtom subtype = NameOf(child, a.subtype);
    // A Type 3 font carries its own glyph procedures, so an equal name says nothing about equal
    // glyphs and the font is copied instead.
    if (subtype == a.type3)
        return false;
    const QSAtom base = NameOf(child, a.baseFont);
    const PDDocMergeTable* table = Table(context);
    const uint16_t index = NameIndex(table, base);
    // A missing table also ends here, so the loop below can use the table without testing it.
    if (index == kQSStrNone)
        return false;
    const TavObj childEncoding = TavDictGet(child, kPDAtomEncoding);
    for (uint32_t i = 0; i < table->fonts->count; ++i) {
        const PDMergeEntry* entry = static_cast<const PDMergeEntry*>(QSListItem(table->fonts, i));
        // The base font name, the subtype and the encoding must all agree. The two cheap
        // comparisons come before the encoding, which may have to be built into records.
        if (entry->nameIndex != index || NameOf(entry->obj, a.subtype) != subtype)
            continue;
        if (!EncodingsMatch(childEncoding, TavDictGet(entry->obj, kPDAtomEncoding)))
            continue;
        *match = entry->obj;
        // Fonts whose names carry a subset prefix are held to a stricter rule: different embedded
        // programs then raise an error out of this call instead of giving a match.
        PDInsertMergeFont(child, entry->obj, context, IsSubsetAtom(base));
        return true;
    }
    return false;
}

bool PDInsertMatchDescriptor(PDInsertContext* context, TavObj child, TavObj* match)
{
    const InsertAtoms& a = Atoms();
    if (!HasType(child, a.fontDescriptor))
        return false;
    const QSAtom name = NameOf(child, a.fontName);
    const PDDocMergeTable* table = Table(context);
    const uint16_t index = NameIndex(table, name);
    if (index == kQSStrNone)
        return false;
    for (uint32_t i = 0; i < table->descriptors->count; ++i) {
        const PDMergeEntry* entry = static_cast<const PDMergeEntry*>(QSListItem(table->descriptors, i));
        // The font name alone decides here, unlike for fonts. The check of the embedded programs
        // is left to PDInsertMergeFontFile.
        if (entry->nameIndex != index)
            continue;
        *match = entry->obj;
        PDInsertMergeFontFile(child, entry->obj, context, IsSubsetAtom(name));
        return true;
    }
    return false;
}

bool PDInsertMatchEncoding(PDInsertContext* context, TavObj child, TavObj* match)
{
    const PDDocMergeTable* table = Table(context);
    if (!table || table->encodings->count == 0)
        return false;
    PDInsertEncodingRecord record{};
    if (!PDInsertEncodingRecordMake(child, &record))
        return false;
    bool found = false;
    for (uint32_t i = 0; i < table->encodings->count && !found; ++i) {
        const PDInsertEncodingRecord* known =
            static_cast<const PDInsertEncodingRecord*>(QSListItem(table->encodings, i));
        // The match handed back is the target's encoding dictionary. The child's record serves the
        // comparison alone and is freed below.
        if (PDInsertEncodingRecordsEqual(&record, known)) {
            *match = known->encoding;
            found = true;
        }
    }
    PDInsertEncodingRecordFree(&record);
    return found;
}

// ---- merges ---------------------------------------------------------------------------

void PDInsertMergeFont(TavObj childFont, TavObj targetFont, PDInsertContext* context, uint16_t subset)
{
    const InsertAtoms& a = Atoms();
    TavObj u = childFont;
    TavObj t = targetFont;
    // A Type 0 font keeps its widths and descriptor in its descendant font, so both sides are
    // moved down to that before anything is merged.
    if (NameOf(t, a.subtype) == kPDAtomType0)
        t = FirstDescendant(t);
    const bool childComposite = NameOf(u, a.subtype) == kPDAtomType0;
    if (childComposite)
        u = FirstDescendant(u);
    if (!IsDict(u) || !IsDict(t))
        return;
    if (!childComposite)
        MergeWidths(u, t, context);
    const TavObj uDescriptor = TavDictGet(u, a.fontDescriptor);
    const TavObj tDescriptor = TavDictGet(t, a.fontDescriptor);
    const bool uHas = IsDict(uDescriptor);
    const bool tHas = IsDict(tDescriptor);
    // Widths by CID are merged only when both descendants have a descriptor. If only the target
    // has one, there is nothing to bring over.
    if (uHas && tHas) {
        if (childComposite && PDInsertMergeCIDWidths(u, t, context))
            context->widthsChanged = 1;
        PDInsertMergeFontFile(uDescriptor, tDescriptor, context, subset);
    } else if (uHas) {
        // The descriptor is copied with the same procedures and context as the insertion itself,
        // so objects already copied or matched are reused, and this copy is noted for later
        // references.
        const TavObj copy = TavObjCopyGraph(uDescriptor, context->target->tavDoc, &kPDInsertCopyProcs, context);
        TavDictPut(t, a.fontDescriptor, copy);
    }
}

uint16_t PDInsertWidthEntry(void* clientData, void* key, void* value)
{
    PDInsertWidthWalk* walk = static_cast<PDInsertWidthWalk*>(clientData);
    const int32_t cid = *static_cast<const uint16_t*>(key);
    const QSFixed* numbers = static_cast<const QSFixed*>(value);
    // For CIDs 5, 6 and 9 in that order, the W array becomes 5 [w5 w6] 9 [w9]. CID 0 needs its own
    // test: previous starts at -1, so 0 would look like a follower although no group exists yet.
    // CIDs that arrive out of order just start more groups.
    if (cid == 0 || cid != walk->previous + 1) {
        TavArrayPut(walk->array, static_cast<int32_t>(TavArrayLength(walk->array)), TavNewInteger(walk->doc, 0, cid));
        walk->group = TavNewArray(walk->doc, 0, walk->perEntry);
        // The empty group goes into the array at once and is filled through walk->group, by this
        // call and by later ones that continue the run.
        TavArrayPut(walk->array, static_cast<int32_t>(TavArrayLength(walk->array)), walk->group);
    }
    for (uint16_t i = 0; i < walk->perEntry; ++i)
        TavArrayPut(walk->group, static_cast<int32_t>(TavArrayLength(walk->group)), TavNewFixed(walk->doc, 0, numbers[i]));
    walk->previous = cid;
    return 1;
}

uint16_t PDInsertMergeCIDWidths(TavObj childDescendant, TavObj targetDescendant, PDInsertContext* context)
{
    uint16_t changed = 0;
    TavDoc* doc = context->target->tavDoc;
    for (const QSAtom key : {kPDAtomW, kPDAtomW2}) {
        const TavObj own = TavDictGet(targetDescendant, key);
        // A key neither font has is skipped, so the target does not gain an empty array.
        if (TavObjGetType(TavDictGet(childDescendant, key)) == TavNull && TavObjGetType(own) == TavNull)
            continue;
        QSHashTable* table = PDCIDWidthTableNew(key);
        // The child's entries first: the merge keeps an entry already
        // there, so the child's width wins for a CID both have.
        const QSErrorCode read = QSGuarded([&] {
            PDCIDWidthsMerge(childDescendant, key, table);
            PDCIDWidthsMerge(targetDescendant, key, table);
        });
        QSErrorCode built = read;
        if (!read) {
            // The new array is put into the font only after the whole table has been walked. An
            // error on the way leaves the target's old entry in place.
            built = QSGuarded([&] {
                PDInsertWidthWalk walk{doc, TavNewArray(doc, TavObjIsIndirect(own), 8), TavNewNull(), -1,
                                       static_cast<uint16_t>(key == kPDAtomW2 ? 3 : 1)};
                QSHashTableEnum(table, PDInsertWidthEntry, &walk);
                TavDictPut(targetDescendant, key, walk.array);
            });
        }
        // The table is freed before any error is raised, so it is released on the failing path
        // too.
        QSHashTableFree(table);
        // A memory failure is the insertion's; damaged widths leave the
        // target's array as it was.
        if (QSErrorSystem(built) == kQSSysGeneral && QSErrorIndex(built) == genErrNoMemory)
            QSRaise(built);
        if (!built)
            changed = 1;
    }
    return changed;
}

void PDInsertMergeFontFile(TavObj sourceDescriptor, TavObj targetDescriptor, PDInsertContext* context,
                           uint16_t subset)
{
    const QSAtom ks = FontFileKey(sourceDescriptor);
    const QSAtom kt = FontFileKey(targetDescriptor);
    // Two subsets can share a name and still hold different glyphs, so sharing is refused unless
    // the programs are of one kind and equal in content. Without a subset name, or with a program
    // on one side only, nothing is compared.
    if (subset && ks != kQSAtomNone && kt != kQSAtomNone) {
        if (ks != kt)
            QSRaise(kPDErrCannotMergeWithSubsetFonts);
        if (!PDInsertObjEqual(TavDictGet(sourceDescriptor, ks), TavDictGet(targetDescriptor, kt)))
            QSRaise(kPDErrCannotMergeWithSubsetFonts);
    }
    // Only into a descriptor without a program: a second program of
    // another kind would change how the target's own pages are drawn.
    if (ks != kQSAtomNone && kt == kQSAtomNone) {
        const TavObj copy = TavObjCopyGraph(TavDictGet(sourceDescriptor, ks), context->target->tavDoc,
                                            &kPDInsertCopyProcs, context);
        // The program is stored under the source's key, since the key tells which kind of font
        // program it is. If both descriptors have a program, the target's stays.
        TavDictPut(targetDescriptor, ks, copy);
    }
}

bool PDObjScalarsEqual(TavObj a, TavObj b)
{
    // Types are compared before values, so the integer 1 and the fixed number 1.0 are unequal.
    const TavType type = TavObjGetType(a);
    if (type != TavObjGetType(b))
        return false;
    switch (type) {
    case TavNull:
        return true;
    case TavInteger:
        return TavIntegerValue(a) == TavIntegerValue(b);
    case TavFixed:
        return TavFixedValue(a) == TavFixedValue(b);
    case TavBoolean:
        return TavBooleanValue(a) == TavBooleanValue(b);
    case TavName:
        return TavNameValue(a) == TavNameValue(b);
    case TavString: {
        uint32_t la = 0, lb = 0;
        // These two calls are made for the lengths alone; strings of different length are settled
        // without copying anything.
        TavStringValue(a, &la);
        TavStringValue(b, &lb);
        if (la != lb)
            return false;
        // One body's address does not outlive a read of the other.
        uint8_t local[80];
        // Strings under 80 bytes are held on the stack. From 80 bytes on the copy is allocated,
        // and must be freed after the comparison.
        uint8_t* held = la < sizeof(local) ? local : static_cast<uint8_t*>(QSMemAllocOrRaise(la));
        memcpy(held, TavStringValue(a, &la), la);
        const bool equal = memcmp(held, TavStringValue(b, &lb), la) == 0;
        if (held != local)
            QSMemFree(held);
        return equal;
    }
    default:
        return false;
    }
}

uint16_t PDInsertObjEqual(TavObj a, TavObj b)
{
    return Equal(a, b, 0) ? 1 : 0;
}

// ---- the graph copy's procedures ------------------------------------------------------------

int32_t PDInsertSubstitute(void* data, TavObj child, TavObj parent, QSAtom key, int32_t index,
                           TavObj* replacement)
{
    PDInsertContext* context = Context(data);
    const InsertAtoms& a = Atoms();
    // A reference into the source's page tree is cut first, even to a page
    // this insertion has copied: the insertion points every recorded slot
    // at the target's pages once all of them are there.
    const bool dict = IsDict(child);
    const QSAtom type = dict ? NameOf(child, kPDAtomType) : kQSAtomNone;
    if (type == a.page || type == a.pages) {
        // The slot is named by the source parent and the place inside it. PDInsertFixupSlot builds
        // the same three values to find this record and fill in its parentCopy.
        const TavCopySlot slot{parent, key, static_cast<uint32_t>(index)};
        const PDInsertPageSlot value{child, TavNewNull(), TavNewNull()};
        // A slot that comes up again keeps its first record, so a parentCopy already filled in is
        // not lost.
        if (!QSHashTableFind(context->pageSlots, &slot))
            QSHashTableAdd(context->pageSlots, &slot, &value);
        *replacement = TavNewNull();
        return kTavCopyUseAndRecord;
    }
    // An article bead reached from an array (a page's bead list) is
    // dropped, even when another path has copied it.
    if (dict && TavObjGetType(parent) == TavArray && TavDictKnown(child, a.n) && TavDictKnown(child, a.v) &&
        TavDictKnown(child, a.r))
        return kTavCopyUseNull;
    // The table holds copies noted by PDInsertNoteCopy and matches added below. Looking here
    // before matching keeps one source object from ending up as two in the target.
    if (TavObj* known = static_cast<TavObj*>(QSHashTableFind(context->copied, &child))) {
        *replacement = *known;
        return kTavCopyUse;
    }
    if (dict && !context->noFontMerge && context->target->mergeTable) {
        TavObj match = TavNewNull();
        // Fonts and descriptors are recognised by their Type, encodings by their content, so the
        // encoding test comes last and sees just the dictionaries the other two refused.
        if (PDInsertMatchFont(context, child, &match) || PDInsertMatchDescriptor(context, child, &match) ||
            PDInsertMatchEncoding(context, child, &match)) {
            // Later references reuse the match without merging again (a
            // merge repeated changes nothing).
            QSHashTableAdd(context->copied, &child, &match);
            *replacement = match;
            return kTavCopyUse;
        }
    }
    return kTavCopyCopy;
}

void PDInsertNoteCopy(void* data, TavObj source, TavObj copy)
{
    PDInsertContext* context = Context(data);
    // The first entry for a source object stays, so later references keep leading to the same
    // copy.
    if (!QSHashTableFind(context->copied, &source))
        QSHashTableAdd(context->copied, &source, &copy);
}

void PDInsertFixupSlot(void* data, TavObj parentCopy, TavObj parentSource, QSAtom key, int32_t index)
{
    PDInsertContext* context = Context(data);
    const TavCopySlot slot{parentSource, key, static_cast<uint32_t>(index)};
    // Slots that PDInsertSubstitute did not record are not found and are passed over.
    if (PDInsertPageSlot* value = static_cast<PDInsertPageSlot*>(QSHashTableFind(context->pageSlots, &slot)))
        value->parentCopy = parentCopy;
}

// The same set serves the nested copies made by the font merges, so page references inside a
// copied descriptor or font program are cut in the same way.
const TavCopyProcs kPDInsertCopyProcs = {PDInsertSubstitute, PDInsertNoteCopy, PDInsertFixupSlot};
