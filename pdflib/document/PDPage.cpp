// The page tree (count, recount, find, index), inherited attributes, the
// per-document cache of page records, the attributes read once per
// binding, and the rectangle helpers. Every walk over the tree ends within
// kPDPageTreeMaxDepth levels and kPDPageTreeMaxNodes nodes, whatever the
// file's Kids and Parent links say; at the bound pdErrBadPageTree.
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/objects/TavParse.h"
#include "pdflib/document/PDDoc.h"

namespace {

// Keys and type names of the page tree as atom numbers, so that dictionary lookups need no text.
// Atoms() fills them all together.
struct PageAtoms {
    QSAtom kids, count, parent, type, pages, page, mediaBox, cropBox, rotate;
};

const PageAtoms& Atoms()
{
    // Atom numbers stay fixed for the life of the atom table; looked up
    // on every call would be as right but slower on long documents.
    static PageAtoms atoms;
    // The cached numbers belong to one atom table. When another table is current they are looked
    // up again, and the pointer is set last, so a lookup that raises is tried again on the next
    // call.
    static const QSStrTable* table = nullptr;
    if (table != QSAtomTable()) {
        atoms = PageAtoms{QSAtomFromString("Kids"),     QSAtomFromString("Count"),   QSAtomFromString("Parent"),
                          QSAtomFromString("Type"),     QSAtomFromString("Pages"),   QSAtomFromString("Page"),
                          QSAtomFromString("MediaBox"), QSAtomFromString("CropBox"), QSAtomFromString("Rotate")};
        table = QSAtomTable();
    }
    return atoms;
}

bool IsNull(TavObj obj)
{
    return TavObjGetType(obj) == TavNull;
}

// Whether a node is an inner node is decided by its Kids key and not by its Type, so a node with a
// wrong or absent Type is still walked.
bool HasKids(TavObj node)
{
    return !IsNull(node) && TavObjGetType(node) == TavDict && TavDictKnown(node, Atoms().kids);
}

// A node's count as the walks take it: its Count, or 1 when it is null or
// has none.
int32_t NodeCount(TavObj node)
{
    if (IsNull(node) || TavObjGetType(node) != TavDict)
        return 1;
    // A Count of 0 or below comes back as it stands. PDPageTreeCount takes it as unknown, and
    // PDPageTreeRecount uses 0 to mean not yet counted.
    const TavObj count = TavDictGet(node, Atoms().count);
    return IsNull(count) ? 1 : TavIntegerValue(count);
}

TavObj KidsOf(TavObj node)
{
    // Kids that is not an array becomes null, for which KidCount gives 0, so the walks see a node
    // without kids and make no array call on another type.
    const TavObj kids = TavDictGet(node, Atoms().kids);
    return TavObjGetType(kids) == TavArray ? kids : TavNewNull();
}

uint32_t KidCount(TavObj kids)
{
    return IsNull(kids) ? 0 : TavArrayLength(kids);
}

TavLinearRecord* LinearOf(TavObj obj)
{
    // The PDDoc is reached through the client data of the object's own document. Null means there
    // is no linearized record to ask, and the callers then use the tree.
    TavDoc* tavDoc = TavObjGetDoc(obj);
    PDDoc* doc = tavDoc ? static_cast<PDDoc*>(TavDocGetClientData(tavDoc)) : nullptr;
    return doc && PDDocIsLinearized(doc) ? doc->linear : nullptr;
}

QSFile* FileOf(TavObj obj)
{
    TavDoc* tavDoc = TavObjGetDoc(obj);
    PDDoc* doc = tavDoc ? static_cast<PDDoc*>(TavDocGetClientData(tavDoc)) : nullptr;
    return doc ? doc->file : nullptr;
}

// Runs body with the file's no-wait word at `noWait`, restoring it on both paths.
template <class Body>
void WithNoWait(QSFile* file, uint16_t noWait, Body&& body)
{
    const uint16_t old = file ? QSFileSetFlags(file, noWait) : 0;
    // The body's error is caught first and raised again only after the old word is back, so a walk
    // that fails cannot leave the file in the changed mode.
    const QSErrorCode code = QSGuarded(body);
    if (file)
        QSFileSetFlags(file, old);
    if (code)
        QSRaise(code);
}

int16_t Rotation(TavObj pageObj)
{
    const TavObj rotate = PDPageGetInheritedAttr(pageObj, Atoms().rotate);
    if (IsNull(rotate))
        return 0;
    // The remainder keeps the sign of the value, so negative angles are lifted into 0 to 359: -90
    // stays -90 and becomes 270, while 450 becomes 90. The angle is not forced to a multiple of
    // 90.
    int32_t value = TavIntegerValue(rotate) % 360;
    if (value < 0)
        value += 360;
    return static_cast<int16_t>(value);
}

// Raises for a pointer that is in no page list before it is dereferenced, and hands the page back
// so that the accessors can use it in one expression.
PDPage* CheckedPage(PDPage* page)
{
    PDPageValidate(page);
    return page;
}

// Counts from the file may be anything: sums are taken in 64 bits and
// saturated to the 32-bit range the objects hold.
int32_t Saturated(int64_t value)
{
    // For example 2147483647 plus 5 gives 2147483647 and does not wrap to a negative count.
    return static_cast<int32_t>(value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : value);
}

int16_t ClampSize(int32_t size)
{
    // These are the limits PDPageReadAttrs tests against, so a size it accepts would pass through
    // unchanged.
    return static_cast<int16_t>(size < kPDPageMinSize ? kPDPageMinSize : size > kPDPageMaxSize ? kPDPageMaxSize : size);
}

}  // namespace

// ---- the tree ------------------------------------------------------------------------------

int32_t PDPageTreeCount(TavObj node)
{
    // A node without Kids is a page itself, so a document whose root is a lone page has one page.
    if (!HasKids(node))
        return 1;
    const int32_t count = NodeCount(node);
    // A negative Count is as unknown as 0.
    if (count > 0)
        return count;
    // The recount writes into the tree's dictionaries, so later calls find a positive Count and
    // return early. A tree without pages still has 0 afterwards and is walked again each time.
    PDPageTreeRecount(node);
    return NodeCount(node);
}

// Walks depth first on an explicit stack instead of recursing. Inner nodes start at 0, and each
// finished dictionary node adds its count to its Parent's Count. A root with two pages and an
// inner node of three pages goes 0, 3, 4, 5, as the last kid is handled first.
void PDPageTreeRecount(TavObj root)
{
    const PageAtoms& atoms = Atoms();
    TavDoc* tavDoc = TavObjGetDoc(root);
    // The root must read as 0, because the loop takes a nonzero Count as already known and would
    // pop the root without opening it.
    if (HasKids(root))
        TavDictPut(root, atoms.count, TavNewInteger(tavDoc, 0, 0));
    TavParseStack* stack = TavParseStackNew();
    // A node whose kids are being counted lies under a mark; reaching the
    // mark again means they are done, so a subtree without pages ends too.
    const TavObj mark = TavObjMake(kTavTypeMark, false, 0, 0);
    uint32_t depth = 0;
    uint32_t visited = 0;
    const QSErrorCode code = QSGuarded([&] {
        TavParseStackPush(stack, root);
        while (TavParseStackDepth(stack) > 0) {
            TavObj node = TavParseStackTop(stack);
            bool finished = false;
            if (TavObjTypeBits(node) == kTavTypeMark && !TavObjIndirectBit(node)) {
                // Under the mark lies the node whose kids are done and whose Count now holds their
                // sum. The finished flag lets it be popped even when that sum is 0; without it an
                // empty subtree would be opened again.
                TavParseStackPop(stack);
                --depth;
                node = TavParseStackTop(stack);
                finished = true;
            }
            // An absent Type is filled in from the presence of Kids. One that is there is left
            // alone, even if it disagrees.
            if (!finished && TavObjGetType(node) == TavDict && !TavDictKnown(node, atoms.type))
                TavDictPut(node, atoms.type, TavNewName(tavDoc, 0, HasKids(node) ? atoms.pages : atoms.page));
            const int32_t count = NodeCount(node);
            // Pages give 1 and finished nodes give their sum. Only an unfinished node with count 0
            // goes on to have its kids opened.
            if (finished || count != 0) {
                if (TavObjGetType(node) == TavDict) {
                    const TavObj parent = TavDictGet(node, atoms.parent);
                    if (TavObjGetType(parent) == TavDict)
                        TavDictPut(parent, atoms.count,
                                   TavNewInteger(tavDoc, 0, Saturated(int64_t{NodeCount(parent)} + count)));
                }
                TavParseStackPop(stack);
                continue;
            }
            const TavObj kids = KidsOf(node);
            const uint32_t n = KidCount(kids);
            if (n == 0) {
                TavParseStackPop(stack);
                continue;
            }
            // depth is the number of marks on the stack. The whole length of Kids is added to
            // visited before a kid is pushed, so an overlong array raises instead of growing the
            // stack.
            if (++depth > kPDPageTreeMaxDepth || (visited += n) > kPDPageTreeMaxNodes)
                QSRaise(kPDErrBadPageTree);
            TavParseStackPush(stack, mark);
            for (uint32_t i = 0; i < n; ++i) {
                const TavObj kid = TavArrayGet(kids, static_cast<int32_t>(i));
                if (TavObjGetType(kid) == TavDict) {
                    // Parent is rewritten to the node that lists the kid, since the sums travel up
                    // through it. Counts of inner kids are cleared because those from the file are
                    // not relied on here. A kid with pages that is listed twice in one array is
                    // opened once, and its finished Count is added twice.
                    TavDictPut(kid, atoms.parent, node);
                    if (HasKids(kid))
                        TavDictPut(kid, atoms.count, TavNewInteger(tavDoc, 0, 0));
                }
                TavParseStackPush(stack, kid);
            }
        }
    });
    // The stack belongs to this function and is freed on both paths before an error goes on.
    TavParseStackFree(stack);
    if (code)
        QSRaise(code);
}

// Goes down by the Counts, with base as the number of pages before the kid being looked at. For
// index 5 and kids counting 3, 1 and 4, base moves from 0 to 3 to 4, and since 5 is below 8 the
// third kid is entered with base still 4.
TavObj PDPageTreeFind(TavObj root, int32_t index)
{
    int64_t base = 0;
    TavObj node = root;
    for (uint32_t depth = 0; HasKids(node); ++depth) {
        if (depth >= kPDPageTreeMaxDepth)
            QSRaise(kPDErrBadPageTree);
        const TavObj kids = KidsOf(node);
        const uint32_t n = KidCount(kids);
        bool descended = false;
        for (uint32_t i = 0; i < n; ++i) {
            const TavObj kid = TavArrayGet(kids, static_cast<int32_t>(i));
            const int32_t count = NodeCount(kid);
            if (index < base + count) {
                node = kid;
                descended = true;
                break;
            }
            base += count;
        }
        // The index lies past the counts of every kid.
        if (!descended)
            QSRaise(kPDErrBadPageTree);
    }
    // A root without Kids is the one page of its document.
    const bool lonePage = TavObjEqual(node, root) && index == 0;
    // The descent relied on Counts alone, so the index is worked out again from the page found and
    // must agree. A lone root is excepted, because without a Parent its index would be -1.
    if (!lonePage && PDPageTreeGetIndex(node) != index)
        QSRaise(kPDErrBadPageTree);
    return node;
}

// Climbs from the page to the root, adding the counts of the siblings before it at each level. A
// page second in its node, where that node follows kids counting 3 and 1, gets 1 + 3 + 1 = 5. The
// answer is -1 for a null object, a non-dictionary or a page without Parent.
int32_t PDPageTreeGetIndex(TavObj page)
{
    if (TavLinearRecord* linear = LinearOf(page)) {
        // A negative hint means that the tables have no answer, and the tree is climbed instead.
        const int32_t hinted = TavLinearObjectHint(linear, page);
        if (hinted >= 0)
            return hinted;
    }
    const PageAtoms& atoms = Atoms();
    int32_t result = -1;
    WithNoWait(FileOf(page), 0, [&] {
        // This leaves only the lambda. The result stays -1, and the file's flags are still
        // restored.
        if (IsNull(page) || TavObjGetType(page) != TavDict || !TavDictKnown(page, atoms.parent))
            return;
        int64_t sum = 0;
        TavObj node = page;
        TavObj parent = TavDictGet(node, atoms.parent);
        uint32_t visited = 0;
        for (uint32_t depth = 0; !IsNull(parent); ++depth) {
            if (depth >= kPDPageTreeMaxDepth)
                QSRaise(kPDErrBadPageTree);
            const TavObj kids = KidsOf(parent);
            const uint32_t n = KidCount(kids);
            for (uint32_t i = 0; i < n; ++i) {
                // The node bound runs over all levels together, while the depth bound stops a
                // chain of Parent links that loops.
                if (++visited > kPDPageTreeMaxNodes)
                    QSRaise(kPDErrBadPageTree);
                const TavObj kid = TavArrayGet(kids, static_cast<int32_t>(i));
                if (TavObjEqual(kid, node))
                    break;
                sum += NodeCount(kid);
            }
            node = parent;
            parent = TavDictGet(node, atoms.parent);
        }
        result = Saturated(sum);
    });
    return result;
}

TavObj PDPageTreeGetPage(TavObj root, int32_t index)
{
    TavLinearRecord* linear = LinearOf(root);
    // A linearized file gives the number of pages from its own record, so the range check does not
    // need the page tree.
    const int32_t count = linear ? TavLinearGetNumPages(linear) : PDPageTreeCount(root);
    if (index < 0 || index >= count)
        QSRaise(kPDErrBadParm);
    if (linear) {
        // Anything but a dictionary from the linearized record is not an error here; the tree walk
        // below gets its turn.
        const TavObj loaded = TavLinearLoadObject(linear, root, index);
        if (TavObjGetType(loaded) == TavDict)
            return loaded;
    }
    TavObj found = TavNewNull();
    // A walk that fails answers null; its error stays here, but for a
    // stop the person asked for and memory run out.
    const QSErrorCode code = QSGuarded([&] {
        WithNoWait(FileOf(root), 0, [&] {
            found = PDPageTreeFind(root, index);
            if (TavObjGetType(found) != TavDict)
                QSRaise(kPDErrBadPageObj);
        });
    });
    if (code == kQSFileErrUserRequestedStop || QSIsNoMemory(code))
        QSRaise(code);
    // found can hold an object of another type when the check inside raised, so the type is tested
    // again and the caller gets a dictionary or null.
    return TavObjGetType(found) == TavDict ? found : TavNewNull();
}

// The nearest value wins: the dictionary itself first, then its ancestors one by one. A key whose
// value is null counts as absent, and the search goes on above it. A chain that reaches the depth
// bound raises, so callers must be ready for an error as well as for null.
TavObj PDPageGetInheritedAttr(TavObj dict, QSAtom key)
{
    const QSAtom parentKey = Atoms().parent;
    for (uint32_t depth = 0; !IsNull(dict); ++depth) {
        if (depth >= kPDPageTreeMaxDepth)
            QSRaise(kPDErrBadPageTree);
        const TavObj value = TavDictGet(dict, key);
        if (!IsNull(value))
            return value;
        dict = TavDictGet(dict, parentKey);
    }
    return TavNewNull();
}

uint16_t PDPageHasInheritedAttr(TavObj dict, QSAtom key)
{
    return IsNull(PDPageGetInheritedAttr(dict, key)) ? 0 : 1;
}

namespace {

// [x0 y0 x1 y1] as left, bottom, right, top; out cleared first, true when present.
uint16_t ReadRect(TavObj value, QSFixedRect* rect)
{
    *rect = QSFixedRect{0, 0, 0, 0};
    if (IsNull(value))
        return 0;
    // The array order is x0 y0 x1 y1, which differs from left, top, right, bottom.
    // TavDictPutIntRect writes the sides in the same order.
    rect->left = TavFixedValue(TavArrayGet(value, 0));
    rect->bottom = TavFixedValue(TavArrayGet(value, 1));
    rect->right = TavFixedValue(TavArrayGet(value, 2));
    rect->top = TavFixedValue(TavArrayGet(value, 3));
    return 1;
}

}  // namespace

// Looks only in the given dictionary; PDPageGetInheritedRect also looks in the ancestors. Both
// clear the rectangle when the key is absent.
uint16_t TavDictGetFixedRect(TavObj dict, QSAtom key, QSFixedRect* rect)
{
    return ReadRect(TavDictGet(dict, key), rect);
}

uint16_t PDPageGetInheritedRect(TavObj dict, QSAtom key, QSFixedRect* rect)
{
    return ReadRect(PDPageGetInheritedAttr(dict, key), rect);
}

void TavDictPutIntRect(TavDoc* doc, TavObj dict, QSAtom key, const QSFixedRect* rect)
{
    IntRect rounded;
    // The sides are stored as whole numbers, so fractions are lost: 611.6 is written as 612.
    FixedRectRoundToIntRect(rect, &rounded);
    const TavObj array = TavNewArray(doc, 0, 4);
    const int16_t sides[4] = {rounded.left, rounded.bottom, rounded.right, rounded.top};
    for (int32_t i = 0; i < 4; ++i)
        TavArrayPut(array, i, TavNewInteger(doc, 0, sides[i]));
    TavDictPut(dict, key, array);
}

// ---- rectangles --------------------------------------------------------------------------

uint16_t IntRectIntersect(const IntRect* a, const IntRect* b, IntRect* out)
{
    // The result is built in a local because out may be one of the inputs; PDPageReadAttrs passes
    // its crop box as both.
    const IntRect r{a->left > b->left ? a->left : b->left, a->bottom > b->bottom ? a->bottom : b->bottom,
                    a->right < b->right ? a->right : b->right, a->top < b->top ? a->top : b->top};
    *out = r;
    // out is written even when nothing is shared. Rectangles that only touch, with left equal to
    // right, count as not meeting.
    return r.left < r.right && r.bottom < r.top ? 1 : 0;
}

void IntRectUnion(const IntRect* a, const IntRect* b, IntRect* out)
{
    // This is the smallest rectangle around both. A start value with its sides reversed, such as
    // the page bounds set in PDPageReadAttrs, gives way entirely to the other rectangle.
    const IntRect r{a->left < b->left ? a->left : b->left, a->bottom < b->bottom ? a->bottom : b->bottom,
                    a->right > b->right ? a->right : b->right, a->top > b->top ? a->top : b->top};
    *out = r;
}

void IntRectToFixedRect(const IntRect* in, QSFixedRect* out)
{
    // Multiplied, not shifted: the sides may be negative.
    out->left = in->left * kQSFixedOne;
    out->top = in->top * kQSFixedOne;
    out->right = in->right * kQSFixedOne;
    out->bottom = in->bottom * kQSFixedOne;
}

void FixedRectToIntRect(const QSFixedRect* in, IntRect* out)
{
    // Rounds outward, so the result covers the input: left 10.5 becomes 10, right 20.25 becomes
    // 21, and right 20.0 stays 20. The addition is done in 64 bits because it could overflow near
    // the top of the range.
    out->left = static_cast<int16_t>(in->left >> 16);
    out->bottom = static_cast<int16_t>(in->bottom >> 16);
    out->right = static_cast<int16_t>((static_cast<int64_t>(in->right) + 0xFFFF) >> 16);
    out->top = static_cast<int16_t>((static_cast<int64_t>(in->top) + 0xFFFF) >> 16);
}

void FixedRectRoundToIntRect(const QSFixedRect* in, IntRect* out)
{
    // Rounds to the nearest whole number with halves going up: 10.5 becomes 11 and -10.5 becomes
    // -10.
    auto round = [](QSFixed x) { return static_cast<int16_t>((static_cast<int64_t>(x) + 0x8000) >> 16); };
    out->left = round(in->left);
    out->bottom = round(in->bottom);
    out->right = round(in->right);
    out->top = round(in->top);
}

// ---- documents' pages ----------------------------------------------------------------------

int32_t PDDocGetNumPages(PDDoc* doc)
{
    // A negative numPages means not counted yet. Once counted, the number is answered from here
    // without walking the tree.
    if (doc->numPages >= 0)
        return doc->numPages;
    PDDocValidate(doc);
    doc->numPages = PDDocIsLinearized(doc) ? TavLinearGetNumPages(doc->linear) : PDPageTreeCount(doc->pages);
    return doc->numPages;
}

uint32_t PDDocGetPageFlags(PDDoc* doc, int32_t index)
{
    QSList* list = doc->pageFlags;
    if (!list)
        return 0;
    // The list holds entries only for some pages. A page without one has flags 0, and the first
    // entry for an index wins.
    for (uint32_t i = 0; i < list->count; ++i) {
        const PDPageFlagsEntry* entry = static_cast<const PDPageFlagsEntry*>(QSListItem(list, i));
        if (entry->index == index)
            return entry->flags;
    }
    return 0;
}

void PDPageReadAttrs(PDPage* page)
{
    const PageAtoms& atoms = Atoms();
    // The defaults go in before anything that can raise, so a page that fails halfway still has
    // usable boxes and sizes.
    page->mediaBox = page->cropBox = IntRect{0, 0, 612, 792};
    page->width = 612;
    page->height = 792;
    // The sides are reversed on purpose: the first union with a real rectangle takes over all
    // four.
    page->bounds = IntRect{32767, 32767, -32768, -32768};
    page->bounds16 = 0;
    const QSErrorCode code = QSGuarded([&] {
        if (IsNull(page->pageObj)) {
            page->pageFlags = kPDPageFlagBad;
            return;
        }
        page->pageFlags = PDDocGetPageFlags(page->doc, page->index);
        QSFixedRect rect;
        if (PDPageHasInheritedAttr(page->pageObj, atoms.mediaBox)) {
            PDPageGetInheritedRect(page->pageObj, atoms.mediaBox, &rect);
            FixedRectRoundToIntRect(&rect, &page->mediaBox);
        } else {
            // The default is written in without the document counting as changed.
            TavDoc* tavDoc = TavObjGetDoc(page->pageObj);
            const uint16_t dirty = TavDocIsDirty(tavDoc);
            IntRectToFixedRect(&page->mediaBox, &rect);
            TavDictPutIntRect(tavDoc, page->pageObj, atoms.mediaBox, &rect);
            TavDocSetDirty(tavDoc, dirty);
        }
        if (PDPageHasInheritedAttr(page->pageObj, atoms.cropBox)) {
            PDPageGetInheritedRect(page->pageObj, atoms.cropBox, &rect);
            FixedRectRoundToIntRect(&rect, &page->cropBox);
            // A crop box that lies wholly outside the media box comes out with a side of zero or
            // less, and the range test below catches it.
            IntRectIntersect(&page->cropBox, &page->mediaBox, &page->cropBox);
        } else {
            page->cropBox = page->mediaBox;
        }
        // The differences need 32 bits: from -32768 to 32767 is 65535, too much for a 16-bit side.
        int32_t w = page->cropBox.right - page->cropBox.left;
        int32_t h = page->cropBox.top - page->cropBox.bottom;
        const bool outOfRange = w < kPDPageMinSize || w > kPDPageMaxSize || h < kPDPageMinSize || h > kPDPageMaxSize;
        if (outOfRange) {
            page->pageFlags |= kPDPageFlagBad;
            w = ClampSize(w);
            h = ClampSize(h);
            // The lower left corner stays and the opposite one moves, so the box agrees with the
            // clamped size. The media box then follows, which keeps the crop box within it.
            page->cropBox.right = static_cast<int16_t>(page->cropBox.left + w);
            page->cropBox.top = static_cast<int16_t>(page->cropBox.bottom + h);
            page->mediaBox = page->cropBox;
        }
        // The rotation applies to a clamped page as well, before the raise.
        const int16_t rotate = Rotation(page->pageObj);
        const bool upright = rotate == 0 || rotate == 180;
        // At angles other than 0 and 180 the sides change places: a 612 by 792 crop box at 90
        // degrees gives width 792 and height 612. The boxes themselves stay unrotated.
        page->width = static_cast<int16_t>(upright ? w : h);
        page->height = static_cast<int16_t>(upright ? h : w);
        if (outOfRange)
            QSRaise(kPDPErrPageDimOutOfRange);
    });
    // A stop goes on to the caller. After other errors the page keeps the values set so far and is
    // only marked bad.
    if (code == kQSFileErrUserRequestedStop)
        QSRaise(code);
    if (code)
        page->pageFlags |= kPDPageFlagBad;
}

// Returns the record already bound to the index, or binds an unused or new one. Each success adds
// one to the page's useCount and one to the document's refCount, and PDPageRelease takes both
// back. A page that cannot be read is still returned, marked bad.
PDPage* PDDocAcquirePage(PDDoc* doc, int32_t index)
{
    PDDocValidate(doc);
    if (index < 0 || index >= PDDocGetNumPages(doc))
        QSRaise(kPDErrBadParm);
    QSList* recs = doc->pageRecs;
    for (uint32_t i = 0; i < recs->count; ++i) {
        PDPage* page = static_cast<PDPage*>(QSListPointer(recs, i));
        // Unbound records have index -1 and cannot match, since the index was checked to be 0 or
        // more.
        if (page->index == index) {
            ++page->hits;
            ++page->useCount;
            ++doc->refCount;
            return page;
        }
    }
    PDPage* page = nullptr;
    // Below this size a new record is simply added. From it on, the unused record with the fewest
    // hits is rebound; if every record is in use, the list still grows.
    if (recs->count >= kPDPageCacheReuseFrom) {
        for (uint32_t i = 0; i < recs->count; ++i) {
            PDPage* candidate = static_cast<PDPage*>(QSListPointer(recs, i));
            // Of equals, the last in the list.
            if (candidate->useCount == 0 && (!page || candidate->hits <= page->hits))
                page = candidate;
        }
        if (page) {
            PDDocCacheEntryRelease(page);
            QSRecListFree(page->records);
            page->records = nullptr;
            page->pageObj = TavNewNull();
            page->index = -1;
        }
    }
    if (!page) {
        page = static_cast<PDPage*>(QSMemCallocOrRaise(1, sizeof(PDPage)));
        QSGuard guard;
        try {
            // Until the append succeeds only this function knows the record, so it must be freed
            // here on failure.
            QSListAppend(recs, &page);
        } catch (const QSException&) {
            guard.Pop();
            QSMemFree(page);
            QSRaise(QSGetExcErrorCode());
        }
    }
    *page = PDPage{};
    page->doc = doc;
    page->index = index;
    page->pageObj = TavNewNull();
    // Held while it is read, so that a purge from a failing allocation
    // leaves it bound.
    page->useCount = 1;
    QSErrorCode remembered = 0;
    // Set and restored by hand instead of through WithNoWait, because the error has to be sorted
    // below before anything is raised.
    const uint16_t oldNoWait = doc->file ? QSFileSetFlags(doc->file, 0) : 0;
    const QSErrorCode code = QSGuarded([&] {
        page->records = QSRecListNew(4, 0);
        page->pageObj = PDPageTreeGetPage(doc->pages, index);
        if (TavObjGetType(page->pageObj) != TavDict)
            QSRaise(kTavErrExpectedDict);
        PDPageReadAttrs(page);
        QSList* flags = doc->pageFlags;
        // The flags list is grown when one free slot or none is left.
        if (flags && flags->count + 1u >= flags->capacity)
            QSListGrow(flags);
    });
    // A stop, or memory run out, is not a bad page.
    if (code == kQSFileErrUserRequestedStop || QSIsNoMemory(code)) {
        if (doc->file)
            QSFileSetFlags(doc->file, oldNoWait);
        // The record stays free for the next acquisition.
        QSRecListFree(page->records);
        page->records = nullptr;
        // doc->refCount has not been raised yet, so only the record itself has to be undone.
        page->useCount = 0;
        page->index = -1;
        page->pageObj = TavNewNull();
        QSRaise(code);
    }
    remembered = code;
    if (doc->file)
        QSFileSetFlags(doc->file, oldNoWait);
    if (remembered) {
        if (IsNull(page->pageObj) || TavObjGetType(page->pageObj) != TavDict)
            PDPageReadAttrs(page);  // the defaults of a page not found
        // Set after PDPageReadAttrs, which assigns pageFlags afresh.
        page->pageFlags |= kPDPageFlagBad;
    }
    ++doc->refCount;
    return page;
}

void PDPageRelease(PDPage* page)
{
    if (!page)
        return;
    PDPageValidate(page);
    // A release without an acquisition raises, as the unsigned count would otherwise wrap.
    if (page->useCount == 0)
        QSRaise(kPDErrBadUnlock);
    // The record stays in the list with its attributes for the next acquisition. The document's
    // reference is dropped last, and the page is not touched after that.
    --page->useCount;
    PDDocDropRef(page->doc);
}

void PDPageValidate(const void* pointer)
{
    // The pointer is looked up in the page lists and is not read through here, so one that is no
    // longer listed raises.
    if (!PDDocListsHold(pointer, &PDDoc::pageRecs))
        QSRaise(kPDErrBadParm);
}

PDDoc* PDPageGetDoc(PDPage* page)
{
    return CheckedPage(page)->doc;
}

TavObj PDPageGetTavObj(PDPage* page)
{
    return CheckedPage(page)->pageObj;
}

int16_t PDPageGetRotate(PDPage* page)
{
    // Read from the dictionaries on each call, while width and height keep the rotation found when
    // the page was bound.
    return Rotation(CheckedPage(page)->pageObj);
}

void PDPageGetMediaBox(PDPage* page, QSFixedRect* box)
{
    // The box comes from the rounded copy, so a MediaBox side of 611.6 in the file is answered as
    // 612.
    IntRectToFixedRect(&CheckedPage(page)->mediaBox, box);
}

void PDPageGetCropBox(PDPage* page, QSFixedRect* box)
{
    // This is the crop box after it was cut to the media box and, where needed, clamped; it can
    // differ from the CropBox in the file.
    IntRectToFixedRect(&CheckedPage(page)->cropBox, box);
}
