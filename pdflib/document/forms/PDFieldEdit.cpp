// Edits of the field tree: widgets filed under full names (the fields the
// name needs made on the way), partial names set, widgets merged into
// fields of the same name, fields flattened into dotted names, flags, and
// the widgets of inserted pages filed into the destination's form.
#include <cstring>

#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSNotify.h"
#include "pdflib/document/PDInsert.h"
#include "pdflib/document/PDObjCopy.h"
#include "pdflib/document/forms/PDForm.h"
#include "pdflib/document/forms/PDFormInternal.h"

namespace {

void Append(TavObj array, TavObj value)
{
    TavArrayInsert(array, static_cast<int32_t>(TavArrayLength(array)), value);
}

void RemoveIfKnown(TavObj dict, QSAtom key)
{
    if (TavDictKnownSafe(dict, key))
        TavDictRemove(dict, key);
}

// The dictionary's Kids array, made empty when it has none.
TavObj KidsMade(TavObj dict)
{
    // A Kids entry of another type is replaced, so callers can append to the result without
    // testing it.
    TavObj kids = TavDictGet(dict, gPDFormAtomKids);
    if (TavObjGetType(kids) != TavArray) {
        kids = TavNewArray(TavObjGetDoc(dict), 0, 4);
        TavDictPut(dict, gPDFormAtomKids, kids);
    }
    return kids;
}

// A new direct copy of a partial name (a string or a number), or null.
TavObj CopyName(TavDoc* doc, TavObj name)
{
    const TavType type = TavObjGetType(name);
    if (type == TavString) {
        uint32_t length = 0;
        const uint8_t* bytes = TavStringValue(name, &length);
        char text[kPDFieldNameMax + 1];
        // A longer name is cut to the limit rather than refused, so the buffer always holds it.
        if (length > kPDFieldNameMax)
            length = kPDFieldNameMax;
        memcpy(text, bytes, length);  // the string may move when the new one is made
        return TavNewString(doc, 0, text, static_cast<int32_t>(length));
    }
    if (type == TavInteger)
        return TavNewInteger(doc, 0, TavIntegerValue(name));
    return TavNewNull();
}

// Moves one entry, if present. It is taken out of the first dictionary before it goes into the
// second, so the two never hold the value at once.
void MoveEntry(TavObj from, TavObj to, QSAtom key)
{
    if (!TavDictKnownSafe(from, key))
        return;
    const TavObj value = TavDictGet(from, key);
    TavDictRemove(from, key);
    TavDictPut(to, key, value);
}

// Sets or removes one key. When the dictionary is an annotation, the change is wrapped in a
// will-change and did-change pair of notices.
void PutAnnotKey(TavObj dict, bool annot, QSAtom key, TavObj value, bool remove)
{
    if (annot)
        PDNotifyAnnotWillChangeSafe(dict.a, dict.b, key);
    // The error is held back so that the did-change notice still goes out, carrying the code,
    // before the error is raised again. Without this a failed edit would leave a will-change
    // notice with no partner.
    const QSErrorCode code = QSGuarded([&] {
        if (remove)
            TavDictRemove(dict, key);
        else
            TavDictPut(dict, key, value);
    });
    if (annot)
        PDNotifyAnnotDidChangeSafe(dict.a, dict.b, key, code);
    if (code)
        QSRaise(code);
}

// Equality by value for scalars and, element by element, for arrays. Dictionaries and other types
// are equal only when both handles name the same object, which the first test settles.
bool Equal(TavObj a, TavObj b, uint32_t depth)
{
    if (a.a == b.a && a.b == b.b)
        return true;
    const TavType type = TavObjGetType(a);
    // The depth limit ends the recursion on arrays that are nested too deep or contain themselves;
    // such a pair counts as different.
    if (type != TavObjGetType(b) || depth > kPDFieldMaxDepth)
        return false;
    switch (type) {
    case TavNull:
    case TavInteger:
    case TavFixed:
    case TavName:
    case TavBoolean:
    case TavString:
        return PDObjScalarsEqual(a, b);
    case TavArray: {
        const uint32_t n = TavArrayLength(a);
        if (n != TavArrayLength(b))
            return false;
        // Runs from the last element to the first; two empty arrays skip the loop and are equal.
        for (uint32_t i = n; i-- > 0;)
            if (!Equal(TavArrayGet(a, static_cast<int32_t>(i)), TavArrayGet(b, static_cast<int32_t>(i)), depth + 1))
                return false;
        return true;
    }
    default:
        return false;
    }
}

// Looks for the field with this partial name, from the last kid to the first. A kid with a string
// T is compared and never searched below. A kid without one adds nothing to the full name, so its
// own kids are searched as if they stood here. With kids {T a} and {no T, Kids [{T b}]}, looking
// for b finds the inner one.
PDField* FindKid(TavObj kids, TavObj part, uint32_t depth)
{
    if (TavObjGetType(kids) != TavArray || depth > kPDFieldMaxDepth)
        return nullptr;
    for (int32_t i = static_cast<int32_t>(TavArrayLength(kids)) - 1; i >= 0; --i) {
        const TavObj kid = TavArrayGet(kids, i);
        if (TavObjGetType(kid) != TavDict)
            continue;
        const TavObj t = TavDictGet(kid, gPDFormAtomT);
        if (TavObjGetType(t) == TavString) {
            if (PDFormObjEqual(t, part))
                return PDFieldFromDict(kid);
            continue;
        }
        // A null from below does not end the search: the remaining kids at this level are still
        // tried.
        if (PDField* found = FindKid(TavDictGet(kid, gPDFormAtomKids), part, depth + 1))
            return found;
    }
    return nullptr;
}

// The widget filed under the parts (an array of strings) of its name.
PDField* FileUnderParts(TavObj widget, TavObj parts, PDDoc* pdDoc)
{
    TavDoc* doc = TavObjGetDoc(widget);
    TavObj form = PDDocGetFormDict(pdDoc);
    if (!PDFormDictIsValid(form)) {
        // A form dictionary that exists but is not valid is left alone and the filing is given up;
        // a new form is made only when there is none.
        if (TavObjGetType(form) == TavDict)
            return nullptr;
        form = PDFormDictCreate(pdDoc);
        if (!PDFormDictIsValid(form))
            return nullptr;
    }
    const int32_t count = static_cast<int32_t>(TavArrayLength(parts));
    PDField* current = nullptr;
    // Walks every part but the last, finding or making a field for each. For a.b.c the loop
    // handles a and b, leaving current at b, and the code after it files the widget as c.
    for (int32_t i = 0; i + 1 < count; ++i) {
        const TavObj part = TavArrayGet(parts, i);
        const TavObj kids = current ? TavDictGet(current->dict, gPDFormAtomKids) : TavDictGet(form, gPDFormAtomFields);
        PDField* found = FindKid(kids, part, 0);
        if (!found) {
            // A terminal field cannot take named fields below it, so the name cannot be built
            // through it.
            if (current && PDFieldIsTerminal(current))
                return nullptr;
            // Made as an indirect object, since its parent's array and the Parent entry of its
            // kids both refer to it. It is given its name and hung in the tree before its record
            // is asked for.
            const TavObj field = TavNewDict(doc, 1, 5);
            TavDictPut(field, gPDFormAtomT, CopyName(doc, part));
            TavDictPut(field, gPDFormAtomKids, TavNewArray(doc, 0, 4));
            if (current) {
                TavDictPut(field, gPDFormAtomParent, current->dict);
                Append(KidsMade(current->dict), field);
            } else {
                Append(TavDictGet(form, gPDFormAtomFields), field);
            }
            found = PDFieldFromDict(field);
            if (!PDFieldIsValid(found)) {
                RemoveIfKnown(widget, gPDFormAtomT);
                RemoveIfKnown(widget, gPDFormAtomParent);
                return nullptr;
            }
            // The Kids array is still empty here, so this bit is what records that the field is
            // meant to have others below it.
            found->state |= kPDFieldNonTerminal;
        }
        current = found;
    }
    // A copy, because the caller frees the parts once the widget is filed.
    TavObj last = CopyName(doc, TavArrayGet(parts, count - 1));
    // Joins the widget to a field that already has the name. On success it returns true and clears
    // the last part: the widget then gets no T and takes its name from its Parent. On refusal it
    // strips T and Parent from the widget and returns false, which ends the filing with null.
    auto merge = [&](PDField* into) {
        if (PDFieldMergeWidget(into, widget)) {
            RemoveIfKnown(widget, gPDFormAtomT);
            RemoveIfKnown(widget, gPDFormAtomParent);
            return false;
        }
        last = TavNewNull();
        return true;
    };
    if (!current) {
        PDField* found = FindKid(TavDictGet(form, gPDFormAtomFields), last, 0);
        // Nothing has this top-level name yet. An old Parent entry must go, or
        // PDFieldSetPartialName would file the widget under that parent instead of in the form's
        // Fields.
        if (!found)
            RemoveIfKnown(widget, gPDFormAtomParent);
        else if (!merge(found))
            return nullptr;
    } else {
        const TavObj kids = TavDictGet(current->dict, gPDFormAtomKids);
        if (TavObjGetType(kids) == TavArray) {
            if (PDField* found = FindKid(kids, last, 0)) {
                if (!merge(found))
                    return nullptr;
            } else {
                // Parent has to be set before PDFieldSetPartialName runs, because the full name
                // and the link to the parent's record are both worked out from it.
                TavDictPut(widget, gPDFormAtomParent, current->dict);
                Append(kids, widget);
            }
        } else {
            // A field that is itself a widget and has no Kids array cannot become a parent.
            if (PDFieldIsWidget(current))
                return nullptr;
            TavDictPut(widget, gPDFormAtomParent, current->dict);
            Append(KidsMade(current->dict), widget);
        }
    }
    // Registers the record under its full name. It also takes the widget out of the parent's Kids
    // and appends it again, so the appends above do not list it twice.
    return PDFieldSetPartialName(widget, last);
}

// Flattens the tree below a dictionary by giving each named kid the joined name and cutting its
// Parent. With a over b over c, b becomes a.b; the call for b then finds that as its whole name
// and turns c into a.b.c. The parent ends without T and Kids.
void Explode(TavObj dict, uint32_t depth)
{
    if (TavObjGetType(dict) != TavDict || !TavDictKnown(dict, gPDFormAtomKids) || depth > kPDFieldMaxDepth)
        return;
    if (!TavDictKnown(dict, gPDFormAtomT)) {
        TavObjFree(dict);
        return;
    }
    // Taken before T is removed, since the name is built from it.
    char* prefix = PDFieldBuildFullName(dict);
    TavObj* kids = nullptr;
    const QSErrorCode code = QSGuarded([&] {
        // T goes before the missing keys are copied down, so that a kid without a name is not
        // given the parent's.
        TavDictRemove(dict, gPDFormAtomT);
        const TavObj array = TavDictGet(dict, gPDFormAtomKids);
        // A Kids value that is not an array counts as empty. The extra byte in the allocation
        // keeps its size above zero in that case.
        const uint32_t count = TavObjGetType(array) == TavArray ? TavArrayLength(array) : 0;
        // Deleting a kid's records takes it out of the array: walk a copy.
        kids = static_cast<TavObj*>(QSMemAllocOrRaise(count * sizeof(TavObj) + 1));
        for (uint32_t i = 0; i < count; ++i)
            kids[i] = TavArrayGet(array, static_cast<int32_t>(i));
        for (uint32_t i = count; i-- > 0;) {
            const TavObj kid = kids[i];
            if (TavObjGetType(kid) != TavDict)
                continue;
            // With Parent gone, the name built next covers only what the kid itself carries, not
            // the prefix, which is added separately.
            RemoveIfKnown(kid, gPDFormAtomParent);
            char* own = PDFieldBuildFullName(kid);
            char* joined = nullptr;
            if (own) {
                joined = static_cast<char*>(QSMemAlloc(kPDFieldNameMax + 2));
                if (joined && prefix && *prefix) {
                    strcpy(joined, prefix);
                    joined = PDFieldNameAppend(joined, own);
                } else if (joined) {
                    strcpy(joined, own);
                }
                QSMemFree(own);
            }
            const bool hasKids = TavDictKnown(kid, gPDFormAtomKids);
            if (PDField* record = PDFieldFindRecord(kid, 0))
                PDFieldDelete(record);
            // A joined name past the limit is not built: the kid keeps its own T.
            if (joined) {
                // Guarded so that the joined text is freed before an error travels on.
                const QSErrorCode put = QSGuarded([&] {
                    TavDictPut(kid, gPDFormAtomT,
                               TavNewString(TavObjGetDoc(kid), 0, joined, static_cast<int32_t>(strlen(joined))));
                });
                QSMemFree(joined);
                if (put)
                    QSRaise(put);
            }
            // A placeholder: a kid without Kids would otherwise be given the parent's array as a
            // missing key. It is removed again below.
            if (!hasKids)
                TavDictPut(kid, gPDFormAtomKids, TavNewBoolean(TavObjGetDoc(kid), 0, 0));
            PDFieldCopyMissingKeys(dict, kid, 1);
            if (TavObjGetType(TavDictGet(kid, gPDFormAtomKids)) == TavArray)
                Explode(kid, depth + 1);
            else
                TavDictRemove(kid, gPDFormAtomKids);
        }
        RemoveIfKnown(dict, gPDFormAtomKids);
    });
    // Both buffers are freed whether or not the walk failed; they start as null or are set before
    // it.
    QSMemFree(kids);
    QSMemFree(prefix);
    if (code)
        QSRaise(code);
}

// What CopyKeyProc needs for each entry: where to put it, and whether to copy with sharing or with
// PDFieldKeepShared deciding what is kept.
struct CopyKeys {
    TavObj destination;
    uint16_t share;
};

// Copies one entry unless the destination already has the key, so the destination's own values
// win. It returns 1 in every case, which keeps the enumeration going.
uint16_t CopyKeyProc(TavObj key, TavObj value, void* clientData)
{
    const CopyKeys* copy = static_cast<const CopyKeys*>(clientData);
    const QSAtom atom = TavNameValue(key);
    if (TavObjGetType(value) == TavNull || TavDictKnown(copy->destination, atom))
        return 1;
    TavDoc* doc = TavObjGetDoc(copy->destination);
    const TavObj made = copy->share ? PDObjCopyShared(doc, value, 1)
                                    : PDObjCopyWithKeep(doc, value, PDFieldKeepShared, doc);
    if (TavObjGetType(made) != TavNull)
        TavDictPut(copy->destination, atom, made);
    return 1;
}

}  // namespace

// Splits a dotted name into an array of strings that the caller must free. Trailing dots are
// dropped but inner empty parts stay: "a.b.." gives a and b, while "a..b" gives a, an empty string
// and b. The result is null for a null name, one of dots only, and one with too much text or too
// many parts.
TavObj PDFieldNameSplit(TavDoc* doc, const char* name)
{
    if (!name)
        return TavNewNull();
    size_t length = strlen(name);
    while (length > 0 && name[length - 1] == '.')
        --length;
    if (length == 0 || length > kPDFieldNameMax)
        return TavNewNull();
    // The parts are made from a copy: the caller's text stays as it was.
    char copy[kPDFieldNameMax + 1];
    memcpy(copy, name, length);
    copy[length] = '\0';
    // One more part than there are dots, counted first so that the limit is checked before
    // anything is made.
    uint32_t parts = 1;
    for (size_t i = 0; i < length; ++i)
        parts += copy[i] == '.' ? 1 : 0;
    if (parts > kPDFieldNameMaxParts)
        return TavNewNull();
    const TavObj array = TavNewArray(doc, 0, static_cast<int32_t>(parts));
    const QSErrorCode code = QSGuarded([&] {
        size_t start = 0;
        int32_t index = 0;
        // The index runs one past the last character so that the final part is closed too. For
        // "ab.c", i = 2 yields 2 bytes from 0, and i = 4 yields 1 byte from 3.
        for (size_t i = 0; i <= length; ++i) {
            if (i < length && copy[i] != '.')
                continue;
            TavArrayPut(array, index++, TavNewString(doc, 0, copy + start, static_cast<int32_t>(i - start)));
            start = i + 1;
        }
    });
    if (code) {
        TavObjFree(array);
        QSRaise(code);
    }
    return array;
}

uint16_t PDFormObjEqual(TavObj a, TavObj b)
{
    return Equal(a, b, 0) ? 1 : 0;
}

PDField* PDFieldFindKidByName(TavObj kids, TavObj partialName)
{
    return FindKid(kids, partialName, 0);
}

// Files a widget dictionary under a full dotted name and returns its record, or null when the
// name, the document or the tree does not allow it.
PDField* PDFieldCreateFromName(TavObj widget, const char* name)
{
    if (TavObjGetType(widget) != TavDict || !name || !*name)
        return nullptr;
    TavDoc* doc = TavObjGetDoc(widget);
    PDDoc* pdDoc = PDFormDocFromTavDoc(doc);
    if (!pdDoc || !PDFormTableUsable(doc))
        return nullptr;
    const TavObj parts = PDFieldNameSplit(doc, name);
    if (TavObjGetType(parts) != TavArray)
        return nullptr;
    PDField* field = nullptr;
    // Guarded so that the array of parts is freed on failure as well.
    const QSErrorCode code = QSGuarded([&] { field = FileUnderParts(widget, parts, pdDoc); });
    TavObjFree(parts);
    if (code)
        QSRaise(code);
    return field;
}

PDField* PDFieldCreateForWidget(TavObj annot, const char* name)
{
    if (!name || !*name || !PDAnnotIsValid(annot) || !PDFormIsWidgetDict(annot))
        return nullptr;
    // A widget that already has a record keeps it, and the name passed in is not used.
    if (PDField* existing = PDFieldFindRecord(annot, 0))
        return existing;
    PDField* field = PDFieldCreateFromName(annot, name);
    // The widget may have joined a field that already has a value, which its present appearance
    // need not show.
    if (PDFieldIsValid(field) && TavObjGetType(PDFieldGetAttr(field, kPDFieldAttrV)) != TavNull)
        PDFieldMarkNeedsAppearance(field);
    return field;
}

// Finds the record of a dictionary without making one. With reset, the same record is emptied and
// handed back, marked incomplete, so PDFieldSetPartialName can register it again at the same
// address.
PDField* PDFieldFindRecord(TavObj dict, uint16_t reset)
{
    if (TavObjGetType(dict) != TavDict)
        return nullptr;
    PDField* field = PDFormFindLeafOfDict(dict, TavDictKnown(dict, gPDFormAtomKids) ? 0 : 1);
    if (field && reset) {
        // Out of the index and the tree, to be registered again under the
        // name the dictionary gives now; the records below it go.
        PDFieldDiscard(field, 1);
        // Only these two bits survive the clearing; everything else is loaded again from the
        // dictionary.
        const uint32_t state = field->state & (kPDFieldNeedsAppearance | kPDFieldNonTerminal);
        QSMemClear(field, sizeof(PDField));
        field->state = state | kPDFieldIncomplete;
        field->fieldType = kQSAtomNone;
        field->dict = dict;
    }
    return field;
}

// Gives a field dictionary a new partial name, or none when the name is null, then rebuilds its
// record, drops entries its parent already supplies and puts it last in the list it belongs to.
// The form must be valid, and an annotation must be a widget.
PDField* PDFieldSetPartialName(TavObj dict, TavObj partialName)
{
    if (TavObjGetType(dict) != TavDict)
        return nullptr;
    const bool annot = TavDictKnown(dict, kPDAtomSubtype);
    TavDoc* doc = TavObjGetDoc(dict);
    const TavObj form = PDDocGetFormDict(PDFormDocFromTavDoc(doc));
    if (!PDFormDictIsValid(form) || (annot && !PDFormIsWidgetDict(dict)))
        return nullptr;
    if (TavObjGetType(partialName) != TavNull) {
        PutAnnotKey(dict, annot, gPDFormAtomT, CopyName(doc, partialName), false);
    } else {
        if (TavDictKnown(dict, gPDFormAtomT))
            PutAnnotKey(dict, annot, gPDFormAtomT, TavNewNull(), true);
        // With no T of its own a field is named by its parent alone, so one without Parent cannot
        // be registered.
        if (!TavDictKnown(dict, gPDFormAtomParent))
            return nullptr;
    }
    PDField* field = PDFieldFindRecord(dict, 1);
    if (field) {
        bool dropped = false;
        // The order is name, index, parent link, attributes, and only then is the incomplete bit
        // cleared. A failure on the way sets dropped or raises, and the record is discarded below.
        const QSErrorCode code = QSGuarded([&] {
            char* name = PDFieldBuildFullName(dict);
            if (!name) {
                dropped = true;
                return;
            }
            uint16_t added = 0;
            const QSErrorCode addCode = QSGuarded([&] { added = PDFormTableAddField(field, name); });
            QSMemFree(name);
            if (addCode || !added) {
                // Null here keeps the clean-up below from being handed the freed record.
                field = nullptr;  // freed by the index
                dropped = true;
                if (addCode)
                    QSRaise(addCode);
                return;
            }
            const TavObj parentDict = TavDictGet(dict, gPDFormAtomParent);
            if (TavObjGetType(parentDict) == TavDict) {
                PDField* parent = PDFieldFromDict(parentDict);
                if (!parent) {
                    dropped = true;
                    return;
                }
                PDFormLinkUnderParent(field, parent);
            }
            PDFieldLoadAttrs(field);
            field->state &= ~kPDFieldIncomplete;
        });
        if (code || dropped) {
            PDFieldDiscard(field, 0);
            if (code)
                QSRaise(code);
            return nullptr;
        }
    } else {
        field = PDFieldFromDict(dict);
    }
    if (!PDFieldIsValid(field))
        return field;
    if (PDField* parent = field->parent) {
        // Tries each attribute bit from the highest down to 1. An entry equal to what the parent
        // gives is removed along with its mask bit, since the field inherits the same value
        // without it.
        for (uint32_t bit = kPDFieldAttrQ; bit; bit >>= 1) {
            if (!(field->attrMask & bit))
                continue;
            const QSAtom key = PDFieldAttrToKey(bit);
            if (PDFormObjEqual(TavDictGet(dict, key), PDFieldGetAttr(parent, bit))) {
                TavDictRemove(dict, key);
                field->attrMask &= ~bit;
            }
        }
        if (TavDictKnown(dict, gPDFormAtomFT) && field->fieldType == parent->fieldType)
            TavDictRemove(dict, gPDFormAtomFT);
        // The parent's annotation flags are added to the widget's and none are cleared: 4 with a
        // parent's 2 becomes 6.
        if (PDFieldIsWidget(field) && parent->annotFlags)
            PDFieldSetFlags(field, 0, field->annotFlags | parent->annotFlags);
        if (TavDictKnown(dict, gPDFormAtomFf) && field->fieldFlags == parent->fieldFlags)
            TavDictRemove(dict, gPDFormAtomFf);
        const TavObj kids = KidsMade(parent->dict);
        // Removed before it is appended, so a dictionary already in the list moves to the end
        // instead of being added a second time.
        TavArrayRemoveObj(kids, dict);
        Append(kids, dict);
    } else {
        const TavObj fields = TavDictGet(form, gPDFormAtomFields);
        TavArrayRemoveObj(fields, dict);
        Append(fields, dict);
    }
    return field;
}

// Makes a widget another kid of an existing terminal field; returns 0 when done and 1 when
// refused. If the name is already shared, the widget goes under the record that has kids.
// Otherwise the existing dictionary is split: a new field takes over its name, place and
// attributes, and the old dictionary and the widget point to it as their parent.
uint16_t PDFieldMergeWidget(PDField* existing, TavObj widget)
{
    if (!PDFieldIsTerminal(existing))
        QSRaise(kPDErrBadParm);
    if (TavDictKnown(widget, gPDFormAtomFT)) {
        const TavObj type = TavDictGet(widget, gPDFormAtomFT);
        // A widget of another field type cannot share the name. A matching type is removed, as the
        // field supplies it.
        if (TavObjGetType(type) != TavName || TavNameValue(type) != existing->fieldType)
            return 1;
        TavDictRemove(widget, gPDFormAtomFT);
    }
    if (!existing->firstChild && TavDictKnown(widget, gPDFormAtomFf)) {
        const TavObj flags = TavDictGet(widget, gPDFormAtomFf);
        if (TavObjGetType(flags) != TavInteger || static_cast<uint32_t>(TavIntegerValue(flags)) != existing->fieldFlags)
            return 1;
        TavDictRemove(widget, gPDFormAtomFf);
    }
    if (TavDictKnown(widget, gPDFormAtomOpt)) {
        PDField* deepest = existing;
        // Goes down the first children so that the inherited lookup starts at the bottom and can
        // pass every level above.
        for (uint32_t depth = 0; deepest->firstChild && depth < kPDFieldMaxDepth; ++depth)
            deepest = deepest->firstChild;
        const TavObj inherited = PDFieldGetInherited(deepest, gPDFormAtomOpt);
        if (TavObjGetType(TavDictGet(widget, gPDFormAtomOpt)) != TavArray || TavObjGetType(inherited) != TavArray)
            TavDictRemove(widget, gPDFormAtomOpt);
    }
    // The existing field's value and default value hold for the joined widget, so its own are
    // dropped.
    RemoveIfKnown(widget, gPDFormAtomV);
    RemoveIfKnown(widget, gPDFormAtomDV);
    if (existing->state & kPDFieldSharesName) {
        for (PDField* same = existing; same; same = same->sameNameNext) {
            if (!same->firstChild)
                continue;
            TavDictPut(widget, gPDFormAtomParent, same->dict);
            Append(KidsMade(same->dict), widget);
            return 0;
        }
        return 1;
    }
    TavDoc* doc = TavObjGetDoc(widget);
    const TavObj old = existing->dict;
    const TavObj field = TavNewDict(doc, 1, 10);
    const TavObj oldParent = TavDictGet(old, gPDFormAtomParent);
    // The old name and parent are read before the placeholders overwrite both entries.
    const TavObj oldName = CopyName(doc, TavDictGet(old, gPDFormAtomT));
    const TavObj placeholder = TavNewBoolean(doc, 0, 0);
    TavDictPut(old, gPDFormAtomT, placeholder);
    TavDictPut(old, gPDFormAtomParent, placeholder);
    TavDictPut(field, gPDFormAtomT, placeholder);
    TavDictPut(field, gPDFormAtomParent, placeholder);
    MoveEntry(old, field, gPDFormAtomFT);
    MoveEntry(old, field, gPDFormAtomFf);
    // Moves the attributes the old record holds itself up to the new field, clearing each bit as
    // its entry leaves.
    for (uint32_t bit = kPDFieldAttrQ; bit; bit >>= 1) {
        if (!(existing->attrMask & bit))
            continue;
        MoveEntry(old, field, PDFieldAttrToKey(bit));
        existing->attrMask &= ~bit;
    }
    // The new field takes over the old one's parent, and the old dictionary leaves the list it
    // stood in, either the parent's Kids or the form's Fields.
    if (TavObjGetType(oldParent) == TavDict) {
        PDFormUnlinkChild(existing);
        TavDictPut(field, gPDFormAtomParent, oldParent);
        const TavObj kids = TavDictGet(oldParent, gPDFormAtomKids);
        if (TavObjGetType(kids) == TavArray)
            TavArrayRemoveObj(kids, old);
    } else {
        const TavObj fields = TavDictGetIf(PDDocGetFormDict(PDFormDocFromTavDoc(doc)), gPDFormAtomFields);
        if (TavObjGetType(fields) == TavArray)
            TavArrayRemoveObj(fields, old);
    }
    TavDictPut(old, gPDFormAtomParent, field);
    // Only Parent is set here. The widget enters the Kids array later, when FileUnderParts calls
    // PDFieldSetPartialName with a null name.
    TavDictPut(widget, gPDFormAtomParent, field);
    TavDictPut(field, gPDFormAtomKids, TavNewArray(doc, 0, 4));
    // The new field is registered first under the old name. The old dictionary follows without a
    // name, which works only because its Parent now leads to that field.
    if (!PDFieldIsValid(PDFieldSetPartialName(field, oldName)))
        return 1;
    return PDFieldIsValid(PDFieldSetPartialName(old, TavNewNull())) ? 0 : 1;
}

void PDFieldExplode(TavObj dict)
{
    Explode(dict, 0);
}

// Index 1 sets the field flags, kept once for all records of the same name. Another index with a
// known key sets the annotation flags, written only when the field is a widget.
void PDFieldSetFlags(PDField* field, int32_t index, uint32_t value)
{
    const QSAtom key = PDFieldFlagsKey(index);
    if (!PDFieldIsValid(field) || key == kQSAtomNone)
        return;
    if (index == 1) {
        if (value == field->fieldFlags)
            return;
        PDField* first = PDFormFindFieldByName(TavObjGetDoc(field->dict), field->name);
        // Every record of the name loses its own flags, so that the single entry written below
        // speaks for all of them.
        for (PDField* same = first; same; same = same->sameNameNext)
            RemoveIfKnown(same->dict, gPDFormAtomFf);
        // Climbs to the highest record that still has this name, the one place where the flags are
        // stored.
        PDField* top = field;
        for (uint32_t depth = 0; top->parent && top->parent->name == top->name && depth < kPDFieldMaxDepth; ++depth)
            top = top->parent;
        // Written only when it differs from what would hold without it. With no parent, 0 needs no
        // entry; under a parent whose flags are 2, a value of 0 has to be written to override
        // them.
        if (top->parent ? value != top->parent->fieldFlags : value != 0)
            TavDictPut(top->dict, gPDFormAtomFf, TavNewInteger(TavObjGetDoc(top->dict), 0, static_cast<int32_t>(value)));
        // The top record is reloaded before the others of the name, which no longer have an entry
        // of their own.
        PDFieldLoadFlags(top);
        for (PDField* same = first; same; same = same->sameNameNext)
            PDFieldLoadFlags(same);
    } else {
        if (value == field->annotFlags)
            return;
        if (PDFieldIsWidget(field))
            PDAnnotSetFlags(field->dict, static_cast<int32_t>(value));
    }
    PDFieldLoadFlags(field);
}

// Gives an indirect dictionary the entries of the source that it lacks; its own entries and the
// source stay as they are.
void PDFieldCopyMissingKeys(TavObj source, TavObj destination, uint16_t share)
{
    if (!TavObjIsIndirect(destination) || TavObjGetType(destination) != TavDict || TavObjGetType(source) != TavDict)
        return;
    CopyKeys copy{destination, share};
    TavObjEnum(source, CopyKeyProc, &copy);
}

// Tells the copier which objects to keep as references: indirect dictionaries of the same document
// that have Parent or Kids, or are widgets. Copying them would duplicate parts of the field tree.
// The client data is the document.
uint16_t PDFieldKeepShared(TavObj obj, void* clientData)
{
    if (!TavObjIsIndirect(obj) || TavObjGetDoc(obj) != static_cast<TavDoc*>(clientData) ||
        TavObjGetType(obj) != TavDict)
        return 0;
    return TavDictKnown(obj, gPDFormAtomParent) || TavDictKnown(obj, gPDFormAtomKids) || PDFormIsWidgetDict(obj) ? 1
                                                                                                                  : 0;
}

// ---- pages inserted -------------------------------------------------------------------------------------

namespace {

void FileWidgetsOfPage(PDDoc* destination, PDPage* page)
{
    // Runs backwards because removing an annotation shifts the ones after it.
    for (int32_t i = PDPageGetNumAnnots(page) - 1; i >= 0; --i) {
        const TavObj annot = PDPageGetAnnot(page, i);
        if (!PDFormIsWidgetDict(annot))
            continue;
        TavObj form = PDDocGetFormDict(destination);
        // The form is looked up for each widget and made on first need, so a page without widgets
        // does not create one.
        if (!PDFormDictIsValid(form))
            form = PDFormDictCreate(destination);
        if (!PDFormDictIsValid(form)) {
            PDPageRemoveAnnot(page, i);
            continue;
        }
        // Present while widgets are filed; PDFormPagesInserted removes it after each page and sets
        // it again at the end.
        if (!TavDictKnown(form, gPDFormAtomNeedAppearances))
            TavDictPut(form, gPDFormAtomNeedAppearances, TavNewBoolean(destination->tavDoc, 0, 1));
        if (PDFieldIsValid(PDFieldFromWidget(annot)))
            continue;
        // A widget that got no valid record is taken off the page, unless its own dictionary says
        // it is a Btn field.
        const TavObj type = TavDictGet(annot, gPDFormAtomFT);
        if (TavObjGetType(type) != TavName || TavNameValue(type) != gPDFormAtomBtn)
            PDPageRemoveAnnot(page, i);
    }
}

}  // namespace

void PDFormPagesInserted(PDDoc* destination, int32_t after, PDDoc* source, int32_t first, int32_t last,
                         uint16_t skip)
{
    if (!destination)
        return;
    if (!skip && source && PDFormDictIsValid(PDDocGetFormDict(source))) {
        // The inserted pages follow directly after the given index. With after 2, first 0 and last
        // 3, the loop covers 3 to 6, which is four pages.
        for (int32_t i = after + 1; i <= after + (last - first) + 1; ++i) {
            PDPage* page = nullptr;
            // A page that cannot be acquired is passed over, and errors in the steps below are
            // held within their own guards, so one bad page does not stop the rest and each
            // acquired page is released.
            if (QSGuarded([&] { page = PDDocAcquirePage(destination, i); }) || !page)
                continue;
            QSGuarded([&] { FileWidgetsOfPage(destination, page); });
            QSGuarded([&] {
                const TavObj form = PDDocGetFormDict(destination);
                if (PDFormDictIsValid(form))
                    RemoveIfKnown(form, gPDFormAtomNeedAppearances);
            });
            PDPageRelease(page);
        }
    }
    // Done even when the filing was skipped or the source has no form, as long as the destination
    // has a valid one.
    const TavObj form = PDDocGetFormDict(destination);
    if (PDFormDictIsValid(form))
        TavDictPut(form, gPDFormAtomNeedAppearances, TavNewBoolean(destination->tavDoc, 0, 1));
}
