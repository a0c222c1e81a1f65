// What the form layer's units share and clients have no use for.
#pragma once

#include "pdflib/document/fonts/PDFontAtoms.h"
#include "pdflib/document/forms/PDForm.h"

constexpr QSErrorCode kPDErrFormBadObject = QSErrorMake(kQSSeveritySyntax, kQSSysTavSyntax, tavSynErrBadObject);
constexpr QSErrorCode kPDErrFormNoStartXRef = QSErrorMake(kQSSeveritySyntax, kQSSysTavSyntax, tavSynErrNoStartXRef);

// Present and not null, for a dictionary or a stream; false for anything else.
inline bool TavDictKnownSafe(TavObj dict, QSAtom key)
{
    const TavType type = TavObjGetType(dict);
    return (type == TavDict || type == TavStream) && TavDictKnown(dict, key);
}

// The entry, or null for anything but a dictionary or a stream.
inline TavObj TavDictGetIf(TavObj dict, QSAtom key)
{
    const TavType type = TavObjGetType(dict);
    return type == TavDict || type == TavStream ? TavDictGet(dict, key) : TavNewNull();
}

inline bool PDFormIsWidgetDict(TavObj dict)
{
    if (TavObjGetType(dict) != TavDict)
        return false;
    const TavObj subtype = TavDictGet(dict, kPDAtomSubtype);
    return TavObjGetType(subtype) == TavName && TavNameValue(subtype) == gPDFormAtomWidget;
}

// The record of the dictionary among the document's records.
PDField* PDFormFindLeafOfDict(TavObj dict, uint16_t leavesOnly);
// The widget's T removed and the widget filed under the name; hidden
// (flags 3, the form's $Wa) when that gives no valid record.
PDField* PDFormFileWidgetAgain(TavObj dict, const char* name);

constexpr QSAtom kPDAtomFormFont = 106;  // Font
// The record out of its parent's child list (parent cleared).
void PDFormUnlinkChild(PDField* field);
// The record at the head of the parent's child list unless listed; the
// parent becomes non-terminal when the names differ.
void PDFormLinkUnderParent(PDField* field, PDField* parent);
