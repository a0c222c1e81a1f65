// Annotations as the handles of their dictionaries in a page's Annots:
// counting, fetching, checking, Subtype and F, and removal under the
// document's permission word with the will and did notifications.
#include "pdflib/core/QSAtoms.h"
#include "pdflib/core/QSNotify.h"
#include "pdflib/document/PDDoc.h"

namespace {

QSAtom AnnotsKey() { return QSAtomFromString("Annots"); }
QSAtom SubtypeKey() { return QSAtomFromString("Subtype"); }
QSAtom RectKey() { return QSAtomFromString("Rect"); }
QSAtom TextName() { return QSAtomFromString("Text"); }

// Gives the null object unless the page is a dictionary whose Annots is an array, so callers have
// one type to test.
TavObj AnnotsOf(PDPage* page)
{
    const TavObj pageObj = PDPageGetTavObj(page);
    if (TavObjGetType(pageObj) != TavDict)
        return TavNewNull();
    const TavObj annots = TavDictGet(pageObj, AnnotsKey());
    return TavObjGetType(annots) == TavArray ? annots : TavNewNull();
}

}  // namespace

int32_t PDPageGetNumAnnots(PDPage* page)
{
    const TavObj annots = AnnotsOf(page);
    return TavObjGetType(annots) == TavArray ? static_cast<int32_t>(TavArrayLength(annots)) : 0;
}

TavObj PDPageGetAnnot(PDPage* page, int32_t index)
{
    const TavObj annots = AnnotsOf(page);
    // An index outside the array gives the null object instead of reaching TavArrayGet.
    if (TavObjGetType(annots) != TavArray || index < 0 || static_cast<uint32_t>(index) >= TavArrayLength(annots))
        return TavNewNull();
    return TavArrayGet(annots, index);
}

void PDAnnotValidate(TavObj annot)
{
    bool dict = false;
    // The type lookup itself may raise; that error and a wrong type both come out as
    // kPDErrBadAnnotation.
    const QSErrorCode code = QSGuarded([&] { dict = TavObjGetType(annot) == TavDict; });
    if (code || !dict)
        QSRaise(kPDErrBadAnnotation);
}

uint16_t PDAnnotIsValid(TavObj annot)
{
    uint16_t valid = 0;
    // An annotation must have a Rect. An error on the way leaves valid at 0, so the caller gets an
    // answer and not a raise.
    QSGuarded([&] { valid = TavObjGetType(annot) == TavDict && TavDictKnown(annot, RectKey()) ? 1 : 0; });
    return valid;
}

TavObj PDAnnotFromTavObj(TavObj obj)
{
    return PDAnnotIsValid(obj) ? obj : TavNewNull();
}

TavObj PDAnnotFromTavObjChecked(TavObj obj)
{
    if (!PDAnnotIsValid(obj))
        QSRaise(kPDErrBadAnnotation);
    return obj;
}

QSAtom PDAnnotGetSubtype(TavObj annot)
{
    PDAnnotValidate(annot);
    const TavObj subtype = TavDictGet(annot, SubtypeKey());
    return TavObjGetType(subtype) == TavName ? TavNameValue(subtype) : kQSAtomNone;
}

int32_t PDAnnotGetFlags(TavObj annot)
{
    PDAnnotValidate(annot);
    const TavObj flags = TavDictGet(annot, kQSAtomF);
    // A missing F reads as 0, which matches PDAnnotSetFlags: it removes the key when the flags are
    // 0.
    return TavObjGetType(flags) == TavNull ? 0 : TavIntegerValue(flags);
}

void PDAnnotSetFlags(TavObj annot, int32_t flags)
{
    PDAnnotValidate(annot);
    TavDoc* doc = TavObjGetDoc(annot);
    PDNotifyAnnotWillChange(annot.a, annot.b, kQSAtomF);
    // The error is held back until the did notification has gone out with its code, so listeners
    // that saw the change begin also see it end.
    const QSErrorCode code = QSGuarded([&] {
        if (flags != 0)
            TavDictPut(annot, kQSAtomF, TavNewInteger(doc, 0, flags));
        else
            TavDictRemove(annot, kQSAtomF);
    });
    PDNotifyAnnotDidChange(annot.a, annot.b, kQSAtomF, code);
    if (code)
        QSRaise(code);
}

void PDDocCheckAnnotPermission(PDPage* page, QSAtom subtype)
{
    // Text annotations need the kPDPermEditNotes bit, other subtypes kPDPermEdit.
    const uint32_t wanted = subtype == TextName() ? kPDPermEditNotes : kPDPermEdit;
    if (!(PDPageGetDoc(page)->permissions & wanted))
        QSRaise(kPDErrOpNotPermitted);
}

void PDPageRemoveAnnot(PDPage* page, int32_t index)
{
    const TavObj pageObj = PDPageGetTavObj(page);
    const TavObj annots = TavDictGet(pageObj, AnnotsKey());
    const TavObj annot = TavArrayGet(annots, index);
    const TavObj subtype = TavDictGet(annot, SubtypeKey());
    // The subtype decides which permission is needed, so it must be a name. This check and the
    // permission check come before the will notification, so a refused removal is not announced.
    if (TavObjGetType(subtype) != TavName)
        QSRaise(kTavErrExpectedName);
    PDDocCheckAnnotPermission(page, TavNameValue(subtype));
    PDNotifyAnnotWillRemove(page, index);
    const QSErrorCode code = QSGuarded([&] {
        TavArrayRemoveObj(annots, annot);
        // An emptied array goes together with its key; PDPageGetNumAnnots answers 0 for a page
        // without Annots.
        if (TavArrayLength(annots) == 0)
            TavDictRemove(pageObj, AnnotsKey());
    });
    PDNotifyAnnotDidRemove(page, index, code);
    if (code)
        QSRaise(code);
}
