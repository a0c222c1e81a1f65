/*
 * Copies pages between documents and saves a document as a PDF file. A page list made by a
 * non-recursive tree walk feeds both the merge table, which gathers the target's fonts,
 * descriptors and encodings, and the insertion. Insertion copies the chosen pages, then fills the
 * page references that the copying left null, and last hangs the copies under the target's root
 * and raises its count. One insert context and its hash tables span the whole run and are freed on
 * success and on failure. Saving collects the reachable indirect objects, writes them through a
 * sink that knows its position, and builds the cross-reference table from the offsets noted.
 */
#include "pdflib/tests/InsertKit.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

#include "pdflib/core/QSAtoms.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavWrite.h"
#include "pdflib/document/fonts/PDFontAtoms.h"

namespace {

QSAtom Atom(const char* name)
{
    return QSAtomFromString(name);
}

using Handle = std::pair<uint32_t, uint32_t>;
// The two words of a handle as a pair, which gives std::set the ordering it needs.
Handle Key(TavObj obj)
{
    return Handle{obj.a, obj.b};
}

bool Indirect(TavObj obj)
{
    return TavObjIsIndirect(obj) && TavObjGetType(obj) != TavNull;
}

// The target's fonts, their descriptors and encodings, once each.
struct TableBuilder {
    PDDoc* doc;
    std::set<Handle> seen;

    // True the first time an indirect object comes by. Direct objects and nulls answer false, so
    // they never get into the merge table.
    bool First(TavObj obj) { return Indirect(obj) && seen.insert(Key(obj)).second; }

    void Descriptor(TavObj font)
    {
        const TavObj descriptor = TavDictGet(font, Atom("FontDescriptor"));
        if (TavObjGetType(descriptor) == TavDict && First(descriptor))
            PDDocMergeTableAddDescriptor(doc, descriptor);
    }

    // Fonts shared by several pages stop at First, so their descriptor and encoding are not looked
    // at again.
    void Font(TavObj font)
    {
        if (TavObjGetType(font) != TavDict || !First(font))
            return;
        PDDocMergeTableAddFont(doc, font);
        Descriptor(font);
        const TavObj encoding = TavDictGet(font, kPDAtomEncoding);
        if (TavObjGetType(encoding) == TavDict && First(encoding))
            PDDocMergeTableAddEncoding(doc, encoding);
        // Of a composite font's descendants only the descriptors are added; the descendant
        // dictionaries themselves are neither added nor marked as seen.
        const TavObj descendants = TavDictGet(font, Atom("DescendantFonts"));
        if (TavObjGetType(descendants) == TavArray)
            for (uint32_t i = 0; i < TavArrayLength(descendants); ++i) {
                const TavObj descendant = TavArrayGet(descendants, static_cast<int32_t>(i));
                if (TavObjGetType(descendant) == TavDict)
                    Descriptor(descendant);
            }
    }
};

// The pages under a document's root Pages, in order: a walk with its own
// stack (a node met twice, as in a cycle, is not entered again), so that
// every page is reached once instead of being looked up by its index.
std::vector<TavObj> PagesInOrder(PDDoc* doc)
{
    std::vector<TavObj> pages;
    std::set<Handle> entered;
    struct Frame {
        TavObj kids;
        uint32_t next;
    };
    std::vector<Frame> stack;
    // Sorts a node into page or intermediate. A node without a Kids array counts as a page
    // whatever its Type, and so does one with Kids whose Type is Page. Direct nodes cannot be
    // recognised when met again, so the limit of 256 frames also bounds the walk; an intermediate
    // node beyond it is passed over.
    auto enter = [&](TavObj node) {
        if (TavObjGetType(node) != TavDict || (TavObjIsIndirect(node) && !entered.insert(Key(node)).second))
            return;
        const TavObj kids = TavDictGet(node, Atom("Kids"));
        const TavObj type = TavDictGet(node, Atom("Type"));
        const bool intermediate = TavObjGetType(kids) == TavArray &&
                                  !(TavObjGetType(type) == TavName && TavNameValue(type) == Atom("Page"));
        if (!intermediate)
            pages.push_back(node);
        else if (stack.size() < 256)
            stack.push_back(Frame{kids, 0});
    };
    enter(doc->pages);
    while (!stack.empty()) {
        // The reference is good only until enter is called, since a push may move the stack's
        // storage. That is why next is advanced before the kid is entered.
        Frame& top = stack.back();
        if (top.next >= TavArrayLength(top.kids)) {
            stack.pop_back();
            continue;
        }
        const TavObj kid = TavArrayGet(top.kids, static_cast<int32_t>(top.next++));
        enter(kid);
    }
    return pages;
}

// Where a page of the source went.
struct PageMap {
    QSHashTable* copies;  // source page -> its copy
};

// Called for each recorded slot after the copying: looks up the copy of the source page the slot
// named and stores it in the copied container.
uint16_t PointSlot(void* data, void* key, void* value)
{
    const PageMap* map = static_cast<const PageMap*>(data);
    const TavCopySlot* slot = static_cast<const TavCopySlot*>(key);
    const PDInsertPageSlot* where = static_cast<const PDInsertPageSlot*>(value);
    const TavObj* page = static_cast<const TavObj*>(QSHashTableFind(map->copies, &where->node));
    // A reference to a page not inserted, or to a node of the source's
    // tree, stays null; the new pages' Parent is set by the caller.
    if (!page || slot->key == Atom("Parent"))
        return 1;
    // An array slot is found by its index, a dictionary or stream slot by its key.
    const TavType type = TavObjGetType(where->parentCopy);
    if (type == TavArray)
        TavArrayPut(where->parentCopy, static_cast<int32_t>(slot->index), *page);
    else if (type == TavDict || type == TavStream)
        TavDictPut(where->parentCopy, slot->key, *page);
    return 1;
}

// A string sink that knows its position, for the object writer's offsets.
struct TellSink {
    QSStm* below;
    QSStm stm;
    std::string* out;
    uint8_t buffer[4096];

    // Takes the byte that no longer fits: the full buffer goes to the string, then the byte
    // becomes the first of the emptied buffer. The count is therefore one less than the size, 4095
    // of 4096.
    static int Put(int byte, QSStm* stm)
    {
        TellSink* self = static_cast<TellSink*>(stm->privateRecord);
        self->out->append(reinterpret_cast<char*>(stm->base), static_cast<size_t>(stm->current - stm->base));
        stm->current = stm->base;
        *stm->current++ = static_cast<uint8_t>(byte);
        stm->count = static_cast<int16_t>(stm->bufferSize - 1);
        return byte & 0xFF;
    }
    // Bytes already in the string plus those still in the buffer, so offsets are right without a
    // flush before each object.
    static int32_t Tell(QSStm* stm)
    {
        TellSink* self = static_cast<TellSink*>(stm->privateRecord);
        return static_cast<int32_t>(self->out->size() + static_cast<size_t>(stm->current - stm->base));
    }
    static void Close(QSStm*) {}
    static const QSStmProcs kProcs;

    // The stream holds pointers to this object and its buffer, so a sink must stay where it was
    // made and not be copied.
    explicit TellSink(std::string* o) : below(nullptr), out(o)
    {
        stm = QSStm{0, 0, sizeof buffer, sizeof buffer, buffer, buffer, this, &kProcs};
    }
    // Moves the remaining bytes to the string. Without a last call the end of the output, up to a
    // whole buffer, would be missing.
    void Drain()
    {
        out->append(reinterpret_cast<char*>(stm.base), static_cast<size_t>(stm.current - stm.base));
        stm.current = stm.base;
        stm.count = static_cast<int16_t>(stm.bufferSize);
    }
};
const QSStmProcs TellSink::kProcs = {TellSink::Put, nullptr, nullptr, TellSink::Close, nullptr, TellSink::Tell};

void Text(QSStm* stm, const std::string& text)
{
    TavWriteBytes(stm, text.data(), static_cast<uint32_t>(text.size()));
}

}  // namespace

// Resources are looked up with inheritance, so fonts named only on a Pages node are found as well.
void PdfInsertBuildMergeTable(PDDoc* target)
{
    PDDocMergeTableAcquire(target);
    // One builder serves the whole document, which lets its seen set catch a font used on many
    // pages.
    TableBuilder builder{target, {}};
    for (const TavObj& page : PagesInOrder(target)) {
        const TavObj resources = PDPageGetInheritedAttr(page, Atom("Resources"));
        if (TavObjGetType(resources) != TavDict)
            continue;
        const TavObj fonts = TavDictGet(resources, Atom("Font"));
        if (TavObjGetType(fonts) != TavDict)
            continue;
        TavObjEnum(
            fonts,
            [](TavObj, TavObj font, void* data) -> uint16_t {
                static_cast<TableBuilder*>(data)->Font(font);
                return 1;
            },
            &builder);
    }
}

// The range is clamped to the source's pages: 0 to 99 of a three-page source becomes 0 to 2. An
// empty range answers 0 before the target is touched.
int32_t PdfInsertPages(PDDoc* target, PDDoc* source, int32_t first, int32_t last, uint16_t noFontMerge)
{
    const std::vector<TavObj> sourcePages = PagesInOrder(source);
    const int32_t count = static_cast<int32_t>(sourcePages.size());
    if (first < 0)
        first = 0;
    if (last >= count)
        last = count - 1;
    if (first > last)
        return 0;
    TavDoc* doc = target->tavDoc;
    PDInsertContext context{target, nullptr, nullptr, noFontMerge, 0};
    PageMap map{nullptr};
    std::vector<TavObj> copies;
    const QSAtom inheritable[] = {Atom("Resources"), Atom("MediaBox"), Atom("CropBox"), Atom("Rotate")};
    // Errors are held back here so that the busy mark is cleared and the tables are freed below
    // before the error is raised again.
    const QSErrorCode code = QSGuarded([&] {
        context.copied = QSHashTableNew(16381, sizeof(TavObj), sizeof(TavObj), TavObjHash, TavObjCompare);
        context.pageSlots = QSHashTableNew(kTavCopyBuckets, sizeof(TavCopySlot), sizeof(PDInsertPageSlot),
                                           TavCopySlotHash, TavCopySlotCompare);
        map.copies = QSHashTableNew(4093, sizeof(TavObj), sizeof(TavObj), TavObjHash, TavObjCompare);
        // A table left by an earlier insertion is used again instead of being built anew.
        if (!noFontMerge && !target->mergeTable)
            PdfInsertBuildMergeTable(target);
        if (target->mergeTable)
            static_cast<PDDocMergeTable*>(target->mergeTable)->busy = 1;
        for (int32_t i = first; i <= last; ++i) {
            const TavObj original = sourcePages[static_cast<size_t>(i)];
            {
                const TavObj copy = TavObjCopyGraph(original, doc, &kPDInsertCopyProcs, &context);
                // What the page inherited from the source's tree becomes its own.
                for (QSAtom key : inheritable) {
                    // The page's own entry wins over an inherited one. The lookup goes to the
                    // original, whose Parent chain is whole; the copy's Parent has been cut.
                    if (TavDictKnown(original, key))
                        continue;
                    const TavObj value = PDPageGetInheritedAttr(original, key);
                    if (TavObjGetType(value) != TavNull)
                        TavDictPut(copy, key, TavObjCopyGraph(value, doc, &kPDInsertCopyProcs, &context));
                }
                QSHashTableAdd(map.copies, &original, &copy);
                copies.push_back(copy);
            }
        }
        // This must wait until the last page is copied, because a link on the first page may name
        // a later one whose copy did not exist yet.
        QSHashTableEnum(context.pageSlots, PointSlot, &map);
        // Appended under the root Pages: the new pages' own attributes
        // hide whatever the root would give them.
        const TavObj pages = target->pages;
        TavObj kids = TavDictGet(pages, Atom("Kids"));
        if (TavObjGetType(kids) != TavArray) {
            kids = TavNewArray(doc, 0, static_cast<int32_t>(copies.size()));
            TavDictPut(pages, Atom("Kids"), kids);
        }
        // Each copy gets its own value even where the source had none. Without the explicit Rotate
        // of 0, a page appended under a root with Rotate 90 would be turned.
        for (const TavObj& copy : copies) {
            if (!TavDictKnown(copy, Atom("Resources")))
                TavDictPut(copy, Atom("Resources"), TavNewDict(doc, 0, 1));
            if (!TavDictKnown(copy, Atom("Rotate")))
                TavDictPut(copy, Atom("Rotate"), TavNewInteger(doc, 0, 0));
            if (!TavDictKnown(copy, Atom("CropBox")) && TavDictKnown(copy, Atom("MediaBox")))
                TavDictPut(copy, Atom("CropBox"),
                           TavObjCopyGraph(TavDictGet(copy, Atom("MediaBox")), doc, nullptr, nullptr));
            TavDictPut(copy, Atom("Parent"), pages);
            TavArrayPut(kids, static_cast<int32_t>(TavArrayLength(kids)), copy);
        }
        // A missing Count, or one that is not an integer, is taken as 0.
        const TavObj countObj = TavDictGet(pages, Atom("Count"));
        const int32_t before = TavObjGetType(countObj) == TavInteger ? TavIntegerValue(countObj) : 0;
        TavDictPut(pages, Atom("Count"), TavNewInteger(doc, 0, before + static_cast<int32_t>(copies.size())));
        if (target->numPages >= 0)
            target->numPages += static_cast<int32_t>(copies.size());
        TavDocSetDirty(doc, 1);
    });
    // Reached with or without an error, so the mark does not outlive the insertion.
    if (target->mergeTable)
        static_cast<PDDocMergeTable*>(target->mergeTable)->busy = 0;
    QSHashTableFree(context.pageSlots);
    QSHashTableFree(context.copied);
    QSHashTableFree(map.copies);
    if (code)
        QSRaise(code);
    return static_cast<int32_t>(copies.size());
}

// Walks from the catalogue and Info, sorts what was found and writes header, objects, table and
// trailer in that order, since the table needs the objects' offsets and the trailer needs the
// table's.
std::string PdfWriteClassic(PDDoc* doc)
{
    TavDoc* tav = doc->tavDoc;
    const TavObj root = TavDocGetRoot(tav);
    const TavObj info = TavDocGetInfo(tav);
    // The reachable indirect objects: an explicit walk, no recursion.
    std::vector<uint8_t> seen(tav->objCount + 1, 0);
    std::vector<TavObj> objects;
    std::vector<TavObj> pending{root, info};
    while (!pending.empty()) {
        const TavObj obj = pending.back();
        pending.pop_back();
        const TavType type = TavObjGetType(obj);
        if (type == TavNull)
            continue;
        if (TavObjIsIndirect(obj)) {
            const uint32_t number = TavObjNumber(obj);
            // The seen mark ends cycles such as page to Parent to Kids and back to the page.
            if (number >= seen.size() || seen[number])
                continue;
            seen[number] = 1;
            objects.push_back(obj);
        }
        if (type != TavDict && type != TavArray && type != TavStream)
            continue;
        TavObjEnum(
            obj,
            [](TavObj first, TavObj second, void* data) -> uint16_t {
                auto* out = static_cast<std::vector<TavObj>*>(data);
                // Dictionary entries come as key and value; arrays and a
                // stream's dictionary as the first word.
                out->push_back(first);
                out->push_back(second);
                return 1;
            },
            &pending);
    }
    // Sorting also puts the highest number last, where the table size is read from.
    std::sort(objects.begin(), objects.end(),
              [](TavObj x, TavObj y) { return TavObjNumber(x) < TavObjNumber(y); });

    std::string out;
    TellSink sink(&out);
    QSStm* stm = &sink.stm;
    uint16_t major = 1, minor = 4;
    TavDocGetVersion(tav, &major, &minor);
    // The header says at least 1.4: 1.3 and 2.0 both become 1.4, while 1.7 stays.
    if (major != 1 || minor < 4)
        minor = 4;
    Text(stm, "%PDF-1." + std::to_string(minor) + "\n%\xE2\xE3\xCF\xD3\n");
    const uint32_t size = objects.empty() ? 1 : TavObjNumber(objects.back()) + 1;
    // An offset of -1 marks a number with no object; it becomes a free entry in the table.
    std::vector<int32_t> offsets(size, -1);
    std::vector<uint16_t> generations(size, 0);
    for (const TavObj& obj : objects) {
        // The position has to be taken before the object is written.
        offsets[TavObjNumber(obj)] = QSStmTell(stm);
        generations[TavObjNumber(obj)] = TavObjGeneration(obj);
        TavWriteObject(obj, stm);
    }
    const int32_t xref = QSStmTell(stm);
    Text(stm, "xref\n0 " + std::to_string(size) + "\n");
    char entry[24];
    for (uint32_t n = 0; n < size; ++n) {
        // Both forms print exactly 20 bytes, as the format demands, because readers find an entry
        // by multiplying. Entry 0 heads the free list with generation 65535.
        if (offsets[n] < 0)
            snprintf(entry, sizeof entry, "%010u %05u f\r\n", 0u, n == 0 ? 65535u : 1u);
        else
            snprintf(entry, sizeof entry, "%010ld %05u n\r\n", static_cast<long>(offsets[n]),
                     static_cast<unsigned>(generations[n]));
        Text(stm, entry);
    }
    std::string trailer = "trailer\n<< /Size " + std::to_string(size) + " /Root " +
                          std::to_string(TavObjNumber(root)) + " " + std::to_string(TavObjGeneration(root)) + " R";
    // A trailer can name Info only by reference, so a direct dictionary is left out.
    if (TavObjGetType(info) == TavDict && TavObjIsIndirect(info))
        trailer += " /Info " + std::to_string(TavObjNumber(info)) + " " + std::to_string(TavObjGeneration(info)) + " R";
    trailer += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    Text(stm, trailer);
    // The string is complete only after this; the trailer may still be in the buffer.
    sink.Drain();
    return out;
}
