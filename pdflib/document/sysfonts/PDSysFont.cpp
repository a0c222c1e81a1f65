// The system-font list: built from the rasteriser's fonts, the TrueType
// faces Windows lists and the resource database's outline fonts, in that
// order, with metrics from the logical font, the substitution database or
// an AFM file; freed and built again on WM_FONTCHANGE.
//
// The list is built when it is first asked for after start-up or a font
// change, not at start-up itself: a client that starts the library for each
// call and draws with the fonts of its documents would otherwise make and
// free thousands of font objects every time. What the list answers is what
// a build at that moment finds.
#include "pdflib/document/sysfonts/PDSysFont.h"

#include <cstring>

#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSStartup.h"
#include "pdflib/document/fonts/PDFontAtoms.h"
#include "pdflib/document/sysfonts/FontDB.h"
#include "pdflib/document/sysfonts/PSRes.h"
#include "pdflib/document/sysfonts/SysFontSeam.h"

namespace {

constexpr QSErrorCode kErrGeneral = QSErrorMake(kQSSeverityError, kQSSysGeneral, genErrGeneral);
constexpr uint32_t kNameRoom = 64;
// Rasteriser flags: a Type 1 font, a multiple-master font.
constexpr uint16_t kKTMType1 = 0x100;
constexpr uint16_t kKTMMultipleMaster = 0x400;
// The database's flag bits a font takes as they are.
constexpr uint32_t kDBCopiedFlags = 8 | 2 | 0x10000 | 0x20000 | 0x40000 | 0x40 | 1;
constexpr uint32_t kFlagNonsymbolic = 0x20;
constexpr uint32_t kFlagSymbolic = 4;

QSPtrArray* gList = nullptr;
bool gClientLoaded = false;
bool gStarted = false;  // between start-up and shut-down
bool gBuilt = false;    // the list is built for the fonts installed now
// The rasteriser was not found while the process had seen this many font
// changes: the look-up (a search of the module path) is made again only
// after another one, as a rasteriser's installation announces.
bool gClientMissing = false;
uint32_t gClientMissingAt = 0;

PDESysFont* NewSysFont()
{
    return reinterpret_cast<PDESysFont*>(PDEObjectCreate(kPDESysFont, sizeof(PDESysFont), &kPDESysFontProcs));
}

void Append(PDESysFont* font)
{
    if (!PDSysFontList() && !gList)
        gList = QSPtrArrayNew(16);
    QSPtrArrayInsert(gList, QSPtrArrayCount(gList), font);
}

void SetNonsymbolic(PDEFontAttrs* attrs, bool nonsymbolic)
{
    if (nonsymbolic) {
        attrs->flags |= kFlagNonsymbolic;
        attrs->charSet = QSAtomFromString("Roman");
        attrs->encoding = kPDAtomWinAnsiEncoding;
    } else {
        attrs->flags |= kFlagSymbolic;
        attrs->charSet = attrs->encoding = kQSAtomNone;
    }
}

void AttrsFromDatabase(PDEFontAttrs* attrs, const FontDBMetrics& m)
{
    attrs->bbox[0] = static_cast<QSFixed>(static_cast<uint32_t>(m.bboxLeft) << 16);
    attrs->bbox[1] = static_cast<QSFixed>(static_cast<uint32_t>(m.bboxTop) << 16);
    attrs->bbox[2] = static_cast<QSFixed>(static_cast<uint32_t>(m.bboxRight) << 16);
    attrs->bbox[3] = static_cast<QSFixed>(static_cast<uint32_t>(m.bboxBottom) << 16);
    attrs->missingWidth = m.missingWidth;
    attrs->stemV = attrs->stemH = m.stemWidth;
    attrs->capHeight = m.capHeight;
    attrs->xHeight = m.xHeight;
    attrs->ascent = m.ascent;
    attrs->descent = m.descent;
    attrs->leading = m.leading;
    attrs->maxWidth = m.maxWidth;
    attrs->avgWidth = m.avgWidth;
    attrs->italicAngle = m.italicAngle;
    attrs->flags |= m.flags & kDBCopiedFlags;
    SetNonsymbolic(attrs, m.flags & kFlagNonsymbolic);
}

void AttrsFromLogFont(PDEFontAttrs* attrs, const PDLogFont& font, bool trueType, const char* name)
{
    uint32_t flags = font.italic ? 0x40 : 0;
    if (font.pitchAndFamily & 1)
        flags |= 1;
    const uint8_t family = font.pitchAndFamily & 0x70;
    if (family == 0x10)
        flags |= 2;
    if (family == 0x40)
        flags |= 8;
    attrs->flags = flags;
    SetNonsymbolic(attrs, font.charSet == 0 && (family != 0x50 || trueType));
    if (trueType)
        return;
    char canonical[kFontDBNameRoom];
    FontDBMetrics metrics;
    if (FontDBFindFont(name, canonical, &metrics) != 0)
        return;
    AttrsFromDatabase(attrs, metrics);
}

bool Listed(const char* name)
{
    for (int32_t i = 0; i < QSPtrArrayCount(gList); ++i) {
        const PDESysFont* font = static_cast<const PDESysFont*>(QSPtrArrayGet(gList, i));
        const char* listed = QSAtomGetString(font->attrs.name);
        if (listed && strcmp(listed, name) == 0)
            return true;
    }
    return false;
}

int CountTrueType(const PDLogFont*, uint32_t fontType, void* clientData)
{
    if (fontType == kPDFontTypeTrueType)
        ++*static_cast<int32_t*>(clientData);
    return 1;
}

int FaceVisit(const PDLogFont* font, uint32_t fontType, void* clientData)
{
    return PDSysFontAddFace(font, fontType, *static_cast<int32_t*>(clientData));
}

int FamilyVisit(const PDLogFont* font, uint32_t, void*)
{
    void* dc = PDSysFontSeamGetDC();
    if (!dc)
        return 0;
    int32_t faces = 0;
    PDSysFontSeamEnumFamilies(dc, font->faceName, CountTrueType, &faces);
    PDSysFontSeamEnumFamilies(dc, font->faceName, FaceVisit, &faces);
    PDSysFontSeamReleaseDC(dc);
    return 1;
}

void DisposePath(QSPath* path)
{
    if (*path)
        QSFileSysDisposePath(nullptr, *path);
    *path = nullptr;
}

QSPath CopyPathOrRaise(const char* text)
{
    QSPath path = QSTextPathCopy(const_cast<char*>(text));
    if (!path)
        QSRaise(kQSErrNoMemory);
    return path;
}

// A font of the rasteriser or of Windows, added at the end of the list; 0
// (stop the enumeration) when that fails.
int AddFromLogFont(const PDLogFont& logFont, const char* name, QSAtom subtype)
{
    PDESysFont* font = nullptr;
    const QSErrorCode code = QSGuarded([&] {
        font = NewSysFont();
        QSMemClear(&font->attrs, sizeof font->attrs);
        font->attrs.subtype = subtype;
        font->attrs.name = QSAtomFromString(name);
        font->logFont = logFont;
        AttrsFromLogFont(&font->attrs, logFont, subtype == kPDAtomTrueType, name);
        Append(font);
    });
    if (code) {
        if (font)
            PDEObjectRelease(&font->head);
        return 0;
    }
    return 1;
}

}  // namespace

int PDSysFontRasteriserProc(const PDLogFont* logFont, const char* name, uint16_t flags, void*)
{
    if (!(flags & (kKTMType1 | kKTMMultipleMaster)))
        return 1;
    return AddFromLogFont(*logFont, name, flags & kKTMMultipleMaster ? kPDAtomMMType1 : kPDAtomType1);
}

int PDSysFontAddFace(const PDLogFont* logFont, uint32_t fontType, int32_t trueTypeFaces)
{
    if (fontType != kPDFontTypeTrueType)
        return 1;
    char name[kNameRoom];
    size_t n = 0;
    for (size_t i = 0; i < sizeof logFont->faceName && logFont->faceName[i]; ++i)
        if (logFont->faceName[i] != ' ')
            name[n++] = logFont->faceName[i];
    name[n] = 0;
    if (trueTypeFaces > 1) {
        const bool bold = logFont->weight > 400;
        strcat(name, bold && logFont->italic ? ",BoldItalic" : bold ? ",Bold" : logFont->italic ? ",Italic" : "");
    }
    return AddFromLogFont(*logFont, name, kPDAtomTrueType);
}

int PDSysFontOutlineProc(const char* type, const char* name, const char* file, void*)
{
    if (strcmp(type, "FontOutline") != 0 || Listed(name))
        return 0;
    PDESysFont* font = nullptr;
    char** names = nullptr;
    char** values = nullptr;
    const QSErrorCode code = QSGuarded([&] {
        char canonical[kFontDBNameRoom];
        FontDBMetrics metrics;
        if (FontDBFindFont(name, canonical, &metrics) == 0) {
            font = NewSysFont();
            QSMemClear(&font->attrs, sizeof font->attrs);
            font->attrs.name = QSAtomFromString(name);
            font->outlineFile = CopyPathOrRaise(file);
            AttrsFromDatabase(&font->attrs, metrics);
            font->attrs.subtype = metrics.flags & kFontDBMultipleMaster ? kPDAtomMMType1 : kPDAtomType1;
            Append(font);
            font = nullptr;
            return;
        }
        if (PSResListResources(nullptr, nullptr, "FontAFM", name, &names, &values) > 0) {
            font = NewSysFont();
            QSMemClear(&font->attrs, sizeof font->attrs);
            QSMemClear(&font->logFont, sizeof font->logFont);
            font->attrs.subtype = kPDAtomType1;
            font->attrs.name = QSAtomFromString(name);
            font->outlineFile = CopyPathOrRaise(file);
            font->metricsFile = CopyPathOrRaise(values[0]);
            static AFMCharMetrics entries[kPDSysFontAFMEntries];
            PDAFMRead(values[0], &font->attrs, kPDSysFontAFMEntries, entries);
            Append(font);
            font = nullptr;
        }
    });
    QSMemFree(names);
    QSMemFree(values);
    if (code) {
        if (font) {
            DisposePath(&font->outlineFile);
            DisposePath(&font->metricsFile);
            PDEObjectRelease(&font->head);
        }
        return 1;
    }
    return 0;
}

void PDSysFontEnumerate()
{
    PDSysFontListFree();
    gBuilt = true;
    const bool opened = FontDBOpen();
    void* dc = nullptr;
    QSGuarded([&] {
        dc = PDSysFontSeamGetDC();
        if (!dc)
            QSRaise(kErrGeneral);
        gList = QSPtrArrayNew(16);
        KTMClientEnumFonts(4, PDSysFontRasteriserProc, nullptr);
        const int mode = PDSysFontSeamSetTextMode(dc);
        PDSysFontSeamEnumFamilies(dc, nullptr, FamilyVisit, nullptr);
        PDSysFontSeamRestoreMode(dc, mode);
        PSResEnumerate(nullptr, nullptr, "FontOutline", nullptr, PDSysFontOutlineProc, nullptr);
    });
    if (opened)
        FontDBClose();
    PDSysFontSeamReleaseDC(dc);
}

void PDSysFontListFree()
{
    gBuilt = false;
    if (!gList)
        return;
    for (int32_t i = 0; i < QSPtrArrayCount(gList); ++i) {
        PDESysFont* font = static_cast<PDESysFont*>(QSPtrArrayGet(gList, i));
        DisposePath(&font->outlineFile);
        DisposePath(&font->metricsFile);
        PDEObjectRelease(&font->head);
    }
    QSPtrArrayFree(gList);
    gList = nullptr;
}

void PDSysFontInit()
{
    const uint32_t changes = PDSysFontSeamFontChanges();
    gClientLoaded = false;
    if (!gClientMissing || gClientMissingAt != changes) {
        gClientLoaded = KTMClientLoad() != 0;
        gClientMissing = !gClientLoaded;
        gClientMissingAt = changes;
    }
    const QSLibraryRecord* library = QSGetLibraryRecord();
    void* instance = library ? library->instance : nullptr;
    // Whatever fails here is undone here: start-up's unwinding ends this
    // stage only once it has completed.
    const QSErrorCode code = QSGuarded([&] {
        // On WM_FONTCHANGE the old fonts go at once; the new list is built
        // when it is next asked for.
        if (!PDSysFontSeamCreateWindow(instance, PDSysFontListFree))
            QSRaise(kErrGeneral);
        gStarted = true;
    });
    if (code) {
        PDSysFontTerm();
        QSRaise(code);
    }
}

void PDSysFontTerm()
{
    gStarted = false;
    PDSysFontListFree();
    PDESysFontFreeAll();
    PDSysFontSeamDestroyWindow();
    if (gClientLoaded)
        KTMClientUnload();
    gClientLoaded = false;
}

const QSPtrArray* PDSysFontList()
{
    if (gStarted && !gBuilt)
        PDSysFontEnumerate();
    return gList;
}

void* PDSysFontWindow()
{
    return PDSysFontSeamWindow();
}
