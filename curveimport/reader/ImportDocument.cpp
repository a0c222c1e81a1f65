// The document reader.
#include "curveimport/reader/ImportDocument.h"

#include <cstring>

#include "curveimport/reader/ImportFilters.h"

namespace {

int32_t gOpenDocuments = 0;
KeywordTable* gXrefKeywords = nullptr;
KeywordTable* gObjectKeywords = nullptr;
KeywordTable* gContentKeywords = nullptr;
void (*gContentInstaller)(KeywordTable*) = nullptr;
void (*gContentUnknown)(const char*, void*) = nullptr;

constexpr int32_t kTailBytes = 256;
constexpr int32_t kProgressSteps = 128;
// Parents followed from a page before the chain counts as a cycle.
constexpr int32_t kParentLimit = 1024;

// ---- the object table ----

// Numbers below 65536 keep their order in the index, so that a section's
// run of numbers fills neighbouring slots; higher bits are spread over it.
uint32_t SlotOf(int32_t number, int32_t slotCount)
{
    const uint32_t n = static_cast<uint32_t>(number);
    return (n + (n >> 16) * 2654435761u) & static_cast<uint32_t>(slotCount - 1);
}

void Reindex(ImportObjectTable& table, int32_t slotCount)
{
    int32_t* slots = static_cast<int32_t*>(ImportAlloc(static_cast<uint32_t>(slotCount) * sizeof(int32_t)));
    ImportFree(table.slots);
    table.slots = slots;
    table.slotCount = slotCount;
    for (int32_t i = 0; i < table.count; ++i) {
        uint32_t s = SlotOf(table.entries[i].number, slotCount);
        while (slots[s])
            s = (s + 1) & static_cast<uint32_t>(slotCount - 1);
        slots[s] = i + 1;
    }
}

ImportObjectEntry* Lookup(ImportObjectTable& table, int32_t number)
{
    if (!table.slotCount)
        return nullptr;
    for (uint32_t s = SlotOf(number, table.slotCount);; s = (s + 1) & static_cast<uint32_t>(table.slotCount - 1)) {
        const int32_t at = table.slots[s];
        if (!at)
            return nullptr;
        if (table.entries[at - 1].number == number)
            return &table.entries[at - 1];
    }
}

constexpr int32_t kObjectLimit = 0x3FFFFFF;

// The entries moved into a block of capacity entries, the index sized for
// it (at most half full).
void GrowObjects(ImportObjectTable& table, int32_t capacity)
{
    ImportObjectEntry* entries =
        static_cast<ImportObjectEntry*>(ImportAlloc(static_cast<uint32_t>(capacity) * sizeof(ImportObjectEntry)));
    CopyBytes(entries, table.entries, static_cast<uint32_t>(table.count) * sizeof(ImportObjectEntry));
    ImportFree(table.entries);
    table.entries = entries;
    table.capacity = capacity;
    int32_t slotCount = table.slotCount ? table.slotCount : 512;
    while (slotCount < static_cast<int64_t>(capacity) * 2)
        slotCount *= 2;
    if (slotCount != table.slotCount)
        Reindex(table, slotCount);
}

// Room for wanted more entries without a copy or a second index, as
// far as the bytes left could hold them (a section's count is only a claim;
// an entry takes at least 18 bytes in its usual form).
void ReserveObjects(ImportObjectTable& table, int32_t wanted, int32_t bytesLeft)
{
    constexpr int32_t kEntryBytes = 18;
    const int32_t room = table.capacity - table.count;
    if (wanted <= room || bytesLeft <= 0)
        return;
    int64_t extra = wanted;
    if (extra > bytesLeft / kEntryBytes + 1)
        extra = bytesLeft / kEntryBytes + 1;
    const int64_t capacity = table.count + extra;
    if (capacity <= kObjectLimit)
        GrowObjects(table, static_cast<int32_t>(capacity));
}

// The first entry read for a number wins: the newest section is read first.
void AddObject(ImportObjectTable& table, int32_t number, int32_t generation, int32_t offset)
{
    if (table.count == table.capacity) {
        if (Lookup(table, number))
            return;
        const int32_t capacity = table.capacity ? table.capacity * 2 : 256;
        if (capacity > kObjectLimit)
            ImportFail(kImportErrNoMemory);
        GrowObjects(table, capacity);
    }
    uint32_t s = SlotOf(number, table.slotCount);
    for (; table.slots[s]; s = (s + 1) & static_cast<uint32_t>(table.slotCount - 1))
        if (table.entries[table.slots[s] - 1].number == number)
            return;
    ImportObjectEntry& entry = table.entries[table.count];
    entry.number = number;
    entry.generation = generation;
    entry.offset = offset;
    entry.reading = 0;
    entry.cached.kindWord = 0;
    table.slots[s] = ++table.count;
}

void DropCachedObjects(ImportObjectTable& table)
{
    for (int32_t i = 0; i < table.count; ++i)
        if (table.entries[i].cached.kindWord)
            FreeCell(table.entries[i].cached);
}

void FreeObjectTable(ImportObjectTable& table)
{
    DropCachedObjects(table);
    ImportFree(table.entries);
    ImportFree(table.slots);
    table = ImportObjectTable{};
}

ImportCell Resolver(int32_t number, int32_t generation, void* client)
{
    ImportDocument* document = static_cast<ImportDocument*>(client);
    ImportObjectEntry* entry = Lookup(document->objects, number);
    if (!entry)
        ImportFail(kImportErrUnderflow);
    if (!entry->cached.kindWord) {
        // An object whose reading needs itself (a Length pointing back at
        // its own stream) would be read inside itself without end.
        if (entry->reading)
            ImportFail(kImportErrSyntax);
        entry->reading = 1;
        ImportCell cell;
        try {
            ImportFrame frame;
            cell = ReadObjectAt(document, number, generation, entry->offset);
        } catch (...) {
            entry = Lookup(document->objects, number);
            entry->reading = 0;
            throw;
        }
        entry = Lookup(document->objects, number);
        entry->reading = 0;
        entry->cached = cell;
    }
    return BorrowCell(entry->cached);
}

// ---- progress ----

void StartProgress(ImportDocument* document, int32_t total)
{
    document->progressTotal = total;
    document->progressHigh = 0;
    document->progressLast = -1;
    document->progressEvery = total > kProgressSteps ? 0 : 1;
    document->progressScale = total > kProgressSteps ? kProgressSteps : total;
}

void ReportProgress(ImportDocument* document, int32_t done)
{
    if (done > document->progressHigh)
        document->progressHigh = done;
    done = document->progressHigh;
    const int32_t total = document->progressTotal;
    if (done <= 0 || done > total || gImportHost.noProgress || !gImportHost.progress)
        return;
    const int32_t value =
        document->progressEvery ? done : static_cast<int32_t>(static_cast<int64_t>(done) * document->progressScale / total);
    if (value == document->progressLast)
        return;
    document->progressLast = value;
    gImportHost.progress(done, total);
}

// ---- cross-reference keywords ----

struct XrefReading {
    ImportDocument* document;
    StreamLayer* reader;
    int32_t sectionStart;
    int32_t stackBase;
};

int32_t XrefNothing(void*)
{
    return 0;
}

void XrefAfterToken(void* client);

void XrefEntry(XrefReading* reading, bool inUse)
{
    CheckSignature("iiii");
    int32_t generation = PopInteger();
    int32_t offset = PopInteger();
    ImportCell& count = StackCell(0);
    ImportCell& first = StackCell(1);
    ImportObjectTable& objects = reading->document->objects;
    ReserveObjects(objects, count.value, gImportHost.inputLength - LayerTell(reading->reader));
    for (;;) {
        if (inUse)
            AddObject(objects, first.value, generation, offset);
        first.value = first.value == INT32_MAX ? first.value : first.value + 1;
        --count.value;
        if (count.value <= 0) {
            PopCell();
            PopCell();
            return;
        }
        // The entries that follow in their usual form are taken here, each
        // as the token loop would have run it, progress and cancel check
        // included.
        if (!ScanXrefEntry(reading->reader, &offset, &generation, &inUse))
            return;
        XrefAfterToken(reading);
    }
}

int32_t XrefInUse(void* client)
{
    XrefEntry(static_cast<XrefReading*>(client), true);
    return 0;
}

int32_t XrefFree(void* client)
{
    XrefEntry(static_cast<XrefReading*>(client), false);
    return 0;
}

int32_t XrefTrailer(void* client)
{
    if (StackDepth() != static_cast<XrefReading*>(client)->stackBase)
        ImportFail(kImportErrSyntax);
    return 0;
}

int32_t XrefStartXref(void*)
{
    CheckSignature("d");
    return 1;
}

void XrefAfterToken(void* client)
{
    XrefReading* reading = static_cast<XrefReading*>(client);
    ReportProgress(reading->document, LayerTell(reading->reader) - reading->sectionStart);
    ImportCancelCheck();
}

// ---- object keywords ----

struct ObjectReading {
    ImportDocument* document;
    StreamLayer* reader;
    int32_t stackBase;
};

int32_t ObjectObj(void* client)
{
    if (StackDepth() - static_cast<ObjectReading*>(client)->stackBase < 2)
        ImportFail(kImportErrSyntax);
    CheckSignature("ii");
    return 0;
}

int32_t ObjectStream(void* client)
{
    ObjectReading* reading = static_cast<ObjectReading*>(client);
    CheckSignature("d");
    SkipStreamEndOfLine(reading->reader);
    const int32_t start = LayerTell(reading->reader);
    PushCell(DictLookup(StackCell(0), "Length"));
    OpResolve();
    ImportCell length = PopCell();
    if (CellKind(length) != kCellInteger)
        ImportFail(kImportErrType);
    if (length.value < 0)
        ImportFail(kImportErrSyntax);
    int64_t end = static_cast<int64_t>(start) + length.value;
    if (end > gImportHost.inputLength)
        end = gImportHost.inputLength;
    LayerSeek(reading->reader, static_cast<int32_t>(end));
    ImportCell* cells = static_cast<ImportCell*>(ImportAlloc(3 * sizeof(ImportCell)));
    cells[0] = PopCell();
    cells[1] = MakeScalar(kCellInteger, start);
    cells[2] = MakeScalar(kCellInteger, static_cast<int32_t>(end));
    PushCell(MakeComposite(kCellStream, cells, 3));
    return 0;
}

int32_t ObjectEndStream(void*)
{
    CheckSignature("s");
    return 0;
}

int32_t ObjectEndObj(void* client)
{
    if (StackDepth() - static_cast<ObjectReading*>(client)->stackBase < 3)
        ImportFail(kImportErrSyntax);
    CheckSignature("ii?");
    return 1;
}

void CreateKeywordTables()
{
    gXrefKeywords = NewKeywordTable();
    AddLiteralKeywords(gXrefKeywords);
    AddKeyword(gXrefKeywords, "R", KeywordReference);
    AddKeyword(gXrefKeywords, "xref", XrefNothing);
    AddKeyword(gXrefKeywords, "startxref", XrefStartXref);
    AddKeyword(gXrefKeywords, "f", XrefFree);
    AddKeyword(gXrefKeywords, "n", XrefInUse);
    AddKeyword(gXrefKeywords, "trailer", XrefTrailer);

    gObjectKeywords = NewKeywordTable();
    AddLiteralKeywords(gObjectKeywords);
    AddKeyword(gObjectKeywords, "R", KeywordReference);
    AddKeyword(gObjectKeywords, "obj", ObjectObj);
    AddKeyword(gObjectKeywords, "endobj", ObjectEndObj);
    AddKeyword(gObjectKeywords, "stream", ObjectStream);
    AddKeyword(gObjectKeywords, "endstream", ObjectEndStream);

    gContentKeywords = NewKeywordTable();
    AddLiteralKeywords(gContentKeywords);
    if (gContentInstaller)
        gContentInstaller(gContentKeywords);
}

void FreeKeywordTables()
{
    FreeKeywordTable(gXrefKeywords);
    FreeKeywordTable(gObjectKeywords);
    FreeKeywordTable(gContentKeywords);
    gXrefKeywords = gObjectKeywords = gContentKeywords = nullptr;
}

// Reads the section at offset; answers its Prev (0: the last).
int32_t ReadXrefSection(ImportDocument* document, int32_t offset)
{
    StreamLayer* below = document->chain;
    const int32_t noted = LayerTell(below);
    const int32_t end = LayerSeek(below, -1) + 1;
    const int64_t start64 = static_cast<int64_t>(offset) + gImportHost.headerOffset;
    const int32_t start = start64 < 0 ? 0 : (start64 > end ? end : static_cast<int32_t>(start64));
    LayerSeek(below, start);
    StartProgress(document, end - start);

    XrefReading reading{document, nullptr, start, StackDepth()};
    int32_t prev = 0;
    ImportProtected(
        [&] {
            document->chain = reading.reader = PushLayer(below, NewTokenReader());
            TokenLoopOptions options;
            options.afterToken = XrefAfterToken;
            RunTokenLoop(reading.reader, gXrefKeywords, &reading, options);
            ImportCell trailer = PopCell();
            try {
                ImportFrame frame;
                if (CellKind(DictLookup(trailer, "Encrypt")) != kCellNull)
                    ImportFail(kImportErrEncrypted);
                const ImportCell next = DictLookup(trailer, "Prev");
                if (CellKind(next) == kCellInteger)
                    prev = next.value;
                else if (CellKind(next) != kCellNull)
                    ImportFail(kImportErrType);
            } catch (...) {
                FreeCell(trailer);
                throw;
            }
            if (!document->trailer.kindWord || CellKind(document->trailer) == kCellNull)
                document->trailer = trailer;
            else
                FreeCell(trailer);
        },
        [&] {
            document->chain = PopLayersTo(document->chain, below);
            LayerSeek(below, noted);
        });
    return prev;
}

void ReleaseDocumentCount()
{
    if (gOpenDocuments > 0 && --gOpenDocuments == 0)
        FreeKeywordTables();
}

void FreePageCells(ImportDocument* document)
{
    // The page cells borrow from the object cache.
    document->page = document->cropBox = document->mediaBox = NullCell();
    document->rotate = document->resources = NullCell();
}

}  // namespace

void SetContentKeywordInstaller(void (*install)(KeywordTable*))
{
    gContentInstaller = install;
}

void SetContentUnknownKeyword(void (*handler)(const char*, void*))
{
    gContentUnknown = handler;
}

const KeywordTable* ContentKeywords()
{
    return gContentKeywords;
}

void ImportCancelCheck()
{
    if (gImportHost.cancel && gImportHost.cancel())
        ImportFail(kImportErrUserStop);
}

ImportObjectEntry* FindObject(ImportDocument* document, int32_t number)
{
    return Lookup(document->objects, number);
}

ImportDocument* OpenDocument()
{
    // Tables made before a refused allocation go with it.
    if (gOpenDocuments == 0) {
        try {
            ImportFrame frame;
            CreateKeywordTables();
        } catch (...) {
            FreeKeywordTables();
            throw;
        }
    }
    ++gOpenDocuments;
    ImportDocument* document = nullptr;
    try {
        ImportFrame frame;
        document = static_cast<ImportDocument*>(ImportAlloc(sizeof(ImportDocument)));
        document->trailer = NullCell();
        FreePageCells(document);
        document->base = OpenBaseLayer();
        document->chain = PushLayer(document->base, NewBufferLayer(8192));
        SetImportResolver(Resolver, document);

        uint8_t tail[kTailBytes];
        LayerSeek(document->chain, -kTailBytes);
        if (LayerRead(document->chain, tail, kTailBytes) < kTailBytes)
            ImportFail(kImportErrShortData);
        int32_t last = kTailBytes - 1;
        while (last >= 0 && (tail[last] < '0' || tail[last] > '9'))
            --last;
        if (last < 0)
            ImportFail(kImportErrSyntax);
        int32_t first = last;
        while (first > 0 && tail[first - 1] >= '0' && tail[first - 1] <= '9')
            --first;
        char digits[kTailBytes + 1];
        std::memcpy(digits, tail + first, static_cast<size_t>(last - first + 1));
        digits[last - first + 1] = 0;
        int32_t offset = 0;
        if (!ParseInteger(digits, &offset))
            ImportFail(kImportErrSyntax);

        // Offsets already read: a Prev that leads back ends the chain.
        constexpr int32_t kSectionLimit = 1024;
        int32_t visited[kSectionLimit];
        int32_t visitedCount = 0;
        for (;;) {
            bool seen = false;
            for (int32_t i = 0; i < visitedCount; ++i)
                seen = seen || visited[i] == offset;
            if (seen || visitedCount == kSectionLimit)
                break;
            visited[visitedCount++] = offset;
            offset = ReadXrefSection(document, offset);
            if (offset == 0)
                break;
        }
    } catch (...) {
        if (document)
            CloseDocument(document);
        else
            ReleaseDocumentCount();
        throw;
    }
    return document;
}

void CloseDocument(ImportDocument* document)
{
    if (!document)
        return;
    {
        SetImportResolver(nullptr, nullptr);
        FreePageCells(document);
        if (document->trailer.kindWord)
            FreeCell(document->trailer);
        FreeObjectTable(document->objects);
        PopLayersTo(document->second, nullptr);
        PopLayersTo(document->chain, document->base);
        FreeBaseLayer(document->base);
        ImportFree(document);
    }
    ReleaseDocumentCount();
}

ImportCell ReadObjectAt(ImportDocument* document, int32_t number, int32_t generation, int32_t offset)
{
    StreamLayer* below = document->chain;
    const int32_t noted = LayerTell(below);
    const int64_t at = static_cast<int64_t>(offset) + gImportHost.headerOffset;
    LayerSeek(below, at < 0 ? 0 : (at > INT32_MAX ? INT32_MAX : static_cast<int32_t>(at)));
    ObjectReading reading{document, nullptr, StackDepth()};
    ImportCell object = NullCell();
    ImportProtected(
        [&] {
            document->chain = reading.reader = PushLayer(below, NewTokenReader());
            RunTokenLoop(reading.reader, gObjectKeywords, &reading, TokenLoopOptions{});
            object = PopCell();
            const int32_t gotGeneration = PopCell().value;
            const int32_t gotNumber = PopCell().value;
            // Anything else the object's text left below its header is not ours.
            while (StackDepth() > reading.stackBase) {
                ImportCell extra = PopCell();
                FreeCell(extra);
            }
            if (gotGeneration != generation || gotNumber != number) {
                FreeCell(object);
                ImportFail(kImportErrSyntax);
            }
        },
        [&] {
            document->chain = PopLayersTo(document->chain, below);
            LayerSeek(below, noted);
        });
    return object;
}

int32_t CountPages(ImportDocument* document)
{
    PushCell(BorrowCell(document->trailer));
    DictGetResolved("Root");
    DictGetResolved("Pages");
    DictGetResolved("Count");
    ImportCell count = PopCell();
    if (CellKind(count) != kCellInteger) {
        FreeCell(count);
        ImportFail(kImportErrType);
    }
    return count.value;
}

void SelectPage(ImportDocument* document, int32_t page)
{
    FreePageCells(document);
    DropCachedObjects(document->objects);
    const int32_t base = StackDepth();
    PushCell(BorrowCell(document->trailer));
    DictGetResolved("Root");
    DictGetResolved("Pages");
    int32_t n = page - 1;
    for (;;) {
        if (StackDepth() <= base)
            ImportFail(kImportErrUnderflow);
        ImportCell& top = StackCell(0);
        if (CellKind(top) == kCellDictionary) {
            PushCell(DictLookup(top, "Kids"));
            OpResolve();
            ImportCell kids = PopCell();
            if (CellKind(kids) == kCellNull) {
                if (n == 0)
                    break;
                --n;
                ImportCell node = PopCell();
                FreeCell(node);
            } else if (CellKind(kids) == kCellArray) {
                const ImportCell count = DictLookup(StackCell(0), "Count");
                PushCell(count);
                OpResolve();
                ImportCell value = PopCell();
                if (CellKind(value) != kCellInteger) {
                    FreeCell(kids);
                    FreeCell(value);
                    ImportFail(kImportErrType);
                }
                if (n < value.value) {
                    PushCell(kids);
                    PushInteger(0);
                } else {
                    FreeCell(kids);
                    n -= value.value;
                    ImportCell node = PopCell();
                    FreeCell(node);
                }
            } else {
                FreeCell(kids);
                ImportFail(kImportErrType);
            }
        } else if (CellKind(top) == kCellInteger) {
            const int32_t i = PopCell().value;
            ImportCell kids = PopCell();
            if (CellKind(kids) != kCellArray) {
                FreeCell(kids);
                ImportFail(kImportErrType);
            }
            // Every kid walked and the page not found: the node's Count
            // promised more pages than it holds.
            if (i >= CellCount(kids)) {
                FreeCell(kids);
                ImportFail(kImportErrUnderflow);
            }
            PushCell(kids);
            PushInteger(i + 1);
            PushCell(BorrowCell(kids.cells[i]));
            OpResolve();
        } else {
            ImportFail(kImportErrType);
        }
    }
    document->page = BorrowCell(StackCell(0));
    while (StackDepth() > base) {
        ImportCell cell = PopCell();
        FreeCell(cell);
    }

    ImportCell node = document->page;
    ImportCell* wanted[] = {&document->cropBox, &document->mediaBox, &document->rotate, &document->resources};
    const char* keys[] = {"CropBox", "MediaBox", "Rotate", "Resources"};
    for (int32_t hops = 0; CellKind(node) == kCellDictionary; ++hops) {
        if (hops == kParentLimit)
            ImportFail(kImportErrSyntax);
        for (int k = 0; k < 4; ++k)
            if (CellKind(*wanted[k]) == kCellNull)
                *wanted[k] = DictLookup(node, keys[k]);
        PushCell(DictLookup(node, "Parent"));
        OpResolve();
        node = PopCell();
        if (CellKind(node) != kCellDictionary)
            FreeCell(node);
    }
    if (CellKind(document->mediaBox) == kCellNull)
        ImportFail(kImportErrSyntax);
}

FixedBox PageBox(ImportDocument* document, PageBoxKind which)
{
    const ImportCell& box = which == kPageCropBox ? document->cropBox : document->mediaBox;
    if (CellKind(box) == kCellNull)
        return FixedBox{0, 0, 0, 0};
    if (CellKind(box) != kCellArray)
        ImportFail(kImportErrType);
    if (CellCount(box) < 4)
        ImportFail(kImportErrType);
    const int32_t base = StackDepth();
    for (int32_t i = 0; i < 4; ++i) {
        PushCell(BorrowCell(box));
        GetResolved(i);
    }
    FixedBox result = PopRectangle();
    (void)base;
    return result;
}

int32_t PageRotate(ImportDocument* document)
{
    const ImportCell& rotate = document->rotate;
    if (CellKind(rotate) == kCellNull)
        return 0;
    if (CellKind(rotate) != kCellInteger)
        ImportFail(kImportErrType);
    if (rotate.value % 90 != 0)
        ImportFail(kImportErrRange);
    return ImportIntToFixed(rotate.value);
}

ImportCell PageResources(ImportDocument* document)
{
    if (CellKind(document->resources) == kCellNull)
        ImportFail(kImportErrSyntax);
    if (CellKind(document->resources) != kCellReference)
        return document->resources;
    // An indirect Resources: the cached object, which lives as long as the document.
    PushCell(BorrowCell(document->resources));
    OpResolve();
    return PopCell();
}

namespace {

void ContentAfterToken(void* client)
{
    ImportDocument* document = static_cast<ImportDocument*>(client);
    ReportProgress(document, LayerTell(document->contentWindow) - document->contentStart + document->contentBefore);
    ImportCancelCheck();
}

}  // namespace

StreamLayer* OpenStreamData(ImportDocument* document, const ImportCell& stream, StreamLayer** below)
{
    if (CellKind(stream) != kCellStream)
        ImportFail(kImportErrType);
    const ImportCell& dictionary = stream.cells[0];
    StreamLayer* root = document->base;
    *below = root;
    StreamLayer* top = root;
    const int32_t base = StackDepth();
    try {
        ImportFrame frame;
        PushCell(DictLookup(dictionary, "Filter"));
        OpResolve();
        PushCell(DictLookup(dictionary, "DecodeParms"));
        OpResolve();
        const ImportCell& filter = StackCell(1);
        int32_t filters = 0;
        if (CellKind(filter) == kCellName)
            filters = 1;
        else if (CellKind(filter) == kCellArray)
            filters = CellCount(filter);
        else if (CellKind(filter) != kCellNull)
            ImportFail(kImportErrType);
        top = PushLayer(top, NewWindowLayer(stream.cells[1].value, stream.cells[2].value));
        top = PushLayer(top, NewBufferLayer(8192));
        for (int32_t i = 0; i < filters; ++i)
            top = PushFilter(document, top, i);
    } catch (...) {
        PopLayersTo(top, root);
        while (StackDepth() > base) {
            ImportCell cell = PopCell();
            FreeCell(cell);
        }
        throw;
    }
    while (StackDepth() > base) {
        ImportCell cell = PopCell();
        FreeCell(cell);
    }
    return top;
}

void RunContentStream(ImportDocument* document, const ImportCell& stream, int32_t index, int32_t count)
{
    if (CellKind(stream) != kCellStream)
        ImportFail(kImportErrType);
    const int32_t start = stream.cells[1].value, end = stream.cells[2].value;
    if (index == 0) {
        const int64_t total = static_cast<int64_t>(end - start) * count;
        document->contentTotal = total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
        // The scale and mode stay those the cross-reference reader left.
        document->progressTotal = document->contentTotal;
        document->progressHigh = 0;
    }
    StreamLayer* root = document->base;
    const int32_t noted = LayerTell(root);
    StreamLayer* below = nullptr;
    StreamLayer* top = nullptr;
    ImportProtected(
        [&] {
            top = OpenStreamData(document, stream, &below);
            StreamLayer* window = top;
            while (window->parent != root)
                window = window->parent;
            document->contentWindow = window;
            document->contentStart = start;
            document->contentBefore = static_cast<int32_t>(static_cast<int64_t>(index) * (document->contentTotal / count));
            top = PushLayer(top, NewTokenReader());
            document->contentReader = top;
            TokenLoopOptions options;
            options.content = true;
            options.unknownKeyword = gContentUnknown;
            options.afterToken = ContentAfterToken;
            RunTokenLoop(top, gContentKeywords, document, options);
        },
        [&] {
            document->contentReader = nullptr;
            if (top)
                PopLayersTo(top, root);
            LayerSeek(root, noted);
        });
}

void RunPageContent(ImportDocument* document, const FixedMatrix& pageMatrix)
{
    ImportProtected(
        [&] {
            PushMatrix(pageMatrix);
            if (KeywordHandler cm = FindKeyword(gContentKeywords, "cm"))
                cm(document);
            else
                DropAndFreeStack();
            PushCell(DictLookup(document->page, "Contents"));
            OpResolve();
            ImportCell contents = PopCell();
            if (CellKind(contents) == kCellNull)
                return;
            if (CellKind(contents) == kCellArray) {
                const int32_t count = CellCount(contents);
                for (int32_t i = 0; i < count; ++i) {
                    PushCell(BorrowCell(contents));
                    GetResolved(i);
                    ImportCell stream = PopCell();
                    RunContentStream(document, stream, i, count);
                }
            } else if (CellKind(contents) == kCellStream) {
                RunContentStream(document, contents, 0, 1);
            } else {
                FreeCell(contents);
                ImportFail(kImportErrType);
            }
            if (gImportHost.progress && !gImportHost.noProgress)
                gImportHost.progress(document->contentTotal, document->contentTotal);
        },
        [] { DropAndFreeStack(); });
}
