// Keys per document and per object, the (empty) cipher step and the
// cipher streams.
#include "pdflib/core/security/TavKeys.h"

#include <cstddef>
#include <cstring>

#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSUtil.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/core/security/TavMD5.h"

// Keeps the document's key, derives object keys from it, and runs buffers and streams through the
// cipher step. TavDocInstallKey stores the key, with a spare tail when objects get their own keys;
// TavMakeObjectKey writes the object's number and generation into that tail and hashes the whole.
// The streams wrap another stream and pass data through one buffer at a time, in place. Opening
// one hands over the stream below, which is disposed when the wrapper closes.
struct TavCipherState {
    uint8_t bytes[4];
};

namespace {

constexpr uint32_t kCipherStateSize = 4;
constexpr uint32_t kCipherBufferMax = 4096;
// Size tried when the buffer first asked for cannot be allocated.
constexpr uint32_t kCipherBufferMin = 512;

// The cipher step: the library's empty procedure, called with the state,
// the source, the length and the destination.
inline void CipherStep(TavCipherState* state, const uint8_t* source, uint32_t length, uint8_t* destination)
{
    QSNoOp(state, source, length, destination);
}

// One allocation holds the record, the stream given to callers and the buffer, which runs on past
// its declared single byte. Freeing the record therefore also ends the stream.
struct CipherStm {
    QSStm* base;  // the stream layer's first word: the stream below
    uint32_t bufferSize;
    int32_t remaining;  // deciphering: bytes left to read; negative: unbounded
    TavCipherState* state;
    QSStm stm;
    uint8_t buffer[1];
};

CipherStm* Cipher(QSStm* stm)
{
    return static_cast<CipherStm*>(stm->privateRecord);
}

// Refills the buffer and answers its first byte, leaving the others counted in the stream; -1
// marks the end. With a length of 5000 the fills ask for 4096 and then 904 bytes.
int DecryptFill(QSStm* stm)
{
    CipherStm* record = Cipher(stm);
    stm->count = 0;
    stm->current = stm->base;
    // Stops at the given length without reading the base, so whatever follows the enciphered data
    // stays unread there.
    if (record->remaining == 0) {
        stm->endFlag = 1;
        return -1;
    }
    uint32_t want = record->bufferSize;
    if (record->remaining > 0 && static_cast<uint32_t>(record->remaining) < want)
        want = static_cast<uint32_t>(record->remaining);
    const uint32_t got = QSStmRead(stm->base, 1, want, record->base);
    if (got == 0) {
        stm->endFlag = 1;
        return -1;
    }
    // Only the bytes actually read are passed on, since a short read leaves old data behind them.
    CipherStep(record->state, stm->base, got, stm->base);
    if (record->remaining > 0)
        record->remaining -= static_cast<int32_t>(got);
    stm->current = stm->base + 1;
    stm->count = static_cast<int16_t>(got - 1);
    return stm->base[0];
}

// Passes on what the buffer holds, then starts it again with the new byte, which had no room.
int EncryptPut(int byte, QSStm* stm)
{
    CipherStm* record = Cipher(stm);
    const uint32_t buffered = static_cast<uint32_t>(stm->current - stm->base);
    if (buffered > 0) {
        CipherStep(record->state, stm->base, buffered, stm->base);
        if (QSStmWrite(stm->base, 1, buffered, record->base) != buffered) {
            stm->errorFlag = 1;
            // The buffer is emptied before the raise, so the bytes that failed are not sent again
            // by a later put.
            stm->current = stm->base;
            stm->count = 0;
            QSRaise(kTavErrWriteError);
        }
    }
    stm->current = stm->base;
    *stm->current++ = static_cast<uint8_t>(byte);
    // One place is already taken by the byte just stored.
    stm->count = static_cast<int16_t>(record->bufferSize - 1);
    return byte & 0xFF;
}

void CipherClose(QSStm* stm)
{
    CipherStm* record = Cipher(stm);
    TavCipherStateFree(record->state);
    // Taken out first because the record, and stm inside it, are gone after QSMemFree.
    QSStm* base = record->base;
    QSMemFree(record);
    QSStmDispose(base);
}

const QSStmProcs kDecryptProcs = {nullptr, DecryptFill, nullptr, CipherClose, nullptr, nullptr};
const QSStmProcs kEncryptProcs = {EncryptPut, nullptr, nullptr, CipherClose, nullptr, nullptr};

// If this raises, the base has not been touched and still belongs to the caller.
QSStm* CipherStmOpen(QSStm* base, uint32_t bufferSize, int32_t remaining, const QSStmProcs* procs)
{
    const uint32_t head = static_cast<uint32_t>(offsetof(CipherStm, buffer));
    CipherStm* record = static_cast<CipherStm*>(QSMemAlloc(head + bufferSize));
    if (!record) {
        bufferSize = kCipherBufferMin;
        record = static_cast<CipherStm*>(QSMemAllocOrRaise(head + bufferSize));
    }
    record->state = TavCipherStateNew(kCipherStateSize);
    // The record is freed here because no stream exists yet whose close could do it.
    if (!record->state) {
        QSMemFree(record);
        QSRaise(kQSErrNoMemory);
    }
    record->base = base;
    record->bufferSize = bufferSize;
    record->remaining = remaining;
    // A writer starts with the whole buffer free. A reader starts with nothing, so its first read
    // has to go through DecryptFill.
    const int16_t room = procs == &kEncryptProcs ? static_cast<int16_t>(bufferSize) : 0;
    record->stm = QSStm{0, 0, room, static_cast<uint16_t>(bufferSize), record->buffer, record->buffer, record, procs};
    return &record->stm;
}

// Writes the lowest bytes first and drops the rest: 0x012345 in three bytes is 45 23 01.
void PutLittleEndian(uint8_t* at, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// A key length of zero is what makes TavMakeObjectKey answer that there is no key.
void TavDocFreeCryptKey(TavDoc* doc)
{
    QSMemFree(doc->cryptKey);
    doc->cryptKey = nullptr;
    doc->cryptKeyLength = 0;
}

void TavDocSetCryptKey(TavDoc* doc, int32_t mode, const uint8_t* key, uint32_t length)
{
    // The old key is freed before the new one is copied, so key must not point into doc->cryptKey.
    TavDocFreeCryptKey(doc);
    doc->cryptMode = static_cast<uint32_t>(mode);
    if (!key)
        return;
    if (length > kTavDocKeyMaxLength)
        length = kTavDocKeyMaxLength;
    // cryptKeyLength counts the spare tail as well, which TavMakeObjectKey uses to find where the
    // tail begins.
    const uint32_t size = length + (mode > 0 ? kTavObjectKeyExtra : 0);
    uint8_t* buffer = static_cast<uint8_t*>(QSMemCallocOrRaise(1, size ? size : 1));
    memcpy(buffer, key, length);
    doc->cryptKey = buffer;
    doc->cryptKeyLength = size;
}

void TavDocInstallKey(TavDoc* doc, int32_t mode, const uint8_t* key, uint32_t length)
{
    // Done before the key changes, so that no body loaded under the earlier key stays in the
    // store.
    TavStoreDropAllBodies(doc);
    TavDocSetCryptKey(doc, mode, key, length);
}

// On entry length is the room in key, on return the bytes used; 0 means the object is not
// enciphered.
void TavMakeObjectKey(TavDoc* doc, uint16_t indirect, uint16_t generation, uint32_t number, QSStm* stm, uint8_t* key,
                      uint32_t* length, uint16_t)
{
    const bool fromSwap = stm && (stm == doc->tempReadStm || stm == doc->tempWriteStm);
    const uint32_t keyLength = doc->cryptKeyLength;
    // The room must cover the stored length, tail included, even when fewer bytes are written.
    if (*length < keyLength)
        QSRaise(kTavErrEncryptionErr);
    const uint32_t used = keyLength < kTavObjectKeyMaxLength ? keyLength : kTavObjectKeyMaxLength;
    *length = used;
    if (used == 0)
        return;
    if (!fromSwap) {
        // Up to the indirect object that holds it: its number and generation
        // make the key. The Encrypt dictionary is never enciphered.
        uint32_t id = TavObjIdMake(static_cast<uint32_t>(doc->slot), indirect != 0, number);
        bool climbed = false;
        // Follows the containers upward until an id in the indirect table is reached; a missing
        // entry gives 0 and ends the climb.
        for (uint32_t depth = 0; id != 0 && !(id & kTavIdIndirectTable); ++depth) {
            // A chain that loops back on itself would never end, so too great a depth counts as
            // having no holder.
            if (depth > kTavMaxNesting) {
                id = 0;
                break;
            }
            const TavEntry* entry = TavStoreGetEntry(doc, id & kTavIdNumberMask, 0);
            id = entry ? static_cast<const TavDirectEntry*>(entry)->container : 0;
            climbed = true;
        }
        if (id == 0 || (!TavObjIsDirectScalar(doc->encrypt) && id == doc->encrypt.b)) {
            *length = 0;
            return;
        }
        number = id & kTavIdNumberMask;
        indirect = 1;
        // The generation passed in belonged to the inner object, so the holder's own is looked up.
        if (climbed) {
            const TavEntry* entry = TavStoreGetEntry(doc, number, 1);
            generation = entry ? entry->generation : 0;
        }
    }
    if (doc->cryptMode == 0) {
        memcpy(key, doc->cryptKey, used);
        return;
    }
    // The tail is rewritten in the document's own buffer on each call, while the key bytes before
    // it stay as they were.
    uint8_t* extra = doc->cryptKey + (keyLength - kTavObjectKeyExtra);
    if (fromSwap && !indirect) {
        memset(extra, 0, kTavObjectKeyExtra);
    } else {
        // Number 12 with generation 0 becomes 0C 00 00 00 00, so objects that differ in either get
        // different hash input.
        PutLittleEndian(extra, number, 3);
        PutLittleEndian(extra + 3, generation, 2);
    }
    uint8_t digest[kQSMD5DigestSize];
    QSMD5(doc->cryptKey, keyLength, digest);
    memcpy(key, digest, used);
}

void TavMakeObjectKeyForObj(TavDoc* doc, TavObj obj, QSStm* stm, uint8_t* key, uint32_t* length, uint16_t renumber)
{
    if (TavObjIsDirectScalar(obj)) {
        // No container to climb from: such a value is never enciphered.
        if (*length < doc->cryptKeyLength)
            QSRaise(kTavErrEncryptionErr);
        *length = 0;
        return;
    }
    // The last argument has no effect, as TavMakeObjectKey leaves that parameter unnamed.
    TavMakeObjectKey(doc, TavObjInIndirectTable(obj) ? 1 : 0, TavObjGeneration(obj), TavObjNumber(obj), stm, key,
                     length, renumber);
}

// Answers null when memory runs out instead of raising, so that a caller can first free what it
// holds.
TavCipherState* TavCipherStateNew(uint32_t size)
{
    return static_cast<TavCipherState*>(QSMemCalloc(1, size ? size : kCipherStateSize));
}

void TavCipherStateFree(TavCipherState* state)
{
    QSMemFree(state);
}

void TavCipherBuffer(const uint8_t* source, uint32_t length, uint8_t* destination, const uint8_t*, uint32_t)
{
    TavCipherState* state = TavCipherStateNew(kCipherStateSize);
    if (!state)
        QSRaise(kQSErrNoMemory);
    // Guarded so that the state is freed before an error goes on to the caller.
    const QSErrorCode code = QSGuarded([&] { CipherStep(state, source, length, destination); });
    TavCipherStateFree(state);
    if (code)
        QSRaise(code);
}

void TavCipherBuffer40(const uint8_t* source, uint32_t length, uint8_t* destination, const uint8_t* key,
                       uint32_t keyLength)
{
    TavCipherBuffer(source, length, destination, key, keyLength < kTavDocKeyMaxLength ? keyLength : kTavDocKeyMaxLength);
}

void TavCipherBufferN(const uint8_t* source, uint32_t length, uint8_t* destination, const uint8_t* key,
                      uint32_t keyLength)
{
    TavCipherBuffer(source, length, destination, key, keyLength);
}

QSStm* TavDecryptStmOpen(QSStm* base, int32_t length, const uint8_t*, uint32_t)
{
    // A short known length gets a buffer of just that size. Zero or negative lengths get the full
    // buffer, but zero ends at the first read while a negative one reads until the base runs dry.
    const uint32_t size = length > 0 && static_cast<uint32_t>(length) < kCipherBufferMax ? static_cast<uint32_t>(length)
                                                                                          : kCipherBufferMax;
    return CipherStmOpen(base, size, length, &kDecryptProcs);
}

QSStm* TavEncryptStmOpen(QSStm* base, const uint8_t*, uint32_t)
{
    return CipherStmOpen(base, kCipherBufferMax, -1, &kEncryptProcs);
}
