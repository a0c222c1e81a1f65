// Files whose bytes arrive progressively: a byte-range cache of what has
// arrived (kept in the library's shared cache file), a tracker of what was
// asked for, and reads that ask for missing ranges and wait or raise.
#pragma once

#include <cstdint>

#include "pdflib/core/QSFile.h"
#include "pdflib/core/QSRangeList.h"

constexpr uint32_t kQSCacheFileLimit = 2048000;
constexpr uint32_t kQSRequestTimeOut = 300;  // seconds
constexpr QSErrorCode kQSFileErrBytesNotReady = QSErrorMake(kQSSeverityError, kQSSysFile, fileErrBytesNotReady);
constexpr QSErrorCode kQSFileErrIOTimeout = QSErrorMake(kQSSeverityError, kQSSysFile, fileErrIOTimeout);
constexpr QSErrorCode kQSFileErrReadBlocked = QSErrorMake(kQSSeverityError, kQSSysFile, fileErrReadBlocked);

// Calendar seconds; tests put a clock of their own.
typedef uint32_t (*QSClockProc)();
void QSSetClockProc(QSClockProc clock);

// Whether an open file of fs is progressive (mode read only, slots 22 and
// 27 present, slot 22 answering bit 2).
bool QSFileIsProgressive(const QSFileSys* fs, QSFileHandle handle, uint16_t mode);
// Gives a file its cache and tracker; false when either cannot be made.
bool QSFileStartProgressive(QSFile* file);
void QSFileEndProgressive(QSFile* file);
int32_t QSFileReadProgressive(QSFile* file, void* buffer, int32_t count);

// The arrival of bytes from the file system: stores them in the cache file
// and marks them present. Raises when the cache file is full or fails.
void QSFileBytesArrived(QSFile* file, uint32_t offset, const void* bytes, uint32_t count);
// Whether the cache holds [offset, offset + count).
bool QSFileBytesPresent(QSFile* file, uint32_t offset, uint32_t count);

QSErrorCode QSFileRequestRanges(QSFile* file, const QSRange* ranges, uint32_t count, uint32_t, uint32_t);
void QSFilePrefetchRanges(QSFile* file, const QSRange* ranges, uint32_t count);
void QSFileClampRanges(QSFile* file, QSRange* ranges, uint32_t count);
void QSFileResetRequests(QSFile* file);
void QSFileCancelRequests(QSFile* file);
uint32_t QSFileHasMoreBytes(QSFile* file);

// The byte-range cache layer's end: closes and removes the cache file.
void QSByteRangeCacheEnd();
