/*
 * Recognises PDF data by its first bytes, reports facts about a document and draws one of its
 * pages. The recogniser peeks through a temporary stream and then puts the server's position back.
 * QueryDocument and Parse each build an Input, which makes the stream server look like a file to
 * the PDF library, and take it down on return. Settings and answers travel through the dictionary.
 * Calls on one parser share its read buffer and translator, so one has to finish before the next
 * begins.
 */
#include "pagereader/vrs/VRSParserPDF.h"

#include <string.h>

#include "pdflib/document/PDDoc.h"

namespace {

const char parserName[] = "Tundrel";

inline const VRSDictionaryTable* Slots(VRSDictionary* d) { return static_cast<const VRSDictionaryTable*>(d->head.table); }

int32 PageNumber(VRSDictionary* dictionary)
{
    int32 page = 1;
    uint32 size = sizeof page;
    // Page numbers count from 1. The value is set again on failure because Get may have written
    // part of it, and a stored value of another size is not accepted as a page number.
    if (!dictionary || Slots(dictionary)->Get(dictionary, vrsKeyStreamPageNum, &size, &page) != vrsOK || size != 4)
        page = 1;
    return page;
}

VRSResult Recognise(VRSStreamServer* server, VRSIdentifier* id, VRSDictionary* dictionary)
{
    uint8 buffer[vrsRecogniserBufferSize];
    VRSBufferedStream stream;
    // Reads through a small buffer on the stack, so recognition needs no parser object.
    VRSBufferedStreamStart(&stream, vrsModeRead, buffer, sizeof buffer, server, false);
    uint8 head[8];
    uint32 count = sizeof head;
    VRSStreamSlots(&stream.base)->Read(&stream.base, head, &count);
    VRSBufferedStreamEnd(&stream);
    // All 8 bytes must have arrived, though at most 7 are compared; shorter data is never
    // recognised.
    const bool recognised =
        count == 8 && (memcmp(head, "%PDF-1.", 7) == 0 || memcmp(head, "%TAV-", 5) == 0);
    if (!recognised) return vrsNotRecognised;
    if (dictionary) {
        // What the dictionary cannot store (no memory) is not a foreign file.
        const int32 flags = 64;
        // The size 4 takes in the terminator. Any result but vrsOK leaves at once, before *id is
        // written.
        if (const VRSResult r = Slots(dictionary)->Set(dictionary, vrsKeyStreamCreator, 4, "PDF")) return r;
        if (const VRSResult r = Slots(dictionary)->Set(dictionary, vrsKeyStreamPSFlags, 4, &flags)) return r;
    }
    *id = vrsIdParserPDF;
    return vrsOK;
}

// The buffered stream and file-system record one call reads the document
// through; both go when the call ends.
struct Input {
    VRSBufferedStream stream;
    VRSPDFStream* record = nullptr;
    VRSMemoryServer* memory;
    // Lends the parser's one buffer to the stream, so two Inputs on the same parser must not
    // overlap. A failed allocation leaves record null, which callers have to test before use.
    Input(VRSParserPDF* parser, VRSStreamServer* server) : memory(parser->head.memory)
    {
        VRSBufferedStreamStart(&stream, vrsModeRead, parser->buffer, vrsParserBufferSize, server, false);
        record = static_cast<VRSPDFStream*>(VRSAllocate(memory, sizeof(VRSPDFStream)));
        if (record) VRSPDFStreamStart(record, &stream.base);
    }
    ~Input()
    {
        if (record) {
            // The record leaves the live list before its memory is freed, and the stream it points
            // at ends last.
            VRSPDFStreamEnd(record);
            VRSFree(memory, record);
        }
        VRSBufferedStreamEnd(&stream);
    }
};

// The thumbnail block of a page, or NULL with *result 0 when the page has
// none the block can describe.
uint8* ThumbnailBlock(VRSMemoryServer* memory, PDThumb* thumb, uint32* length, VRSResult* result)
{
    *result = vrsOK;
    if (!thumb->pixels || !thumb->colors) return nullptr;
    const PDThumbPixels* pixels = static_cast<const PDThumbPixels*>(thumb->pixels);
    const PDThumbColors* colours = static_cast<const PDThumbColors*>(thumb->colors);
    const uint32 components = colours->components;
    // Sizes come from the file: a block they cannot describe is no thumbnail.
    if (components == 0 || pixels->width == 0 || pixels->height == 0 || pixels->rowBytes == 0) return nullptr;
    // Both factors come from the file, so the products are taken in 64 bits, where they cannot
    // wrap before the size limit is checked.
    const uint64_t pixelBytes = (uint64_t)pixels->height * pixels->rowBytes;
    // Bits are rounded up to whole bytes: 10 pixels of 4 bits need (40 + 7) / 8 = 5 bytes. A
    // shorter row could not hold its pixels.
    const uint64_t minimumRow = ((uint64_t)pixels->width * colours->bitsPerPixel + 7) / 8;
    if (colours->bitsPerPixel == 0 || pixels->rowBytes < minimumRow) return nullptr;
    // Rounds up to a multiple of 4 so the palette starts on a word: 3 rows of 5 bytes make 15,
    // padded to 16.
    const uint64_t padded = (pixelBytes + 3) & ~(uint64_t)3;
    const uint32 paletteBytes = colours->paletteBytes;
    const uint32 entries = paletteBytes / components;
    // Three-component entries grow to 4 bytes each. A 48-byte palette gives 48 / 3 = 16 entries
    // and 64 bytes, so with 16 bytes of padded pixels the block is 32 + 16 + 64 = 112 bytes. Bytes
    // that do not fill a whole entry are dropped.
    const uint32 paletteSize = entries == 0 ? 0 : components == 3 ? entries * 4 : entries * components;
    const uint64_t total = sizeof(VRSThumbnailHead) + padded + paletteSize;
    if (total > vrsLargestBlock) return nullptr;
    uint8* block = static_cast<uint8*>(VRSAllocate(memory, (uint32)total));
    if (!block) {
        *result = vrsNoMemory;
        return nullptr;
    }
    // Clears the padding between pixels and palette, which no later copy writes.
    memset(block, 0, (size_t)total);
    VRSThumbnailHead head;
    head.rowBytes = pixels->rowBytes;
    head.width = pixels->width;
    head.height = pixels->height;
    head.bitsPerComponent = colours->bitsPerComponent;
    head.colourKind = components == 3 ? 1 : components == 4 ? 2 : 0;
    head.pixelOffset = sizeof(VRSThumbnailHead);
    head.paletteEntries = (int32)entries;
    // Offset 0 tells the reader there is no palette; in the 112-byte example it is 32 + 16 = 48.
    head.paletteOffset = entries ? (int32)(sizeof(VRSThumbnailHead) + padded) : 0;
    memcpy(block, &head, sizeof head);
    memcpy(block + sizeof head, PDThumbRows(thumb->pixels), (size_t)pixelBytes);
    const uint8* palette = PDThumbPalette(thumb->colors);
    uint8* out = block + sizeof head + padded;
    if (components == 3) {
        for (uint32 i = 0; i < entries; ++i) {
            // Each entry becomes a zero byte followed by its three components, so entry 2 goes
            // from palette bytes 6 to 8 into bytes 9 to 11 of the output.
            out[4 * i] = 0;
            memcpy(out + 4 * i + 1, palette + 3 * i, 3);
        }
    } else if (paletteSize) {
        memcpy(out, palette, paletteSize);
    }
    *length = (uint32)total;
    return block;
}

// Runs one query: mode 0 stores the page count, mode 1 the page bounds, anything else the
// thumbnail. The handles live outside the guarded block so that they can still be released when
// the library raises an error inside it. resultSet records that result is already decided and must
// not be replaced by a later failure.
VRSResult RunQuery(VRSParserPDF* self, VRSPDFStream* record, int32 mode, VRSDictionary* dictionary)
{
    VRSResult result = vrsOK;
    bool resultSet = false;
    PDDoc* doc = nullptr;
    PDPage* page = nullptr;
    PDThumb* thumb = nullptr;
    const QSErrorCode code = QSGuarded([&] {
        doc = PDDocOpen(record, &record->fileSys, nullptr, 1);
        if (!doc) {
            result = vrsFailed;
            resultSet = true;
            return;
        }
        if (mode == 0) {
            const int32 info[2] = {1, PDDocGetNumPages(doc)};
            result = Slots(dictionary)->Set(dictionary, vrsKeyStreamDocInfo, sizeof info, info);
            resultSet = true;
        } else if (mode == 1) {
            page = PDDocAcquirePage(doc, PageNumber(dictionary) - 1);
            // The boxes and matrix are left in the parser's translator, not in locals, so a bounds
            // query changes its state.
            VRSPDFTranslator& t = self->translator;
            PDPageGetMediaBox(page, &t.mediaBox);
            QSFixedRect crop;
            PDPageGetCropBox(page, &crop);
            t.rotation = VRSRotationCode(PDPageGetRotate(page));
            // Needs the media box and rotation, so both are fetched first.
            VRSPageMatrix(&t.page, t.mediaBox, t.rotation);
            VRSPageInfo info;
            info.flags = 3;
            // Coordinates are fixed point with 16 fraction bits: 40108032 / 65536 is 612.
            VRSMatrixTransform(&t.page, crop.left / 65536.0f, crop.top / 65536.0f, &info.x0, &info.y0);
            VRSMatrixTransform(&t.page, crop.right / 65536.0f, crop.bottom / 65536.0f, &info.x1, &info.y1);
            // Rotation can swap the corners, so they are put back in ascending order.
            if (info.x0 > info.x1) {
                const float x = info.x0;
                info.x0 = info.x1, info.x1 = x;
            }
            if (info.y0 > info.y1) {
                const float y = info.y0;
                info.y0 = info.y1, info.y1 = y;
            }
            result = Slots(dictionary)->Set(dictionary, vrsKeyStreamPageInfo, sizeof info, &info);
            resultSet = true;
        } else {
            thumb = PDPageAcquireThumb(doc, PageNumber(dictionary) - 1);
            // A page without a thumbnail is no error: result stays vrsOK and the dictionary is
            // left alone.
            if (!thumb) return;
            uint32 length = 0;
            uint8* block = ThumbnailBlock(self->head.memory, thumb, &length, &result);
            if (block) {
                result = Slots(dictionary)->Set(dictionary, vrsKeyStreamThumbnail, length, block);
                VRSFree(self->head.memory, block);
            }
            // With neither a block nor an error the result stays open, so that a failure while
            // closing can still be reported.
            resultSet = result != vrsOK || block;
        }
    });
    // An error raised once the answer was stored does not turn it into a failure.
    if (code && !resultSet) result = vrsFailed;
    VRSResult closing = vrsOK;
    // The thumbnail is released before its document is closed, under a guard of its own so that an
    // error here cannot skip the closing.
    if (thumb && QSGuarded([&] { PDThumbRelease(thumb); })) closing = vrsFailed;
    if (VRSPDFCloseDocument(doc, page)) closing = vrsFailed;
    // A closing failure counts only when nothing else has decided the result.
    if (!resultSet && !code && closing != vrsOK) result = closing;
    return result;
}

// ---- slots ---------------------------------------------------------------------------------------

VRSResult VRSMETHOD Query(void* self, const VRSIdentifier* id, void** out)
{
    if (!out) return static_cast<VRSResult>(vrsQueryNullOut);
    if (VRSSameIdentifier(id, &vrsIdParserPDF)) {
        *out = self;
        return vrsOK;
    }
    *out = nullptr;
    return static_cast<VRSResult>(vrsQueryUnknown);
}

VRSResult VRSMETHOD GetInfo(VRSParserPDF*, VRSIdentifier* id, char* name)
{
    if (id) *id = vrsIdParserPDF;
    // Copies 8 bytes, terminator included; name must have room for them.
    if (name) memcpy(name, parserName, sizeof parserName);
    return vrsOK;
}

VRSResult VRSMETHOD QueryDocument(VRSParserPDF* self, VRSStreamServer* server, int32 mode, VRSDictionary* dictionary)
{
    // Arguments and mode are checked before the Input is built, so a bad call touches neither the
    // stream nor the buffer.
    if (!server || !dictionary) return vrsBadArgument;
    if (mode < 0 || mode > 2) return vrsBadMode;
    Input input(self, server);
    if (!input.record) return vrsNoMemory;
    return RunQuery(self, input.record, mode, dictionary);
}

// Also what Parse falls back on; firstPage 1 makes that the first page of the document.
const VRSCommonParserParams defaultParams = {10240, 10240, 500, 1, 0, {0, 0, 0}, 0};

VRSResult VRSMETHOD SetDefaultParams(VRSParserPDF*, VRSDictionary* dictionary)
{
    if (!dictionary) return vrsBadArgument;
    return Slots(dictionary)->Set(dictionary, vrsKeyCommonParserParams, sizeof defaultParams, &defaultParams);
}

VRSResult VRSMETHOD Parse(VRSParserPDF* self, VRSDictionary* dictionary, VRSStreamServer* server, int32, int32)
{
    // A parser may be created without a display and still answer queries; only drawing needs one.
    if (!server || !self->display) return vrsBadArgument;
    VRSCommonParserParams params = defaultParams;
    uint32 size = sizeof params;
    // Get may have filled params in part before failing, so all of it is reset.
    if (dictionary && Slots(dictionary)->Get(dictionary, vrsKeyCommonParserParams, &size, &params) != vrsOK)
        params = defaultParams;
    Input input(self, server);
    if (!input.record) return vrsNoMemory;
    // Cleared for each page, so the status stored below covers this call alone.
    self->translator.substituted = 0;
    // firstPage counts from 1 while the translator takes an index from 0.
    const VRSResult result = VRSPDFTranslatorDrawPage(&self->translator, input.record, params.firstPage - 1);
    if (result == vrsOK && dictionary) {
        const int32 status = self->translator.substituted;
        Slots(dictionary)->Set(dictionary, vrsKeyCommonParserStatus, sizeof status, &status);
    }
    return result;
}

VRSResult VRSMETHOD Reserved(VRSParserPDF*) { return vrsOK; }

// The buffer goes back through head.memory, so the head is released last. The buffer is null if
// construction stopped before allocating it.
void VRSMETHOD Destroy(void* object, int32)
{
    VRSParserPDF* self = static_cast<VRSParserPDF*>(object);
    VRSPDFTranslatorStop(&self->translator);
    if (self->buffer) VRSFree(self->head.memory, self->buffer);
    self->buffer = nullptr;
    VRSReleaseMemory(&self->head);
}

// The order must match VRSParserTable, as callers reach these by position.
const VRSParserTable parserTable = {
    Query, VRSObjectAddReference, VRSObjectRelease<VRSParserTable>, GetInfo, QueryDocument, SetDefaultParams, Parse,
    Reserved, Reserved, Reserved, Destroy,
};

}  // namespace

VRSResult PIAPI VRSRecognizePDF(VRSMemoryServer* memory, VRSStreamServer* stream, VRSDictionary* dictionary)
{
    if (!memory || !stream) return vrsBadArgument;
    uint32 position = stream->table->Tell(stream);
    // A server that cannot tell its position is sent back to the start instead.
    if (position == 0xFFFFFFFFu) position = 0;
    VRSIdentifier id;
    const VRSResult result = Recognise(stream, &id, dictionary);
    // Done whatever the outcome, so another recogniser can try the same stream from where it
    // stood.
    stream->table->Seek(stream, position);
    return result;
}

VRSParserPDF* PIAPI VRSNewParserPDF(VRSMemoryServer* memory, VRSResourceServer* resources, VRSProgress* progress,
                                    VRSDeviceServer* device, VRSDisplayServer* display)
{
    // display is left out of this test on purpose: Parse checks it when a page is to be drawn.
    if (!memory || !resources || !progress || !device) return nullptr;
    return VRSConstruct<VRSParserPDF>(memory, &parserTable, sizeof(VRSParserPDF), [&](VRSParserPDF* self) {
        self->resources = resources;
        self->progress = progress;
        self->device = device;
        self->display = display;
        const VRSResult started = VRSPDFTranslatorStart(&self->translator, memory, resources, progress, device, display);
        if (started != vrsOK) return started;
        self->buffer = static_cast<uint8*>(VRSAllocate(memory, vrsParserBufferSize));
        if (!self->buffer) return vrsNoMemory;
        return vrsOK;
    });
}
