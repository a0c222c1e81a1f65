/*
 * Supplies read streams over module resources, a generated stub font and chains of memory chunks,
 * and a resource server that opens such streams by kind and name. Each stream table combines
 * shared vrsstream functions with the stream's own fill, drain and reposition steps. Font programs
 * and CMaps are written into a chunked stream through a host writer record, and the stream is
 * rewound before a caller gets it. The server asks the font services first, if it has them, and
 * then falls back to module resources.
 */
#include "pagereader/vrs/VRSResources.h"

#include <string.h>

namespace {

// ---- module resources ----------------------------------------------------------------------

void VRSMETHOD ResourceStreamDestroy(void* object, int32)
{
    VRSResourceStream* self = static_cast<VRSResourceStream*>(object);
    if (!self->bytes.base.closed) vrsstream::Close(&self->bytes.base);
    // The stream's block points into the resource, so the stream is closed before the resource
    // goes. The object's own memory comes last because it holds the resource record.
    VRSResourceRelease(&self->resource);
    VRSReleaseMemory(&self->bytes.base.head);
}

const VRSStreamTable resourceStreamTable = {
    VRSQueryNothing, VRSObjectAddReference, VRSObjectRelease<VRSStreamTable>,
    vrsstream::Read, vrsstream::Write, vrsstream::Seek, vrsstream::Tell, vrsstream::Length, vrsstream::Flush,
    vrsstream::Close, vrsstream::GetByte, vrsstream::UngetByte, vrsstream::PutByte, ResourceStreamDestroy,
    vrsstream::BlockFill, vrsstream::RefuseDrain, vrsstream::BlockReposition,
};

// ---- the stub font program ------------------------------------------------------------------

const char stubHead[] =
    "9 dict begin /FontType 1 def /FontMatrix [.001 0 0 .001 0 0] def /FontBBox {0 0 1000 1000} def "
    "/Encoding StandardEncoding def /UniqueID 0 def  /FontInfo 2 dict dup begin \t/UnderlinePosition -100 def"
    "\t/UnderlineThickness 50 def end def /FontName /";
// The font name goes between the two texts: stubHead ends in the slash that starts a name, and the
// leading space here ends it.
const char stubTail[] =
    " def /PaintType 0 def /Private 5 dict noaccess def /CharStrings 256 dict dup begin Encoding {() def} forall "
    "end def FontName currentdict definefont pop end";
// Measured once when the module loads.
const uint32 stubHeadLength = static_cast<uint32>(strlen(stubHead));
const uint32 stubTailLength = static_cast<uint32>(strlen(stubTail));

VRSStubFontStream* Stub(VRSStream* self) { return reinterpret_cast<VRSStubFontStream*>(self); }

// Copies from the three parts as one text, from the stream's position.
VRSResult VRSMETHOD StubFill(VRSStream* stream, void* buffer, uint32* count)
{
    VRSStubFontStream* self = Stub(stream);
    const char* parts[3] = {stubHead, self->name, stubTail};
    const uint32 lengths[3] = {stubHeadLength, self->nameLength, stubTailLength};
    uint8* out = static_cast<uint8*>(buffer);
    uint32 at = stream->position, done = 0, start = 0;
    // With a five-letter name, a position two bytes into it and a count of 10, the head is passed
    // over, 3 bytes come from the name and 7 from the tail. at is never below start when a part is
    // reached, so at - start cannot wrap. stream->position is read but not moved here.
    for (int part = 0; part < 3 && done < *count; ++part) {
        uint32 end = start + lengths[part];
        if (at < end) {
            uint32 copied = end - at < *count - done ? end - at : *count - done;
            memcpy(out + done, parts[part] + (at - start), copied);
            done += copied;
            at += copied;
        }
        start = end;
    }
    // Taken before *count is overwritten with what was delivered.
    bool cut = done < *count;
    *count = done;
    return cut ? vrsEndOfData : vrsOK;
}

VRSResult VRSMETHOD StubWrite(VRSStream*, const void*, uint32* count)
{
    // Reports that nothing was accepted, so a caller does not count the bytes as written.
    if (count) *count = 0;
    return vrsShortWrite;
}

const VRSStreamTable stubTable = {
    VRSQueryNothing, VRSObjectAddReference, VRSObjectRelease<VRSStreamTable>,
    vrsstream::Read, StubWrite, vrsstream::Seek, vrsstream::Tell, vrsstream::Length, vrsstream::Flush,
    vrsstream::Close, vrsstream::GetByte, vrsstream::UngetByte, vrsstream::PutByte, VRSDestroyHead,
    StubFill, vrsstream::RefuseDrain, vrsstream::RepositionAnywhere,
};

// ---- chunked memory --------------------------------------------------------------------------

VRSChunkedMemoryStream* Chunked(VRSStream* self) { return reinterpret_cast<VRSChunkedMemoryStream*>(self); }

// Leaves the stream's length and position as they were, so a stream that stays in use must be
// started again afterwards, as VRSChunkedStreamResetForWriting does.
void FreeChunks(VRSChunkedMemoryStream* self)
{
    for (VRSChunk* chunk = self->first; chunk;) {
        // The link is read before the chunk that holds it is freed.
        VRSChunk* next = chunk->next;
        VRSFree(self->base.head.memory, chunk);
        chunk = next;
    }
    self->first = self->last = self->current = nullptr;
    self->offset = 0;
}

// Moves current forward when it is used up; false at the end of the chain.
bool NextChunk(VRSChunkedMemoryStream* self)
{
    // A null current means the position is before the first chunk, and an offset equal to
    // chunkSize means the chunk is used up. When there is no next chunk nothing changes, so
    // current stays on the last one and ChunkedDrain can append behind it.
    if (self->current && self->offset < self->chunkSize) return true;
    VRSChunk* next = self->current ? self->current->next : self->first;
    if (!next) return false;
    self->current = next;
    self->offset = 0;
    return true;
}

VRSResult VRSMETHOD ChunkedFill(VRSStream* stream, void* buffer, uint32* count)
{
    VRSChunkedMemoryStream* self = Chunked(stream);
    uint8* out = static_cast<uint8*>(buffer);
    // Chunks are allocated at full size however little is written to them, so only length tells
    // where the data ends. Copying starts from current and offset, not from position, so the two
    // must describe the same place; ChunkedReposition sets them to match.
    uint32 left = stream->length > stream->position ? stream->length - stream->position : 0;
    uint32 wanted = *count < left ? *count : left;
    uint32 done = 0;
    while (done < wanted && NextChunk(self)) {
        uint32 copied = self->chunkSize - self->offset;
        if (copied > wanted - done) copied = wanted - done;
        memcpy(out + done, VRSChunkData(self->current) + self->offset, copied);
        self->offset += copied;
        done += copied;
    }
    bool cut = done < *count;
    *count = done;
    return cut ? vrsEndOfData : vrsOK;
}

VRSResult VRSMETHOD ChunkedDrain(VRSStream* stream, const void* buffer, uint32* count)
{
    VRSChunkedMemoryStream* self = Chunked(stream);
    const uint8* in = static_cast<const uint8*>(buffer);
    uint32 done = 0;
    while (done < *count) {
        // Chunks that already exist are overwritten first, and a new one is added only at the end
        // of the chain. With a chunkSize of 4096, writing 5000 bytes to an empty stream fills one
        // chunk, adds a second and leaves offset at 904.
        if (!NextChunk(self)) {
            // VRSNewChunkedMemoryStream and the reset hold chunkSize to vrsLargestBlock - 8, so
            // their sizes plus 8 stay within that limit.
            VRSChunk* chunk = static_cast<VRSChunk*>(VRSAllocate(self->base.head.memory, self->chunkSize + 8));
            // Bytes copied before the failure stay in the chain, and *count tells how many there
            // were.
            if (!chunk) {
                *count = done;
                return vrsNoMemory;
            }
            chunk->next = nullptr;
            if (self->last) self->last->next = chunk;
            else self->first = chunk;
            self->last = chunk;
            self->current = chunk;
            self->offset = 0;
        }
        uint32 copied = self->chunkSize - self->offset;
        if (copied > *count - done) copied = *count - done;
        memcpy(VRSChunkData(self->current) + self->offset, in + done, copied);
        self->offset += copied;
        done += copied;
    }
    return vrsOK;
}

// Whole chunks from the first; a position on a chunk's end stays in that chunk.
VRSResult VRSMETHOD ChunkedReposition(VRSStream* stream, uint32 position)
{
    VRSChunkedMemoryStream* self = Chunked(stream);
    if (position > stream->length) return vrsEndOfData;
    // Position 0 is the state before the first chunk. It needs no chunk to exist, so an empty
    // stream can be set to it too.
    self->current = nullptr;
    self->offset = 0;
    if (position == 0) return vrsOK;
    // Taking 1 off first keeps a chunk's end inside that chunk, as the next one may not have been
    // allocated yet. With a chunkSize of 100, position 100 gives index 0 and offset 100, and
    // position 101 gives index 1 and offset 1.
    uint32 index = (position - 1) / self->chunkSize;
    VRSChunk* chunk = self->first;
    for (uint32 i = 0; i < index && chunk; ++i) chunk = chunk->next;
    if (!chunk) return vrsEndOfData;
    self->current = chunk;
    self->offset = position - index * self->chunkSize;
    return vrsOK;
}

void VRSMETHOD ChunkedDestroy(void* object, int32)
{
    VRSChunkedMemoryStream* self = static_cast<VRSChunkedMemoryStream*>(object);
    // FreeChunks frees through head.memory and reads the chain from the object, so it has to run
    // before the object's memory is released.
    if (self->base.head.memory) FreeChunks(self);
    VRSReleaseMemory(&self->base.head);
}

// Close only closes, for CMap streams too: the owner releases.
const VRSStreamTable chunkedTable = {
    VRSQueryNothing, VRSObjectAddReference, VRSObjectRelease<VRSStreamTable>,
    vrsstream::Read, vrsstream::Write, vrsstream::Seek, vrsstream::Tell, vrsstream::Length, vrsstream::Flush,
    vrsstream::Close, vrsstream::GetByte, vrsstream::UngetByte, vrsstream::PutByte, ChunkedDestroy,
    ChunkedFill, ChunkedDrain, ChunkedReposition,
};

// The host writes programs and CMaps through this record: op 1 appends.
struct ChunkWriter {
    // Must stay the first member: ChunkWriterProc is handed the address of the record and casts it
    // back to the whole ChunkWriter.
    HostStreamRecord record;
    VRSChunkedMemoryStream* stream;
};

// Answers 0 for success and 1 for failure, with the bytes taken in *count. Another op or a
// negative count takes nothing but still answers 0.
int16 PIAPI ChunkWriterProc(HostStreamRecord* record, int32 op, void* buffer, int32* count)
{
    if (!count) return 1;
    if (op != hostStreamWrite || *count < 0) {
        *count = 0;
        return 0;
    }
    VRSStream* stream = &reinterpret_cast<ChunkWriter*>(record)->stream->base;
    uint32 wanted = static_cast<uint32>(*count);
    uint32 done = wanted;
    VRSResult result = vrsstream::Write(stream, buffer, &done);
    *count = static_cast<int32>(done);
    // A short write counts as a failure even if the result code is vrsOK.
    return result == vrsOK && done == wanted ? 0 : 1;
}

}  // namespace

uint32 VRSStubFontHeadLength() { return stubHeadLength; }
uint32 VRSStubFontTailLength() { return stubTailLength; }

VRSStream* VRSNewResourceStream(VRSMemoryServer* memory, const char* type, const char* name, VRSModule module)
{
    VRSResourceStream* stream = VRSConstruct<VRSResourceStream>(memory, &resourceStreamTable, sizeof(VRSResourceStream),
                                                                [&](VRSResourceStream* self) {
        self->module = module;
        // Opened before Start, which needs the resource's size as the stream length.
        if (!VRSResourceOpen(module, type, name, &self->resource)) return vrsResourceMissing;
        vrsstream::Start(&self->bytes.base, vrsModeRead, self->resource.size);
        // The block is the resource's own memory, not a copy, so the resource stays open until
        // ResourceStreamDestroy.
        self->bytes.block = static_cast<uint8*>(const_cast<void*>(self->resource.data));
        return vrsOK;
    });
    return reinterpret_cast<VRSStream*>(stream);
}

VRSStream* VRSNewStubFontStream(VRSMemoryServer* memory, const char* name)
{
    VRSStubFontStream* stream = VRSConstruct<VRSStubFontStream>(memory, &stubTable, sizeof(VRSStubFontStream),
                                                                [&](VRSStubFontStream* self) {
        // Longer names are cut to vrsFontNameBytes - 1 characters, and a null name counts as
        // empty. StubFill goes by nameLength, so no closing zero is needed.
        self->nameLength = name ? static_cast<uint32>(strnlen(name, vrsFontNameBytes - 1)) : 0;
        memcpy(self->name, name ? name : "", self->nameLength);
        // The length must be the sum of the three parts that StubFill joins.
        vrsstream::Start(&self->base, vrsModeRead, stubHeadLength + self->nameLength + stubTailLength);
        return vrsOK;
    });
    return reinterpret_cast<VRSStream*>(stream);
}

VRSChunkedMemoryStream* VRSNewChunkedMemoryStream(VRSMemoryServer* memory, uint32 chunkSize)
{
    // A chunkSize of 0 would make ChunkedReposition divide by zero and ChunkedDrain loop without
    // copying anything. The upper limit leaves room for the 8 bytes added to each chunk.
    if (chunkSize == 0 || chunkSize > vrsLargestBlock - 8) return nullptr;
    return VRSConstruct<VRSChunkedMemoryStream>(memory, &chunkedTable, sizeof(VRSChunkedMemoryStream),
                                                [&](VRSChunkedMemoryStream* self) {
        vrsstream::Start(&self->base, vrsModeWrite, 0);
        self->chunkSize = chunkSize;
        return vrsOK;
    });
}

void VRSChunkedStreamResetForWriting(VRSChunkedMemoryStream* stream, uint32 chunkSize)
{
    // The old chunks go before chunkSize changes, because offsets into the chain are worked out
    // from one size for all chunks.
    FreeChunks(stream);
    // An unusable size is passed over without an error and the previous one stays in force.
    if (chunkSize && chunkSize <= vrsLargestBlock - 8) stream->chunkSize = chunkSize;
    vrsstream::Start(&stream->base, vrsModeWrite, 0);
}

void VRSChunkedStreamRewindForReading(VRSChunkedMemoryStream* stream)
{
    // The chunks and the length are kept, so everything written can be read again. Clearing closed
    // makes a closed stream usable once more, and a null current sends NextChunk to the first
    // chunk.
    stream->base.position = 0;
    stream->base.closed = 0;
    stream->base.pushedBack = 0;
    stream->current = nullptr;
    stream->offset = 0;
}

// A chunked stream written by fill through a writer record, then rewound;
// fill's code other than 0 ends the factory with NULL.
template <class Fill>
VRSStream* NewWrittenStream(VRSMemoryServer* memory, Fill&& fill)
{
    VRSChunkedMemoryStream* stream = VRSConstruct<VRSChunkedMemoryStream>(memory, &chunkedTable,
                                                                          sizeof(VRSChunkedMemoryStream),
                                                                          [&](VRSChunkedMemoryStream* self) {
        vrsstream::Start(&self->base, vrsModeWrite, 0);
        self->chunkSize = vrsFontChunkSize;
        // The writer lives only for this callback, so fill must not let the host keep the record
        // after it returns.
        ChunkWriter writer{{ChunkWriterProc}, self};
        VRSResult result = fill(self, &writer.record);
        if (result != vrsOK) return result;
        // Writing leaves the position at the end; without the rewind the first read would find no
        // data.
        VRSChunkedStreamRewindForReading(self);
        return vrsOK;
    });
    return reinterpret_cast<VRSStream*>(stream);
}

VRSStream* VRSNewFontDataStream(VRSMemoryServer* memory, FontServices* services, HostFont* font)
{
    if (!services) return nullptr;
    return NewWrittenStream(memory, [&](VRSChunkedMemoryStream* self, HostStreamRecord* writer) {
        const FontServicesTable* slots = VRSFontSlots(services);
        int32 protection = 0;
        // Tests the bit of value 2 before anything is written: protection values 2 and 3 are
        // refused, while 1 and 4 pass. A font for which GetProperty reports nothing passes as
        // well.
        if (slots->GetProperty(services, font, "protection", &protection, 4) && (protection & 2)) return vrsFontUnusable;
        if (!slots->WriteProgram(services, font, writer)) {
            // Drops a partly written program so that no half font is left in the chain.
            FreeChunks(self);
            return vrsNoMemory;
        }
        return vrsOK;
    });
}

VRSStream* VRSNewCMapStream(VRSMemoryServer* memory, FontServices* services, const char* name)
{
    if (!services || !name) return nullptr;
    return NewWrittenStream(memory, [&](VRSChunkedMemoryStream*, HostStreamRecord* writer) {
        // A CMap the services cannot write ends in a null stream, which lets ResourceOpen go on to
        // the module resources.
        return VRSFontSlots(services)->WriteCMap(services, name, writer) ? vrsOK : vrsResourceMissing;
    });
}

// ---- the resource server ----------------------------------------------------------------------------

namespace {

VRSTQResourceServer* TQ(VRSResourceServer* self) { return reinterpret_cast<VRSTQResourceServer*>(self); }

VRSFontServer* VRSMETHOD ResourceNewFontServer(VRSResourceServer* object, const char* name,
                                               const VRSFontDescription* description)
{
    VRSTQResourceServer* self = TQ(object);
    if (!name) return nullptr;
    // Without font services the result is a proxy server that gets the same name twice, and
    // fontKind and description play no part. The caller owns the returned server and must release
    // it, as ResourceHas and ResourceOpen do.
    if (self->services)
        return VRSNewTQFontServer(self->head.memory, self->services, name, self->fontKind, description);
    return VRSNewFontProxieServer(self->head.memory, name, name, nullptr);
}

uint8 VRSMETHOD ResourceHas(VRSResourceServer* object, const char* kind, const char* name)
{
    VRSTQResourceServer* self = TQ(object);
    if (!kind || !name) return 0;
    if (strcmp(kind, "font") == 0) {
        // A font counts as present if a server for it can be made, so this check costs as much as
        // making one. Module resources are not looked at, so ResourceOpen may still find a name
        // for which this answers 0.
        VRSFontServer* font = ResourceNewFontServer(object, name, nullptr);
        if (!font) return 0;
        VRSRelease(font);
        return 1;
    }
    if (strcmp(kind, "cmap") == 0)
        return self->services && VRSFontSlots(self->services)->HasCMap(self->services, name) ? 1 : 0;
    return 0;
}

VRSStream* VRSMETHOD ResourceOpen(VRSResourceServer* object, const char* kind, const char* name)
{
    VRSTQResourceServer* self = TQ(object);
    if (!kind || !name) return nullptr;
    VRSStream* stream = nullptr;
    if (strcmp(kind, "font") == 0) {
        if (VRSFontServer* font = ResourceNewFontServer(object, name, nullptr)) {
            // The server is needed only to open the data and is released at once; the stream alone
            // goes back to the caller.
            stream = font->table->OpenFontData(font);
            VRSRelease(font);
        }
    } else if (strcmp(kind, "cmap") == 0 && self->services) {
        stream = VRSNewCMapStream(self->head.memory, self->services, name);
    }
    // Reached when the services gave no stream, and for kinds other than font and cmap. The kind
    // then serves as the resource type, first in the server's own module and then in the main one.
    if (!stream) stream = VRSNewResourceStream(self->head.memory, kind, name, self->module);
    // Skipped when the server's module is the main one, as the same lookup has just failed there.
    if (!stream && self->module != VRSMainModule())
        stream = VRSNewResourceStream(self->head.memory, kind, name, VRSMainModule());
    return stream;
}

VRSResult VRSMETHOD ResourceInstallFont(VRSResourceServer* object, const char* name, VRSStreamServer* stream)
{
    VRSTQResourceServer* self = TQ(object);
    // Installing needs font services, so a server from VRSNewDefResourceServer always answers
    // vrsFontUnusable here.
    if (!self->services || !stream) return vrsFontUnusable;
    const FontServicesTable* slots = VRSFontSlots(self->services);
    VRSHostStreamAdapter adapter;
    VRSHostStreamAdapterStart(&adapter, stream);
    HostFont* font = slots->InstallFont(self->services, &adapter.record, 0);
    // Ended before the font is tested, so the adapter is finished on the failure path too. It is a
    // local, so the host must not use its record after this call.
    VRSHostStreamAdapterEnd(&adapter);
    if (!font) return vrsFontUnusable;
    // With a null name the font keeps the name it was installed with. The answer of SetProperty
    // does not affect the result.
    if (name) slots->SetProperty(self->services, font, "fontname", name);
    return vrsOK;
}

void VRSMETHOD ResourceDestroy(void* object, int32)
{
    VRSTQResourceServer* self = static_cast<VRSTQResourceServer*>(object);
    // Gives back the reference taken in VRSNewTQResourceServer. It must come before
    // VRSReleaseMemory, which ends the object that holds the pointer.
    if (self->services) VRSFontSlots(self->services)->Release(self->services);
    self->services = nullptr;
    VRSReleaseMemory(&self->head);
}

const VRSResourceServerTable resourceTable = {
    VRSQueryNothing, VRSObjectAddReference, VRSObjectRelease<VRSResourceServerTable>,
    ResourceHas, ResourceOpen, ResourceNewFontServer, ResourceInstallFont, ResourceDestroy,
};

}  // namespace

VRSResourceServer* PIAPI VRSNewTQResourceServer(VRSMemoryServer* memory, FontServices* services, int32 fontKind,
                                                VRSModule* module)
{
    VRSModule main = VRSMainModule();
    VRSTQResourceServer* server = VRSConstruct<VRSTQResourceServer>(memory, &resourceTable, sizeof(VRSTQResourceServer),
                                                                    [&](VRSTQResourceServer* self) {
        self->fontKind = fontKind;
        if (services) {
            // The server holds its own reference, so the caller may release its own once this
            // returns.
            VRSFontSlots(services)->AddReference(services);
            self->services = services;
        }
        // module is a pointer to a handle, and both a null pointer and a null handle select the
        // main module.
        self->module = module && *module ? *module : main;
        return vrsOK;
    });
    return reinterpret_cast<VRSResourceServer*>(server);
}

VRSResourceServer* PIAPI VRSNewDefResourceServer(VRSMemoryServer* memory, int32 fontKind, VRSModule* module)
{
    // With null services fonts come as proxies, and a cmap is looked for only among module
    // resources.
    return VRSNewTQResourceServer(memory, nullptr, fontKind, module);
}
