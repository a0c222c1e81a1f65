// The conversion: the file's lines through the prolog rules of its
// version (procsets spliced where the file only names them), then, for
// versions 8 to 11, through the gradient rules up to the end of the setup,
// then the rest as it is. Read hands out, in turn, the spliced stream and
// the current chunk; an exhausted chunk is replaced by the next.
#include "pagereader/eps/VRSDL2EPS.h"

#include <stddef.h>

#include "pagereader/eps/VRSDLRamps.h"
#include "pagereader/eps/VRSDLText.h"

namespace {

using namespace vrsdl;

// Presents a DL file as a stream of EPS text that is converted while it is read. ConverterRead
// drives everything: it drains the spliced stream, then the current chunk, and when both are empty
// asks NextChunk, which picks the prolog, gradient or raw path from inProlog and gradients. The
// handlers either point the chunk at text or splice in a resource or buffer, and keep their place
// in prologState and gradientState between calls. Reset puts all of that state back to the start,
// and has to be paired with a seek of the lower stream to the section.
VRSDL2EPSStreamServer* Self(VRSStreamServer* server) { return reinterpret_cast<VRSDL2EPSStreamServer*>(server); }

const char endPrologLine[] = "%%EndProlog\n";
// Delivered behind the added typography procset in place of the file's own %%EndProlog, so the
// initialize call comes after the procset it names.
const char closingLines[] =
    "Corvane_Delinea_DL5_vars Corvane_Delinea_DL5 Corvane_typography_DL5 /initialize get exec\n%%EndProlog\n";

// Procset names as the file writes them and as the resources are named.
struct Rename {
    const char* written;
    const char* served;
};
const Rename earlyNeeded[] = {{"Corvane_Delinea881", "Corvane_Delinea88"}, {"Corvane_Delinea1.1", "Corvane_Delinea_1.1"}};
const Rename earlySupplied[] = {{"Corvane_Delinea881", "Corvane_Delinea88"}};
const Rename laterIncluded[] = {
    {"Corvane_Delinea_DL6_vars", "Corvane_ColorImage_DL6"},
    {"Corvane_DelineaA_DL5", "Corvane_Delinea_DL5"},
    {"Corvane_DelineaA_DL3", "Corvane_Delinea_DL3"},
    {"Corvane_Delinea881", "Corvane_Delinea88"},
};
// Returns a table string or name itself, so the result may point into the caller's buffer and is
// good only while that buffer is unchanged.
template <size_t N>
const char* Served(const char* name, const Rename (&table)[N])
{
    for (const Rename& row : table)
        if (strcmp(name, row.written) == 0) return row.served;
    return name;
}

// Versions 1 to 3 take EarlyProlog; any other value goes to LaterProlog.
bool ConvertsEarly(const VRSDL2EPSStreamServer* self) { return self->analysis.dlVersion >= 1 && self->analysis.dlVersion <= 3; }

// ---- the pending procsets ------------------------------------------------------------------

void FreePending(VRSDL2EPSStreamServer* self)
{
    while (VRSDLPendingProcset* node = self->pending) {
        self->pending = node->next;
        VRSFree(self->head.memory, node);
    }
}

void AppendPending(VRSDL2EPSStreamServer* self, const char* name)
{
    const size_t length = strlen(name);
    // Node and name share one allocation: the bytes before name, the characters and the
    // terminator. Freeing the node therefore frees the name.
    VRSDLPendingProcset* node = static_cast<VRSDLPendingProcset*>(
        VRSAllocate(self->head.memory, static_cast<uint32>(offsetof(VRSDLPendingProcset, name) + length + 1)));
    if (!node) VRSRaise(vrsNoMemory);
    node->next = nullptr;
    memcpy(node->name, name, length + 1);
    // Added at the tail, so the procsets are spliced in the order the file lists them.
    VRSDLPendingProcset** tail = &self->pending;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
}

void RemovePending(VRSDL2EPSStreamServer* self, const char* name)
{
    // Walks the links rather than the nodes, so the first node needs no special case. The loop
    // goes on after a match, which removes duplicates as well.
    for (VRSDLPendingProcset** link = &self->pending; *link;) {
        VRSDLPendingProcset* node = *link;
        if (strcmp(node->name, name) == 0) {
            *link = node->next;
            VRSFree(self->head.memory, node);
        } else {
            link = &node->next;
        }
    }
}

// ---- what Read hands out -------------------------------------------------------------------

void Splice(VRSDL2EPSStreamServer* self, VRSStream* stream)
{
    // Takes over the caller's reference to stream and drops the stream spliced before.
    VRSReleaseAndClear(self->spliced);
    self->spliced = stream;
}

void OpenProcset(VRSDL2EPSStreamServer* self, const char* name)
{
    VRSStream* stream = self->resources->table->OpenResource(self->resources, "proc", name);
    // The raise ends the conversion call, and ConverterRead returns it as its result.
    if (!stream) VRSRaise(vrsResourceMissing);
    Splice(self, stream);
}

void OpenFirstPending(VRSDL2EPSStreamServer* self)
{
    // pending must not be null. The node leaves the list at once, so that each procset is opened a
    // single time.
    VRSDLPendingProcset* node = self->pending;
    self->pending = node->next;
    // Frees the node when the function is left rather than at the unlinking above, because
    // OpenProcset still reads node->name.
    struct Freed {
        VRSMemoryServer* memory;
        VRSDLPendingProcset* node;
        ~Freed() { VRSFree(memory, node); }
    } freed{self->head.memory, node};
    OpenProcset(self, node->name);
}

// One of the two buffers, from its start.
void SpliceBuffer(VRSDL2EPSStreamServer* self, VRSChunkedMemoryStream* buffer)
{
    VRSChunkedStreamRewindForReading(buffer);
    // Splice consumes a reference, and the server keeps its own so that it can refill the buffer
    // for the next gradient.
    VRSAddReference(buffer);
    Splice(self, &buffer->base);
}

void Deliver(VRSDL2EPSStreamServer* self, const char* text, uint32 length)
{
    // The text is not copied: it must stay unchanged until the chunk is used up. self->line
    // qualifies, as the next line is read only after that.
    self->chunk = reinterpret_cast<const uint8*>(text);
    self->chunkEnd = length;
    self->chunkNext = 0;
}
template <size_t N>
void DeliverText(VRSDL2EPSStreamServer* self, const char (&text)[N])
{
    // N counts the terminator of the literal, which must not reach the output.
    Deliver(self, text, N - 1);
}
// The current line with a single LF.
void DeliverLine(VRSDL2EPSStreamServer* self, uint32 length)
{
    // Overwrites the place after the last character, so the buffer needs room for one byte more
    // than the line.
    self->line[length] = '\n';
    Deliver(self, self->line, length + 1);
}

bool NextLine(VRSDL2EPSStreamServer* self, uint32* length)
{
    char ending;
    // The line ending is dropped here; DeliverLine puts a single LF in its place.
    return ReadLine(&self->lines, self->line, length, &ending);
}

void WriteText(VRSChunkedMemoryStream* buffer, const char* text, uint32 length)
{
    uint32 count = length;
    VRSResult result = VRSStreamSlots(&buffer->base)->Write(&buffer->base, text, &count);
    // A short write raises even when the stream reported success, so a buffer cannot lose text
    // unnoticed.
    if (count != length) VRSRaise(result != vrsOK ? result : vrsShortWrite);
}

// ---- the prolog ---------------------------------------------------------------------------------

// The prolog's last text; what follows is past the prolog.
template <size_t N>
bool LeaveProlog(VRSDL2EPSStreamServer* self, const char (&text)[N])
{
    DeliverText(self, text);
    self->inProlog = 0;
    return true;
}

bool EarlyProlog(VRSDL2EPSStreamServer* self)
{
    // State 1 means that %%EndProlog was read and held back while the pending procsets went out.
    if (self->prologState == 1) return LeaveProlog(self, endPrologLine);
    uint32 length;
    if (!NextLine(self, &length)) return false;
    if (StartsWith(self->line, "%%EndProlog")) {
        // The pending procsets come first; the line follows them.
        self->prologState = 1;
        // Opens the first one; ConverterRead opens the others as each runs out. With none pending
        // this call delivers nothing, and the next one sends the held line.
        if (self->pending) OpenFirstPending(self);
        return true;
    }
    if (StartsWith(self->line, "%%DocumentProcSets:")) {
        if (!NthWord(self->line, 2, self->words, sizeof self->words)) return false;
        AppendPending(self, Served(self->words, earlyNeeded));
    } else if (StartsWith(self->line, "%%DocumentSuppliedProcSets:")) {
        // A procset the file supplies itself is taken off the list, or it would appear twice.
        if (NthWord(self->line, 2, self->words, sizeof self->words)) RemovePending(self, Served(self->words, earlySupplied));
    }
    DeliverLine(self, length);
    return true;
}

bool LaterProlog(VRSDL2EPSStreamServer* self)
{
    if (self->prologState == 2) return LeaveProlog(self, closingLines);
    uint32 length;
    if (!NextLine(self, &length)) return false;
    if (StartsWith(self->line, "%%IncludeResource: procset")) {
        char* name = self->words;
        // Words count from 1, so the name is the third in "%%IncludeResource: procset name". The
        // line is not delivered; the resource takes its place.
        if (!NthWord(self->line, 3, name, sizeof self->words)) VRSRaise(vrsResourceMissing);
        // Covers a doubled keyword: "%%IncludeResource: procset procset Corvane_blend_DL5" opens
        // Corvane_blend_DL5. Any other fourth word is ignored.
        if (strcmp(name, "procset") == 0) {
            char fourth[vrsDLLineBytes];
            if (!NthWord(self->line, 4, fourth, sizeof fourth)) VRSRaise(vrsResourceMissing);
            if (strcmp(fourth, "Corvane_blend_DL5") == 0) strcpy(name, fourth);
        }
        OpenProcset(self, Served(name, laterIncluded));
        return true;
    }
    if (StartsWith(self->line, "%%EndProlog")) {
        // Here the typography procset goes in first. State 2 makes the next call send closingLines
        // once that procset has been read to its end.
        if (self->analysis.creator == vrsCreatorQuillmark && self->analysis.dlVersion >= 8) {
            self->prologState = 2;
            OpenProcset(self, "Corvane_typography_DL5");
            return true;
        }
        return LeaveProlog(self, endPrologLine);
    }
    DeliverLine(self, length);
    return true;
}

// ---- gradients ------------------------------------------------------------------------------------

// "(name) type count": false when the line does not fit.
bool GradientHeader(const char* line, int32* type, int32* count)
{
    // "(Sky) 1 5" gives type 1 and count 5. The name ends at the first closing bracket, and each
    // number must be followed by a blank or the end of the line.
    if (line[0] != '(') return false;
    const char* close = strchr(line, ')');
    if (!close) return false;
    double values[2];
    const char* at = close + 1;
    for (double& value : values) {
        while (Blank(*at)) ++at;
        at = ParseNumber(at, &value);
        if (!at || (*at && !Blank(*at))) return false;
    }
    // Keeps both values well inside int32 before the casts, which drop any fraction.
    if (values[0] < -1e6 || values[0] > 1e6 || values[1] < -1e6 || values[1] > 1e6) return false;
    *type = static_cast<int32>(values[0]);
    *count = static_cast<int32>(values[1]);
    return true;
}

// Bounds the table RewriteStops allocates; a larger or negative count switches the gradient rules
// off.
constexpr int32 kLargestStopCount = 256;

// The stop lines go into the text buffer behind "[", the ramps computed
// from them into the ramp buffer, which is spliced in; the text follows.
void RewriteStops(VRSDL2EPSStreamServer* self, uint32 length)
{
    // On entry self->line already holds the first stop, length characters long.
    const int32 count = self->stopCount;
    VRSChunkedStreamResetForWriting(self->gradientText, 0);
    VRSChunkedStreamResetForWriting(self->ramps, 0);
    // Set before anything is read, so the collected text goes out next even when the file ends
    // among the stops.
    self->gradientState = 3;
    struct Table {
        VRSMemoryServer* memory;
        Stop* stops;
        ~Table()
        {
            if (stops) VRSFree(memory, stops);
        }
    } table{self->head.memory, static_cast<Stop*>(VRSAllocate(self->head.memory, sizeof(Stop) * (count ? count : 1)))};
    // One element is allocated even for a count of 0, so a null pointer can only mean a failed
    // allocation.
    if (!table.stops) VRSRaise(vrsNoMemory);
    WriteText(self->gradientText, "[\n", 2);
    bool complete = true;
    for (int32 i = 0; i < count; ++i) {
        ParseStop(self->line, &table.stops[self->gradientType == 0 ? count - 1 - i : i]);
        self->line[length] = '\n';
        WriteText(self->gradientText, self->line, length + 1);
        if (!NextLine(self, &length)) {
            complete = false;
            break;
        }
    }
    if (!complete) return;  // what was read follows, then the end
    self->line[length] = '\n';
    // The line after the last stop has been taken from the input by now, so it must go out with
    // the text or it would be lost.
    WriteText(self->gradientText, self->line, length + 1);
    WriteRamps(&self->ramps->base, table.stops, count, self->gradientType, self->words);
    SpliceBuffer(self, self->ramps);
}

bool GradientChunk(VRSDL2EPSStreamServer* self)
{
    if (self->gradientState == 3) {
        SpliceBuffer(self, self->gradientText);
        self->gradientState = 4;
        return true;
    }
    // The text has been read to its end, so both buffers can be emptied and the search for the
    // next gradient begins.
    if (self->gradientState == 4) {
        VRSChunkedStreamResetForWriting(self->gradientText, 0);
        VRSChunkedStreamResetForWriting(self->ramps, 0);
        self->gradientState = 0;
    }
    uint32 length;
    if (!NextLine(self, &length)) return false;
    // Tested before the state, so the end of the setup is noticed even inside a gradient. Clearing
    // gradients sends the rest out raw.
    if (StartsWith(self->line, "%%EndSetup")) {
        self->gradients = 0;
        DeliverLine(self, length);
        return true;
    }
    switch (self->gradientState) {
    case 0:
        if (StartsWith(self->line, "%DL5_BeginGradient")) self->gradientState = 1;
        break;
    case 1: {
        int32 type, count;
        // A header that does not parse ends the output here.
        if (!GradientHeader(self->line, &type, &count)) return false;
        if (count < 0 || count > kLargestStopCount) {
            // Past what a file writes: the rest goes out as it is.
            self->gradients = 0;
            break;
        }
        self->gradientType = type;
        self->stopCount = count;
        // The line after the header goes out untouched; state 2 then looks at the one behind it,
        // which is either a ready ramp starting with '<' or the first stop.
        self->passThrough = 1;
        self->gradientState = 2;
        break;
    }
    default:
        if (self->line[0] == '<') {
            self->gradientState = 0;  // the gradient carries its ramps
            break;
        }
        RewriteStops(self, length);
        return true;
    }
    DeliverLine(self, length);
    return true;
}

// ---- the next chunk -------------------------------------------------------------------------------

// False at the end of the output; else a chunk, a spliced stream, or
// neither (a line that was taken in).
bool NextChunk(VRSDL2EPSStreamServer* self)
{
    // Reached when the old chunk is used up and nothing is spliced, so self->line may be
    // overwritten from here on.
    self->chunk = nullptr;
    self->chunkEnd = self->chunkNext = 0;
    if (self->passThrough) {
        char ending;
        uint32 length;
        if (!ReadLine(&self->lines, self->line, &length, &ending)) return false;
        --self->passThrough;
        // An ending of 0 adds nothing, so a last line without a line end stays without one.
        if (ending) self->line[length++] = ending;
        Deliver(self, self->line, length);
        return true;
    }
    if (!self->inProlog) {
        if (self->gradients) return GradientChunk(self);
        // Raw bytes come through the same line reader, which may still hold input read ahead of
        // the last line.
        uint32 count = ReadRaw(&self->lines, reinterpret_cast<uint8*>(self->line), vrsDLLineBytes);
        if (count == 0) return false;
        Deliver(self, self->line, count);
        return true;
    }
    return ConvertsEarly(self) ? EarlyProlog(self) : LaterProlog(self);
}

void Reset(VRSDL2EPSStreamServer* self)
{
    FreePending(self);
    VRSReleaseAndClear(self->spliced);
    self->chunk = nullptr;
    self->chunkEnd = self->chunkNext = 0;
    self->position = 0;
    self->inProlog = 1;
    self->prologState = 0;
    self->gradientState = 0;
    self->passThrough = 0;
    self->gradients = self->analysis.dlVersion >= 8 && self->analysis.dlVersion <= 11;
    self->ended = 0;
    // Restarts the line reader but does not move the lower stream; the constructor and
    // ConverterSeek do that themselves.
    LinesStart(&self->lines, self->lower, nullptr, self->analysis.sectionLength);
}

// ---- the slots ------------------------------------------------------------------------------------

VRSResult VRSMETHOD ConverterRead(VRSStreamServer* server, void* buffer, uint32* count)
{
    if (!count || (*count && !buffer)) return vrsBadArgument;
    VRSDL2EPSStreamServer* self = Self(server);
    uint8* out = static_cast<uint8*>(buffer);
    const uint32 wanted = *count;
    uint32 done = 0;
    // An error raised below becomes the result, while the bytes copied before it still count in
    // position and *count.
    VRSResult result = VRSCatch([&]() -> VRSResult {
        while (done < wanted) {
            if (self->spliced) {
                uint32 n = wanted - done;
                VRSStreamSlots(self->spliced)->Read(self->spliced, out + done, &n);
                done += n < wanted - done ? n : wanted - done;
                // A short read is taken as the end of the spliced stream. One that ends exactly at
                // wanted is noticed by the next call, which gets 0 bytes from it.
                if (done < wanted) {
                    VRSReleaseAndClear(self->spliced);
                    if (self->pending) OpenFirstPending(self);
                }
                continue;
            }
            if (self->chunkNext < self->chunkEnd) {
                uint32 n = self->chunkEnd - self->chunkNext;
                if (n > wanted - done) n = wanted - done;
                memcpy(out + done, self->chunk + self->chunkNext, n);
                self->chunkNext += n;
                done += n;
                continue;
            }
            // ended is remembered, so later reads report the end again without touching the input
            // until Reset.
            if (self->ended || !NextChunk(self)) {
                self->ended = 1;
                return vrsEndOfData;
            }
        }
        return vrsOK;
    });
    self->position += done;
    *count = done;
    return result;
}

VRSResult VRSMETHOD ConverterWrite(VRSStreamServer* server, const void* buffer, uint32* count)
{
    VRSDL2EPSStreamServer* self = Self(server);
    VRSResult result = self->lower->table->Write(self->lower, buffer, count);
    if (count) self->position += *count;
    return result;
}

VRSResult VRSMETHOD ConverterSeek(VRSStreamServer* server, uint32 position)
{
    VRSDL2EPSStreamServer* self = Self(server);
    // Only position 0 restarts the conversion. Any other position moves the input and leaves the
    // prolog and gradient state as they are.
    if (position == 0) Reset(self);
    self->position = position;
    // Bytes held from the old place no longer follow the lower stream.
    const uint32 section = self->analysis.sectionLength;
    // The reader's limit shrinks with the position: in a section of 5000 bytes, position 1200
    // leaves 3800.
    LinesStart(&self->lines, self->lower, nullptr, position < section ? section - position : 0);
    return self->lower->table->Seek(self->lower, self->analysis.sectionOffset + position);
}

uint32 VRSMETHOD ConverterTell(VRSStreamServer* server) { return Self(server)->position; }
// How long the converted text is shows only once it has been read to the end, so the largest value
// stands in for it.
uint32 VRSMETHOD ConverterLength(VRSStreamServer*) { return 0xFFFFFFFFu; }

void VRSMETHOD ConverterDestroy(void* object, int32)
{
    VRSDL2EPSStreamServer* self = static_cast<VRSDL2EPSStreamServer*>(object);
    // Reset hands the lower stream to the line reader, so it is skipped for a server whose
    // construction stopped before lower was set.
    if (self->lower) Reset(self);
    VRSReleaseAndClear(self->resources);
    VRSReleaseAndClear(self->lower);
    VRSReleaseAndClear(self->gradientText);
    VRSReleaseAndClear(self->ramps);
    VRSReleaseMemory(&self->head);
}

const VRSStreamServerTable converterTable = {
    VRSQueryNothing, VRSObjectAddReference, VRSObjectRelease<VRSStreamServerTable>,
    ConverterRead, ConverterWrite, ConverterSeek, ConverterTell, ConverterLength, ConverterDestroy,
};

}  // namespace

VRSStreamServer* PIAPI VRSNewDL2EPSStreamServer(VRSMemoryServer* memory, VRSResourceServer* resources,
                                                VRSStreamServer* lower)
{
    if (!memory || !resources || !lower) return nullptr;
    VRSDL2EPSStreamServer* server = VRSConstruct<VRSDL2EPSStreamServer>(memory, &converterTable,
                                                                        sizeof(VRSDL2EPSStreamServer),
                                                                        [&](VRSDL2EPSStreamServer* self) {
        VRSAddReference(resources);
        self->resources = resources;
        self->gradientText = VRSNewChunkedMemoryStream(memory, vrsConversionChunkSize);
        self->ramps = VRSNewChunkedMemoryStream(memory, vrsConversionChunkSize);
        if (!self->gradientText || !self->ramps) return vrsNoMemory;
        // The analysis reads through a buffered stream of its own; the
        // conversion then starts at the PostScript text.
        uint8 buffer[1024];
        VRSBufferedStream stream;
        VRSBufferedStreamStart(&stream, vrsModeRead, buffer, sizeof buffer, lower, false);
        self->analysis.recordVersion = vrsDLAnalysisVersion;
        VRSAnalyseDLHeader(&self->analysis, &stream);
        VRSBufferedStreamEnd(&stream);
        // The analysis has moved the lower stream, so it is put at the section's start before
        // Reset starts the line reader.
        lower->table->Seek(lower, self->analysis.sectionOffset);
        VRSAddReference(lower);
        self->lower = lower;
        Reset(self);
        return vrsOK;
    });
    return reinterpret_cast<VRSStreamServer*>(server);
}

// The result points into the server and lasts as long as the server does. server must come from
// VRSNewDL2EPSStreamServer, because the cast is not checked.
const VRSDLAnalysis* VRSDL2EPSAnalysis(VRSStreamServer* server)
{
    return &Self(server)->analysis;
}
