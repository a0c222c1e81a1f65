// Document and object keys, the cipher step and the deciphering and
// enciphering streams. The cipher step is the library's empty procedure:
// it reads and writes nothing, so ciphering a buffer into another leaves
// the destination as it was and the cipher streams pass their bytes
// through unchanged. Keys are still derived and their errors raised.
#pragma once

#include <cstdint>

#include "pdflib/core/QSStm.h"
#include "pdflib/core/objects/TavObj.h"

struct TavDoc;

// The document key the Standard handler hands over is 5 bytes; with a
// hashing mode (the Encrypt dictionary's V) above 0 its buffer holds 5
// more for the object number and generation, so object keys are 10 bytes.
constexpr uint32_t kTavDocKeyMaxLength = 5;
constexpr uint32_t kTavObjectKeyExtra = 5;
constexpr uint32_t kTavObjectKeyMaxLength = 16;

// Drops the bodies the store holds (they are read again with the key),
// then sets the key.
void TavDocInstallKey(TavDoc* doc, int32_t mode, const uint8_t* key, uint32_t length);
// Frees the old key; keeps mode as the hashing mode; copies at most 5
// bytes of key (none: no key). Raises genErrNoMemory.
void TavDocSetCryptKey(TavDoc* doc, int32_t mode, const uint8_t* key, uint32_t length);
void TavDocFreeCryptKey(TavDoc* doc);

// Writes the key of an object and its length into key and *length (which
// comes in as the buffer's size: tavErrEncryptionErr when smaller than the
// document's key). Length 0: the object is not enciphered (no key, the
// Encrypt dictionary and what it holds, a direct object in no indirect
// one). stm is the stream the object is read from: the document's
// temporary file marks swapped objects. No renumbering table exists, so
// renumber changes nothing.
void TavMakeObjectKey(TavDoc* doc, uint16_t indirect, uint16_t generation, uint32_t number, QSStm* stm, uint8_t* key,
                      uint32_t* length, uint16_t renumber);
void TavMakeObjectKeyForObj(TavDoc* doc, TavObj obj, QSStm* stm, uint8_t* key, uint32_t* length, uint16_t renumber);

// The cipher step's state (4 bytes; the key is not kept in it).
struct TavCipherState;
TavCipherState* TavCipherStateNew(uint32_t size);
void TavCipherStateFree(TavCipherState* state);
// Runs the cipher step from source into destination with a state of its
// own. Raise genErrNoMemory. The 40 form cuts the key to 5 bytes.
void TavCipherBuffer(const uint8_t* source, uint32_t length, uint8_t* destination, const uint8_t* key,
                     uint32_t keyLength);
void TavCipherBuffer40(const uint8_t* source, uint32_t length, uint8_t* destination, const uint8_t* key,
                       uint32_t keyLength);
void TavCipherBufferN(const uint8_t* source, uint32_t length, uint8_t* destination, const uint8_t* key,
                      uint32_t keyLength);

// A deciphering read stream of `length` bytes of base (0: none; negative:
// to the base's end), and an enciphering write stream into base; a short
// write raises tavErrWriteError. Closing either disposes of base.
QSStm* TavDecryptStmOpen(QSStm* base, int32_t length, const uint8_t* key, uint32_t keyLength);
QSStm* TavEncryptStmOpen(QSStm* base, const uint8_t* key, uint32_t keyLength);

constexpr QSErrorCode kTavErrEncryptionErr = QSErrorMake(kQSSeverityError, kQSSysTav, tavErrEncryptionErr);
