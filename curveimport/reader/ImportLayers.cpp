// Stream layers, the token scanner, number parsing, keyword tables and the
// token loop.
#include "curveimport/reader/ImportLayers.h"

#include <cstring>

// ---- the protocol ----

void LayerRequest(StreamLayer* layer, int32_t request, void* buffer, int32_t* countOrPosition)
{
    // A null layer fails here as a syntax error. A buffer, window or token reader pushed on a null
    // parent therefore fails at its first request to that parent.
    if (!layer || !layer->proc)
        ImportFail(kImportErrSyntax);
    layer->proc(layer, request, buffer, countOrPosition);
}

// Links the layer above its parent, then sends the open request, which may already call the
// parent. If opening throws, the close request makes the layer free itself, so the caller must not
// touch it again and still owns only the parent.
StreamLayer* PushLayer(StreamLayer* parent, StreamLayer* layer)
{
    layer->parent = parent;
    try {
        ImportFrame frame;
        LayerRequest(layer, kLayerOpen, nullptr, nullptr);
    } catch (...) {
        LayerRequest(layer, kLayerClose, nullptr, nullptr);
        throw;
    }
    return layer;
}

// The parent is read before the close request because buffer, window and token layers free
// themselves on close. A buffer may also throw here when its last flush fails, but it is freed by
// then.
StreamLayer* PopLayer(StreamLayer* layer)
{
    StreamLayer* parent = layer->parent;
    LayerRequest(layer, kLayerClose, nullptr, nullptr);
    return parent;
}

// Stops with base still open, or returns null when base is not in the chain, after closing every
// layer on the way.
StreamLayer* PopLayersTo(StreamLayer* top, StreamLayer* base)
{
    while (top && top != base)
        top = PopLayer(top);
    return top;
}

StreamLayer* LayerRoot(StreamLayer* layer)
{
    while (layer && layer->parent)
        layer = layer->parent;
    return layer;
}

// The count travels both ways through its address: the request carries what is wanted and comes
// back with what was read. Less than asked, down to 0, means the data ended and is no error here.
int32_t LayerRead(StreamLayer* layer, void* buffer, int32_t count)
{
    LayerRequest(layer, kLayerRead, buffer, &count);
    return count;
}

// Returns the position reached, which can differ from the one asked for, since the base and window
// layers clamp it. Callers that need an exact position must compare the two, as the window's open
// does.
int32_t LayerSeek(StreamLayer* layer, int32_t position)
{
    LayerRequest(layer, kLayerSeek, nullptr, &position);
    return position;
}

int32_t LayerTell(StreamLayer* layer)
{
    int32_t position = 0;
    LayerRequest(layer, kLayerTell, nullptr, &position);
    return position;
}

void LayerReadAll(StreamLayer* layer, void* buffer, int32_t count)
{
    if (LayerRead(layer, buffer, count) != count)
        ImportFail(kImportErrShortData);
}

// The size is that of the whole derived struct, which must begin with its StreamLayer head so that
// the pointer can be cast both ways. The parent is set later, by PushLayer.
StreamLayer* NewLayer(uint32_t size, StreamLayerProc proc)
{
    StreamLayer* layer = static_cast<StreamLayer*>(ImportAlloc(size));
    layer->proc = proc;
    return layer;
}

namespace {

// The length of the token last scanned (its text may hold zero bytes).
int32_t gLastTokenLength = 0;

// ---- base layer ----

void HostCall(int32 op, void* buffer, int32* countOrPosition)
{
    HostStreamRecord* input = gImportHost.input;
    if (!input || !input->proc)
        ImportFail(kImportErrShortData);
    const int16 status = input->proc(input, op, buffer, countOrPosition);
    // A read at the end may say so (eofErr) with the count it got: that is
    // the end of the data, which the layers above judge, not a failure.
    if (status != 0 && !(op == hostStreamRead && status == eofErr))
        ImportFail(kImportErrShortData);
}

// Bottom of the chain: turns layer requests into host stream calls. It has no write case, so a
// write that reaches it, such as a buffer's flush, fails with the range error.
void BaseProc(StreamLayer*, int32_t request, void* buffer, int32_t* value)
{
    switch (request) {
    case kLayerRead: {
        if (*value <= 0) {
            *value = 0;
            return;
        }
        // The host changes a local count, and the result is then held between 0 and the number
        // asked for, so the layers above can trust it as a length for their buffers.
        int32 count = *value;
        HostCall(hostStreamRead, buffer, &count);
        *value = count < 0 ? 0 : (count > *value ? *value : count);
        return;
    }
    case kLayerSeek: {
        // A negative position counts from the end of the input, and the result is clamped to the
        // input. With 5000 bytes, -1024 gives 3976, -6000 gives 0 and 9000 gives 5000. The 64-bit
        // sum cannot overflow.
        int64_t position = *value;
        if (position < 0)
            position += gImportHost.inputLength;
        if (position < 0)
            position = 0;
        if (position > gImportHost.inputLength)
            position = gImportHost.inputLength;
        int32 reached = static_cast<int32>(position);
        HostCall(hostStreamSeek, nullptr, &reached);
        *value = reached;
        return;
    }
    case kLayerTell: {
        int32 position = 0;
        HostCall(hostStreamPosition, nullptr, &position);
        *value = position;
        return;
    }
    case kLayerOpen: {
        int32 start = 0;
        HostCall(hostStreamSeek, nullptr, &start);
        return;
    }
    case kLayerClose:
        return;  // the document frees the base
    default:
        ImportFail(kImportErrRange);
    }
}

// ---- buffering layer ----

enum BufferState : int32_t { kIdle = 0, kReading = 1, kWriting = 2 };

// The logical position is start + cursor in each state. While reading, the parent stands at start
// + filled, ahead of it; while writing, data holds cursor bytes that the parent has not received
// yet.
struct BufferLayer {
    StreamLayer head;
    int32_t state;
    int32_t size;
    int32_t start;   // parent position of data[0]
    int32_t filled;  // bytes held
    int32_t cursor;  // next byte
    uint8_t* data;
};

// Writes the pending bytes at start but leaves start and cursor alone. The caller must move or
// reset them afterwards, or the same bytes would be written again by the next flush.
void FlushWrites(BufferLayer* b)
{
    if (b->state == kWriting && b->cursor > 0) {
        int32_t count = b->cursor;
        LayerSeek(b->head.parent, b->start);
        LayerRequest(b->head.parent, kLayerWrite, b->data, &count);
        if (count != b->cursor)
            ImportFail(kImportErrShortData);
    }
}

// Leaves the buffer empty at the logical position, the parent there too.
void Settle(BufferLayer* b)
{
    // The position is taken before the fields are cleared. After reading, the parent is ahead of
    // it: with start 0, 8192 bytes held and cursor 100, the parent goes back from 8192 to 100.
    const int32_t position = b->start + b->cursor;
    FlushWrites(b);
    b->state = kIdle;
    b->filled = 0;
    b->cursor = 0;
    b->start = LayerSeek(b->head.parent, position);
}

void BufferProc(StreamLayer* layer, int32_t request, void* buffer, int32_t* value)
{
    BufferLayer* b = reinterpret_cast<BufferLayer*>(layer);
    switch (request) {
    case kLayerRead: {
        if (b->state == kWriting)
            Settle(b);
        b->state = kReading;
        uint8_t* out = static_cast<uint8_t*>(buffer);
        int32_t wanted = *value, done = 0;
        while (done < wanted) {
            // Refills only when the held bytes are used up. start moves on by the old fill first,
            // so that start + cursor stays right, and an empty read ends the loop with a short
            // count.
            if (b->cursor >= b->filled) {
                b->start += b->filled;
                b->cursor = 0;
                b->filled = LayerRead(b->head.parent, b->data, b->size);
                if (b->filled <= 0) {
                    b->filled = 0;
                    break;
                }
            }
            int32_t n = b->filled - b->cursor;
            if (n > wanted - done)
                n = wanted - done;
            std::memcpy(out + done, b->data + b->cursor, static_cast<size_t>(n));
            b->cursor += n;
            done += n;
        }
        *value = done;
        return;
    }
    case kLayerWrite: {
        // Switching from reading to writing has to drop the bytes read ahead and bring the parent
        // back, otherwise the new data would be recorded at the wrong start.
        if (b->state == kReading)
            Settle(b);
        b->state = kWriting;
        const uint8_t* in = static_cast<const uint8_t*>(buffer);
        int32_t done = 0;
        while (done < *value) {
            // A full buffer is flushed only when another byte has to go in. Bytes below that limit
            // stay pending until a seek, a switch to reading or the close.
            if (b->cursor == b->size) {
                FlushWrites(b);
                b->start += b->cursor;
                b->cursor = 0;
            }
            int32_t n = b->size - b->cursor;
            if (n > *value - done)
                n = *value - done;
            std::memcpy(b->data + b->cursor, in + done, static_cast<size_t>(n));
            b->cursor += n;
            done += n;
        }
        return;
    }
    case kLayerSeek:
        // A target inside the held bytes only moves the cursor: with start 8192 and 8192 bytes
        // held, a seek to 10000 sets the cursor to 1808. The end itself counts as inside, because
        // the parent already stands there and the next read refills.
        if (b->state == kReading && *value >= b->start && *value <= b->start + b->filled) {
            b->cursor = *value - b->start;
            return;
        }
        FlushWrites(b);
        b->state = kIdle;
        b->filled = 0;
        b->cursor = 0;
        b->start = LayerSeek(b->head.parent, *value);
        *value = b->start;
        return;
    case kLayerTell:
        *value = b->start + b->cursor;
        return;
    case kLayerOpen:
        b->data = static_cast<uint8_t*>(ImportAlloc(static_cast<uint32_t>(b->size)));
        // The buffer begins wherever the parent stands when it is pushed, so the parent must be
        // positioned before that.
        b->start = LayerTell(b->head.parent);
        return;
    case kLayerClose:
        // A failed flush still frees the layer.
        try {
            ImportFrame frame;
            FlushWrites(b);
        } catch (...) {
            ImportFree(b->data);
            ImportFree(b);
            throw;
        }
        ImportFree(b->data);
        ImportFree(b);
        return;
    default:
        ImportFail(kImportErrRange);
    }
}

// ---- window layer ----

struct WindowLayer {
    StreamLayer head;
    int32_t start;
    int32_t end;
    int32_t position;
};

// Limits its parent to the range from start up to, but not including, end. Positions stay those of
// the parent and are not counted from the window's start.
void WindowProc(StreamLayer* layer, int32_t request, void* buffer, int32_t* value)
{
    WindowLayer* w = reinterpret_cast<WindowLayer*>(layer);
    switch (request) {
    case kLayerRead:
    case kLayerWrite: {
        int32_t count = *value;
        // Cuts the request at the window's end: at position 140 with end 150, a read of 20 asks
        // the parent for 10. The parent is not moved first, so nobody else may move it while the
        // window is in use.
        if (count > w->end - w->position)
            count = w->end - w->position;
        if (count < 0)
            count = 0;
        LayerRequest(w->head.parent, request, buffer, &count);
        w->position += count;
        *value = count;
        return;
    }
    case kLayerSeek: {
        int32_t position = *value;
        // Unlike in the base layer, a negative position is not counted from the end here; it is
        // clamped to the window's start.
        if (position < w->start)
            position = w->start;
        if (position > w->end)
            position = w->end;
        w->position = LayerSeek(w->head.parent, position);
        *value = w->position;
        return;
    }
    case kLayerTell:
        *value = w->position;
        return;
    case kLayerOpen:
        w->position = LayerSeek(w->head.parent, w->start);
        // The parent clamps a start beyond its data, so a different position means the window lies
        // outside the input.
        if (w->position != w->start)
            ImportFail(kImportErrShortData);
        return;
    case kLayerClose:
        ImportFree(w);
        return;
    default:
        ImportFail(kImportErrRange);
    }
}

// ---- token reader ----

constexpr int32_t kTokenBuffer = 1024;
// Both markers lie above 255, so they cannot be mistaken for a byte of the data. The first means
// that no character has been fetched yet, the second that the parent had nothing more.
constexpr int32_t kNoCharacter = 0xFFFE;
constexpr int32_t kEndOfData = 0xFFFF;

// Holds one character of lookahead in current, already taken out of data; position is the index of
// the byte after it. Raw reads, seeks and position requests have to take that extra character into
// account.
struct TokenReader {
    StreamLayer head;
    int32_t hexMode;
    int32_t current;  // the character under examination
    int32_t position;
    int32_t count;
    uint8_t data[kTokenBuffer];
};

void Advance(TokenReader* t)
{
    if (t->position >= t->count) {
        t->position = 0;
        t->count = LayerRead(t->head.parent, t->data, kTokenBuffer);
        if (t->count <= 0) {
            t->count = 0;
            t->current = kEndOfData;
            return;
        }
    }
    t->current = t->data[t->position++];
}

bool IsWhite(int32_t c)
{
    return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

// The end of data counts as a delimiter, which is what stops the name and regular token loops at
// the end of the input.
bool IsDelimiter(int32_t c)
{
    switch (c) {
    case 0: case 9: case 10: case 12: case 13: case 32:
    case '%': case '(': case ')': case '/': case '<': case '>':
    case '[': case ']': case '{': case '}': case kEndOfData:
        return true;
    default:
        return false;
    }
}

// Token text, cut at kImportTextLimit bytes.
struct TextSink {
    char* text;
    int32_t length;
    void Put(int32_t c)
    {
        if (length < kImportTextLimit)
            text[length++] = static_cast<char>(c);
    }
};

// Gives one token per run of digits, so that white space may split a hex string. For <48 65> the
// reader returns the opening, then 48, then 65, then the closing token.
int32_t ScanHex(TokenReader* t, TextSink& out)
{
    for (;;) {
        const int32_t c = t->current;
        if (ImportHexDigit(c) >= 0) {
            out.Put(c);
            Advance(t);
        } else if (IsWhite(c)) {
            Advance(t);
            return kTokenHexDigits;
        } else if (c == '>') {
            // Digits gathered so far go out first and the closing bracket stays in current. The
            // next call finds it with no text and leaves hex mode.
            if (out.length > 0)
                return kTokenHexDigits;
            Advance(t);
            t->hexMode = 0;
            return kTokenHexClose;
        } else {
            if (c != kEndOfData)
                out.Put(c);
            return kTokenInvalid;
        }
    }
}

int32_t ScanString(TokenReader* t, TextSink& out)
{
    Advance(t);  // past "("
    for (;;) {
        int32_t c = t->current;
        if (c == kEndOfData || c == '(') {
            // The invalid token's text is the character that ended it.
            out.length = 0;
            if (c == '(')
                out.Put(c);
            return kTokenInvalid;
        }
        if (c == ')') {
            Advance(t);
            return kTokenString;
        }
        if (c != '\\') {
            out.Put(c);
            Advance(t);
            continue;
        }
        Advance(t);
        c = t->current;
        switch (c) {
        case 'n': case 'r': out.Put(13); Advance(t); break;
        case 't': out.Put(9); Advance(t); break;
        case 'b': out.Put(8); Advance(t); break;
        case 'f': out.Put(12); Advance(t); break;
        case '(': case ')': case '\\': out.Put(c); Advance(t); break;
        case 10: Advance(t); break;
        // A backslash before a line end joins the two lines and adds nothing to the text. A
        // carriage return followed by a line feed counts as one line end.
        case 13:
            Advance(t);
            if (t->current == 10)
                Advance(t);
            break;
        case kEndOfData:
            out.length = 0;
            return kTokenInvalid;
        default:
            if (c >= '0' && c <= '7') {
                // Takes one to three octal digits and keeps the low 8 bits: \101 gives 65 and
                // \777, which is 511, gives 255.
                int32_t value = 0;
                for (int i = 0; i < 3 && t->current >= '0' && t->current <= '7'; ++i) {
                    value = value * 8 + (t->current - '0');
                    Advance(t);
                }
                out.Put(value & 0xFF);
            } else {
                Advance(t);  // dropped with its backslash
            }
        }
    }
}

int32_t Scan(TokenReader* t, TextSink& out)
{
    // Fetches a character only if none is held. Each token leaves current on what follows it,
    // which the stream end-of-line skip and ScanXrefEntry depend on.
    if (t->current == kNoCharacter)
        Advance(t);
    if (t->hexMode)
        return ScanHex(t, out);
    for (;;) {
        const int32_t c = t->current;
        if (IsWhite(c) || c == kNoCharacter) {
            Advance(t);
            continue;
        }
        // Stops on the line end without taking it; the outer loop then skips that as white space.
        // At the end of data the outer loop breaks and the end token results.
        if (c == '%') {
            while (t->current != 10 && t->current != 12 && t->current != 13 && t->current != kEndOfData)
                Advance(t);
            continue;
        }
        break;
    }
    const int32_t c = t->current;
    switch (c) {
    case kEndOfData:
        return kTokenEnd;
    case '(':
        return ScanString(t, out);
    case '[': Advance(t); return kTokenArrayOpen;
    case ']': Advance(t); return kTokenArrayClose;
    case '{': Advance(t); return kTokenProcOpen;
    case '}': Advance(t); return kTokenProcClose;
    case '<':
        Advance(t);
        if (t->current == '<') {
            Advance(t);
            return kTokenDictOpen;
        }
        // Hex mode lasts across calls: until the closing bracket or a seek, later scans go to
        // ScanHex, where letters and digits are not ordinary tokens.
        t->hexMode = 1;
        return kTokenHexOpen;
    case '>':
        Advance(t);
        if (t->current == '>') {
            Advance(t);
            return kTokenDictClose;
        }
        out.Put('>');
        return kTokenInvalid;
    case ')':
        Advance(t);
        out.Put(')');
        return kTokenInvalid;
    case '/':
        Advance(t);
        while (!IsDelimiter(t->current)) {
            // Two characters after the number sign form one byte: /A#20B gives A, a space and B.
            // #00 puts a zero byte in the name, so its length must come from the token length and
            // not from strlen.
            if (t->current == '#') {
                Advance(t);
                int value = 0;
                for (int i = 0; i < 2 && t->current != kEndOfData; ++i) {
                    const int digit = ImportHexDigit(t->current);
                    value = value * 16 + (digit < 0 ? 0 : digit);
                    Advance(t);
                }
                out.Put(value);
                continue;
            }
            out.Put(t->current);
            Advance(t);
        }
        return kTokenName;
    default:
        // Every delimiter was skipped or handled above, so the first character here is an ordinary
        // one and the token has at least one byte. Without that the scanner would return empty
        // tokens and make no progress.
        while (!IsDelimiter(t->current)) {
            out.Put(t->current);
            Advance(t);
        }
        return kTokenRegular;
    }
}

void TokenProc(StreamLayer* layer, int32_t request, void* buffer, int32_t* value)
{
    TokenReader* t = reinterpret_cast<TokenReader*>(layer);
    switch (request) {
    case kLayerRead: {
        // Raw bytes come from three places in stream order: the lookahead character, the rest of
        // data, then the parent. For 100 bytes with a character held and 40 buffered, that is 1 +
        // 40 + 59.
        uint8_t* out = static_cast<uint8_t*>(buffer);
        int32_t wanted = *value, done = 0;
        if (wanted > 0 && t->current != kNoCharacter && t->current != kEndOfData) {
            out[done++] = static_cast<uint8_t>(t->current);
        }
        if (t->current != kEndOfData)
            t->current = kNoCharacter;
        const int32_t buffered = t->count - t->position;
        int32_t n = wanted - done < buffered ? wanted - done : buffered;
        if (n > 0) {
            std::memcpy(out + done, t->data + t->position, static_cast<size_t>(n));
            t->position += n;
            done += n;
        }
        if (done < wanted)
            done += LayerRead(t->head.parent, out + done, wanted - done);
        *value = done;
        return;
    }
    case kLayerSeek:
        // Everything read ahead belongs to the old position, and so does an unfinished hex string,
        // so all of it is dropped before the parent moves.
        t->hexMode = 0;
        t->current = kNoCharacter;
        t->position = t->count = 0;
        *value = LayerSeek(t->head.parent, *value);
        return;
    case kLayerTell: {
        // The parent is ahead by the unread bytes and by the lookahead character. With the parent
        // at 5000, 1024 bytes held, position 24 and a character in current, the result is 5000 -
        // 1000 - 1 = 3999.
        int32_t position = LayerTell(t->head.parent) - (t->count - t->position);
        if (t->current != kNoCharacter && t->current != kEndOfData)
            --position;
        *value = position;
        return;
    }
    case kLayerOpen:
        t->current = kNoCharacter;
        return;
    case kLayerClose:
        ImportFree(t);
        return;
    case kLayerNextToken: {
        TextSink sink{static_cast<char*>(buffer), 0};
        *value = Scan(t, sink);
        // The text may fill kImportTextLimit bytes, so the caller's buffer needs one more for this
        // terminator.
        sink.text[sink.length] = 0;
        // The request has room for the token kind but not for the length, so this goes through a
        // variable shared by all readers. NextToken must fetch it before another token is scanned.
        gLastTokenLength = sink.length;
        return;
    }
    // Skips at most one line end: a carriage return, a line feed, or the two in that order.
    // Anything else in current stays, as it may be the first byte of the stream data.
    case kLayerSkipStreamEol:
        if (t->current == 13)
            Advance(t);
        if (t->current == 10)
            Advance(t);
        return;
    default:
        ImportFail(kImportErrRange);
    }
}

}  // namespace

// Does not use PushLayer, whose close request on failure would leave the base allocated; it is
// freed here instead. After success the owner releases it with FreeBaseLayer.
StreamLayer* OpenBaseLayer()
{
    StreamLayer* base = NewLayer(sizeof(StreamLayer), BaseProc);
    try {
        ImportFrame frame;
        LayerRequest(base, kLayerOpen, nullptr, nullptr);
    } catch (...) {
        ImportFree(base);
        throw;
    }
    return base;
}

void FreeBaseLayer(StreamLayer* base)
{
    ImportFree(base);
}

StreamLayer* NewBufferLayer(int32_t size)
{
    BufferLayer* b = reinterpret_cast<BufferLayer*>(NewLayer(sizeof(BufferLayer), BufferProc));
    // Only the size is kept here, with 8192 for zero or a negative value. The data block is
    // allocated when the layer is opened.
    b->size = size > 0 ? size : 8192;
    return &b->head;
}

StreamLayer* NewWindowLayer(int32_t start, int32_t end)
{
    WindowLayer* w = reinterpret_cast<WindowLayer*>(NewLayer(sizeof(WindowLayer), WindowProc));
    w->start = start;
    // An end before the start makes an empty window, from which each read returns 0 bytes.
    w->end = end < start ? start : end;
    return &w->head;
}

StreamLayer* NewTokenReader()
{
    return NewLayer(sizeof(TokenReader), TokenProc);
}

int32_t NextToken(StreamLayer* reader, char* text, int32_t* length)
{
    int32_t kind = 0;
    LayerRequest(reader, kLayerNextToken, text, &kind);
    *length = gLastTokenLength;
    return kind;
}

void SkipStreamEndOfLine(StreamLayer* reader)
{
    LayerRequest(reader, kLayerSkipStreamEol, nullptr, nullptr);
}

// Shortcut that reads a whole cross-reference entry from the buffered bytes. It works on copies of
// the position, so after false the reader and the outputs are unchanged and the caller can read
// the same entry with NextToken.
bool ScanXrefEntry(StreamLayer* reader, int32_t* offset, int32_t* generation, bool* inUse)
{
    if (!reader || reader->proc != TokenProc)
        return false;
    TokenReader* t = reinterpret_cast<TokenReader*>(reader);
    // The current character ends the previous token; it must be white
    // space, as must what the scanner skips before each token here.
    if (t->hexMode || !IsWhite(t->current))
        return false;
    const uint8_t* data = t->data;
    int32_t at = t->position;
    const int32_t count = t->count;
    int32_t values[2];
    for (int32_t& value : values) {
        while (at < count && IsWhite(data[at]))
            ++at;
        const int32_t first = at;
        int64_t number = 0;
        // Digits past the eleventh only lengthen the run, which is then
        // refused below: the sum never grows past 11 digits.
        for (; at < count && data[at] >= '0' && data[at] <= '9'; ++at)
            if (at - first < 11)
                number = number * 10 + (data[at] - '0');
        // A run cut by the buffer's end, or followed by anything but white
        // space, is left to the scanner.
        if (at == first || at - first > 10 || at >= count || !IsWhite(data[at]))
            return false;
        // Ten digits can exceed 32 bits, so the value saturates: 4294967295 becomes 2147483647.
        value = number > INT32_MAX ? INT32_MAX : static_cast<int32_t>(number);
    }
    while (at < count && IsWhite(data[at]))
        ++at;
    // The byte after the letter must be buffered too, since it becomes the new lookahead. For
    // "0000000015 00000 n" and a carriage return, the results are 15, 0 and true, and current
    // becomes 13, just as after a scanned token.
    if (at + 1 >= count || (data[at] != 'n' && data[at] != 'f') || !IsDelimiter(data[at + 1]))
        return false;
    *offset = values[0];
    *generation = values[1];
    *inUse = data[at] == 'n';
    t->current = data[at + 1];
    t->position = at + 2;
    return true;
}

// ---- numbers ----

bool ParseInteger(const char* text, int32_t* value)
{
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    if (!*text)
        return false;
    int64_t magnitude = 0;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9')
            return false;
        // Growth stops once the magnitude is past 2^31, so no run of digits overflows the 64-bit
        // sum, yet the rest is still checked. 99999999999 stops at 9999999999 and gives INT32_MAX.
        if (magnitude <= 0x80000000LL)
            magnitude = magnitude * 10 + (*text - '0');
    }
    if (negative)
        *value = magnitude >= 0x80000000LL ? INT32_MIN : static_cast<int32_t>(-magnitude);
    else
        *value = magnitude >= 0x7FFFFFFFLL ? INT32_MAX : static_cast<int32_t>(magnitude);
    return true;
}

bool ParseReal(const char* text, int32_t* value)
{
    // Fraction digits past this many are below the 16.16 resolution and
    // would overflow the power of ten.
    constexpr int kFractionDigits = 9;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    int64_t whole = 0, fraction = 0, scale = 1;
    int digits = 0;
    // Digits are counted even when they no longer change the value. The count is what refuses a
    // lone sign or point, while "5." and ".5" are accepted.
    for (; *text >= '0' && *text <= '9'; ++text, ++digits)
        if (whole <= 0x8000)
            whole = whole * 10 + (*text - '0');
    if (*text == '.') {
        ++text;
        for (int taken = 0; *text >= '0' && *text <= '9'; ++text, ++digits) {
            if (taken < kFractionDigits) {
                fraction = fraction * 10 + (*text - '0');
                scale *= 10;
                ++taken;
            }
        }
    }
    if (*text || digits == 0)
        return false;
    // The result is 16.16 fixed point, cut and not rounded: 1.5 gives 65536 + 5 * 65536 / 10 =
    // 98304. A whole part of 32768 or more saturates below.
    const int64_t magnitude = (whole << 16) + fraction * 65536 / scale;
    if (negative)
        *value = magnitude >= 0x80000000LL ? INT32_MIN : static_cast<int32_t>(-magnitude);
    else
        *value = magnitude >= 0x7FFFFFFFLL ? INT32_MAX : static_cast<int32_t>(magnitude);
    return true;
}

// ---- keyword tables ----

namespace {

constexpr uint32_t kBuckets = 47;

struct KeywordEntry {
    KeywordEntry* next;
    KeywordHandler handler;
    char name[16];
};

// Adds up the bytes, so "null" gives 443 and bucket 20. Names with the same letters in another
// order share a bucket, which is why FindKeyword compares the full name.
uint32_t Bucket(const char* name)
{
    uint32_t sum = 0;
    for (; *name; ++name)
        sum += static_cast<uint8_t>(*name);
    return sum % kBuckets;
}

// Like the other handlers here, returns 0 to keep the token loop running; any other value would
// end it.
int32_t KeywordNull(void*)
{
    PushNull();
    return 0;
}

int32_t KeywordTrue(void*)
{
    PushBoolean(1);
    return 0;
}

int32_t KeywordFalse(void*)
{
    PushBoolean(0);
    return 0;
}

}  // namespace

struct KeywordTable {
    KeywordEntry* buckets[kBuckets];
};

KeywordTable* NewKeywordTable()
{
    // The buckets are not cleared here, so AddKeyword and FindKeyword depend on ImportAlloc
    // returning zeroed memory.
    return static_cast<KeywordTable*>(ImportAlloc(sizeof(KeywordTable)));
}

void AddKeyword(KeywordTable* table, const char* name, KeywordHandler handler)
{
    // A name has at most 15 characters plus its terminator. The check comes before the allocation,
    // so a refusal leaves nothing behind.
    if (std::strlen(name) >= sizeof(KeywordEntry::name))
        ImportFail(kImportErrRange);
    KeywordEntry* entry = static_cast<KeywordEntry*>(ImportAlloc(sizeof(KeywordEntry)));
    std::strcpy(entry->name, name);
    entry->handler = handler;
    // New entries go to the front of the chain, so adding a name again hides the earlier handler
    // without removing it.
    KeywordEntry*& head = table->buckets[Bucket(name)];
    entry->next = head;
    head = entry;
}

KeywordHandler FindKeyword(const KeywordTable* table, const char* name)
{
    for (const KeywordEntry* e = table->buckets[Bucket(name)]; e; e = e->next)
        if (std::strcmp(e->name, name) == 0)
            return e->handler;
    return nullptr;
}

void FreeKeywordTable(KeywordTable* table)
{
    if (!table)
        return;
    for (KeywordEntry* head : table->buckets) {
        while (head) {
            KeywordEntry* next = head->next;
            ImportFree(head);
            head = next;
        }
    }
    ImportFree(table);
}

// Not one of the literal keywords added below, so a table that should accept references needs it
// added separately.
int32_t KeywordReference(void*)
{
    BuildReference();
    return 0;
}

void AddLiteralKeywords(KeywordTable* table)
{
    AddKeyword(table, "null", KeywordNull);
    AddKeyword(table, "true", KeywordTrue);
    AddKeyword(table, "false", KeywordFalse);
}

// ---- the token loop ----

void RunTokenLoop(StreamLayer* reader, const KeywordTable* table, void* client, const TokenLoopOptions& options)
{
    char text[kImportTextLimit + 1];
    int32_t length = 0;
    for (;;) {
        const int32_t kind = NextToken(reader, text, &length);
        switch (kind) {
        case kTokenString:
        case kTokenHexDigits:
            // The length is passed along because an octal escape can put a zero byte in the text.
            // Hex digits are pushed the same way, on top of the hex mark, for BuildHexString to
            // collect.
            PushCell(MakeTextN(kCellToken, text, length));
            break;
        case kTokenRegular: {
            int32_t value = 0;
            // The order decides the type: 12 becomes an integer, 12.0 a real, and only text that
            // is no number is looked up. A zero byte ends a regular token, so the text is a
            // complete C string here.
            if (ParseInteger(text, &value)) {
                PushInteger(value);
            } else if (ParseReal(text, &value)) {
                PushReal(value);
            } else if (KeywordHandler handler = FindKeyword(table, text)) {
                // A handler ends the loop with a non-zero result, and afterToken is not called for
                // that token. Outside content mode this is the only way to finish without an
                // error.
                if (handler(client) != 0)
                    return;
            } else if (options.content) {
                // In content an unknown keyword is no error. Without a callback for it, the
                // operands gathered so far are dropped so that they do not reach the next keyword.
                if (options.unknownKeyword)
                    options.unknownKeyword(text, client);
                else
                    DropAndFreeStack();
            } else {
                ImportFail(kImportErrSyntax);
            }
            break;
        }
        case kTokenName: PushCell(MakeTextN(kCellName, text, length)); break;
        case kTokenHexOpen: PushMark(kMarkHex); break;
        case kTokenHexClose: BuildHexString(); break;
        case kTokenArrayOpen: PushMark(kMarkArray); break;
        case kTokenArrayClose: BuildArray(kMarkArray); break;
        case kTokenProcOpen: PushMark(kMarkProcedure); break;
        case kTokenProcClose: BuildArray(kMarkProcedure); break;
        case kTokenDictOpen: PushMark(kMarkDictionary); break;
        case kTokenDictClose: BuildDictionary(); break;
        case kTokenEnd:
            // Content simply ends with its data. Elsewhere a handler should have ended the loop
            // first, so running out of data is a syntax error.
            if (options.content)
                return;
            ImportFail(kImportErrSyntax);
        case kTokenInvalid:
            ImportFail(kImportErrSyntax);
        default:
            ImportFail(kImportErrRange);
        }
        if (options.afterToken)
            options.afterToken(client);
    }
}
