/*
 * Presents one VRS stream to the PDF library as a file, and gives the library memory that can be
 * reclaimed afterwards. VRSPDFStreamStart fills a record's slots and puts it on a live list; slots
 * given a path or file look it up there with Own, serve a match from the record itself and send
 * anything else to the default file system. The memory half keeps a second, circular list through
 * headers placed in front of the blocks. Both lists are globals with no lock here, and a record
 * must leave its list through VRSPDFStreamEnd before its storage goes.
 */
#include "pagereader/vrs/VRSPDFFileSys.h"

#include <string.h>

const QSFileSys* (*vrsDefaultFileSys)() = QSGetDefaultFileSys;

namespace {

// Module-wide, shared by every parser object's records.
const QSFileSys* gDefault = nullptr;
QSAtom gName = 0;
// Head of a singly linked list through nextLive, newest first. It holds both the parsers' own
// records and the copies made by CopyPath.
VRSPDFStream* gLive = nullptr;

// Own records refuse what reading a document never needs.
constexpr QSErrorCode kUnsupported = kQSFileErrGeneral;

// Compares addresses only and never follows pathOrFile, so null or a foreign pointer of any kind
// simply runs off the end of the list and gets null.
VRSPDFStream* Own(const void* pathOrFile)
{
    for (VRSPDFStream* r = gLive; r; r = r->nextLive)
        if (r == pathOrFile) return r;
    return nullptr;
}

// Fetched on first use and then kept; VRSPDFStreamStart replaces it each time a record is built.
const QSFileSys* Default()
{
    if (!gDefault) gDefault = vrsDefaultFileSys();
    return gDefault;
}

// A foreign record's call of slot `number`, or `refused` when the default
// file system has no such slot.
#define FORWARD(number, field, refused, ...)                                 \
    do {                                                                     \
        const QSFileSys* fs = Default();                                     \
        if (!QSFileSysHasSlot(fs, number) || !fs->field) return refused;     \
        return fs->field(__VA_ARGS__);                                       \
    } while (0)

VRSStream* StreamOf(VRSPDFStream* r) { return r->stream; }

QSErrorCode Open(QSPath path, uint16_t mode, QSFileHandle* handle)
{
    VRSPDFStream* r = Own(path);
    // FORWARD returns from the enclosing function on both of its branches, so whatever follows it
    // runs for own records only. The slots below rely on this.
    if (!r) FORWARD(1, open, kUnsupported, path, mode, handle);
    *handle = r;
    // A record can be opened again after earlier reads, so each open starts from the beginning of
    // the data. The mode plays no part for an own record.
    VRSStreamSlots(StreamOf(r))->Seek(StreamOf(r), 0);
    return 0;
}

QSErrorCode Close(QSFileHandle handle)
{
    if (!Own(handle)) FORWARD(2, close, kUnsupported, handle);
    return 0;  // the stream belongs to the parser
}

QSErrorCode Flush(QSFileHandle handle)
{
    if (!Own(handle)) FORWARD(3, flush, kUnsupported, handle);
    return 0;
}

QSErrorCode SetPos(QSFileHandle handle, uint32_t position)
{
    VRSPDFStream* r = Own(handle);
    if (!r) FORWARD(4, setPos, kUnsupported, handle, position);
    VRSStreamSlots(StreamOf(r))->Seek(StreamOf(r), position);
    return 0;
}

QSErrorCode GetPos(QSFileHandle handle, uint32_t* position)
{
    VRSPDFStream* r = Own(handle);
    if (!r) FORWARD(5, getPos, kUnsupported, handle, position);
    *position = VRSStreamSlots(StreamOf(r))->Tell(StreamOf(r));
    return 0;
}

QSErrorCode SetEOF(QSFileHandle handle, uint32_t size)
{
    // An own file's length is fixed by its stream, so a request to change it is refused rather
    // than ignored.
    if (!Own(handle)) FORWARD(6, setEOF, kUnsupported, handle, size);
    return kUnsupported;
}

QSErrorCode GetEOF(QSFileHandle handle, uint32_t* size)
{
    VRSPDFStream* r = Own(handle);
    if (!r) FORWARD(7, getEOF, kUnsupported, handle, size);
    *size = VRSStreamSlots(StreamOf(r))->Length(StreamOf(r));
    return 0;
}

// item size x count, or 0 with the flag set when it does not fit 32 bits.
bool Bytes(uint32_t itemSize, uint32_t itemCount, uint32* bytes)
{
    // The product is formed in 64 bits because 65536 items of 65536 bytes would wrap to 0 in 32.
    // Such a request answers false and leaves *bytes untouched.
    const uint64_t product = (uint64_t)itemSize * itemCount;
    if (product > 0xFFFFFFFFu) return false;
    *bytes = (uint32)product;
    return true;
}

// Answers bytes, not items. For an own record count goes in as the bytes wanted, say 4 x 256 =
// 1024, and is returned as the stream leaves it.
uint32_t Read(void* buffer, uint32_t itemSize, uint32_t itemCount, QSFileHandle handle, QSErrorCode* error)
{
    VRSPDFStream* r = Own(handle);
    if (!r) FORWARD(8, read, 0, buffer, itemSize, itemCount, handle, error);
    uint32 count;
    if (!Bytes(itemSize, itemCount, &count)) {
        *error = -1;
        return 0;
    }
    const VRSResult result = VRSStreamSlots(StreamOf(r))->Read(StreamOf(r), buffer, &count);
    if (result != vrsOK && result != vrsEndOfData) {
        *error = -1;
        return 0;
    }
    // A short read at the end of the data is the end of the file, no error.
    *error = 0;
    return count;
}

uint32_t Write(const void* buffer, uint32_t itemSize, uint32_t itemCount, QSFileHandle handle, QSErrorCode* error)
{
    VRSPDFStream* r = Own(handle);
    if (!r) FORWARD(9, write, 0, buffer, itemSize, itemCount, handle, error);
    uint32 count;
    if (!Bytes(itemSize, itemCount, &count)) {
        *error = -1;
        return 0;
    }
    // Unlike Read, anything but vrsOK counts as an error here, the end of the data included.
    const VRSResult result = VRSStreamSlots(StreamOf(r))->Write(StreamOf(r), buffer, &count);
    if (result != vrsOK) {
        *error = -1;
        return 0;
    }
    *error = 0;
    return count;
}

QSErrorCode Remove(QSPath path)
{
    if (!Own(path)) FORWARD(10, remove, kUnsupported, path);
    return kUnsupported;
}

QSErrorCode Rename(QSFileHandle* handle, QSPath oldPath, QSPath newPath)
{
    // Forwarded only when both paths are foreign; one own path is enough to refuse, so the default
    // file system is not handed a record of ours.
    if (!Own(oldPath) && !Own(newPath)) FORWARD(11, rename, kUnsupported, handle, oldPath, newPath);
    return kUnsupported;
}

uint16_t SameFile(QSFileHandle handle, QSPath a, QSPath b)
{
    if (!Own(handle) && !Own(a) && !Own(b)) FORWARD(12, sameFile, 0, handle, a, b);
    return 0;
}

QSErrorCode GetFileName(QSPath path, char* buffer, uint32_t size)
{
    if (!Own(path)) FORWARD(13, getFileName, kUnsupported, path, buffer, size);
    return kUnsupported;
}

// An own sibling is passed on as null, since the default file system cannot interpret a record it
// did not make.
QSPath TempPathName(QSPath sibling)
{
    // The library's temporary files live on the default file system.
    FORWARD(14, tempPathName, nullptr, Own(sibling) ? nullptr : sibling);
}

// The copy is a full record over the same stream, so it shares the read position with the
// original. It gets its own place on the live list, without which Own would treat it as foreign.
QSPath CopyPath(QSPath path)
{
    VRSPDFStream* r = Own(path);
    if (!r) FORWARD(15, copyPath, nullptr, path);
    VRSPDFStream* copy = static_cast<VRSPDFStream*>(QSMemAlloc(sizeof(VRSPDFStream)));
    if (!copy) return nullptr;
    // This also copies isCopy and nextLive, which is why both are set again before the copy
    // becomes the new head.
    memcpy(copy, r, sizeof *copy);
    copy->isCopy = 1;
    copy->nextLive = gLive;
    gLive = copy;
    return copy;
}

// An own record has no real location, so it answers a fixed name: 14 bytes with the slash and
// terminator, or 13 without the slash when a relative path is wanted. The text comes from
// QSMemAlloc and is not kept here; null means no memory.
char* DIPathFromPath(QSPath path, QSPath relativeTo)
{
    if (!Own(path)) FORWARD(16, diPathFromPath, nullptr, path, relativeTo);
    static const char name[] = "/VRSPDFStream";
    const char* text = relativeTo ? name + 1 : name;
    const size_t length = strlen(text) + 1;
    char* made = static_cast<char*>(QSMemAlloc((uint32_t)length));
    if (made) memcpy(made, text, length);
    return made;
}

QSPath PathFromDIPath(const char* text, QSPath relativeTo)
{
    // Only relativeTo decides whose path this is. A null relativeTo is foreign and goes to the
    // default file system.
    if (!Own(relativeTo)) FORWARD(17, pathFromDIPath, nullptr, text, relativeTo);
    return nullptr;
}

// Walks the links rather than the records, so the head needs no special case: for the first
// record, link is &gLive itself. A record not on the list changes nothing, and nothing is freed.
void Unlink(VRSPDFStream* record)
{
    for (VRSPDFStream** link = &gLive; *link; link = &(*link)->nextLive)
        if (*link == record) {
            *link = record->nextLive;
            return;
        }
}

void DisposePath(QSPath path)
{
    VRSPDFStream* r = Own(path);
    if (!r) {
        // Written out because FORWARD returns a value and this slot has none; YieldSlot and
        // CancelRequests do the same.
        const QSFileSys* fs = Default();
        if (QSFileSysHasSlot(fs, 18) && fs->disposePath) fs->disposePath(path);
        return;
    }
    // The parser's own record is its storage, not the library's.
    if (!r->isCopy) return;
    // Must come before the free, or the list would keep a pointer into released memory.
    Unlink(r);
    QSMemFree(r);
}

QSAtom Name() { return gName; }

int32_t FreeSpace(QSPath path)
{
    if (!Own(path)) FORWARD(20, freeSpace, 0, path);
    return 0;
}

// Slots 21 and 22 take one argument; an own record answers 0.
typedef uint32_t (*OneArgumentProc)(void*);
// Reads the default file system's record as an array of words, where the slot number is the index
// because the size fills word 0. A missing or empty slot answers 0.
template <int Slot>
uint32_t OneArgument(void* argument)
{
    if (Own(argument)) return 0;
    const QSFileSys* fs = Default();
    void* const* slots = reinterpret_cast<void* const*>(fs);
    if (!QSFileSysHasSlot(fs, Slot) || !slots[Slot]) return 0;
    return reinterpret_cast<OneArgumentProc>(slots[Slot])(argument);
}

void YieldSlot(QSFileHandle handle)
{
    if (Own(handle)) return;
    const QSFileSys* fs = Default();
    if (QSFileSysHasSlot(fs, 26) && fs->yield) fs->yield(handle);
}

QSErrorCode RequestRanges(QSFileHandle handle, QSFile* file, const void* ranges, uint32_t count)
{
    if (!Own(handle)) FORWARD(27, requestRanges, kUnsupported, handle, file, ranges, count);
    return kUnsupported;
}

uint32_t StopQuery(QSFileHandle handle)
{
    if (!Own(handle)) FORWARD(28, stopQuery, 0, handle);
    return 0;
}

// Neither argument can name an own record, so there is no Own test.
QSPath PathFromTypedString(QSAtom type, const char* text) { FORWARD(29, pathFromTypedString, nullptr, type, text); }

void CancelRequests(QSFileHandle handle)
{
    if (Own(handle)) return;
    const QSFileSys* fs = Default();
    if (QSFileSysHasSlot(fs, 31) && fs->cancelRequests) fs->cancelRequests(handle);
}

#undef FORWARD

}  // namespace

// The record must not already be on the live list: clearing it would wipe its nextLive and cut off
// every record behind it. It must also stay at the same address until VRSPDFStreamEnd.
void VRSPDFStreamStart(VRSPDFStream* record, VRSStream* stream)
{
    // Slots not assigned below stay null, and isCopy stays 0, which keeps DisposePath from freeing
    // the caller's storage.
    memset(record, 0, sizeof *record);
    gDefault = vrsDefaultFileSys();
    gName = 0;
    QSFileSys& fs = record->fileSys;
    fs.size = kQSFileSysFullSize;
    fs.open = Open;
    fs.close = Close;
    fs.flush = Flush;
    fs.setPos = SetPos;
    fs.getPos = GetPos;
    fs.setEOF = SetEOF;
    fs.getEOF = GetEOF;
    fs.read = Read;
    fs.write = Write;
    fs.remove = Remove;
    fs.rename = Rename;
    fs.sameFile = SameFile;
    fs.getFileName = GetFileName;
    fs.tempPathName = TempPathName;
    fs.copyPath = CopyPath;
    fs.diPathFromPath = DIPathFromPath;
    fs.pathFromDIPath = PathFromDIPath;
    fs.disposePath = DisposePath;
    fs.name = Name;
    fs.freeSpace = FreeSpace;
    fs.unused21 = reinterpret_cast<void*>(OneArgument<21>);
    fs.status = reinterpret_cast<uint32_t (*)(QSFileHandle)>(OneArgument<22>);
    fs.yield = YieldSlot;
    fs.requestRanges = RequestRanges;
    fs.stopQuery = StopQuery;
    fs.pathFromTypedString = PathFromTypedString;
    fs.cancelRequests = CancelRequests;
    record->marker = vrsPDFStreamMarker;
    record->stream = stream;
    record->nextLive = gLive;
    gLive = record;
}

// Frees nothing. Afterwards the record counts as foreign and calls on it would be forwarded, so
// the document has to be closed first.
void VRSPDFStreamEnd(VRSPDFStream* record)
{
    Unlink(record);
}

bool VRSPDFStreamIsOwn(const void* pathOrFile)
{
    return Own(pathOrFile) != nullptr;
}

// ---- tracked memory ----------------------------------------------------------------------------

namespace {

struct BlockHeader {
    BlockHeader* next;
    BlockHeader* previous;
};
static_assert(sizeof(BlockHeader) == 8, "the tracked header is two words");

// The circular list's head; empty when it points at itself.
BlockHeader gHead = {&gHead, &gHead};
// Kept in step by Link and UnlinkBlock, and reset by the sweep.
uint32 gLiveBlocks = 0;

void Link(BlockHeader* block)
{
    block->previous = gHead.previous;
    block->next = &gHead;
    gHead.previous->next = block;
    gHead.previous = block;
    ++gLiveBlocks;
}

// Needs no null tests, as the circle gives each block a neighbour on both sides, if only the head.
void UnlinkBlock(BlockHeader* block)
{
    block->previous->next = block->next;
    block->next->previous = block->previous;
    --gLiveBlocks;
}

VRSMemoryServer* Server(void* memory) { return static_cast<VRSMemoryServer*>(memory); }

}  // namespace

void* VRSTrackedAllocate(void* memory, uint32_t size)
{
    // The limit is lowered instead of raising size, since a size such as 0xFFFFFFFC plus 8 would
    // wrap to 4 and pass.
    if (size > vrsLargestBlock - sizeof(BlockHeader)) return nullptr;
    BlockHeader* block = static_cast<BlockHeader*>(VRSAllocate(Server(memory), size + sizeof(BlockHeader)));
    if (!block) return nullptr;
    Link(block);
    // The library sees the address just past the header; reallocate and free step back by one
    // header to find the block again.
    return block + 1;
}

void* VRSTrackedReallocate(void* memory, void* user, uint32_t size)
{
    if (!user) return VRSTrackedAllocate(memory, size);
    if (size > vrsLargestBlock - sizeof(BlockHeader)) return nullptr;
    BlockHeader* block = static_cast<BlockHeader*>(user) - 1;
    // The block leaves the list before it can move, or its neighbours would go on pointing at the
    // old address. The size test comes earlier, so a refused size leaves the block linked and
    // unchanged.
    UnlinkBlock(block);
    VRSMemoryServer* server = Server(memory);
    BlockHeader* moved =
        static_cast<BlockHeader*>(server->table->Reallocate(server, block, size + sizeof(BlockHeader)));
    // On failure the old block stays the library's: it stays on the list.
    Link(moved ? moved : block);
    return moved ? moved + 1 : nullptr;
}

void VRSTrackedFree(void* memory, void* user)
{
    if (!user) return;
    BlockHeader* block = static_cast<BlockHeader*>(user) - 1;
    // Unlinking reads the header, so it has to precede the free.
    UnlinkBlock(block);
    VRSFree(Server(memory), block);
}

// Answers a constant without asking the server.
uint32_t VRSTrackedAvailable(void*)
{
    return 0x100000;
}

void VRSTrackedMemProcs(QSMemProcs* procs, VRSMemoryServer* memory)
{
    procs->malloc = VRSTrackedAllocate;
    procs->realloc = VRSTrackedReallocate;
    procs->free = VRSTrackedFree;
    procs->avail = VRSTrackedAvailable;
    procs->clientData = memory;
}

// The list does not record which server a block came from, so memory must be the one that
// allocated them all. Every pointer the library still holds is dead afterwards.
uint32 VRSTrackedSweep(VRSMemoryServer* memory)
{
    uint32 freed = 0;
    BlockHeader* block = gHead.next;
    while (block != &gHead) {
        // Read before the free, because the link lies inside the block being freed.
        BlockHeader* next = block->next;
        VRSFree(memory, block);
        ++freed;
        block = next;
    }
    // The loop frees without unlinking, so the head still points at freed blocks until it is
    // closed on itself here.
    gHead.next = gHead.previous = &gHead;
    gLiveBlocks = 0;
    return freed;
}

uint32 VRSTrackedLiveCount()
{
    return gLiveBlocks;
}
