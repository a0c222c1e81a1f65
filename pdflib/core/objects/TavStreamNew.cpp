// New streams and new data for a stream. Either way the stream is swapped
// out at once: its bytes are copied from the caller's source into the
// temporary file, so that the source is not needed afterwards.
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/objects/TavObj.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/core/objects/TavStoreInternal.h"
#include "pdflib/core/objects/TavStream.h"

namespace {

constexpr QSErrorCode kExpectedDictError = kTavErrExpectedDictError;

QSAtom LengthKey()
{
    // The atom is asked for on each call, not kept in a static, so nothing here runs before the
    // first stream is made or changed.
    return QSAtomFromString("Length");
}

// The Length value of a dictionary, or `absent`.
bool LengthValue(TavObj dict, int32_t* value)
{
    // Answers false, with *value left as it was, when the handle is no dictionary or its Length is
    // no number. A TavFixed Length counts too and is taken as an integer.
    if (TavObjGetType(dict) != TavDict)
        return false;
    const TavObj length = TavDictGet(dict, LengthKey());
    const TavType type = TavObjGetType(length);
    if (type != TavInteger && type != TavFixed)
        return false;
    *value = TavIntegerValue(length);
    return true;
}

}  // namespace

TavObj TavNewStream(TavDoc* doc, uint16_t indirect, QSStm* source, int32_t start, uint16_t needsEncoding,
                    TavObj dict, TavObj encodeParms, int32_t length)
{
    // A stream has to be an indirect object, so a direct request is refused before anything is
    // allocated.
    if (!indirect || !doc)
        QSRaise(kQSErrBadParm);
    // Decides who owns the dictionary if a later step fails: one made here is destroyed, while the
    // caller's own is handed back without the Length added to it.
    const bool madeDict = TavObjGetType(dict) == TavNull;
    if (!madeDict) {
        if (TavObjGetType(dict) != TavDict)
            QSRaise(kTavErrExpectedDict);
        if (TavObjIsIndirect(dict))
            QSRaise(kTavErrExpectedDirect);
    }
    if (madeDict)
        dict = TavNewDict(doc, 0, 1);
    // Both handles live outside the guarded part, so that the cleanup can tell from their types
    // how far the work got.
    TavObj stream{0, 0};
    TavObj addedLength{0, 0};
    const QSErrorCode code = QSGuarded([&] {
        TavStreamRec* body = static_cast<TavStreamRec*>(QSMemAllocOrRaise(sizeof(TavStreamRec)));
        *body = TavStreamRec{TavObj{0, 0}, encodeParms, source, start, needsEncoding, length};
        TavStoreNoteAlloc(doc, kTavStreamBodyCharge);
        stream = TavStoreNewObject(doc, 1, body, TavStream, kTavPosNone);
        // From here the dictionary names the stream as its container, which is what lets a sweep
        // leave it to go out together with the stream.
        TavSetContainerChecked(dict, stream.b, 1);
        static_cast<TavStreamRec*>(TavObjGetBodyOfType(stream, TavStream, nullptr))->dict = dict;
        if (!TavDictKnown(dict, LengthKey())) {
            // An indirect Length can be set when the stream is written.
            const bool later = length < 0 || (needsEncoding && TavDictKnown(dict, QSAtomFromString("Filter")));
            addedLength = TavNewInteger(doc, later ? 1 : 0, length);
            TavDictPut(dict, LengthKey(), addedLength);
        }
        // Must come last: the write needs the dictionary and its Length in place, and it is the
        // step that reads the source.
        TavObjSwapOut(stream);
    });
    if (code) {
        // Nothing half-made stays behind.
        QSGuarded([&] {
            // The stream goes first, then a Length added to the caller's dictionary, then a
            // dictionary made here. The cleanup has its own guard, so an error in it can't replace
            // the code raised below.
            if (TavObjGetType(stream) == TavStream)
                TavObjFree(stream);
            if (TavObjGetType(addedLength) != TavNull) {
                if (!madeDict && TavObjGetType(dict) == TavDict)
                    TavDictRemove(dict, LengthKey());
                if (TavObjIsIndirect(addedLength))
                    TavObjFree(addedLength);
            }
            if (madeDict)
                TavObjDestroyTree(dict, -1);
        });
        QSRaise(code);
    }
    return stream;
}

// Gives an existing stream new data and, unless `dict` is the null object, a new dictionary. If
// any step fails, the old body, container links and Length are put back and the error is raised
// again.
void TavStreamSetSource(TavObj stream, QSStm* source, int32_t start, uint16_t needsEncoding, TavObj dict,
                        TavObj encodeParms, int32_t length)
{
    TavEntry* entry = nullptr;
    TavStreamRec* body = TavStreamBody(stream, &entry);
    TavDoc* doc = TavObjGetDoc(stream);
    const uint32_t number = TavObjNumber(stream);
    // Writing the stream can change Length, so its value is noted now and compared after a
    // failure.
    int32_t notedLength = 0;
    const bool hadLength = LengthValue(body->dict, &notedLength);
    const bool newDict = TavObjGetType(dict) != TavNull;
    if (newDict && TavObjGetType(dict) != TavDict)
        QSRaise(kExpectedDictError);
    if (entry->flags & kTavEntryLocked)
        QSRaise(kTavErrInvalidObj);
    // Locked while the body is edited, so that a purge set off by a call below can't swap the
    // stream out half changed.
    TavEntryLock(entry, doc, 1, number);
    const TavStreamRec old = *body;
    bool dictSet = false;
    const QSErrorCode code = QSGuarded([&] {
        if (newDict) {
            TavSetContainerChecked(dict, stream.b, 1);
            // Set between the two container changes, so that the restore undoes them only if the
            // new dictionary was really attached.
            dictSet = true;
            // The old dictionary is only detached; it is not destroyed here.
            TavSetContainerChecked(old.dict, 0, 0);
        }
        TavStreamRec* now = static_cast<TavStreamRec*>(TavStoreGetEntry(doc, number, 1)->body);
        if (newDict)
            now->dict = dict;
        now->source = source;
        now->start = start;
        now->needsEncoding = needsEncoding;
        now->encodeParms = encodeParms;
        now->length = length;
        // Without the modified mark TavObjSwapOut would write nothing and the new source would
        // never be copied.
        TavObjMarkModified(stream);
        // SwapOutAt passes over locked entries, so the lock has to go before the swap-out.
        TavEntryUnlock(TavStoreGetEntry(doc, number, 1), doc, 1, number);
        TavObjSwapOut(stream);
    });
    if (!code)
        return;
    // The old state back: the body is still in memory after a failed write.
    QSGuarded([&] {
        TavEntry* back = TavStoreGetEntry(doc, number, 1);
        TavEntryLock(back, doc, 1, number);
        if (back->flags & kTavEntryInMemory) {
            TavStreamRec* now = static_cast<TavStreamRec*>(back->body);
            if (dictSet) {
                TavSetContainerChecked(dict, 0, 0);
                TavSetContainerChecked(old.dict, stream.b, 0);
            }
            *now = old;
        }
        int32_t lengthNow = 0;
        const bool hasLength = LengthValue(old.dict, &lengthNow);
        // Only a Length that was there before is restored, and only if it vanished or changed. It
        // comes back as a direct integer.
        if (hadLength && (!hasLength || lengthNow != notedLength))
            TavDictPut(old.dict, LengthKey(), TavNewInteger(doc, 0, notedLength));
    });
    TavEntryUnlock(TavStoreGetEntry(doc, number, 1), doc, 1, number);
    QSRaise(code);
}
