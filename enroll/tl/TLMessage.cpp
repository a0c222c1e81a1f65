/*
 * Keeps a message in memory as linked TLField nodes and moves it to and from a byte stream as flat
 * records. A scalar is a root node with data; an array is a root node whose children are numbered
 * elements, and their children are the sub-tag nodes that hold the data. The setters build this
 * tree with FindOrAppend and SetData. TLWrite walks it and emits a begin record, the data records
 * and an end record; TLRead parses such records and stores them through the same setters. Stream
 * and optional filter are callback tables held by the message, and the memory stream at the end is
 * one such table, finding its state through streamHandle.
 */
#include "enroll/tl/TLMessage.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

TLField* NewField(int32_t tag) {
    TLField* field = static_cast<TLField*>(calloc(1, sizeof(TLField)));
    if (field)
        field->tag = tag;
    return field;
}

// Recurses only into children and loops over siblings, so a long list does not deepen the stack.
// The next pointer is read first because the node is gone after free.
void FreeFields(TLField* field) {
    while (field) {
        TLField* next = field->next;
        FreeFields(field->child);
        free(field->data);
        free(field);
        field = next;
    }
}

TLField* FindField(TLField* list, int32_t tag) {
    for (; list; list = list->next)
        if (list->tag == tag)
            return list;
    return nullptr;
}

// The node of that tag in *list, appended at its end when absent.
TLField* FindOrAppend(TLField** list, int32_t tag) {
    // link points at the pointer to change, so an empty list and the end of a long one are handled
    // alike. If NewField fails, null is stored where null already was and the list is unchanged.
    TLField** link = list;
    for (; *link; link = &(*link)->next)
        if ((*link)->tag == tag)
            return *link;
    *link = NewField(tag);
    return *link;
}

int SetData(TLField* field, const void* data, uint16_t length) {
    char* copy = nullptr;
    if (length) {
        copy = static_cast<char*>(malloc(length));
        if (!copy)
            return kTLNoMemory;
        memcpy(copy, data, length);
    }
    // The old bytes go only after the copy succeeded: a failed malloc keeps the old value, and
    // data may point into the field itself. Length 0 leaves a null pointer.
    free(field->data);
    field->data = copy;
    field->length = length;
    return kTLOk;
}

// The length counts the NUL. A text of 65535 characters needs 65536 bytes, so ok becomes 0 and the
// returned value wraps to 0; callers must test ok before using the length.
uint16_t TextLength(const char* text, size_t* ok) {
    size_t length = strlen(text) + 1;
    *ok = length <= kTLMaxDataLength;
    return static_cast<uint16_t>(length);
}

bool WriteAll(TLMessage* message, const void* bytes, long count) {
    return count == 0 || message->stream->write(message, bytes, count) == count;
}

int WriteRecord(TLMessage* message, char kind, int32_t tag, int32_t index, int32_t subTag, const char* data,
                long length) {
    char* encoded = nullptr;
    // Empty data bypasses the filter, and TLRead skips decoding for length 0 in the same way, so
    // the two sides agree.
    if (message->filter && length) {
        long encodedLength = message->filter->encodedLength(message, length);
        if (encodedLength < 0 || encodedLength > kTLMaxDataLength)
            return kTLBadArgument;
        // Encoding happens in place, so the buffer must hold the larger form: 20 bytes that encode
        // to 24 need 24, while 20 that encode to 16 still need 20 for the copy.
        encoded = static_cast<char*>(malloc(encodedLength > length ? encodedLength : length));
        if (!encoded)
            return kTLNoMemory;
        memcpy(encoded, data, length);
        message->filter->encode(message, encoded, length);
        data = encoded;
        length = encodedLength;
    }
    // Four 10-digit numbers, one kind letter and five colons make 46; the extra byte takes
    // snprintf's NUL, which is not sent. The fields start at offsets 0, 11, 13, 24 and 35, where
    // TLRead looks for them.
    char header[kTLHeaderSize + 1];
    snprintf(header, sizeof header, "%010u:%c:%010u:%010u:%010u:", static_cast<unsigned>(tag), kind,
             static_cast<unsigned>(index), static_cast<unsigned>(subTag), static_cast<unsigned>(length));
    static const char kEnd[2] = {0x0A, 0x0D};
    bool written = WriteAll(message, header, kTLHeaderSize) && WriteAll(message, data, length) &&
                   WriteAll(message, kEnd, 2);
    free(encoded);
    // A stream that could not take the bytes (a failed growth) is a memory failure.
    return written ? kTLOk : kTLNoMemory;
}

// Index nodes in ascending order of their index, whatever the order of
// creation or the gaps between them.
TLField* NextIndexNode(TLField* list, const TLField* after) {
    // Picks the smallest index above after, or the smallest of all when after is null. A list
    // holding 5, 1, 3 is visited as 1, 3, 5, then null; each step scans the whole list.
    TLField* best = nullptr;
    for (TLField* node = list; node; node = node->next) {
        if (after && node->tag <= after->tag)
            continue;
        if (!best || node->tag < best->tag)
            best = node;
    }
    return best;
}

// A 10-character decimal field; a character that is not a digit counts as 0.
// Wraps like the 32-bit arithmetic it is stored in.
int32_t ParseNumber(const char* digits) {
    // Negative numbers survive the trip: WriteRecord prints -1 as 4294967295, and the final cast
    // turns that back into -1.
    uint32_t value = 0;
    for (int i = 0; i < 10; ++i) {
        unsigned char c = static_cast<unsigned char>(digits[i]);
        value = value * 10u + (c >= '0' && c <= '9' ? c - '0' : 0u);
    }
    return static_cast<int32_t>(value);
}

int SetText(TLMessage* message, char kind, int32_t tag, int32_t index, int32_t subTag, char* data, long length) {
    // The stored text ends at the first NUL or at the record's end; it is
    // stored with a NUL of its own.
    size_t textLength = 0;
    // "AB" gives textLength 2 and 3 stored bytes whether or not the record included a NUL. Without
    // one, the terminator overwrites the first end byte, which is no longer needed. A record of
    // length 0 is stored as a single NUL.
    while (textLength < static_cast<size_t>(length) && data[textLength])
        ++textLength;
    data[textLength] = 0;   // the buffer holds length + 2 bytes
    uint16_t stored = static_cast<uint16_t>(textLength + 1);
    if (kind == 'S')
        return TLSetScalarBytes(message, tag, data, stored);
    return TLSetElementBytes(message, tag, index, subTag, data, stored);
}

void BeginTransfer(TLMessage* message) {
    if (message->stream->begin)
        message->stream->begin(message);
    if (message->filter && message->filter->begin)
        message->filter->begin(message);
}

void EndTransfer(TLMessage* message) {
    if (message->stream->end)
        message->stream->end(message);
    if (message->filter && message->filter->end)
        message->filter->end(message);
}

int CountList(const TLField* node) {
    int count = 0;
    for (; node; node = node->next)
        ++count;
    return count;
}

}  // namespace

// The message keeps the pointers it is given and does not own them, so both tables and handles
// must outlive its use. A null filter means the data travels as it is.
TLMessage* TLCreate(int mode, const TLStreamOps* stream, void* streamHandle, const TLFilterOps* filter,
                    void* filterParam) {
    TLMessage* message = static_cast<TLMessage*>(calloc(1, sizeof(TLMessage)));
    if (!message)
        return nullptr;
    message->mode = mode;
    message->stream = stream;
    message->streamHandle = streamHandle;
    message->filter = filter;
    message->filterParam = filterParam;
    return message;
}

void TLDestroy(TLMessage* message) {
    if (!message)
        return;
    FreeFields(message->root);
    free(message);
}

int TLCheckWritable(const TLMessage* message) {
    if (!message)
        return kTLNoMessage;
    return message->mode == kTLModeWrite ? kTLOk : kTLAbsent;
}

int TLSetScalarBytes(TLMessage* message, int32_t tag, const void* data, uint16_t length) {
    if (!message)
        return kTLNoMessage;
    TLField* field = FindOrAppend(&message->root, tag);
    if (!field)
        return kTLNoMemory;
    return SetData(field, data, length);
}

int TLSetScalar(TLMessage* message, int32_t tag, const char* text) {
    size_t ok;
    uint16_t length = TextLength(text, &ok);
    if (!ok)
        return kTLBadArgument;
    return TLSetScalarBytes(message, tag, text, length);
}

int TLGetScalar(const TLMessage* message, int32_t tag, const char** data, uint16_t* length) {
    if (!message)
        return kTLNoMessage;
    const TLField* field = FindField(message->root, tag);
    // A node with children is an array, not a scalar. Data whose first byte is zero also reads as
    // absent, so an empty text cannot be told from a missing field here; TLGetElement does report
    // empty elements as present.
    if (!field || field->child || !field->data || field->length == 0 || field->data[0] == 0)
        return kTLAbsent;
    *data = field->data;
    *length = field->length;
    return kTLOk;
}

// Creates the missing levels on the way down: tag 7, index 2, sub-tag 3 becomes root node 7, child
// 2, grandchild 3. When memory runs out midway, the nodes already added stay in the tree without
// data.
int TLSetElementBytes(TLMessage* message, int32_t tag, int32_t index, int32_t subTag, const void* data,
                      uint16_t length) {
    if (!message)
        return kTLNoElementMessage;
    if (index < 0)
        return kTLBadArgument;
    TLField* array = FindOrAppend(&message->root, tag);
    if (!array)
        return kTLNoMemory;
    TLField* element = FindOrAppend(&array->child, index);
    if (!element)
        return kTLNoMemory;
    TLField* sub = FindOrAppend(&element->child, subTag);
    if (!sub)
        return kTLNoMemory;
    return SetData(sub, data, length);
}

int TLSetElement(TLMessage* message, int32_t tag, int32_t index, int32_t subTag, const char* text) {
    size_t ok;
    uint16_t length = TextLength(text, &ok);
    if (!ok)
        return kTLBadArgument;
    return TLSetElementBytes(message, tag, index, subTag, text, length);
}

int TLGetElement(const TLMessage* message, int32_t tag, int32_t index, int32_t subTag, const char** data,
                 uint16_t* length) {
    if (!message)
        return kTLNoElementMessage;
    const TLField* array = FindField(message->root, tag);
    const TLField* element = array ? FindField(array->child, index) : nullptr;
    const TLField* sub = element ? FindField(element->child, subTag) : nullptr;
    if (!sub)
        return kTLAbsent;
    *data = sub->data ? sub->data : "";
    *length = sub->length;
    return kTLOk;
}

// Counts the elements present, not the highest index: elements 0 and 5 give 2.
int TLCountIndexes(const TLMessage* message, int32_t tag) {
    const TLField* array = message ? FindField(message->root, tag) : nullptr;
    return CountList(array ? array->child : nullptr);
}

int TLCountSubTags(const TLMessage* message, int32_t tag, int32_t index) {
    const TLField* array = message ? FindField(message->root, tag) : nullptr;
    const TLField* element = array ? FindField(array->child, index) : nullptr;
    return CountList(element ? element->child : nullptr);
}

int TLWrite(TLMessage* message) {
    if (!message)
        return kTLNoMessage;
    BeginTransfer(message);
    int result = WriteRecord(message, 'B', 0, 0, 0, nullptr, 0);
    for (TLField* node = message->root; node && result == kTLOk; node = node->next) {
        message->rootCursor = node;
        if (!node->child) {
            result = WriteRecord(message, 'S', node->tag, 0, 0, node->data, node->length);
            continue;
        }
        for (TLField* element = NextIndexNode(node->child, nullptr); element && result == kTLOk;
             element = NextIndexNode(node->child, element)) {
            message->elementCursor = element;
            for (TLField* sub = element->child; sub && result == kTLOk; sub = sub->next)
                result = WriteRecord(message, 'A', node->tag, element->tag, sub->tag, sub->data, sub->length);
        }
        message->elementCursor = nullptr;
    }
    message->rootCursor = nullptr;
    // The end record is written only after complete success, so a reader of a broken-off message
    // finds no end and reports it as truncated.
    if (result == kTLOk)
        result = WriteRecord(message, 'E', 0, 0, 0, nullptr, 0);
    EndTransfer(message);
    return result;
}

int TLRead(TLMessage* message) {
    if (!message)
        return kTLNoMessage;
    BeginTransfer(message);
    // Truncated is the assumption until an end record proves otherwise, so the plain breaks below
    // need not set a result. Fields stored before a failure stay in the message.
    int result = kTLTruncated;
    char* data = static_cast<char*>(malloc(kTLMaxDataLength + 2));
    if (!data)
        result = kTLNoMemory;
    while (data && message->stream->hasMore(message)) {
        char header[kTLHeaderSize];
        if (message->stream->read(message, header, kTLHeaderSize) != kTLHeaderSize)
            break;
        int32_t tag = ParseNumber(header);
        char kind = header[11];
        if (kind != 'B' && kind != 'E' && kind != 'S')
            kind = 'A';
        int32_t index = ParseNumber(header + 13);
        int32_t subTag = ParseNumber(header + 24);
        uint32_t length = static_cast<uint32_t>(ParseNumber(header + 35));
        // The length is outside data: bounded by the format and by the input.
        if (length > kTLMaxDataLength)
            break;
        // Data and its two end bytes are read together, which is why the buffer has two bytes
        // beyond the maximum. The values of the end bytes are not compared.
        if (message->stream->read(message, data, static_cast<long>(length) + 2) != static_cast<long>(length) + 2)
            break;
        if (kind == 'B')
            continue;
        if (kind == 'E') {
            result = kTLOk;
            break;
        }
        long dataLength = static_cast<long>(length);
        if (message->filter && dataLength &&
            message->filter->decode(message, data, dataLength, &dataLength) != 0) {
            break;
        }
        // Decoding may shorten the data but not lengthen it; SetText relies on this when it writes
        // its NUL behind the text.
        if (dataLength < 0 || dataLength > static_cast<long>(length))
            break;
        int stored = SetText(message, kind, tag, index, subTag, data, dataLength);
        if (stored != kTLOk) {
            result = stored == kTLBadArgument ? kTLBadArgument : kTLTruncated;
            break;
        }
    }
    free(data);
    EndTransfer(message);
    return result;
}

// ---- memory stream ------------------------------------------------------------

namespace {

TLMemStream* Mem(TLMessage* message) { return static_cast<TLMemStream*>(message->streamHandle); }

int MemNothing(TLMessage*) { return 0; }

int MemHasMore(TLMessage* message) { return Mem(message)->count < Mem(message)->limit; }

long MemRead(TLMessage* message, void* buffer, long count) {
    TLMemStream* stream = Mem(message);
    long available = stream->limit - stream->count;
    if (count > available)
        count = available;
    if (count <= 0)
        return 0;
    memcpy(buffer, stream->buffer + stream->count, count);
    stream->count += count;
    return count;
}

long MemWrite(TLMessage* message, const void* buffer, long count) {
    TLMemStream* stream = Mem(message);
    if (count <= 0)
        return 0;
    // Keeps a step of 1024 in reserve below the 32-bit maximum, so neither the sum nor the
    // rounding up of capacity overflows a 32-bit long.
    if (count > 0x7FFFFFFF - stream->count - 1024)
        return 0;
    // With 1000 bytes used of 1024, writing 100 more raises the capacity to 2048. A zeroed stream
    // works as a start, since realloc of null allocates.
    long capacity = stream->limit;
    while (stream->count + count > capacity)
        capacity += 1024;
    if (capacity != stream->limit) {
        char* grown = static_cast<char*>(realloc(stream->buffer, capacity));
        if (!grown)
            return 0;   // nothing written; the bytes so far stay
        stream->buffer = grown;
        stream->limit = capacity;
    }
    memcpy(stream->buffer + stream->count, buffer, count);
    stream->count += count;
    return count;
}

}  // namespace

const TLStreamOps kTLMemStreamOps = {MemNothing, MemHasMore, MemRead, MemWrite, MemNothing};

// The const is cast away only to fit the shared struct; MemRead just copies out. The bytes remain
// the caller's, so such a stream is not for TLMemStreamFree.
void TLMemStreamOver(TLMemStream* stream, const void* bytes, long count) {
    stream->buffer = static_cast<char*>(const_cast<void*>(bytes));
    stream->count = 0;
    stream->limit = count;
}

void TLMemStreamFree(TLMemStream* stream) {
    free(stream->buffer);
    stream->buffer = nullptr;
    stream->count = stream->limit = 0;
}
