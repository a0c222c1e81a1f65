// The form layer: a record for each interactive form field of a document,
// built on demand from its field dictionaries and kept in a per-document
// table indexed by full name; default-appearance strings turned into a
// record and back; and the edits of the field tree (filing widgets under
// full names, merging, flattening, the pages-inserted handler). Records
// keep their field order and, on the 32-bit targets, their byte offsets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdflib/core/QSFixed.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavObj.h"
#include "pdflib/document/PDDoc.h"

// ---- the vocabulary ----------------------------------------------------------------------
// Every name of the form vocabulary, in registration order; a name given
// twice or three times has a global for each registration.
#define PD_FORM_ATOMS(X)                                                                              \
    X(AC, "AC") X(IX, "IX") X(AP, "AP") X(AI, "AI") X(BG, "BG") X(B, "B") X(BC, "BC") X(BS, "BS")       \
    X(Button, "Button") X(Btn, "Btn") X(CA, "CA") X(CheckBox, "CheckBox") X(Kids, "Kids") X(Ch, "Ch")   \
    X(CoBO, "CoBO") X(CoBo, "CoBo") X(ComboBox, "ComboBox") X(CoOb, "CoOb")                            \
    X(CourierBoldOblique, "Courier-BoldOblique") X(CourierBold, "Courier-Bold")                         \
    X(CourierOblique, "Courier-Oblique") X(Cour, "Cour") X(D, "D") X(D2, "D") X(D3, "D") X(DV, "DV")    \
    X(DR, "DR") X(NeedAppearances, "NeedAppearances") X(QrxFileSys, "QrxFileSys") X(N, "N") X(R, "R")  \
    X(ID, "ID") X(FDF, "FDF") X(F, "F") X(ClrF, "ClrF") X(F2, "F") X(SetF, "SetF") X(ClrFf, "ClrFf")     \
    X(Ff, "Ff") X(SetFf, "SetFf") X(Flags, "Flags") X(Fields, "Fields") X(FRM, "FRM") X(FS, "FS")        \
    X(FT, "FT") X(HeBO, "HeBO") X(HeBo, "HeBo") X(HelveticaBoldOblique, "Helvetica-BoldOblique")         \
    X(HelveticaBold, "Helvetica-Bold") X(HelveticaOblique, "Helvetica-Oblique") X(Helv, "Helv")          \
    X(HeOb, "HeOb") X(I, "I") X(I2, "I") X(I3, "I") X(ImportData, "ImportData") X(ListBox, "ListBox")    \
    X(MK, "MK") X(MaxLen, "MaxLen") X(Off, "Off") X(On, "On") X(Opt, "Opt") X(OH, "OH")                  \
    X(Parent, "Parent") X(Q, "Q") X(RadioButton, "RadioButton") X(ResetForm, "ResetForm")                \
    X(SetState, "SetState") X(S, "S") X(FoliForm, kPDFormCatalogKey) X(AS, "AS") X(Status, "Status")     \
    X(SubmitForm, "SubmitForm") X(Symb, "Symb") X(DA, "DA") X(DollarOn, "$On") X(TiBI, "TiBI")          \
    X(TiBo, "TiBo") X(TiIt, "TiIt") X(TimesBoldItalic, "Times-BoldItalic") X(TimesBold, "Times-Bold")    \
    X(TimesItalic, "Times-Italic") X(TimesRoman, "Times-Roman") X(TiRo, "TiRo") X(T, "T") X(TI, "TI")    \
    X(Tx, "Tx") X(U, "U") X(Unix, "Unix") X(URL, "URL") X(V, "V") X(DollarVo, "$Vo") X(DollarWa, "$Wa")  \
    X(Widget, "Widget") X(ZaDb, "ZaDb")

// The catalogue key of the form dictionary (and the form version entry
// inside it): the format's own key, the one real files carry.
#define kPDFormCatalogKey "AcroForm"

#define PD_FORM_ATOM_DECLARE(id, text) extern QSAtom gPDFormAtom##id;
PD_FORM_ATOMS(PD_FORM_ATOM_DECLARE)
#undef PD_FORM_ATOM_DECLARE
// Registrations, repeats included.
constexpr uint32_t kPDFormAtomCount = 95;

// Registers the vocabulary (library start-up) and the standard-font rows.
void PDFormInitAtoms();
// Frees every form table (library shut-down).
void PDFormTerminate();
// The handler of notification 59: the document's table is closing and the
// validity cache forgets its dictionary.
void PDFormDocWillClose(void* document, void* clientData);

// ---- records ---------------------------------------------------------------------------------
struct PDField;

// One length byte (the length modulo 256), then the text: inside the
// record for at most 6 characters, else an allocated copy. Both end in 0.
struct PDFieldName {
    uint8_t length;
    union {
        char text[7];
        char* heap;
    };
};
constexpr uint32_t kPDFieldNameInlineMax = 6;
inline const char* PDFieldNameText(const PDFieldName* name)
{
    return name->length <= kPDFieldNameInlineMax ? name->text : name->heap;
}

struct PDFormNameNode {
    PDFormNameNode* next;
    PDField* first;
    PDFieldName name;
};

struct PDField {
    PDField* parent;
    PDField* sameNameNext;
    PDField* nextSibling;
    PDField* firstChild;
    PDFieldName* name;
    TavObj dict;
    uint32_t attrMask;
    uint32_t annotFlags;
    uint32_t fieldFlags;
    uint32_t state;
    QSAtom fieldType;
};

// state
constexpr uint32_t kPDFieldIncomplete = 0x1;
constexpr uint32_t kPDFieldSharesName = 0x8;
constexpr uint32_t kPDFieldNeedsAppearance = 0x10;
constexpr uint32_t kPDFieldRegisteringKids = 0x20;
constexpr uint32_t kPDFieldNonTerminal = 0x40;
// attribute bits
constexpr uint32_t kPDFieldAttrDV = 1;
constexpr uint32_t kPDFieldAttrV = 2;
constexpr uint32_t kPDFieldAttrDA = 4;
constexpr uint32_t kPDFieldAttrOH = 8;
constexpr uint32_t kPDFieldAttrDR = 16;
constexpr uint32_t kPDFieldAttrQ = 32;
// field flags
constexpr uint32_t kPDFieldFlagPushButton = 0x10000;

constexpr uint32_t kPDFormBuckets = 23;
// Full names are at most this long; they are split into at most this many parts.
constexpr uint32_t kPDFieldNameMax = 254;
constexpr uint32_t kPDFieldNameMaxParts = 126;
// Parent chains, Kids and re-entered registrations end within this many levels.
constexpr uint32_t kPDFieldMaxDepth = 64;
// The smallest valid form version, 16.16 (just under 0.8).
constexpr QSFixed kPDFormMinVersion = 0xCCCB;

struct PDFormTable {
    PDFormTable* next;
    PDDoc* pdDoc;
    TavDoc* tavDoc;
    PDField* lastField;
    PDFormNameNode* buckets[kPDFormBuckets];
    uint16_t editable;
    uint16_t closing;
    uint32_t count;
};

#define PD_FORM_AT(record, field, offset) \
    static_assert(sizeof(void*) != 4 || offsetof(record, field) == offset, #record "." #field)
PD_FORM_AT(PDField, name, 16);
PD_FORM_AT(PDField, dict, 20);
PD_FORM_AT(PDField, attrMask, 28);
PD_FORM_AT(PDField, annotFlags, 32);
PD_FORM_AT(PDField, fieldFlags, 36);
PD_FORM_AT(PDField, state, 40);
PD_FORM_AT(PDField, fieldType, 44);
static_assert(sizeof(void*) != 4 || sizeof(PDField) == 48, "PDField is 48 bytes");
PD_FORM_AT(PDFormTable, tavDoc, 8);
PD_FORM_AT(PDFormTable, lastField, 12);
PD_FORM_AT(PDFormTable, buckets, 16);
PD_FORM_AT(PDFormTable, editable, 108);
PD_FORM_AT(PDFormTable, closing, 110);
PD_FORM_AT(PDFormTable, count, 112);
static_assert(sizeof(void*) != 4 || sizeof(PDFormTable) == 116, "PDFormTable is 116 bytes");
PD_FORM_AT(PDFormNameNode, name, 8);

// Answers 0 to end the walk. Records must not be deleted during it.
typedef uint16_t (*PDFieldEnumProc)(PDField* field, void* clientData);

QSAtom PDFieldAttrToKey(uint32_t bit);
QSAtom PDFieldFlagsKey(int32_t index);
uint16_t PDFormNameHash(const char* name, uint32_t length);

PDFormTable* PDFormTableAcquire(TavDoc* doc);
// The table of the document, or null (none is made).
PDFormTable* PDFormTableFind(TavDoc* doc);
uint16_t PDFormTableUsable(TavDoc* doc);
PDDoc* PDFormDocFromTavDoc(TavDoc* doc);

PDField* PDFieldFromDict(TavObj dict);
PDField* PDFieldFromWidget(TavObj annot);
uint16_t PDFieldIsValid(const PDField* field);
uint16_t PDFieldIsTerminal(PDField* field);
uint16_t PDFieldIsWidget(const PDField* field);
TavObj PDFieldGetDict(const PDField* field);
TavDoc* PDFieldGetTavDoc(const PDField* field);
TavObj PDFieldGetFormDict(const PDField* field);
// Caller frees with QSMemFree; null when the dictionary gives no name.
char* PDFieldBuildFullName(TavObj dict);
// Appends "." and the part to a name of a 256-byte buffer; null (the
// name freed) when the result would pass kPDFieldNameMax or name is null.
char* PDFieldNameAppend(char* name, const char* part);
TavObj PDFieldGetAttr(PDField* field, uint32_t bit);
TavObj PDFieldGetInherited(PDField* field, QSAtom key);
void PDFieldMarkNeedsAppearance(PDField* field);
void PDFieldLoadAttrs(PDField* field);
void PDFieldLoadFlags(PDField* field);
PDField* PDFieldRegister(const char* name, TavObj dict);
PDField* PDFieldCreateForDict(const char* name, TavObj dict);
uint16_t PDFormTableAddField(PDField* field, const char* name);
PDField* PDFormFindField(PDDoc* doc, const char* name);
PDField* PDFormFindFieldByName(TavDoc* doc, const PDFieldName* name);
void PDFormEnumFields(PDDoc* doc, uint16_t leavesOnly, uint16_t firstOfEachName, PDFieldEnumProc proc,
                      void* clientData);
void PDFieldDelete(PDField* field);
// Takes the record out of the index and its parent's child list, and the
// records below it out of the index, without touching any dictionary:
// what a half-made record and a renamed one need.
void PDFieldDiscard(PDField* field, uint16_t keepRecord);

TavObj PDDocGetFormDict(PDDoc* doc);
uint16_t PDFormDictIsValid(TavObj form);
TavObj PDFormDictOfObj(TavObj obj);
TavObj PDFormDictCreate(PDDoc* doc);
TavObj PDFormDictGetAttr(TavObj form, uint32_t bit);
uint16_t PDFormGetTyped(TavObj dict, QSAtom key, TavType wanted, void* out);
void PDFormSetWidgetsHidden(TavObj form);

// ---- default appearance ------------------------------------------------------------------------
struct PDFormColor {
    uint16_t space;  // 0 gray, 1 RGB, 2 CMYK
    QSFixed values[4];
};
constexpr uint16_t kPDFormGray = 0;
constexpr uint16_t kPDFormRGB = 1;
constexpr uint16_t kPDFormCMYK = 2;

struct PDFormDA {
    QSFixed charSpacing;
    QSFixed wordSpacing;
    QSFixed horizScale;
    QSFixed leading;
    QSFixed rise;
    QSFixed fontSize;
    QSFixedMatrix textMatrix;
    PDFormColor strokeColor;
    PDFormColor fillColor;
    uint16_t renderMode;
    uint16_t quadding;
    QSAtom baseFont;
    QSAtom fontName;
};
static_assert(sizeof(PDFormColor) == 20, "a colour is 20 bytes");
static_assert(offsetof(PDFormDA, textMatrix) == 24 && offsetof(PDFormDA, strokeColor) == 48 &&
                  offsetof(PDFormDA, fillColor) == 68 && offsetof(PDFormDA, renderMode) == 88 &&
                  offsetof(PDFormDA, fontName) == 94 && sizeof(PDFormDA) == 96,
              "the default-appearance record");

struct PDFormDABuf {
    char* text;
    uint16_t length;
    uint16_t capacity;
};

// Tokens of a DA string past this many are not read.
constexpr uint32_t kPDFormDAMaxTokens = 30;
constexpr uint32_t kPDFormDABufStep = 255;
constexpr uint32_t kPDFormStdFontCount = 14;
constexpr uint32_t kPDFormEncodingEntries = 138;

void PDFormDASetDefaults(PDFormDA* da);
void PDFormColorSet(PDFormColor* color, uint16_t space, QSFixed c0, QSFixed c1, QSFixed c2, QSFixed c3);
void PDFormDAParse(TavObj daObj, PDFormDA* da);
uint16_t PDFormDAWrite(PDFormDA* da, PDFormDABuf* buf);
void PDFormColorText(const PDFormColor* color, uint16_t fill, char out[31]);
void PDFormDANormalizeColors(PDFormDA* da);
uint16_t PDFormDAEqual(const PDFormDA* a, const PDFormDA* b);
uint16_t PDFormDABufInit(PDFormDABuf* buf, uint16_t capacity);
uint16_t PDFormDABufAppend(PDFormDABuf* buf, const char* text);
void PDFormDABufFree(PDFormDABuf* buf);
void PDFormGetDefaultAppearance(TavObj form, PDFormDA* da);
void PDFormSetDefaultAppearance(TavObj form, PDFormDA* da);
uint32_t PDFormSetQuadding(TavObj form, uint16_t value);
uint32_t PDFormPutFontResource(TavObj font, TavObj form);
TavObj PDFormFindOrMakeFont(PDDoc* doc, QSAtom baseFont);
TavObj PDFormFindEncoding(PDDoc* doc);
TavObj PDFormMakeEncoding(TavDoc* doc);
QSAtom PDFontBaseFontAtom(TavObj font);
uint16_t PDFormIsSpace(uint8_t byte);
QSAtom PDFormStdFontShortName(QSAtom baseFont);
uint16_t PDFormIsStdFont(QSAtom baseFont);

// ---- creation and merging ----------------------------------------------------------------------
// A new direct array of direct strings, one per part of a copy of the
// name (its trailing dots dropped); null past the limits or for no parts.
TavObj PDFieldNameSplit(TavDoc* doc, const char* name);
PDField* PDFieldCreateForWidget(TavObj annot, const char* name);
PDField* PDFieldCreateFromName(TavObj widget, const char* name);
PDField* PDFieldFindKidByName(TavObj kids, TavObj partialName);
PDField* PDFieldSetPartialName(TavObj dict, TavObj partialName);
uint16_t PDFieldMergeWidget(PDField* existing, TavObj widget);
void PDFieldExplode(TavObj dict);
void PDFieldSetFlags(PDField* field, int32_t index, uint32_t value);
PDField* PDFieldFindRecord(TavObj dict, uint16_t reset);
void PDFieldCopyMissingKeys(TavObj source, TavObj destination, uint16_t share);
uint16_t PDFieldKeepShared(TavObj obj, void* clientData);
uint16_t PDFormObjEqual(TavObj a, TavObj b);
void PDFormPagesInserted(PDDoc* destination, int32_t after, PDDoc* source, int32_t first, int32_t last,
                         uint16_t skip);
