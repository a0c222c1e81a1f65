// Tagged-record messages: a tree of scalar fields (tag, data) and array
// fields (tag, numbered elements, sub-tags holding data), written to and read
// from a byte stream as flat text records with a 46-character decimal header.
// Knows nothing about what the tags mean.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Results.
enum {
    kTLOk = 0,
    kTLNoMessage = 1,
    kTLAbsent = 2,          // field absent, or the message is not in write mode
    kTLTruncated = 4,       // input ended before the end record, or a record was not stored
    kTLBadArgument = 5,     // negative index, or the write cursor was not set
    kTLNoElementMessage = 6,
    kTLNoMemory = 8,
};

enum { kTLModeRead = 0, kTLModeWrite = 1 };

// Header: tag ':' kind ':' index ':' sub-tag ':' length ':', each number 10 digits.
enum { kTLHeaderSize = 46, kTLMaxDataLength = 65535 };

struct TLMessage;

struct TLStreamOps {
    int (*begin)(TLMessage* message);
    int (*hasMore)(TLMessage* message);
    long (*read)(TLMessage* message, void* buffer, long count);
    long (*write)(TLMessage* message, const void* buffer, long count);
    int (*end)(TLMessage* message);
};

// An optional transform of each record's data.
struct TLFilterOps {
    int (*begin)(TLMessage* message);
    long (*encodedLength)(TLMessage* message, long length);
    int (*encode)(TLMessage* message, void* buffer, long length);
    int (*decode)(TLMessage* message, void* buffer, long length, long* newLength);
    int (*end)(TLMessage* message);
};

struct TLField {
    int32_t tag;          // -1 until set
    char* data;           // heap bytes or null
    uint16_t length;      // texts count their NUL
    TLField* child;
    TLField* next;
};

struct TLMessage {
    int mode;
    const TLStreamOps* stream;
    void* streamHandle;
    const TLFilterOps* filter;
    void* filterParam;
    TLField* root;
    TLField* rootCursor;      // while writing: the root node being written
    TLField* elementCursor;   // while writing: the index node being written
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(TLField) == 20, "TLField is five words");
static_assert(offsetof(TLField, length) == 8 && offsetof(TLField, child) == 12 && offsetof(TLField, next) == 16,
              "TLField layout");
static_assert(sizeof(TLMessage) == 32, "TLMessage is eight words");
static_assert(offsetof(TLMessage, root) == 20 && offsetof(TLMessage, elementCursor) == 28, "TLMessage layout");
#endif

TLMessage* TLCreate(int mode, const TLStreamOps* stream, void* streamHandle, const TLFilterOps* filter,
                    void* filterParam);
void TLDestroy(TLMessage* message);
int TLCheckWritable(const TLMessage* message);

int TLSetScalar(TLMessage* message, int32_t tag, const char* text);
int TLSetScalarBytes(TLMessage* message, int32_t tag, const void* data, uint16_t length);
int TLGetScalar(const TLMessage* message, int32_t tag, const char** data, uint16_t* length);

int TLSetElement(TLMessage* message, int32_t tag, int32_t index, int32_t subTag, const char* text);
int TLSetElementBytes(TLMessage* message, int32_t tag, int32_t index, int32_t subTag, const void* data,
                      uint16_t length);
int TLGetElement(const TLMessage* message, int32_t tag, int32_t index, int32_t subTag, const char** data,
                 uint16_t* length);
int TLCountIndexes(const TLMessage* message, int32_t tag);
int TLCountSubTags(const TLMessage* message, int32_t tag, int32_t index);

int TLWrite(TLMessage* message);
int TLRead(TLMessage* message);

// The memory stream: writing appends (capacity grows in 1024-byte steps);
// reading moves a position over the valid bytes.
struct TLMemStream {
    char* buffer;
    long count;   // writing: bytes used; reading: read position
    long limit;   // writing: capacity; reading: valid bytes
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(TLMemStream) == 12, "TLMemStream is three words");
#endif
extern const TLStreamOps kTLMemStreamOps;
// A read stream over bytes the caller owns for the stream's life.
void TLMemStreamOver(TLMemStream* stream, const void* bytes, long count);
void TLMemStreamFree(TLMemStream* stream);
