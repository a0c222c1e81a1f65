// Thumbnails: the page's Thumb image decoded into a pixel record and a
// colour record, kept in the document's list for reuse, found through the
// hint tables for an arriving linearized file, released when unused.
#include <cstring>

#include "pdflib/core/QSAtoms.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSProgressive.h"
#include "pdflib/core/objects/TavStream.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/document/PDDoc.h"

namespace {

// Names needed to read a thumbnail's dictionary, kept as atom numbers. They are looked up again
// when the atom table changes.
struct ThumbAtoms {
    QSAtom thumb, width, height, colorSpace, indexed, deviceGray, deviceRGB;
};

const ThumbAtoms& Atoms()
{
    static ThumbAtoms atoms;
    static const QSStrTable* table = nullptr;
    if (table != QSAtomTable()) {
        atoms = ThumbAtoms{QSAtomFromString("Thumb"),      QSAtomFromString("Width"),
                           QSAtomFromString("Height"),     QSAtomFromString("ColorSpace"),
                           QSAtomFromString("Indexed"),    QSAtomFromString("DeviceGray"),
                           QSAtomFromString("DeviceRGB")};
        table = QSAtomTable();
    }
    return atoms;
}

bool IsNull(TavObj obj)
{
    return TavObjGetType(obj) == TavNull;
}

bool IsName(TavObj obj, QSAtom atom)
{
    // The type is tested first, so the name's value is read only from a name.
    return TavObjGetType(obj) == TavName && TavNameValue(obj) == atom;
}

void FreeImage(PDThumb* thumb)
{
    QSMemFree(thumb->pixels);
    QSMemFree(thumb->colors);
    // The pointers are cleared because PDThumbAllocPixels does nothing while pixels is set; a
    // reload depends on this.
    thumb->pixels = nullptr;
    thumb->colors = nullptr;
}

// A row's bytes, unpadded and padded to 4, in 64 bits.
uint64_t RowBytes(uint32_t width, uint32_t bitsPerPixel)
{
    // Rounds up to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
    return (uint64_t{width} * bitsPerPixel + 7) / 8;
}
uint64_t Padded(uint64_t row)
{
    // The next multiple of 4: 5 becomes 8, and 8 stays 8.
    return (row + 3) & ~uint64_t{3};
}

int32_t IntegerOr(TavObj dict, QSAtom key, int32_t absent)
{
    const TavObj value = TavDictGet(dict, key);
    return IsNull(value) ? absent : TavIntegerValue(value);
}

}  // namespace

// Failure is silent and shows only as pixels staying null, which PDThumbLoad turns into an error.
// A thumbnail that already has pixels is left as it is.
void PDThumbAllocPixels(PDThumb* thumb, int32_t width, int32_t height, const PDThumbColors* colors)
{
    if (thumb->pixels)
        return;
    if (width < 1 || height < 1 || width > static_cast<int32_t>(kPDThumbMaxSide) ||
        height > static_cast<int32_t>(kPDThumbMaxSide))
        return;
    const uint64_t row = RowBytes(static_cast<uint32_t>(width), colors->bitsPerPixel);
    // Room is taken for padded rows although rowBytes starts with the plain length, so either
    // layout of the stream fits.
    const uint64_t size = uint64_t(height) * Padded(row) + sizeof(PDThumbPixels);
    // The row length must fit its 16-bit field, and the size a signed 32-bit number, since reads
    // take their length as one.
    if (row > 0xFFFF || size > 0x7FFFFFFF)
        return;
    void* pixels = QSMemCalloc(1, static_cast<uint32_t>(size));
    if (!pixels)
        return;
    PDThumbPixels* header = static_cast<PDThumbPixels*>(pixels);
    header->width = static_cast<uint16_t>(width);
    header->height = static_cast<uint16_t>(height);
    header->rowBytes = static_cast<uint16_t>(row);
    thumb->pixels = pixels;
}

// Reads and checks the dictionary, then fills the colour record, then the pixels, which need the
// bits per pixel from it. When it raises, the colour record may still hang on the thumbnail, and
// freeing it falls to the caller. Without a thumbnail object it returns with no image and no
// error.
void PDThumbLoad(PDThumb* thumb)
{
    if (IsNull(thumb->thumbObj))
        return;
    const ThumbAtoms& atoms = Atoms();
    const TavObj dict = TavStreamDict(thumb->thumbObj);
    const int32_t height = IntegerOr(dict, atoms.height, 0);
    const int32_t width = IntegerOr(dict, atoms.width, 0);
    const int32_t bitsPerComponent = IntegerOr(dict, kQSAtomBitsPerComponent, 0);
    TavObj space = TavDictGet(dict, atoms.colorSpace);
    // An array of one element stands for the colour space inside it, so [/DeviceRGB] is read like
    // /DeviceRGB.
    if (TavObjGetType(space) == TavArray && TavArrayLength(space) == 1)
        space = TavArrayGet(space, 0);
    TavObj base = space;
    TavObj lookup = TavNewNull();
    int32_t highest = 0;
    uint16_t indexed = 0;
    if (TavObjGetType(space) == TavArray) {
        // The other array accepted is Indexed with its four parts: the name, the base space, the
        // highest index and the lookup table.
        if (TavArrayLength(space) != 4 || !IsName(TavArrayGet(space, 0), atoms.indexed))
            QSRaise(kPDErrThumbError);
        base = TavArrayGet(space, 1);
        highest = TavIntegerValue(TavArrayGet(space, 2));
        lookup = TavArrayGet(space, 3);
        indexed = 1;
    }
    uint16_t components = 0;
    if (IsName(base, atoms.deviceGray))
        components = 1;
    else if (IsName(base, atoms.deviceRGB))
        components = 3;
    else
        QSRaise(kPDErrThumbError);
    // The fields are 16-bit: sides and indexes outside them are refused
    // before anything is allocated. Indexed samples are BitsPerComponent
    // bits each.
    const bool depthOk = bitsPerComponent == 1 || bitsPerComponent == 2 || bitsPerComponent == 4 ||
                         bitsPerComponent == 8 || (!indexed && bitsPerComponent == 16);
    if (width < 1 || height < 1 || width > static_cast<int32_t>(kPDThumbMaxSide) ||
        height > static_cast<int32_t>(kPDThumbMaxSide) || !depthOk || (indexed && (highest < 0 || highest > 255)))
        QSRaise(kPDErrThumbError);
    // The highest index is already known to be 0 to 255, so adding 1 cannot overflow. With 255 and
    // an RGB base the palette takes 256 * 3 = 768 bytes.
    const uint32_t paletteBytes = indexed ? static_cast<uint32_t>(highest + 1) * components : 0;
    // An indexed pixel is a single sample whatever the base space. At a width of 100, 4-bit
    // indexes need 50 bytes a row and 8-bit RGB needs 300.
    const uint32_t bitsPerPixel = indexed ? static_cast<uint32_t>(bitsPerComponent)
                                          : static_cast<uint32_t>(bitsPerComponent) * components;
    const uint64_t row = RowBytes(static_cast<uint32_t>(width), bitsPerPixel);
    const uint64_t padded = Padded(row);
    // These are the bounds of PDThumbAllocPixels as well, so if that leaves pixels null
    // afterwards, the cause is memory.
    if (row > 0xFFFF || uint64_t(height) * padded + sizeof(PDThumbPixels) > 0x7FFFFFFF)
        QSRaise(kPDErrThumbError);

    void* colors = QSMemCalloc(1, 20 + paletteBytes);
    if (!colors)
        QSRaise(kQSErrNoMemory);
    // Attached before the palette is read, so that the caller's FreeImage reaches it if a later
    // step raises.
    thumb->colors = colors;
    PDThumbColors* header = static_cast<PDThumbColors*>(colors);
    header->paletteBytes = static_cast<uint16_t>(paletteBytes);
    header->bitsPerComponent = static_cast<uint16_t>(bitsPerComponent);
    header->bitsPerPixel = static_cast<uint16_t>(bitsPerPixel);
    header->components = components;
    header->colorSpace = space;
    header->indexed = indexed;
    if (indexed) {
        uint8_t* palette = PDThumbPalette(colors);
        if (TavObjGetType(lookup) == TavString) {
            uint32_t length = 0;
            const uint8_t* bytes = TavStringValue(lookup, &length);
            // A longer string is accepted and its extra bytes are ignored. A shorter one is
            // refused, as the copy would run past its end.
            if (length < paletteBytes)
                QSRaise(kPDErrThumbError);
            memcpy(palette, bytes, paletteBytes);
        } else if (TavObjGetType(lookup) == TavStream) {
            // A stream has to deliver the whole palette; a short read is an error.
            if (TavStreamReadBytes(lookup, palette, static_cast<int32_t>(paletteBytes)) !=
                static_cast<int32_t>(paletteBytes))
                QSRaise(kPDErrThumbError);
        } else {
            QSRaise(kPDErrThumbError);
        }
    }
    PDThumbAllocPixels(thumb, width, height, header);
    if (!thumb->pixels)
        QSRaise(kQSErrNoMemory);
    QSGuard guard;
    try {
        PDThumbPixels* pixels = static_cast<PDThumbPixels*>(thumb->pixels);
        const uint64_t wanted = uint64_t(height) * padded;
        // The padded length is asked for, and the amount that arrives tells the layout. With rows
        // of 5 bytes and height 10, 50 bytes mean plain rows, 80 mean rows padded to 8, and other
        // amounts are refused.
        const int32_t read = TavStreamReadBytes(thumb->thumbObj, PDThumbRows(pixels), static_cast<int32_t>(wanted));
        // Rows of the plain length one after the other, or padded to 4.
        if (read != static_cast<int32_t>(uint64_t(height) * row)) {
            if (read != static_cast<int32_t>(wanted))
                QSRaise(kPDErrThumbError);
            pixels->rowBytes = static_cast<uint16_t>(padded);
        }
    } catch (const QSException&) {
        guard.Pop();
        // Only the pixels are dropped here; the colour record stays with the thumbnail for the
        // caller to free.
        QSMemFree(thumb->pixels);
        thumb->pixels = nullptr;
        QSRaise(QSGetExcErrorCode());
    }
}

uint16_t PDDocReleaseCachedObjs(PDDoc* doc, int32_t first)
{
    QSList* thumbs = doc->thumbs;
    if (!thumbs)
        return 0;
    uint16_t removed = 0;
    // Goes from the end to first, so a removal does not shift entries still to be visited. Entries
    // before first are kept.
    for (int32_t i = static_cast<int32_t>(thumbs->count) - 1; i >= first && i >= 0; --i) {
        PDThumb* thumb = static_cast<PDThumb*>(QSListPointer(thumbs, static_cast<uint32_t>(i)));
        const TavObj stream = thumb->thumbObj;
        if (!IsNull(stream)) {
            // This step is done for held thumbnails too; useCount decides only whether the record
            // is freed. Its errors do not stop the loop, and when memory has run out the stream
            // object is freed instead.
            const QSErrorCode code = QSGuarded([&] { TavStoreCallGuarded(stream); });
            if (QSErrorIndex(code) == genErrNoMemory && QSErrorSystem(code) == kQSSysGeneral)
                QSGuarded([&] { TavObjFree(stream); });
        }
        if (thumb->useCount == 0) {
            FreeImage(thumb);
            QSMemFree(thumb);
            QSListRemove(thumbs, static_cast<uint16_t>(i));
            removed = 1;
        }
    }
    return removed;
}

uint16_t PDDocReleaseAllCachedObjs(PDDoc* doc, uint16_t clearMarks)
{
    // With clearMarks set, held thumbnails are released as well, and pointers handed out earlier
    // are no longer valid.
    if (clearMarks && doc->thumbs)
        for (uint32_t i = 0; i < doc->thumbs->count; ++i)
            static_cast<PDThumb*>(QSListPointer(doc->thumbs, i))->useCount = 0;
    return PDDocReleaseCachedObjs(doc, 0);
}

// With a page, the entry is matched by page object; without one, by index. A miss loads a new
// record and lists it. Errors are not raised but put in error, with null as the result.
PDThumb* PDDocFindOrLoadThumb(PDDoc* doc, PDPage* page, int32_t index, QSErrorCode* error)
{
    *error = 0;
    const QSAtom thumbKey = Atoms().thumb;
    PDThumb* result = nullptr;
    const QSErrorCode code = QSGuarded([&] {
        QSList* thumbs = doc->thumbs;
        for (uint32_t i = 0; i < thumbs->count; ++i) {
            PDThumb* thumb = static_cast<PDThumb*>(QSListPointer(thumbs, i));
            if (page) {
                if (!TavObjEqual(thumb->pageObj, page->pageObj))
                    continue;
                const TavObj current = TavDictGet(page->pageObj, thumbKey);
                // The page now names another thumbnail object, so the image is loaded again into
                // the same record and its address does not change.
                if (!TavObjEqual(thumb->thumbObj, current)) {
                    FreeImage(thumb);
                    thumb->thumbObj = current;
                    // Held while it loads, so that a purge leaves it listed.
                    ++thumb->useCount;
                    const QSErrorCode loaded = QSGuarded([&] { PDThumbLoad(thumb); });
                    --thumb->useCount;
                    if (loaded)
                        QSRaise(loaded);
                }
                result = thumb;
                return;
            }
            if (thumb->index == index) {
                result = thumb;
                return;
            }
        }
        // Before a new record is made, the unheld ones are dropped, except for the first in the
        // list.
        PDDocReleaseCachedObjs(doc, 1);
        PDThumb* thumb = static_cast<PDThumb*>(QSMemCallocOrRaise(1, sizeof(PDThumb)));
        QSGuard guard;
        try {
            thumb->doc = doc;
            thumb->index = index;
            thumb->pageObj = thumb->thumbObj = TavNewNull();
            if (page) {
                thumb->pageObj = page->pageObj;
                thumb->thumbObj = TavDictGet(page->pageObj, thumbKey);
            } else if (PDDocIsLinearized(doc)) {
                // If there is neither a page nor a linearized record, thumbObj stays null, and the
                // record is listed without an image.
                thumb->thumbObj = TavLinearLoadThumb(doc->linear, index);
            }
            PDThumbLoad(thumb);
            QSListAppend(thumbs, &thumb);
        } catch (const QSException&) {
            guard.Pop();
            // The record is not in the list on this path, so its image and the record itself are
            // freed here.
            FreeImage(thumb);
            QSMemFree(thumb);
            QSRaise(QSGetExcErrorCode());
        }
        result = thumb;
    });
    if (code) {
        // Bytes not yet arrived are a passing state, and a later call may try again. Other errors
        // set a mark on the document, after which PDPageGetThumb and PDPageAcquireThumb answer
        // null at once.
        if (code != kQSFileErrBytesNotReady)
            doc->stateFlags |= kPDDocThumbFailed;
        *error = code;
        return nullptr;
    }
    return result;
}

// useCount is not raised, so the thumbnail may be freed by the next load. To keep it longer, use
// PDPageAcquireThumb.
PDThumb* PDPageGetThumb(PDPage* page)
{
    PDPageValidate(page);
    PDDoc* doc = page->doc;
    if ((doc->stateFlags & kPDDocThumbFailed) || IsNull(TavDictGet(page->pageObj, Atoms().thumb)))
        return nullptr;
    QSErrorCode error = 0;
    PDThumb* thumb = PDDocFindOrLoadThumb(doc, page, page->index, &error);
    if (error)
        QSRaise(error);
    return thumb;
}

PDThumb* PDPageAcquireThumb(PDDoc* doc, int32_t index)
{
    if (doc->stateFlags & kPDDocThumbFailed)
        return nullptr;
    PDThumb* thumb = nullptr;
    // With thumbnail hints the page itself is not acquired, and a page known to have no thumbnail
    // gives null straight away.
    if (PDDocIsLinearized(doc) && TavLinearHasThumbHints(doc->linear)) {
        if (!TavLinearThumbKnown(doc->linear, index))
            return nullptr;
        QSErrorCode error = 0;
        thumb = PDDocFindOrLoadThumb(doc, nullptr, index, &error);
        if (error)
            QSRaise(error);
    } else {
        // The page is held only during the lookup and is released before an error goes on, so its
        // counts balance on both paths.
        PDPage* page = PDDocAcquirePage(doc, index);
        const QSErrorCode code = QSGuarded([&] {
            if (TavObjGetType(page->pageObj) == TavDict)
                thumb = PDPageGetThumb(page);
        });
        PDPageRelease(page);
        if (code)
            QSRaise(code);
    }
    if (thumb) {
        // Holds the thumbnail against release and the document along with it; PDThumbRelease
        // undoes both.
        ++thumb->useCount;
        ++doc->refCount;
    }
    return thumb;
}

void PDThumbValidate(const void* pointer)
{
    if (!PDDocListsHold(pointer, &PDDoc::thumbs))
        QSRaise(kPDErrBadParm);
}

void PDThumbRelease(PDThumb* thumb)
{
    if (!thumb)
        return;
    PDThumbValidate(thumb);
    if (thumb->useCount <= 0)
        QSRaise(kPDErrBadUnlock);
    // The record stays in the list for reuse, even at 0, until PDDocReleaseCachedObjs removes it.
    --thumb->useCount;
    PDDocDropRef(thumb->doc);
}
