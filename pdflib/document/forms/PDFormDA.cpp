// Default-appearance strings: the parser into a PDFormDA record, the
// writer back into text, the form dictionary's DA, DR and Q kept in line
// with a record, and the fonts and encoding a default appearance needs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "pdflib/core/QSMemory.h"
#include "pdflib/document/forms/PDForm.h"
#include "pdflib/document/forms/PDFormInternal.h"

namespace {

// Moves a default appearance between its text and a PDFormDA record, and keeps a form dictionary
// in step with such a record. Reading goes from the DA string through the parser, then through the
// fonts under DR to the base font. Setting goes the other way: find or build the font, store Q and
// the font resource, read the current record back, and write new DA text when the two differ.
// These paths share the standard-font table, which PDFormStdFontsInit must have filled first.
struct StdFontRow {
    QSAtom baseFont;
    QSAtom shortName;
};
// Filled by PDFormStdFontsInit in the order of kStdFontNames; the fixed indexes 0, 12 and 13 used
// below depend on that order.
StdFontRow gStdFonts[kPDFormStdFontCount];

// {base font, short name} of the fourteen standard fonts, in row order.
const char* const kStdFontNames[kPDFormStdFontCount][2] = {
    {"Helvetica", "Helv"},         {"Helvetica-Bold", "HeBo"},     {"Helvetica-Oblique", "HeOb"},
    {"Helvetica-BoldOblique", "HeBO"}, {"Times-Roman", "TiRo"},    {"Times-Bold", "TiBo"},
    {"Times-Italic", "TiIt"},      {"Times-BoldItalic", "TiBI"},   {"Courier", "Cour"},
    {"Courier-Bold", "CoBo"},      {"Courier-Oblique", "CoOb"},    {"Courier-BoldOblique", "CoBO"},
    {"Symbol", "Symb"},            {"ZapfDingbats", "ZaDb"}};

// The differences that turn the standard encoding into PDFDocEncoding:
// a number starts a run of codes, names fill them.
const char* const kEncodingDifferences[] = {
    "24", "breve", "caron", "circumflex", "dotaccent", "hungarumlaut", "ogonek", "ring", "tilde", "39",
    "quotesingle", "96", "grave", "128", "bullet", "dagger", "daggerdbl", "ellipsis", "emdash", "endash",
    "florin", "fraction", "guilsinglleft", "guilsinglright", "minus", "perthousand", "quotedblbase",
    "quotedblleft", "quotedblright", "quoteleft", "quoteright", "quotesinglbase", "trademark", "fi", "fl",
    "Lslash", "OE", "Scaron", "Ydieresis", "Zcaron", "dotlessi", "lslash", "oe", "scaron", "zcaron", "164",
    "currency", "166", "brokenbar", "168", "dieresis", "copyright", "ordfeminine", "172", "logicalnot",
    ".notdef", "registered", "macron", "degree", "plusminus", "twosuperior", "threesuperior", "acute", "mu",
    "183", "periodcentered", "cedilla", "onesuperior", "ordmasculine", "188", "onequarter", "onehalf",
    "threequarters", "192", "Agrave", "Aacute", "Acircumflex", "Atilde", "Adieresis", "Aring", "AE",
    "Ccedilla", "Egrave", "Eacute", "Ecircumflex", "Edieresis", "Igrave", "Iacute", "Icircumflex",
    "Idieresis", "Eth", "Ntilde", "Ograve", "Oacute", "Ocircumflex", "Otilde", "Odieresis", "multiply",
    "Oslash", "Ugrave", "Uacute", "Ucircumflex", "Udieresis", "Yacute", "Thorn", "germandbls", "agrave",
    "aacute", "acircumflex", "atilde", "adieresis", "aring", "ae", "ccedilla", "egrave", "eacute",
    "ecircumflex", "edieresis", "igrave", "iacute", "icircumflex", "idieresis", "eth", "ntilde", "ograve",
    "oacute", "ocircumflex", "otilde", "odieresis", "divide", "oslash", "ugrave", "uacute", "ucircumflex",
    "udieresis", "yacute", "thorn", "ydieresis"};
// PDFormMakeEncoding sizes its array with this constant, and the count covers the numbers as well
// as the glyph names.
static_assert(sizeof(kEncodingDifferences) / sizeof(kEncodingDifferences[0]) == kPDFormEncodingEntries,
              "138 entries");

// 1.0 in 16.16 fixed point; the low 16 bits hold the fraction.
constexpr QSFixed kOne = 0x10000;
// Horizontal scaling is a percentage, so unscaled text is 100.0, not 1.0.
constexpr QSFixed kDefaultHorizScale = 100 * kOne;

QSAtom HelveticaAtom() { return gStdFonts[0].baseFont; }
QSAtom ZapfDingbatsAtom() { return gStdFonts[13].baseFont; }
QSAtom SymbolAtom() { return gStdFonts[12].baseFont; }

QSAtom Atom(const char* text) { return QSAtomFromString(text); }

// Wipes the half-filled record before raising, so that a caller who catches the error finds no
// mixture of old and new values. The atoms are set apart from the clear so that they hold
// kQSAtomNone explicitly. It does not return; inside the parser the raise is caught by the guard
// that frees the copy.
void FailParse(PDFormDA* da)
{
    QSMemClear(da, sizeof(PDFormDA));
    da->baseFont = kQSAtomNone;
    da->fontName = kQSAtomNone;
    QSRaise(kPDErrFormNoStartXRef);
}

// Compares all four values, even those the colour space does not use. This works because
// PDFormColorSet callers pass 0 for the unused ones; a leftover value there would make equal
// colours differ.
bool ColorEqual(const PDFormColor& a, const PDFormColor& b)
{
    return a.space == b.space && memcmp(a.values, b.values, sizeof a.values) == 0;
}

// Gives 0 for an unknown space, which PDFormColorText takes as a sign to write nothing.
uint32_t UsedComponents(uint16_t space)
{
    return space == kPDFormGray ? 1 : space == kPDFormRGB ? 3 : space == kPDFormCMYK ? 4 : 0;
}

// "%s <op> " for a fractional number, "%ld <op> " for a whole one.
uint16_t AppendNumber(PDFormDABuf* buf, QSFixed value, const char* op)
{
    char text[48];
    // Any bit in the low half means a fraction. For example 0xC0000 is whole and gives "12 Tf ",
    // while 0xC8000 (12.5) goes through the fixed-point formatter.
    if (value & 0xFFFF) {
        char number[12];
        QSFixedToCString(value, number, sizeof number, 4);
        snprintf(text, sizeof text, "%s %s ", number, op);
    } else {
        snprintf(text, sizeof text, "%ld %s ", static_cast<long>(value >> 16), op);
    }
    return PDFormDABufAppend(buf, text);
}

// Follows DR and then its font dictionary. PDFormGetTyped answers 0 for success, so the first
// failure ends the chain and gives a null object; callers test the type of the result rather than
// an error code.
TavObj FontsOf(TavObj form)
{
    TavObj dr = TavNewNull(), fonts = TavNewNull();
    if (PDFormGetTyped(form, gPDFormAtomDR, TavDict, &dr) || PDFormGetTyped(dr, kPDAtomFormFont, TavDict, &fonts))
        return TavNewNull();
    return fonts;
}

// State of one search over the fields: what to look for, how many more fields may be visited, and
// the result, which stays null until a match.
struct FindFont {
    QSAtom baseFont;
    QSAtom shortName;
    int32_t budget;
    TavObj found;
};

uint16_t PDFormFindFontProc(PDField* field, void* clientData)
{
    FindFont* find = static_cast<FindFont*>(clientData);
    // Counts every field visited, with or without a DR of its own. A budget of 100 allows 100
    // fields, and the next call ends the walk, which bounds the cost on large forms.
    if (--find->budget < 0)
        return 0;
    if (!(field->attrMask & kPDFieldAttrDR))
        return 1;
    // The resource name alone is not enough, since a field may use the same short name for another
    // font; the base font must match too.
    const TavObj font = TavDictGetIf(FontsOf(field->dict), find->shortName);
    if (PDFontBaseFontAtom(font) != find->baseFont)
        return 1;
    find->found = font;
    return 0;
}

}  // namespace

void PDFormStdFontsInit()
{
    // Must run before any lookup in the table, because the default Helvetica and the tests for
    // Symbol and ZapfDingbats read their atoms from it.
    for (uint32_t i = 0; i < kPDFormStdFontCount; ++i)
        gStdFonts[i] = StdFontRow{Atom(kStdFontNames[i][0]), Atom(kStdFontNames[i][1])};
}

QSAtom PDFormStdFontShortName(QSAtom baseFont)
{
    for (const StdFontRow& row : gStdFonts)
        if (row.baseFont == baseFont)
            return row.shortName;
    // A font outside the table is its own short name, so the result can always serve as a resource
    // name.
    return baseFont;
}

uint16_t PDFormIsStdFont(QSAtom baseFont)
{
    for (const StdFontRow& row : gStdFonts)
        if (row.baseFont == baseFont)
            return 1;
    return 0;
}

uint16_t PDFormIsSpace(uint8_t byte)
{
    // Covers space and the codes 9 to 13, from tab to carriage return. A zero byte is not white
    // space here.
    return byte == 32 || (byte >= 9 && byte <= 13) ? 1 : 0;
}

void PDFormColorSet(PDFormColor* color, uint16_t space, QSFixed c0, QSFixed c1, QSFixed c2, QSFixed c3)
{
    color->space = space;
    color->values[0] = c0;
    color->values[1] = c1;
    color->values[2] = c2;
    color->values[3] = c3;
}

// The clear leaves both colours as gray 0, render mode 0 and size 0. With fontName at none,
// PDFormDAWrite later picks the short name of the base font.
void PDFormDASetDefaults(PDFormDA* da)
{
    QSMemClear(da, sizeof(PDFormDA));
    da->horizScale = kDefaultHorizScale;
    QSFixedMatrixSetIdentity(&da->textMatrix);
    da->baseFont = HelveticaAtom();
    da->fontName = kQSAtomNone;
}

// ---- parsing ----------------------------------------------------------------------------------------

void PDFormDAParse(TavObj daObj, PDFormDA* da)
{
    // Checked before the record is touched, so a wrong object type leaves da as it was.
    if (TavObjGetType(daObj) != TavString)
        QSRaise(kPDErrBadParm);
    PDFormDASetDefaults(da);
    uint32_t length = 0;
    const uint8_t* bytes = TavStringValue(daObj, &length);
    // The parser cuts the text by writing zeros into it, so it works on a copy of its own; the
    // extra byte ends the last token.
    char* copy = static_cast<char*>(QSMemAllocOrRaise(length + 1));
    memcpy(copy, bytes, length);
    copy[length] = '\0';

    // Token starts; every white-space byte ends a token, a run of them
    // is skipped. Tokens past the table are not read.
    const char* tokens[kPDFormDAMaxTokens];
    uint32_t count = 1;
    tokens[0] = copy;
    for (uint32_t i = 0; i < length; ++i) {
        if (!PDFormIsSpace(static_cast<uint8_t>(copy[i])))
            continue;
        // Done before the table-full test below, so that the thirtieth token is also terminated
        // when reading stops there.
        copy[i] = '\0';
        if (count == kPDFormDAMaxTokens)
            break;
        // Leaves i on the last byte of the run, so the next token starts at i + 1. White space at
        // the end therefore adds an empty token, which the walk passes over.
        while (i + 1 < length && PDFormIsSpace(static_cast<uint8_t>(copy[i + 1])))
            copy[++i] = '\0';
        tokens[count++] = copy + i + 1;
    }
    // Looking past the last token yields the first one, so the walk may look one or two tokens
    // ahead without a bounds test.
    auto token = [&](uint32_t k) { return k < count ? tokens[k] : tokens[0]; };

    QSFixed stack[4];
    uint32_t depth = 0;
    bool sizeFound = false;
    // The copy goes whatever the walk raises (a bad number list, a full atom table).
    const QSErrorCode code = QSGuarded([&] {
        for (uint32_t k = 0; k < count;) {
            const char* t = token(k);
            const char* next = token(k + 1);
            // The font name is recognised two tokens before its operator. In "/Helv 12 Tf" this
            // step stores Helv and moves on by one, so that the next turn sees "12" followed by
            // "Tf" and stores the size.
            if (t[0] == '/' && strcmp(token(k + 2), "Tf") == 0) {
                da->fontName = Atom(t + 1);
                k += 1;
                continue;
            }
            // Text operators with one operand are recognised from the operand by looking at the
            // next token. The pair is consumed together, so these numbers do not reach the colour
            // stack.
            if (next[0] == 'T') {
                const QSFixed value = QSCStringToFixed(t);
                switch (next[1]) {
                case 'c': da->charSpacing = value; break;
                case 'w': da->wordSpacing = value; break;
                case 'z': da->horizScale = value; break;
                case 'L': da->leading = value; break;
                case 's': da->rise = value; break;
                case 'f': da->fontSize = value; sizeFound = true; break;
                // The mode is a whole number held in 16.16, so the shift drops the fraction: "2
                // Tr" arrives as 0x20000 and gives 2.
                case 'r': da->renderMode = static_cast<uint16_t>(value >> 16); break;
                default: break;
                }
                k += 2;
                continue;
            }
            PDFormColor* color = nullptr;
            uint32_t wanted = 0;
            uint16_t space = kPDFormGray;
            switch (t[0]) {
            case '.':
            case '0':
            case '1':
                // No colour space takes more than four components, so a fifth pending number is an
                // error and would also overrun the stack.
                if (depth == 4)
                    FailParse(da);
                // Colour components run from 0 to 1, so a token that starts with 1 is taken as
                // exactly 1.0 without being converted.
                stack[depth++] = t[0] == '1' ? kOne : QSCStringToFixed(t);
                break;
            // Upper-case operators set the stroke colour and lower-case ones the fill colour;
            // wanted is the number of components the space needs.
            case 'G': color = &da->strokeColor; wanted = 1; space = kPDFormGray; break;
            case 'K': color = &da->strokeColor; wanted = 4; space = kPDFormCMYK; break;
            case 'g': color = &da->fillColor; wanted = 1; space = kPDFormGray; break;
            case 'k': color = &da->fillColor; wanted = 4; space = kPDFormCMYK; break;
            case 'R':
                if (t[1] == 'G') { color = &da->strokeColor; wanted = 3; space = kPDFormRGB; }
                break;
            case 'r':
                if (t[1] == 'g') { color = &da->fillColor; wanted = 3; space = kPDFormRGB; }
                break;
            default:
                break;
            }
            if (color) {
                // The pending numbers must match the operator exactly: "0 0 1 rg" arrives with
                // three and is accepted, while "0 1 rg" has two and fails the parse.
                if (depth != wanted)
                    FailParse(da);
                PDFormColorSet(color, space, stack[0], depth > 1 ? stack[1] : 0, depth > 2 ? stack[2] : 0,
                               depth > 3 ? stack[3] : 0);
                // Empties the stack so that the next colour operator counts its own numbers alone.
                depth = 0;
            }
            k += 1;
        }
    });
    // Frees the copy on success and failure alike, which is why the error is raised again only
    // after this line.
    QSMemFree(copy);
    if (code)
        QSRaise(code);
    // A size of 0 is accepted, but a string with no Tf operand at all is refused. Unlike
    // FailParse, this leaves the parsed values in the record.
    if (!sizeFound)
        QSRaise(kPDErrFormNoStartXRef);
}

// ---- writing ------------------------------------------------------------------------------------------

uint16_t PDFormDABufInit(PDFormDABuf* buf, uint16_t capacity)
{
    // Set before the allocation, so that on failure the buffer is empty and a later
    // PDFormDABufFree has nothing to release.
    buf->length = 0;
    buf->capacity = 0;
    // A capacity of 0 still gets one byte, so that text is not null; the first append then grows
    // it.
    buf->text = static_cast<char*>(QSMemAlloc(capacity ? capacity : 1));
    if (!buf->text)
        return 1;
    QSMemClear(buf->text, capacity ? capacity : 1);
    buf->capacity = capacity;
    return 0;
}

void PDFormDABufFree(PDFormDABuf* buf)
{
    if (buf->capacity)
        QSMemFree(buf->text);
    else if (buf->text)
        QSMemFree(buf->text);
    // Resetting the fields makes a second call harmless. Callers rely on this, because a failed
    // append has already freed the buffer.
    buf->text = nullptr;
    buf->length = 0;
    buf->capacity = 0;
}

// Adds the characters without a terminating zero, so the text is valid only together with length.
// Returns 1 when memory or the 16-bit capacity runs out, and by then the buffer has been freed and
// earlier text is gone.
uint16_t PDFormDABufAppend(PDFormDABuf* buf, const char* text)
{
    for (const char* at = text; *at; ++at) {
        if (buf->length >= buf->capacity) {
            if (buf->capacity == 0xFFFF || !buf->text) {
                PDFormDABufFree(buf);
                return 1;
            }
            // Rounds up to the next multiple of 255: a capacity of 120 becomes 255, and 255
            // becomes 510. Since 65535 is 257 times 255, the result still fits in 16 bits for any
            // capacity below 0xFFFF.
            const uint32_t grown = (buf->capacity / kPDFormDABufStep + 1) * kPDFormDABufStep;
            char* text2 = static_cast<char*>(QSMemRealloc(buf->text, grown));
            if (!text2) {
                PDFormDABufFree(buf);
                return 1;
            }
            buf->text = text2;
            buf->capacity = static_cast<uint16_t>(grown);
        }
        buf->text[buf->length++] = *at;
    }
    return 0;
}

void PDFormColorText(const PDFormColor* color, uint16_t fill, char out[31])
{
    // An unknown colour space therefore leaves an empty string, which the writer can append
    // without effect.
    memset(out, 0, 31);
    static const char* const kStroke[3] = {"G", "RG", "K"};
    static const char* const kFill[3] = {"g", "rg", "k"};
    const uint32_t used = UsedComponents(color->space);
    if (!used)
        return;
    size_t at = 0;
    for (uint32_t i = 0; i < used; ++i) {
        // Room for five characters and the end. At worst four numbers with their spaces take 24
        // characters and "K " two more, which fits the 31 bytes of out.
        char number[6];
        QSFixedToCString(color->values[i], number, sizeof number, 4);
        at += static_cast<size_t>(snprintf(out + at, 31 - at, "%s ", number));
    }
    snprintf(out + at, 31 - at, "%s ", (fill ? kFill : kStroke)[color->space]);
}

void PDFormDANormalizeColors(PDFormDA* da)
{
    // Drops the colours that the render mode does not use: mode 0 only fills, mode 1 only strokes,
    // mode 3 paints nothing and mode 2 keeps both. Without this, two records could differ in a
    // colour that never shows.
    if (da->renderMode == 1 || da->renderMode == 3)
        QSMemClear(&da->fillColor, sizeof(PDFormColor));
    if (da->renderMode == 0 || da->renderMode == 3)
        QSMemClear(&da->strokeColor, sizeof(PDFormColor));
    for (PDFormColor* color : {&da->strokeColor, &da->fillColor}) {
        if (color->space != kPDFormRGB && color->space != kPDFormCMYK)
            continue;
        bool zero = true;
        for (uint32_t i = 0; i < UsedComponents(color->space); ++i)
            zero = zero && color->values[i] == 0;
        if (zero)
            QSMemClear(color, sizeof(PDFormColor));
    }
}

// Returns 0 on success and 1 for values it cannot express or a failed append. It changes the
// record as well: colours are normalised and a missing font name is filled in. A refused value
// leaves the buffer allocated, so the caller frees it in either case.
uint16_t PDFormDAWrite(PDFormDA* da, PDFormDABuf* buf)
{
    if (da->quadding > 2 || da->renderMode > 3 || da->baseFont == kQSAtomNone || da->fontSize < 0)
        return 1;
    PDFormDANormalizeColors(da);
    if (da->fontName == kQSAtomNone)
        da->fontName = PDFormStdFontShortName(da->baseFont);
    char text[300];
    snprintf(text, sizeof text, "/%s", QSAtomGetString(da->fontName));
    // For Helvetica at size 12 the text so far is "/Helv 12 Tf ", in the order the parser expects.
    if (PDFormDABufAppend(buf, text) || PDFormDABufAppend(buf, " ") || AppendNumber(buf, da->fontSize, "Tf"))
        return 1;
    // Values that PDFormDASetDefaults would restore are left out, so parsing the shorter text
    // gives the same record. That is why horizontal scaling is compared with 100.0 and the others
    // with 0.
    const struct {
        QSFixed value;
        QSFixed omitted;
        const char* op;
    } optional[] = {{da->charSpacing, 0, "Tc"},
                    {da->wordSpacing, 0, "Tw"},
                    {da->horizScale, kDefaultHorizScale, "Tz"},
                    {da->leading, 0, "TL"},
                    {da->rise, 0, "Ts"}};
    for (const auto& entry : optional)
        if (entry.value != entry.omitted && AppendNumber(buf, entry.value, entry.op))
            return 1;
    char color[31];
    // Mode 0 is the default and needs neither the operator nor a stroke colour.
    if (da->renderMode != 0) {
        snprintf(text, sizeof text, "%d Tr ", da->renderMode);
        PDFormColorText(&da->strokeColor, 0, color);
        if (PDFormDABufAppend(buf, text) || PDFormDABufAppend(buf, color))
            return 1;
    }
    // The fill colour is left out for mode 1 alone, which strokes without filling.
    if (da->renderMode != 1) {
        PDFormColorText(&da->fillColor, 1, color);
        if (PDFormDABufAppend(buf, color))
            return 1;
    }
    return 0;
}

// Exact comparison, so both records should have been normalised and hold the font name in the same
// form. Returns 1 when equal, unlike the writer, where nonzero means failure.
uint16_t PDFormDAEqual(const PDFormDA* a, const PDFormDA* b)
{
    return a->charSpacing == b->charSpacing && a->wordSpacing == b->wordSpacing && a->horizScale == b->horizScale &&
                   a->leading == b->leading && a->rise == b->rise && a->fontSize == b->fontSize &&
                   memcmp(&a->textMatrix, &b->textMatrix, sizeof a->textMatrix) == 0 &&
                   ColorEqual(a->strokeColor, b->strokeColor) && ColorEqual(a->fillColor, b->fillColor) &&
                   a->renderMode == b->renderMode && a->quadding == b->quadding && a->baseFont == b->baseFont &&
                   a->fontName == b->fontName
               ? 1
               : 0;
}

// ---- the form's record ----------------------------------------------------------------------------------

QSAtom PDFontBaseFontAtom(TavObj font)
{
    QSAtom atom = kQSAtomNone;
    if (TavObjGetType(font) != TavDict || PDFormGetTyped(font, kPDAtomBaseFont, TavName, &atom))
        return kQSAtomNone;
    return atom;
}

// With a null record or an invalid form it returns without writing to da, so the caller must not
// read an uninitialised record after that.
void PDFormGetDefaultAppearance(TavObj form, PDFormDA* da)
{
    if (!da || !PDFormDictIsValid(form))
        return;
    const TavObj daObj = PDFormDictGetAttr(form, kPDFieldAttrDA);
    if (TavObjGetType(daObj) == TavString) {
        PDFormDAParse(daObj, da);
        const TavObj fonts = FontsOf(form);
        // The DA string names its font only by resource name, so a DR font dictionary is needed to
        // find the real font; without one the appearance cannot be resolved.
        if (TavObjGetType(fonts) != TavDict || da->fontName == kQSAtomNone)
            QSRaise(kPDErrFormBadObject);
        // Replaces the Helvetica that the parser's defaults put there, with kQSAtomNone if the
        // resource has no base font.
        da->baseFont = PDFontBaseFontAtom(TavDictGet(fonts, da->fontName));
    } else {
        // A form without a DA string gives an empty record with no font, not the defaults. Its
        // horizontal scaling is 0, so it compares unequal to a record that starts from
        // PDFormDASetDefaults.
        QSMemClear(da, sizeof(PDFormDA));
        da->baseFont = kQSAtomNone;
        da->fontName = kQSAtomNone;
    }
    int32_t q = 0;
    // Alignment lives in Q and not in the DA string, hence the separate read; a missing or wrongly
    // typed entry counts as 0.
    da->quadding = PDFormGetTyped(form, gPDFormAtomQ, TavInteger, &q) == 0 ? static_cast<uint16_t>(q) : 0;
}

// Returns the attribute bit when the dictionary was changed, else 0. A missing Q already means 0,
// so storing 0 over it is skipped and the form stays unmodified.
uint32_t PDFormSetQuadding(TavObj form, uint16_t value)
{
    const TavObj q = TavDictGet(form, gPDFormAtomQ);
    if ((TavObjGetType(q) == TavNull && value == 0) ||
        (TavObjGetType(q) == TavInteger && TavIntegerValue(q) == static_cast<int32_t>(value)))
        return 0;
    TavDictPut(form, gPDFormAtomQ, TavNewInteger(TavObjGetDoc(form), 0, value));
    return kPDFieldAttrQ;
}

uint32_t PDFormPutFontResource(TavObj font, TavObj form)
{
    const QSAtom baseFont = PDFontBaseFontAtom(font);
    if (baseFont == kQSAtomNone)
        return 0;
    QSAtom name = kQSAtomNone;
    // The font's own Name entry comes first as the resource name; the short name, such as Helv for
    // Helvetica, is the fallback.
    if (PDFormGetTyped(font, kPDAtomName, TavName, &name))
        name = PDFormStdFontShortName(baseFont);
    TavDoc* doc = TavObjGetDoc(form);
    if (TavObjGetType(TavDictGet(form, gPDFormAtomDR)) != TavDict)
        TavDictPut(form, gPDFormAtomDR, TavNewDict(doc, 0, 5));
    // Read again after the possible creation above, so the rest works on what the form really
    // holds.
    const TavObj dr = TavDictGet(form, gPDFormAtomDR);
    if (TavObjGetType(dr) != TavDict)
        QSRaise(kPDErrFormBadObject);
    if (TavObjGetType(TavDictGet(dr, kPDAtomFormFont)) != TavDict) {
        // The new dictionary is stored before the font search, which reads the form's DR again.
        // ZapfDingbats goes in alongside the requested font whenever the font dictionary is first
        // made.
        TavDictPut(dr, kPDAtomFormFont, TavNewDict(doc, 0, 5));
        const TavObj dingbats = PDFormFindOrMakeFont(PDFormDocFromTavDoc(doc), ZapfDingbatsAtom());
        QSAtom dingbatsName = kQSAtomNone;
        if (TavObjGetType(dingbats) == TavDict && PDFormGetTyped(dingbats, kPDAtomName, TavName, &dingbatsName) == 0)
            TavDictPut(TavDictGet(dr, kPDAtomFormFont), dingbatsName, dingbats);
    }
    const TavObj fonts = TavDictGet(dr, kPDAtomFormFont);
    // Avoids a needless change when the same font is already filed under this name; otherwise the
    // entry is added or overwritten.
    if (TavObjEqual(TavDictGet(fonts, name), font))
        return 0;
    TavDictPut(fonts, name, font);
    return kPDFieldAttrDR;
}

void PDFormSetDefaultAppearance(TavObj form, PDFormDA* da)
{
    if (!da || !PDFormDictIsValid(form))
        return;
    // The font is looked up before it is stored, so one already used by the form or a field is
    // shared instead of built again.
    const TavObj font = PDFormFindOrMakeFont(PDFormDocFromTavDoc(TavObjGetDoc(form)), da->baseFont);
    uint32_t changed = PDFormSetQuadding(form, da->quadding);
    if (TavObjGetType(font) != TavDict)
        QSRaise(kPDErrBadParm);
    // Has to come before the current appearance is read back: PDFormGetDefaultAppearance raises
    // when a DA string exists but DR holds no font dictionary.
    changed |= PDFormPutFontResource(font, form);
    QSAtom name = kQSAtomNone;
    da->fontName = PDFormGetTyped(font, kPDAtomName, TavName, &name) == 0 ? name : da->baseFont;
    PDFormDANormalizeColors(da);
    PDFormDA current;
    PDFormGetDefaultAppearance(form, &current);
    if (!PDFormDAEqual(da, &current)) {
        PDFormDABuf buf;
        if (PDFormDABufInit(&buf, 120))
            QSRaise(kPDErrNoMemory);
        // Covers a refused value, where the buffer still exists, and a failed append, where it is
        // already freed; PDFormDABufFree handles both.
        if (PDFormDAWrite(da, &buf)) {
            PDFormDABufFree(&buf);
            QSRaise(kPDErrBadParm);
        }
        // Guarded so that the buffer is released even if making or storing the string raises. The
        // length is passed because the text has no terminating zero.
        const QSErrorCode code = QSGuarded(
            [&] { TavDictPut(form, gPDFormAtomDA, TavNewString(TavObjGetDoc(form), 0, buf.text, buf.length)); });
        PDFormDABufFree(&buf);
        if (code)
            QSRaise(code);
        changed |= kPDFieldAttrDA;
    }
    (void)changed;  // reported to nobody in this library
}

// Searches the form's own resources first, then those of the leaf fields, and builds a new
// dictionary last. Only the fourteen standard fonts can be built; for others the answer is null. A
// new font is not filed in the form here, so the caller does that with PDFormPutFontResource.
TavObj PDFormFindOrMakeFont(PDDoc* doc, QSAtom baseFont)
{
    const TavObj form = PDDocGetFormDict(doc);
    if (!PDFormDictIsValid(form))
        return TavNewNull();
    const QSAtom shortName = PDFormStdFontShortName(baseFont);
    const TavObj own = TavDictGetIf(FontsOf(form), shortName);
    if (PDFontBaseFontAtom(own) == baseFont)
        return own;
    FindFont find{baseFont, shortName, 100, TavNewNull()};
    PDFormEnumFields(doc, 1, 0, PDFormFindFontProc, &find);
    if (TavObjGetType(find.found) == TavDict)
        return find.found;
    if (!PDFormIsStdFont(baseFont))
        return TavNewNull();
    TavDoc* tavDoc = doc->tavDoc;
    const TavObj font = TavNewDict(tavDoc, 1, 6);
    TavDictPut(font, kPDAtomType, TavNewName(tavDoc, 0, kPDAtomFormFont));
    TavDictPut(font, kPDAtomSubtype, TavNewName(tavDoc, 0, kPDAtomType1));
    TavDictPut(font, kPDAtomName, TavNewName(tavDoc, 0, shortName));
    TavDictPut(font, kPDAtomBaseFont, TavNewName(tavDoc, 0, baseFont));
    // Symbol and ZapfDingbats have glyph sets and encodings of their own, so a Latin encoding
    // would map their codes to names they lack.
    if (baseFont != SymbolAtom() && baseFont != ZapfDingbatsAtom()) {
        // A null encoding means it could not be made; the font is then left without the entry
        // instead of failing.
        const TavObj encoding = PDFormFindEncoding(doc);
        if (TavObjGetType(encoding) != TavNull)
            TavDictPut(font, kPDAtomEncoding, encoding);
    }
    return font;
}

// Reuses the first encoding dictionary found among the form's standard fonts, tried in table
// order, so that fonts added later share it. A new one is built when none is found or the form is
// invalid.
TavObj PDFormFindEncoding(PDDoc* doc)
{
    const TavObj form = PDDocGetFormDict(doc);
    if (PDFormDictIsValid(form)) {
        const TavObj fonts = FontsOf(form);
        if (TavObjGetType(fonts) == TavDict)
            for (const StdFontRow& row : gStdFonts) {
                const TavObj font = TavDictGet(fonts, row.shortName);
                if (TavObjGetType(font) != TavDict)
                    continue;
                const TavObj encoding = TavDictGet(font, kPDAtomEncoding);
                // An encoding may also be given as a plain name; such an entry is passed over,
                // because a dictionary is wanted here.
                if (TavObjGetType(encoding) == TavDict)
                    return encoding;
            }
    }
    return PDFormMakeEncoding(doc->tavDoc);
}

// Errors raised while building do not reach the caller; they turn into a null result.
TavObj PDFormMakeEncoding(TavDoc* doc)
{
    TavObj encoding = TavNewNull();
    const QSErrorCode code = QSGuarded([&] {
        encoding = TavNewDict(doc, 1, 3);
        TavDictPut(encoding, kPDAtomType, TavNewName(doc, 0, kPDAtomEncoding));
        const TavObj differences = TavNewArray(doc, 0, kPDFormEncodingEntries);
        TavDictPut(encoding, kPDAtomDifferences, differences);
        int32_t index = 0;
        for (const char* entry : kEncodingDifferences) {
            // The first character decides: digits become an integer, the rest a name, including
            // ".notdef". "24", "breve", "caron" thus become 24 /breve /caron, which assigns breve
            // to code 24 and caron to 25.
            const bool number = entry[0] >= '0' && entry[0] <= '9';
            TavArrayPut(differences, index++,
                        number ? TavNewInteger(doc, 0, static_cast<int32_t>(strtol(entry, nullptr, 10)))
                               : TavNewName(doc, 0, Atom(entry)));
        }
    });
    return code ? TavNewNull() : encoding;
}
