/*
 * Carries out the PDF text operators: it keeps the text state and matrices, turns each Tf into a
 * host font and encoding, and paints strings through the host's port. BeginTextImport must run
 * before the handlers that InstallTextOperators registers, and EndTextImport releases what they
 * gathered. A show fills the record from the text matrix, lets ShowEngine place and paint the
 * characters and write the end point back, then moves the text matrix by the distance covered.
 * Size, spacing, leading and font live in the current graphics state, while the matrices, the
 * scale and the record are globals, so only one import can run at a time.
 */
#include "curveimport/content/ContentText.h"

#include <cmath>
#include <cstring>

#include "curveimport/content/ContentOperators.h"
#include "curveimport/reader/ImportCells.h"
#include "curveimport/reader/ImportDocument.h"
#include "curveimport/reader/ImportErrors.h"
#include "curveimport/reader/ImportLayers.h"
#include "hostapi/FontServices.h"
#include "hostapi/KGMPort.h"

namespace {

// The values are the positions in SelectFont's list of Subtype names plus one, so the two orders
// have to stay the same; 0 is left free to mean an unknown subtype.
enum : int32_t {
    kKindType1 = 1, kKindMMType1 = 2, kKindTrueType = 3, kKindType0 = 4, kKindCIDType0 = 5, kKindCIDType2 = 6,
    kKindType3 = 7,
};

// As a 16.16 number this is 4320 * 65536 = 283115520, well inside int32_t, so both the limit and
// its negative can be compared without overflow.
constexpr int32_t kTranslationLimit = 4320 * kFixedOne;
constexpr int32_t kStringLimit = 255;  // bytes a show takes
constexpr int32_t kCodes = 256;
constexpr int32_t kWritingHorizontal = 1, kWritingVertical = 5;

// The named encodings by index (1..33); 6 and 8 are vertical.
const char* const kEncodingNames[] = {
    "MacRomanEncoding", "MacExpertEncoding", "WinAnsiEncoding", "90pv-RKSJ-H", "90ms-RKSJ-H", "90ms-RKSJ-V",
    "83pv-RKSJ-H", "Identity-V", "Identity-H", "GB-EUC-H", "GB-EUC-V", "GBpc-EUC-H", "B5pc-H", "B5pc-V",
    "ETen-B5-H", "ETen-B5-V", "CNS-EUC-H", "CNS-EUC-V", "Add-RKSJ-H", "Add-RKSJ-V", "Ext-RKSJ-H", "Ext-RKSJ-V",
    "H", "Hojo-EUC-H", "Hojo-EUC-V", "V", "KSC-EUC-H", "KSC-EUC-V", "KSCms-UHC-H", "KSCms-UHC-V", "KSCpc-EUC-H",
    "KSC-Johab-H", "KSC-Johab-V",
};
// One-based positions in kEncodingNames; inserting a name before any of these shifts them, and
// also the 6 and 8 that SelectFont tests for vertical writing.
constexpr int32_t kEncodingMacRoman = 1, kEncodingWinAnsi = 3, kEncodingShiftJIS = 5;

// Tried in this order by BeginTextImport; the first one the font services know becomes gFallback.
const char* const kFallbackFonts[] = {"Helvetica", "ArialMT", "TektonMM", "Times New Roman", "Courier New"};
const char* const kCompositeSubstitutes[] = {"Osaka", "HeiseiMin-W3", "GothicBBB-Medium", "Ryumin-Light"};

// The glyph names Differences edit: the Mac OS Roman column.
const char* const kMacRomanNames[kCodes] = {
#include "MacRomanNames.inc"
};

// A font registered from its PDF metrics, kept for the import so that the
// same metrics find the same font again.
struct RegisteredFont {
    RegisteredFont* next;
    HostFont* font;
    HostEncoding* encoding;
    // RegisterMetrics points the widths member at the table inside this same record, so a record
    // must not be moved or copied once it is registered.
    RegisteredFontMetrics metrics;
};

// What the import holds until it ends: encodings made here (released
// through the font services) and widths arrays. Saved graphics states may
// point at them, so nothing is released while the page runs.
struct HeldItem {
    // A widths block is allocated in one piece with its item, directly behind it, so freeing the
    // item frees the words as well.
    HeldItem* next;
    HostEncoding* encoding;  // or null: a widths block follows
};

TextHostLinks gLinks;
const FontImportTable* gTable;
// The font services' token as it was when the import began. ShowEngine compares it with the
// present one before each show.
int32_t gToken;
HostFont* gFallback;
int32_t gSubstituteFrom;  // the substitute found for an earlier font
RegisteredFont* gRegistered;
HeldItem* gHeld;

// The text object: not saved by q and Q.
bool gInText;
FixedMatrix gTextMatrix;
// The start of the line: Td, TD and T* move from it, shown text moves only
// the text matrix.
FixedMatrix gLineMatrix;
// The scale SetTextMatrix took out of the matrix, 1.0 after BT. Lengths given in text space have
// to go through Scaled before they meet gTextMatrix.
int32_t gScale;
int32_t gAdjustment;  // TJ's, for the next string's first character
struct {
    // Tm's last input and what came of it. The result depends on the input alone, so the entry
    // stays good across BT and ET and is dropped only when an import begins.
    bool valid;
    FixedMatrix given, result;
    int32_t scale;
} gTmCache;

// The text-show record: filled before each show, its start written back.
struct TextShow {
    HostFont* font;
    HostEncoding* encoding;
    int32_t token;
    // Points into the string cell being shown, so it holds only while that cell lives; ShowString
    // sets it anew for each string.
    const uint8_t* text;
    int32_t length;
    int32_t a, b, minusC, minusD;  // the rendering matrix, glyph space y down
    int32_t zero[2];
    const int32_t* widths;
    int32_t widthCount;
    int32_t writingMode;
    // In when a show begins, out when it ends: ShowEngine leaves the end point here, which is how
    // the strings of one TJ follow each other.
    int32_t startX, startY;  // user space
} gShow;

// Makes up for the scale missing from gTextMatrix: after a Tm of 12 0 0 12, gScale is 12 and a
// character spacing of 0.5 becomes 6.
int32_t Scaled(int32_t value) { return ImportFixMul(value, gScale); }

// Every text operator except BT passes through this check, so one that stands outside BT and ET
// fails the import.
void RequireText()
{
    if (!gInText) ImportFail(kImportErrTextState);
}

// ---- held items ----

void HoldEncoding(HostEncoding* encoding)
{
    HeldItem* item = static_cast<HeldItem*>(ImportAlloc(sizeof(HeldItem)));
    item->encoding = encoding;
    item->next = gHeld;
    gHeld = item;
}

// A zero-filled block of words held until the import ends.
int32_t* HeldWords(int32_t count)
{
    HeldItem* item = static_cast<HeldItem*>(ImportAlloc(sizeof(HeldItem) + static_cast<uint32_t>(count) * 4));
    item->encoding = nullptr;
    item->next = gHeld;
    gHeld = item;
    // The words begin right after the item header, inside the same allocation; the pointer must
    // not be freed on its own.
    return reinterpret_cast<int32_t*>(item + 1);
}

// A new encoding of the font services, released when the import ends.
HostEncoding* NewHeldEncoding()
{
    // May return null when the services make none, and callers test for that.
    HostEncoding* encoding = gTable->NewEncoding(gLinks.fonts);
    if (!encoding) return nullptr;
    try {
        ImportFrame frame;
        HoldEncoding(encoding);
    } catch (...) {
        // The list did not take the encoding because its item could not be allocated, so it is
        // released here before the error goes on; EndTextImport would not know of it.
        gTable->ReleaseEncoding(gLinks.fonts, encoding);
        throw;
    }
    return encoding;
}

// ---- dictionary values ----

ImportCell ValueOf(const ImportCell& dictionary, const char* key)
{
    // The dictionary is pushed as a borrowed cell and stays the caller's. The value popped
    // afterwards belongs to the caller, who has to free it; an absent key comes back as a null
    // cell.
    PushCell(BorrowCell(dictionary));
    DictGetResolved(key);
    return PopCell();
}

bool NameIs(const ImportCell& cell, const char* name)
{
    return CellKind(cell) == kCellName && !std::strcmp(CellName(cell), name);
}

// An integer of the dictionary, or fallback when absent.
int32_t IntegerOf(const ImportCell& dictionary, const char* key, int32_t fallback)
{
    // A missing FontDescriptor arrives here as a null cell, so all its entries take their
    // fallbacks instead of failing.
    if (CellKind(dictionary) != kCellDictionary) return fallback;
    ImportCell cell = ValueOf(dictionary, key);
    // Kind and value are copied out first so that the cell is already freed when a wrong type
    // fails the import. Only a null cell falls back quietly; a real number is an error here.
    const int16_t kind = CellKind(cell);
    const int32_t value = kind == kCellInteger ? CellInteger(cell) : fallback;
    FreeCell(cell);
    if (kind != kCellInteger && kind != kCellNull) ImportFail(kImportErrType);
    return value;
}

// Returns a one-based index so that 0 can mean no named encoding. A name outside the list fails
// the whole import rather than falling back.
int32_t EncodingIndex(const char* name)
{
    for (int32_t i = 0; i < static_cast<int32_t>(sizeof kEncodingNames / sizeof *kEncodingNames); ++i)
        if (!std::strcmp(name, kEncodingNames[i])) return i + 1;
    ImportFail(kImportErrSyntax);
}

// ---- font look-up ----

HostFont* FindByName(const char* name) { return gTable->FindByName(gLinks.fonts, name); }

// By name with the font's widths, the buffer grown to what the font has.
HostFont* FindWithWidths(const char* name, ContentTextState& text)
{
    // The buffer is held until the import ends, even if the look-up fails, because a saved
    // graphics state may keep pointing at it once it is in the text state.
    int32_t* widths = HeldWords(kCodes);
    int32_t count = 0;
    HostFont* font = gTable->FindWithWidths(gLinks.fonts, name, -1, widths, kCodes, &count);
    // A count above 256 means the first buffer was too short. For a font with 300 widths the
    // second call gets room for 300, and the count is then capped at that room in case the
    // services report more.
    if (font && count > kCodes) {
        widths = HeldWords(count);
        const int32_t capacity = count;
        font = gTable->FindWithWidths(gLinks.fonts, name, -1, widths, capacity, &count);
        if (count > capacity) count = capacity;
    }
    // The text state is touched only on success, so SelectFont clears both fields before it looks
    // a font up.
    if (font) {
        text.widths = widths;
        text.widthCount = count < 0 ? 0 : count;
    }
    return font;
}

// A multiple-master instance "Base_n1_n2...": the base found by name with
// exactly as many design numbers as it has axes.
HostFont* FindDesignFont(const char* name)
{
    // An instance the services know under its full name wins; the name is taken apart only after
    // that fails.
    if (HostFont* font = FindByName(name)) return font;
    const char* bar = std::strchr(name, '_');
    if (!bar || bar - name >= 299) return nullptr;
    char base[256];
    const size_t length = static_cast<size_t>(bar - name);
    if (length >= sizeof base) return nullptr;
    std::memcpy(base, name, length);
    base[length] = 0;
    HostFont* font = FindByName(base);
    if (!font) return nullptr;
    int32 axes = 0;
    // When the property cannot be read the font counts as having no axes, and then only a name
    // without numbers after the bar matches.
    if (!gTable->GetProperty(gLinks.fonts, font, "numdesignaxes", &axes, 4)) axes = 0;
    int32_t numbers = 0;
    // Counts the design numbers and ignores their values: "Base_400_600_" gives 2 and matches a
    // font with two axes. Counting stops at five, which is enough to turn down a name with too
    // many numbers for four axes.
    for (const char* at = bar; *at && numbers <= 4;) {
        while (*at && *at != '-' && *at != '.' && (*at < '0' || *at > '9')) ++at;
        if (!*at) break;
        char digits[32];
        int32_t n = 0;
        // A minus sign is taken only as the first character, so a "-" further on starts the next
        // number. Each round consumes at least one character, which keeps the loop finite.
        if (*at == '-') digits[n++] = *at++;
        while (n < 31 && ((*at >= '0' && *at <= '9') || *at == '.')) digits[n++] = *at++;
        digits[n] = 0;
        int32_t value = 0;
        if (ParseReal(digits, &value)) ++numbers;
    }
    return numbers == axes ? font : nullptr;
}

// Serves Type0 and both CIDFont kinds: the font's own name first, then the substitutes. The first
// warning is given even when the font itself is found.
HostFont* FindComposite(const char* name, ContentTextState& text)
{
    AddImportWarning(kImportWarnComposite);
    if (HostFont* font = FindWithWidths(name, text)) return font;
    const int32_t count = static_cast<int32_t>(sizeof kCompositeSubstitutes / sizeof *kCompositeSubstitutes);
    // Starts at the substitute that served an earlier font, so names already found missing are not
    // asked for again and later fonts get the same substitute.
    for (int32_t i = gSubstituteFrom; i < count; ++i) {
        if (HostFont* font = FindWithWidths(kCompositeSubstitutes[i], text)) {
            gSubstituteFrom = i;
            AddImportWarning(kImportWarnCompositeSubstitute);
            return font;
        }
    }
    AddImportWarning(kImportWarnCompositeSubstitute);
    return nullptr;
}

// ---- PDF metrics ----

// Fills the record from the font dictionary; false without a Widths array.
bool ReadMetrics(const ImportCell& font, RegisteredFontMetrics& m)
{
    ImportCell widths = ValueOf(font, "Widths"), descriptor = NullCell();
    bool read = false;
    ImportProtected([&] {
        if (CellKind(widths) != kCellArray) return;
        descriptor = ValueOf(font, "FontDescriptor");
        const int32_t missing = IntegerOf(descriptor, "MissingWidth", 0);
        m.stemV = IntegerOf(descriptor, "StemV", 0);
        m.capHeight = IntegerOf(descriptor, "CapHeight", 700);
        m.italicAngle = IntegerOf(descriptor, "ItalicAngle", 0);
        m.xHeight = IntegerOf(descriptor, "XHeight", 450);
        m.flags = IntegerOf(descriptor, "Flags", 0);
        const int32_t first = IntegerOf(font, "FirstChar", 0), last = IntegerOf(font, "LastChar", -1);
        // The subtraction is done in 64 bits so that extreme values from the file cannot overflow.
        // FirstChar 32 with LastChar 126 needs exactly 95 widths; the default LastChar of -1 with
        // FirstChar 0 fits an empty array.
        if (static_cast<int64_t>(last) - first + 1 != CellCount(widths)) ImportFail(kImportErrSyntax);
        // By code, not by FirstChar + i: codes outside 0..255 are never written.
        for (int32_t code = 0; code < kCodes; ++code) {
            int32_t width = missing;
            if (code >= first && code <= last) {
                PushCell(BorrowCell(widths));
                GetResolved(code - first);
                CheckSignature("x");
                // Keeps the whole part of the 16.16 number, so a width of 500.7 is stored as 500.
                width = PopNumber() >> 16;
            }
            m.widthTable[code] = static_cast<int16_t>(width);
        }
        // A negative cap height is turned positive together with the angle's sign: -718 with an
        // angle of -12 becomes 718 with 12.
        if (m.capHeight < 0) {
            m.capHeight = -m.capHeight;
            m.italicAngle = -m.italicAngle;
        }
        if (m.xHeight < 0) m.xHeight = -m.xHeight;
        // One value beyond 1000 discredits all three, and they go back to defaults together; the
        // flags, the angle and the widths are kept.
        if (m.capHeight > 1000 || m.xHeight > 1000 || m.stemV > 1000) {
            m.capHeight = 700;
            m.xHeight = 450;
            m.stemV = 0;
        }
        m.widthCount = kCodes;
        read = true;
    }, [&] {
        FreeCell(descriptor);
        FreeCell(widths);
    });
    return read;
}

// Compares the widths by content. The widths pointer and the owned flag are left out, since
// RegisterMetrics sets them per record and they say nothing about the font.
bool SameMetrics(const RegisteredFontMetrics& a, const RegisteredFontMetrics& b)
{
    return !std::strcmp(a.name, b.name) && a.flags == b.flags && a.stemV == b.stemV && a.capHeight == b.capHeight &&
           a.xHeight == b.xHeight && a.italicAngle == b.italicAngle &&
           !std::memcmp(a.widthTable, b.widthTable, sizeof a.widthTable);
}

HostFont* RegisterMetrics(RegisteredFontMetrics& metrics, HostEncoding* encoding, bool owned)
{
    for (RegisteredFont* r = gRegistered; r; r = r->next)
        if (SameMetrics(r->metrics, metrics)) return r->font;
    RegisteredFont* record = static_cast<RegisteredFont*>(ImportAlloc(sizeof(RegisteredFont)));
    // The caller's metrics are a local of SelectFont, so they are copied and the widths pointer is
    // set to the copy's table; otherwise the registered font would refer to a dead stack frame.
    record->metrics = metrics;
    record->metrics.widths = record->metrics.widthTable;
    record->metrics.owned = owned ? 1 : 0;
    record->encoding = encoding;
    record->font = reinterpret_cast<RegisterFontProcedure>(gLinks.registerFont)(&record->metrics, gLinks.registry, encoding,
                                                                        gLinks.memory);
    // The record is linked even when registration gave null, so the same metrics are not tried
    // again and SelectFont goes on to the fallback font.
    record->next = gRegistered;
    gRegistered = record;
    return record->font;
}

// ---- encodings ----

// A dictionary's Differences over the Mac OS Roman names, into a new
// encoding of the font services.
HostEncoding* DifferencesEncoding(const ImportCell& differences)
{
    // Starts as a copy of the shared table, so the changes of one font do not leak into the next.
    const char* names[kCodes];
    std::memcpy(names, kMacRomanNames, sizeof names);
    // The names point into the cells, which live until the encoding is filled.
    int32_t code = 0;
    const int32_t count = CellCount(differences);
    // Room for one more than the count, so that an empty array does not ask for zero bytes. The
    // items keep the name cells alive while names points into them.
    ImportCell* items = static_cast<ImportCell*>(ImportAlloc(static_cast<uint32_t>(count + 1) * sizeof(ImportCell)));
    int32_t taken = 0;
    HostEncoding* encoding = nullptr;
    ImportProtected([&] {
        for (int32_t i = 0; i < count; ++i) {
            PushCell(BorrowCell(differences));
            GetResolved(i);
            items[taken++] = PopCell();
            const ImportCell& item = items[taken - 1];
            if (CellKind(item) == kCellInteger) {
                // An integer sets the code and each name takes the next one: [65 /A /B 97 /a]
                // changes 65, 66 and 97. Codes outside 0..255 are counted on but not written.
                code = CellInteger(item);
            } else if (CellKind(item) == kCellName) {
                if (code >= 0 && code < kCodes) names[code] = CellName(item);
                ++code;
            } else {
                ImportFail(kImportErrSyntax);
            }
        }
        encoding = NewHeldEncoding();
        // Has to happen inside this block: the block after it frees the cells that hold the names.
        if (encoding) gTable->FillEncoding(gLinks.fonts, encoding, names, 0, 1);
    }, [&] {
        for (int32_t i = 0; i < taken; ++i) FreeCell(items[i]);
        ImportFree(items);
    });
    return encoding;
}

// Step by step as the font dictionary says: kind, name, look-up, metrics,
// encoding; the result goes into text.
void SelectFont(ImportDocument* document, const char* resourceName, ContentTextState& text)
{
    // Not among the cells freed below, unlike everything ValueOf returns. The others start as null
    // cells so that the clean-up can free them all, however far the selection came.
    const ImportCell resources = PageResources(document);
    ImportCell fonts = ValueOf(resources, "Font"), font = NullCell(), subtype = NullCell(), base = NullCell(),
               cmap = NullCell(), encodingCell = NullCell(), baseEncoding = NullCell(), differences = NullCell();
    ImportProtected([&] {
        if (CellKind(fonts) == kCellNull) ImportFail(kImportErrSyntax);
        if (CellKind(fonts) != kCellDictionary) ImportFail(kImportErrType);
        font = ValueOf(fonts, resourceName);
        if (CellKind(font) == kCellNull) ImportFail(kImportErrSyntax);
        if (CellKind(font) != kCellDictionary) ImportFail(kImportErrType);
        subtype = ValueOf(font, "Subtype");
        if (CellKind(subtype) != kCellName) ImportFail(kImportErrType);
        static const char* const kinds[] = {"Type1", "MMType1", "TrueType", "Type0", "CIDFontType0", "CIDFontType2",
                                            "Type3"};
        int32_t kind = 0;
        for (int32_t i = 0; i < 7; ++i)
            if (NameIs(subtype, kinds[i])) kind = i + 1;
        if (!kind) ImportFail(kImportErrSyntax);

        // The default name stands only for Type3, where BaseFont is not read; every other kind
        // overwrites it.
        char name[128] = "Helvetica";
        char cmapName[128] = "";
        if (kind != kKindType3) {
            base = ValueOf(font, "BaseFont");
            if (CellKind(base) != kCellName) ImportFail(kImportErrType);
            // An example: "ABCDEF+Arial,Bold" becomes "Arial-Bold". Names longer than 127 bytes
            // are cut.
            const char* given = CellName(base);
            // A subset's tag ("ABCDEF+") goes; "," becomes "-".
            if (const char* plus = std::strchr(given, '+')) given = plus + 1;
            std::strncpy(name, given, sizeof name - 1);
            name[sizeof name - 1] = 0;
            for (char* c = name; *c; ++c)
                if (*c == ',') *c = '-';
            if (kind == kKindType0) {
                cmap = ValueOf(font, "Encoding");
                if (CellKind(cmap) != kCellName) ImportFail(kImportErrSyntax);
                std::strncpy(cmapName, CellName(cmap), sizeof cmapName - 1);
                if (name[0]) {
                    // Takes the CMap's name and the hyphen before it off the font name:
                    // "HeiseiMin-W3-90ms-RKSJ-H" with the CMap "90ms-RKSJ-H" leaves
                    // "HeiseiMin-W3". Searching from the second character keeps at[-1] inside the
                    // buffer.
                    if (char* at = std::strstr(name + 1, cmapName)) at[-1] = 0;
                }
            }
        }

        // Cleared before the look-up, since FindWithWidths writes them only when it succeeds and
        // the previous font's widths would otherwise stay.
        text.widths = nullptr;
        text.widthCount = 0;
        HostFont* found = nullptr;
        HostEncoding* owned = nullptr;
        bool wantMetrics = false;
        switch (kind) {
        case kKindType1:
            if (!(found = FindByName(name))) AddImportWarning(kImportWarnType1Font);
            break;
        case kKindMMType1:
            // Found, it is asked for again with a widths buffer: the widths
            // the font services report for it are the instance's.
            if (!(found = FindDesignFont(name))) AddImportWarning(kImportWarnMMFont);
            else if (HostFont* withWidths = FindWithWidths(name, text)) found = withWidths;
            break;
        case kKindTrueType:
            if (!(found = FindByName(name))) {
                AddImportWarning(kImportWarnTrueTypeFont);
                // Only a TrueType font that was not found is rebuilt from its PDF metrics; the
                // other kinds go straight to the fallback font.
                wantMetrics = true;
            }
            break;
        case kKindType3:
            AddImportWarning(kImportWarnType3);
            break;
        default:
            found = FindComposite(name, text);
            if (found && kind == kKindType0) {
                owned = NewHeldEncoding();
                if (owned) gTable->SetCMapName(gLinks.fonts, owned, cmapName);
            }
        }

        RegisteredFontMetrics metrics;
        // Zeroing gives the name its final zero byte, as the copy below leaves the last byte
        // alone.
        std::memset(&metrics, 0, sizeof metrics);
        const bool haveMetrics = wantMetrics && ReadMetrics(font, metrics);
        if (haveMetrics) std::memcpy(metrics.name, name, sizeof metrics.name - 1);  // both 128 bytes, zero-ended

        // Read for every kind. For Type0 this is the CMap name again, so it too must be one of the
        // listed encodings or the import fails.
        encodingCell = ValueOf(font, "Encoding");
        int32_t index = 0;
        if (CellKind(encodingCell) == kCellName) {
            index = EncodingIndex(CellName(encodingCell));
        } else if (CellKind(encodingCell) == kCellDictionary) {
            baseEncoding = ValueOf(encodingCell, "BaseEncoding");
            if (CellKind(baseEncoding) == kCellName) index = EncodingIndex(CellName(baseEncoding));
            else if (CellKind(baseEncoding) != kCellNull) ImportFail(kImportErrType);
            differences = ValueOf(encodingCell, "Differences");
            if (CellKind(differences) != kCellArray && CellKind(differences) != kCellNull) ImportFail(kImportErrType);
        } else if (CellKind(encodingCell) != kCellNull) {
            ImportFail(kImportErrType);
        }
        const bool hasDifferences = CellKind(differences) == kCellArray;
        // Any named encoding other than WinAnsiEncoding and 90ms-RKSJ-H is reported,
        // MacRomanEncoding included, and so is any Differences array.
        if ((index != 0 && index != kEncodingWinAnsi && index != kEncodingShiftJIS) || hasDifferences)
            AddImportWarning(kImportWarnEncoding);
        if (hasDifferences) owned = DifferencesEncoding(differences);

        text.vertical = index == 6 || index == 8;
        // An encoding made for this font, from Differences or a CMap name, goes before a built-in
        // one. Names other than the Roman and the Windows one get the standard encoding.
        HostEncoding* encoding = owned;
        if (!encoding && index != 0)
            encoding = gTable->BuiltInEncoding(gLinks.fonts, index == kEncodingMacRoman  ? importEncodingMacRoman
                                                             : index == kEncodingWinAnsi ? importEncodingWinAnsi
                                                                                         : importEncodingStandard);
        if (!found && haveMetrics && gLinks.registry && gLinks.registerFont)
            found = RegisterMetrics(metrics, encoding, owned != nullptr);
        // The fallback font is used with neither the encoding nor the widths, because both were
        // meant for the font that is missing. It can be null itself, and then CanShow stops every
        // show.
        if (!found) {
            found = gFallback;
            index = 0;
            encoding = nullptr;
            text.widths = nullptr;
            text.widthCount = 0;
        }
        // The kind stays the dictionary's even when the fallback stands in, and TJ relies on it to
        // pass over the numbers of Type3 text.
        text.kind = kind;
        text.encodingIndex = index;
        text.font = found;
        text.encoding = encoding;
        std::memcpy(text.fontName, name, sizeof text.fontName);
    }, [&] {
        FreeCell(differences);
        FreeCell(baseEncoding);
        FreeCell(encodingCell);
        FreeCell(cmap);
        FreeCell(base);
        FreeCell(subtype);
        FreeCell(font);
        FreeCell(fonts);
    });
}

// ---- the show engine ----

float ToFloat(int32_t fixed) { return static_cast<float>(fixed / 65536.0); }

void ShowText(const KGMTextRecord& record, int32_t bits)
{
    KGMPortProc<portShowText>(gLinks.port)(gLinks.port, &record, bits);
}

// The colour is sent before each paint, as a fill followed by a stroke needs two different ones.
void PaintRun(const KGMTextRecord& record, bool stroke, int32_t bits)
{
    if (stroke) SendStrokeColour();
    else SendFillColour();
    ShowText(record, bits);
}

// The render mode's paints: fill, stroke, both, none, with or without the clip.
void PaintByMode(const KGMTextRecord& record, int32_t mode)
{
    switch (mode) {
    case 0: PaintRun(record, false, textRecordFill); break;
    case 1: PaintRun(record, true, textRecordStroke); break;
    case 2: PaintRun(record, false, textRecordFill); PaintRun(record, true, textRecordStroke); break;
    case 4: PaintRun(record, false, textRecordFill | textRecordClip); break;
    case 5: PaintRun(record, true, textRecordStroke | textRecordClip); break;
    case 6: PaintRun(record, false, textRecordFill); PaintRun(record, true, textRecordStroke | textRecordClip); break;
    case 7: ShowText(record, textRecordClip); break;
    default: break;  // 3: invisible
    }
}

// Characters [first, first + count) painted as one run.
struct ShowRun {
    int32_t first, count;
    bool turned;  // one-byte characters of vertical text
};

// Vertical text in runs of one-byte and of longer characters; "!" and "?"
// go with the run they follow. Horizontal text is one run.
int32_t CutRuns(const int32_t* lengths, const int32_t* offsets, int32_t count, bool vertical, ShowRun* runs)
{
    int32_t runCount = 0;
    for (int32_t i = 0; i < count; ++i) {
        const bool oneByte = vertical && lengths[i] == 1;
        const uint8_t byte = gShow.text[offsets[i]];
        const bool follows = lengths[i] == 1 && (byte == '!' || byte == '?');
        if (runCount > 0 && (!vertical || runs[runCount - 1].turned == oneByte || follows))
            ++runs[runCount - 1].count;
        else
            runs[runCount++] = ShowRun{i, 1, oneByte};
    }
    return runCount;
}

// Half the advance of "X" under the turned matrix, along that matrix's
// second column (glyph y, down): one-byte glyphs laid along a vertical line
// sit across it rather than beside it. Measured with an instance of its own.
void TurnedShift(const float* turned, const float* widths, float* shiftX, float* shiftY)
{
    *shiftX = *shiftY = 0;
    // Both shifts are already zero at this point, so any failure below simply leaves the glyphs on
    // the line itself.
    FontServices* fonts = gLinks.fonts;
    HostStringContext* measure = gTable->NewInstance(fonts, gShow.font, turned, widths, gShow.encoding, 0);
    if (!measure) return;
    static const uint8_t kX[] = {'X'};
    GlyphListEntry glyph[1];
    int32 entries = 1;
    float sum[2] = {0, 0};
    if (gTable->PrepareGlyphs(fonts, gShow.font, 1, kX, gShow.encoding, 0, glyph, &entries) == 0 && entries == 1 &&
        gTable->LayoutGlyphs(fonts, gShow.font, glyph, 1, turned, nullptr, sum, 0) == 0) {
        // For upright 12-unit text the turned matrix is {0, -12, -12, 0}. Its second column has
        // length 12, so an "X" advancing by 8 gives a shift of (-4, 0).
        const float advance = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1]);
        const float column = std::sqrt(turned[2] * turned[2] + turned[3] * turned[3]);
        if (column > 0) {
            *shiftX = advance / 2 * turned[2] / column;
            *shiftY = advance / 2 * turned[3] / column;
        }
    }
    gTable->ReleaseInstance(fonts, measure);
}

// The characters of the show record, each placed after the extra spacing
// before it, painted run by run as positioned runs: horizontal text as one
// run, vertical text cut into runs with an instance each.
void ShowEngine(const ContentTextState& text, int32_t adjustment)
{
    // With a different token nothing is shown, and since the start point stays as it was, the text
    // matrix does not move either.
    if (gTable->Token(gLinks.fonts) != gToken) return;
    FontServices* fonts = gLinks.fonts;
    float* widths = nullptr;
    if (gShow.widthCount > 0) {
        widths = static_cast<float*>(ImportAlloc(kCodes * sizeof(float)));
        // At most 256 widths are handed on, even when the font reported more.
        for (int32_t i = 0; i < kCodes && i < gShow.widthCount; ++i) widths[i] = static_cast<float>(gShow.widths[i]);
    }
    // The record's entries already carry the negated second column. For 12-unit text this is {12,
    // 0, 0, -12}, and the turned matrix sends glyph x to (0, -12), down the page.
    const float matrix[6] = {ToFloat(gShow.a), ToFloat(gShow.b), ToFloat(gShow.minusC), ToFloat(gShow.minusD), 0, 0};
    // A quarter turn clockwise: the glyphs' x axis runs down the line.
    const float turned[6] = {matrix[2], matrix[3], -matrix[0], -matrix[1], 0, 0};
    const bool vertical = gShow.writingMode == kWritingVertical;
    HostStringContext* instance = nullptr;
    HostStringContext* turnedInstance = nullptr;
    ImportProtected([&] {
        instance = gTable->NewInstance(fonts, gShow.font, matrix, widths, gShow.encoding, vertical ? 1 : 0);
        if (!instance) return;
        // The characters as the instance cuts them.
        int32_t lengths[kStringLimit], offsets[kStringLimit];
        uint32 codes[kStringLimit];
        int32_t count = 0;
        // The instance decides how many bytes make a character, so the string cannot be walked
        // byte by byte. ShowString's cut to 255 bytes keeps these arrays large enough.
        for (int32_t at = 0; at < gShow.length && count < kStringLimit;) {
            int32 length = 0;
            codes[count] = gTable->NextCharacter(fonts, instance, gShow.text + at, gShow.length - at, &length);
            // A character of no bytes would never end the string.
            if (length <= 0 || length > gShow.length - at) break;
            offsets[count] = at;
            lengths[count++] = length;
            at += length;
        }
        if (count == 0) return;
        ShowRun runs[kStringLimit];
        const int32_t runCount = CutRuns(lengths, offsets, count, vertical, runs);
        // Spacing runs along the text matrix's x axis. After a Tm of 24 0 0 12 the scale is 12 and
        // a is 2, so a spacing of 0.5 becomes 6 and then 12, the same as 0.5 * 24.
        const float axisX = ToFloat(gTextMatrix.a), axisY = ToFloat(gTextMatrix.b);
        const float charSpacing = ToFloat(Scaled(text.charSpacing));
        const float wordSpacing = ToFloat(Scaled(text.wordSpacing));
        float x = ToFloat(gShow.startX), y = ToFloat(gShow.startY);
        float shiftX = 0, shiftY = 0;
        int32_t last = -1;  // the last character placed
        for (int32_t r = 0; r < runCount; ++r) {
            const ShowRun& run = runs[r];
            const float* m = run.turned ? turned : matrix;
            // Only upright runs of vertical text are laid out in vertical mode; turned runs are
            // horizontal text under a turned matrix.
            const int32 mode = vertical && !run.turned ? 1 : 0;
            // Made at the first turned run and shared by the later ones, so text without such a
            // run does not pay for the instance or the measuring.
            if (run.turned && !turnedInstance) {
                turnedInstance = gTable->NewInstance(fonts, gShow.font, turned, widths, gShow.encoding, 0);
                if (!turnedInstance) return;
                TurnedShift(turned, widths, &shiftX, &shiftY);
            }
            const int32_t end = run.first + run.count - 1;
            const int32_t bytes = offsets[end] + lengths[end] - offsets[run.first];
            GlyphListEntry list[kStringLimit];
            int32 entries = kStringLimit;
            if (gTable->PrepareGlyphs(fonts, gShow.font, bytes, gShow.text + offsets[run.first], gShow.encoding, mode,
                                      list, &entries) != 0)
                return;
            // Codes and offsets are indexed per character, so entries beyond the run's characters
            // have to be ignored.
            if (entries > run.count) entries = run.count;
            if (entries <= 0) continue;
            float sum[2];
            if (gTable->LayoutGlyphs(fonts, gShow.font, list, entries, m, nullptr, sum, mode) != 0) return;
            GlyphPosition positions[kStringLimit];
            for (int32_t k = 0; k < entries; ++k) {
                const int32_t i = run.first + k;
                float extra = charSpacing;
                // The string's first character takes the TJ adjustment in place of the character
                // spacing, because the spacing after the previous string is already part of the
                // start point. The index counts through the whole string, so later runs do not
                // take it again.
                if (i == 0) extra = ToFloat(adjustment);
                else if (lengths[i] == 1 && gShow.text[offsets[i]] == 32) extra = wordSpacing + charSpacing;
                x += extra * axisX;
                y += extra * axisY;
                // The shift goes only into the painted position. The pen in x and y stays on the
                // line, so an upright run that follows is not displaced.
                positions[k] = run.turned ? GlyphPosition{x + shiftX, y + shiftY, codes[i], 0}
                                          : GlyphPosition{x, y, codes[i], 0};
                x += list[k].advanceX;
                y += list[k].advanceY;
                last = i;
            }
            KGMTextRecord record;
            std::memset(&record, 0, sizeof record);
            record.font = gShow.font;
            record.encoding = gShow.encoding;
            record.token = gShow.token;
            record.text = positions;
            record.count = 16 * entries;
            record.a = m[0];
            record.b = m[1];
            record.minusC = m[2];
            record.minusD = m[3];
            record.flags = textFlagBase | textFlagPositions | (mode ? textFlagVertical : 0);
            record.startX = positions[0].x;
            record.startY = positions[0].y;
            PaintByMode(record, text.renderMode);
        }
        // When no character was placed the start is not written back, and the text matrix stays
        // where it is.
        if (last < 0) return;
        // The spacing after the last character, as PDF moves on by it: what
        // follows starts there.
        const bool lastSpace = lengths[last] == 1 && gShow.text[offsets[last]] == 32;
        const float after = charSpacing + (lastSpace ? wordSpacing : 0.0f);
        x += after * axisX;
        y += after * axisY;
        gShow.startX = ImportDoubleToFixed(x);
        gShow.startY = ImportDoubleToFixed(y);
    }, [&] {
        // Reached by the early returns as well, since those leave only the block above; the
        // instances and the widths copy are released here and nowhere else.
        if (turnedInstance) gTable->ReleaseInstance(fonts, turnedInstance);
        if (instance) gTable->ReleaseInstance(fonts, instance);
        if (widths) ImportFree(widths);
    });
}

// The record for the text matrix as it is: the rendering matrix and start.
void FillShowRecord(const ContentTextState& text)
{
    // The matrix lacks the scale that Tm took out, so size and rise bring it back. With Tm 12 0 0
    // 12 and size 1, size becomes 12 here, and a horizontal scaling of 50 makes the x entry 6.
    const int32_t size = Scaled(text.size);
    const FixedMatrix rendering = {ImportFixMul(size, ImportFixDiv(text.scaling, 100 * kFixedOne)), 0, 0, size, 0,
                                   Scaled(text.rise)};
    const FixedMatrix m = ImportConcat(rendering, gTextMatrix);
    gShow.font = text.font;
    gShow.encoding = text.encoding;
    gShow.token = gToken;
    gShow.a = m.a;
    gShow.b = m.b;
    // Text space has y upward and the record's glyph space has it downward, hence the negated
    // second column.
    gShow.minusC = -m.c;
    gShow.minusD = -m.d;
    gShow.widths = text.widths;
    gShow.widthCount = text.widthCount;
    gShow.writingMode = text.vertical ? kWritingVertical : kWritingHorizontal;
    // The start includes the rise. That is why AdvanceTextMatrix adds a distance instead of
    // copying the end point.
    gShow.startX = m.h;
    gShow.startY = m.v;
}

// False before the first Tf, since the initial state has no font, and also when neither the asked
// font nor a fallback was found.
bool CanShow(const ContentTextState& text) { return gLinks.fonts && text.font; }

void ShowString(const ImportCell& string, const ContentTextState& text)
{
    int32_t length = 0;
    const uint8_t* bytes = CellString(string, &length);
    gShow.text = bytes;
    // Bytes beyond 255 are not shown. The fixed arrays in ShowEngine depend on this cut.
    gShow.length = length > kStringLimit ? kStringLimit : length;
    const int32_t adjustment = gAdjustment;
    // Taken and cleared before the show, so an adjustment acts on one string only.
    gAdjustment = 0;
    ShowEngine(text, adjustment);
}

int32_t Clamped(int32_t v) { return v > kTranslationLimit ? kTranslationLimit : v < -kTranslationLimit ? -kTranslationLimit : v; }

// The text matrix moves on to where the shown text ended, so that the next
// string follows it rather than lying over it.
void AdvanceTextMatrix(int32_t fromX, int32_t fromY)
{
    gTextMatrix.h = Clamped(ImportFixAdd(gTextMatrix.h, ImportFixAdd(gShow.startX, -fromX)));
    gTextMatrix.v = Clamped(ImportFixAdd(gTextMatrix.v, ImportFixAdd(gShow.startY, -fromY)));
}

// Tj, ' and ": one string from the text matrix.
void ShowOne(const ContentTextState& text)
{
    CheckSignature("t");
    ImportCell string = PopCell();
    ImportProtected([&] {
        if (!CanShow(text)) return;
        // The pending matrix has to reach the port before any glyph does, or the text would be
        // painted under the old one.
        SendPendingContentMatrix();
        FillShowRecord(text);
        const int32_t fromX = gShow.startX, fromY = gShow.startY;
        gAdjustment = 0;
        ShowString(string, text);
        AdvanceTextMatrix(fromX, fromY);
    }, [&] { FreeCell(string); });
}

// ---- the text matrix ----

void MoveLine(int32_t tx, int32_t ty)
{
    // The move is concatenated in front of the line matrix, so it is measured along the line's own
    // axes, and the text matrix goes back to the line start, whatever was shown since.
    gLineMatrix = ImportConcat(ImportTranslation(tx, ty), gLineMatrix);
    gTextMatrix = gLineMatrix;
}

// The leading is stored negated, so adding it as it stands moves the line down.
void NextLine(const ContentTextState& text) { MoveLine(0, Scaled(text.leading)); }


// Lengths of the axes rounded near whole numbers; the scale taken out of
// the linear part into s (y axis), so that sizes and spacings carry it.
void SetTextMatrix(const FixedMatrix& given)
{
    if (gTmCache.valid && !std::memcmp(&gTmCache.given, &given, sizeof given)) {
        gTextMatrix = gLineMatrix = gTmCache.result;
        gScale = gTmCache.scale;
        return;
    }
    // The lengths are rounded first so that a matrix which is 1 but for fixed-point noise counts
    // as unscaled and is kept as given.
    const int32_t xLength = ImportRoundNearInteger(ImportHypot(given.a, given.b));
    const int32_t yLength = ImportRoundNearInteger(ImportHypot(given.c, given.d));
    FixedMatrix m = given;
    int32_t s = kFixedOne;
    // Tm 12 0 0 12 72 700 gives a scale of 12 and the matrix 1 0 0 1 72 700; 24 0 0 12 gives a = 2
    // with the same scale. A second row of length zero cannot be divided by, so that matrix stays
    // as given with a scale of 1.
    if (!(xLength == kFixedOne && yLength == kFixedOne) && yLength != 0) {
        s = yLength;
        m.a = ImportRoundNearInteger(ImportFixDiv(given.a, s));
        m.b = ImportRoundNearInteger(ImportFixDiv(given.b, s));
        m.c = ImportFixDiv(given.c, s);
        m.d = ImportFixDiv(given.d, s);
    }
    m.h = Clamped(given.h);
    m.v = Clamped(given.v);
    gTextMatrix = gLineMatrix = m;
    gScale = s;
    gTmCache.valid = true;
    gTmCache.given = given;
    gTmCache.result = m;
    gTmCache.scale = s;
}

// ---- operators ----

ContentTextState& Text() { return CurrentTextState(); }

// Resets the matrices and the scale only; font, size and spacings carry over from earlier text
// objects. A BT inside an open text object simply starts over.
int32_t OpBeginText(void*)
{
    gInText = true;
    gTextMatrix = gLineMatrix = ImportIdentity();
    gScale = kFixedOne;
    return 0;
}

int32_t OpEndText(void*)
{
    RequireText();
    gInText = false;
    return 0;
}

// The check for an open text object comes before the operand is looked at, so a misplaced operator
// reports the text state error and not a type error.
int32_t PopTextNumber()
{
    RequireText();
    CheckSignature("x");
    return PopNumber();
}

int32_t OpCharSpacing(void*) { Text().charSpacing = PopTextNumber(); return 0; }
int32_t OpWordSpacing(void*) { Text().wordSpacing = PopTextNumber(); return 0; }
int32_t OpScaling(void*) { Text().scaling = PopTextNumber(); return 0; }
// Stored with its sign turned, the same form TD gives it: "14 TL" and "0 -14 TD" both leave -14.
int32_t OpLeading(void*) { Text().leading = -PopTextNumber(); return 0; }
int32_t OpRise(void*) { Text().rise = PopTextNumber(); return 0; }

int32_t OpRenderMode(void*)
{
    RequireText();
    CheckSignature("x");
    // The kind is tested before popping, because only an integer cell from 0 to 7 is accepted;
    // anything else is a range error.
    if (CellKind(StackCell(0)) != kCellInteger) ImportFail(kImportErrRange);
    const int32_t mode = PopInteger();
    if (mode < 0 || mode > 7) ImportFail(kImportErrRange);
    Text().renderMode = mode;
    return 0;
}

int32_t OpFont(void* client)
{
    RequireText();
    CheckSignature("lx");
    const int32_t size = PopNumber();
    char name[256];
    PopName(name);
    ContentTextState& text = Text();
    // The size is kept even without font services, so the text state stays right though no font is
    // looked up.
    text.size = size;
    if (!gLinks.fonts) return 0;
    SelectFont(static_cast<ImportDocument*>(client), name, text);
    return 0;
}

int32_t OpMove(void*)
{
    RequireText();
    CheckSignature("xx");
    const FixedPoint t = PopPoint();
    // Operands are in text space and need the scale: after Tm 12 0 0 12 72 700, "0 -1.5 Td" moves
    // by -18 and the new line starts at 682.
    MoveLine(Scaled(t.x), Scaled(t.y));
    return 0;
}

int32_t OpMoveLeading(void*)
{
    RequireText();
    CheckSignature("xx");
    const FixedPoint t = PopPoint();
    // Takes the unscaled operand, since NextLine applies the scale that is in force when the line
    // is moved.
    Text().leading = t.y;
    MoveLine(Scaled(t.x), Scaled(t.y));
    return 0;
}

int32_t OpTextMatrix(void*)
{
    RequireText();
    CheckSignature("xxxxxx");
    SetTextMatrix(PopMatrix());
    return 0;
}

int32_t OpNextLine(void*)
{
    RequireText();
    NextLine(Text());
    return 0;
}

int32_t OpShow(void*)
{
    RequireText();
    ShowOne(Text());
    return 0;
}

int32_t OpNextLineShow(void*)
{
    RequireText();
    NextLine(Text());
    ShowOne(Text());
    return 0;
}

int32_t OpSpacedShow(void*)
{
    RequireText();
    CheckSignature("xxt");
    // The string lies on top of the two numbers, so it is taken off first and pushed back for
    // ShowOne, which then owns it. For "2 0.5 (ab)" the first number popped is 0.5, the character
    // spacing, and the second is 2, the word spacing.
    ImportCell string = PopCell();
    ContentTextState& text = Text();
    // The signature made both numbers.
    text.charSpacing = PopNumber();
    text.wordSpacing = PopNumber();
    PushCell(string);
    NextLine(text);
    ShowOne(text);
    return 0;
}

int32_t OpShowArray(void*)
{
    RequireText();
    CheckSignature("a");
    ImportCell array = PopCell();
    const ContentTextState& text = Text();
    ImportProtected([&] {
        const int32_t count = CellCount(array);
        // Without a font the items are still read and their types checked, so a malformed array
        // fails the import either way.
        const bool show = CanShow(text);
        if (show) {
            SendPendingContentMatrix();
            // Filled once for the whole array: each string starts where ShowEngine left the
            // record, and the text matrix moves only after the last one.
            FillShowRecord(text);
        }
        const int32_t fromX = gShow.startX, fromY = gShow.startY;
        gAdjustment = 0;
        for (int32_t i = 0; i < count; ++i) {
            PushCell(BorrowCell(array));
            GetResolved(i);
            ImportCell item = PopCell();
            ImportProtected([&] {
                if (CellIsNumber(item)) {
                    // Numbers are thousandths of the text size and count backwards: 500 at size 12
                    // gives -6, which pulls the next string 6 units back.
                    if (text.kind != kKindType3)
                        gAdjustment = -ImportFixMul(ImportFixDiv(CellNumber(item), 1000 * kFixedOne), Scaled(text.size));
                } else if (CellKind(item) == kCellToken || CellKind(item) == kCellBytes) {
                    if (show) ShowString(item, text);
                } else {
                    ImportFail(kImportErrType);
                }
            }, [&] { FreeCell(item); });
        }
        if (show) AdvanceTextMatrix(fromX, fromY);
        gAdjustment = 0;
    }, [&] { FreeCell(array); });
    return 0;
}

}  // namespace

// Zeroing leaves the font null, so nothing is shown before a Tf. The scaling is a percentage and
// has to start at 100, as zero would flatten all text.
void InitialTextState(ContentTextState& text)
{
    std::memset(&text, 0, sizeof text);
    text.scaling = 100 * kFixedOne;
    text.kind = kKindType1;
    std::strcpy(text.fontName, "Helvetica");
}

void BeginTextImport(const TextHostLinks& links)
{
    // The links and the table are set first, because the fallback look-up at the end goes through
    // them.
    gLinks = links;
    gTable = links.fonts ? static_cast<const FontImportTable*>(links.fonts->table) : nullptr;
    // Services without a table serve nothing: the text keeps its state only.
    if (!gTable) gLinks.fonts = nullptr;
    gInText = false;
    gTextMatrix = gLineMatrix = ImportIdentity();
    gScale = kFixedOne;
    gAdjustment = 0;
    gTmCache.valid = false;
    gSubstituteFrom = 0;
    gFallback = nullptr;
    if (!gTable) return;
    gToken = gTable->Token(links.fonts);
    for (const char* name : kFallbackFonts)
        if ((gFallback = FindByName(name))) break;
}

void EndTextImport()
{
    while (HeldItem* item = gHeld) {
        gHeld = item->next;
        // Runs before the table and the links are cleared, as releasing an encoding needs both.
        // Widths blocks have no encoding and are only freed.
        if (item->encoding && gTable) gTable->ReleaseEncoding(gLinks.fonts, item->encoding);
        ImportFree(item);
    }
    while (RegisteredFont* r = gRegistered) {
        gRegistered = r->next;
        // Frees the record alone; the font that registration returned is not released here.
        ImportFree(r);
    }
    gFallback = nullptr;
    gTable = nullptr;
    gLinks = TextHostLinks{};
}

void InstallTextOperators(KeywordTable* table)
{
    struct Row { const char* name; KeywordHandler handler; };
    static const Row rows[] = {
        {"BT", OpBeginText}, {"ET", OpEndText}, {"Tc", OpCharSpacing}, {"Tw", OpWordSpacing}, {"Tz", OpScaling},
        {"TL", OpLeading}, {"Ts", OpRise}, {"Tr", OpRenderMode}, {"Tf", OpFont}, {"Td", OpMove},
        {"TD", OpMoveLeading}, {"Tm", OpTextMatrix}, {"T*", OpNextLine}, {"Tj", OpShow}, {"TJ", OpShowArray},
        {"'", OpNextLineShow}, {"\"", OpSpacedShow},
    };
    for (const Row& row : rows) AddKeyword(table, row.name, row.handler);
}
