// Progressive files. The cache file holds every arrived byte once; each
// progressive file keeps its present runs in offset order, so the absent
// parts of any range are the gaps between them.
#include "pdflib/core/QSProgressive.h"

#include <cstring>

#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSUtil.h"

namespace {

// Lets a file be read while its bytes are still arriving. QSFileBytesArrived appends new bytes to
// one cache file shared by the progressive files and records where each run went;
// QSFileReadProgressive copies from there, or asks the file system for what is absent and then
// waits or raises. Runs belong to one file, while the cache file and its fill mark are global. A
// file must pass through QSFileStartProgressive before its bytes can be accepted or read here.
struct PresentRun {
    uint32_t offset;
    uint32_t length;
    uint32_t cacheOffset;
};

struct ByteRangeCache {
    PresentRun* runs;  // by offset, never overlapping
    uint32_t count;
    uint32_t capacity;
    QSRangeList* pending;  // ranges reads wanted while absent (no buffers kept)
};

// Remembers what was already asked for, so that repeated reads of an absent range do not send the
// same request again.
struct RequestTracker {
    QSRangeList* requested;
    QSRangeList* second;  // stays empty
};

QSClockProc gClock = QSTimeSeconds;
QSFile* gCacheFile = nullptr;
uint32_t gCacheSize = 0;
// The next free byte of the cache file. Arrivals are appended here whatever their offset in their
// own file, so neighbouring runs can lie far apart in the cache.
uint32_t gCacheUsed = 0;
uint32_t gLiveCaches = 0;

ByteRangeCache* Cache(QSFile* file)
{
    return static_cast<ByteRangeCache*>(file->rangeCache);
}

RequestTracker* Tracker(QSFile* file)
{
    return static_cast<RequestTracker*>(file->requestTracker);
}

// Gives null for a slot the file system does not have, without reading the field. The number and
// the field must name the same slot, since nothing checks that they agree.
#define QS_SLOT(fs, number, field) (QSFileSysHasSlot((fs), (number)) ? (fs)->field : nullptr)

bool Stopped(QSFile* file)
{
    // Only the lowest bit of the answer means stop; without the slot a file is never stopped.
    auto stop = QS_SLOT(file->fileSys, 28, stopQuery);
    return stop && (stop(file->handle) & 1);
}

// Adds the absent parts of [offset, offset + length) to out.
void AddMissing(const ByteRangeCache* cache, uint32_t offset, uint32_t length, QSRangeList* out)
{
    // Positions are 64-bit so that offset plus length cannot wrap. With runs 0 to 100 and 150 to
    // 200, asking for 50 to 250 moves to 100, adds 100 to 150, moves to 200, and after the loop
    // adds 200 to 250.
    uint64_t at = offset;
    const uint64_t end = static_cast<uint64_t>(offset) + length;
    for (uint32_t i = 0; i < cache->count && at < end; ++i) {
        const PresentRun& run = cache->runs[i];
        const uint64_t runEnd = static_cast<uint64_t>(run.offset) + run.length;
        if (runEnd <= at)
            continue;
        // Runs are in offset order, so no later one can reach into the range either.
        if (run.offset >= end)
            break;
        if (run.offset > at)
            QSRangeListAddMinus(out, static_cast<uint32_t>(at), static_cast<uint32_t>(run.offset - at), out);
        at = runEnd;
    }
    if (at < end)
        QSRangeListAddMinus(out, static_cast<uint32_t>(at), static_cast<uint32_t>(end - at), out);
}

void StartCacheFile()
{
    QSPath path = QSFileSysGetTempPathName(nullptr, nullptr);
    if (!path)
        QSRaise(kQSErrGeneral);
    const int32_t free = QSFileSysGetStorageFreeSpace(nullptr, path);
    // Half of 1 byte would be an empty cache file, so it is refused.
    if (free <= 1) {
        QSFileSysDisposePath(nullptr, path);
        QSRaise(kQSErrGeneral);
    }
    // Takes half of the free space at most, and never more than the limit: 1000 bytes free give
    // 500, unless the limit is lower.
    const uint32_t size = static_cast<uint32_t>(free) / 2 < kQSCacheFileLimit ? static_cast<uint32_t>(free) / 2
                                                                            : kQSCacheFileLimit;
    QSFile* file = nullptr;
    const QSErrorCode opened = QSFileSysOpenFile(nullptr, path, kQSFileCreate, &file);
    // The path is disposed of before the result is looked at, so both outcomes release it.
    QSFileSysDisposePath(nullptr, path);
    if (opened)
        QSRaise(opened);
    // Sets the full size at once, so a lack of room shows here and not at a later arrival. On
    // failure the file is removed again.
    if (const QSErrorCode code = QSGuarded([&] { QSFileSetEOF(file, size); })) {
        QSFileCloseAndRemove(file);
        QSRaise(code);
    }
    // The globals change only after every step has worked; until then gCacheFile stays null and
    // the next progressive file tries again.
    gCacheFile = file;
    gCacheSize = size;
    gCacheUsed = 0;
}

// Copies [offset, offset + count) from the cache; false when a part is
// absent (noted as pending) or a piece could not be read.
bool CopyFromCache(QSFile* file, uint32_t offset, uint32_t count, void* buffer)
{
    ByteRangeCache* cache = Cache(file);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint64_t at = offset;
    const uint64_t end = static_cast<uint64_t>(offset) + count;
    for (uint32_t i = 0; i < cache->count && at < end; ++i) {
        const PresentRun& run = cache->runs[i];
        const uint64_t runEnd = static_cast<uint64_t>(run.offset) + run.length;
        if (runEnd <= at)
            continue;
        if (run.offset > at)
            break;  // a gap
        // A range may cross runs stored apart. With bytes 100 to 150 at cache offset 0 and 150 to
        // 200 at 900, reading 60 bytes from 120 takes 30 from cache offset 20, then 30 from 900.
        const uint32_t skip = static_cast<uint32_t>(at - run.offset);
        const uint32_t n = static_cast<uint32_t>((runEnd < end ? runEnd : end) - at);
        int32_t got = 0;
        // A piece that cannot be read fails the copy.
        if (QSGuarded([&] {
                QSFileSetPos(gCacheFile, run.cacheOffset + skip);
                got = QSFileRead(gCacheFile, out + (at - offset), static_cast<int32_t>(n));
            }) ||
            got != static_cast<int32_t>(n))
            return false;
        at += n;
    }
    if (at < end) {
        // Notes all from the first gap to the end, even if later parts are present;
        // QSFileBytesArrived cuts the list down to what is really absent.
        QSRangeListAddMinus(cache->pending, static_cast<uint32_t>(at), static_cast<uint32_t>(end - at), nullptr);
        return false;
    }
    return true;
}

// The run must not overlap one already kept. QSFileBytesArrived ensures this by inserting only the
// parts AddMissing reported.
void InsertRun(ByteRangeCache* cache, const PresentRun& run)
{
    if (cache->count == cache->capacity) {
        // Room goes from 0 to 16, then doubles. The capacity is updated after the reallocation, so
        // a raise there leaves the old value in force.
        const uint32_t capacity = cache->capacity ? cache->capacity * 2 : 16;
        cache->runs = static_cast<PresentRun*>(
            QSMemReallocOrRaise(cache->runs, capacity * static_cast<uint32_t>(sizeof(PresentRun))));
        cache->capacity = capacity;
    }
    // Searched from the end, so bytes that arrive in file order are placed without moving
    // anything.
    uint32_t at = cache->count;
    while (at > 0 && cache->runs[at - 1].offset > run.offset)
        --at;
    memmove(cache->runs + at + 1, cache->runs + at, (cache->count - at) * sizeof(PresentRun));
    cache->runs[at] = run;
    ++cache->count;
}

}  // namespace

void QSSetClockProc(QSClockProc clock)
{
    // Null brings back the default clock. Request times already stored came from the earlier
    // clock, and timeouts are measured against them.
    gClock = clock ? clock : QSTimeSeconds;
}

// Needs read mode and nothing else, a slot that can request ranges, and bit 4 in the status
// answer.
bool QSFileIsProgressive(const QSFileSys* fs, QSFileHandle handle, uint16_t mode)
{
    if (mode != kQSFileRead || !QS_SLOT(fs, 27, requestRanges))
        return false;
    auto status = QS_SLOT(fs, 22, status);
    return status && (status(handle) & 4);
}

bool QSFileStartProgressive(QSFile* file)
{
    const QSErrorCode code = QSGuarded([&] {
        if (!gCacheFile)
            StartCacheFile();
        ByteRangeCache* cache = static_cast<ByteRangeCache*>(QSMemCallocOrRaise(1, sizeof(ByteRangeCache)));
        // Attached to the file before the next allocation, so that if a later one raises, what
        // exists can still be reached through the file. The tracker is handled the same way.
        file->rangeCache = cache;
        cache->pending = QSRangeListNew();
        RequestTracker* tracker = static_cast<RequestTracker*>(QSMemCallocOrRaise(1, sizeof(RequestTracker)));
        file->requestTracker = tracker;
        tracker->requested = QSRangeListNew();
        tracker->second = QSRangeListNew();
    });
    if (code) {
        QSFileEndProgressive(file);
        return false;
    }
    ++gLiveCaches;
    file->timeOut = kQSRequestTimeOut;
    return true;
}

void QSFileEndProgressive(QSFile* file)
{
    if (ByteRangeCache* cache = Cache(file)) {
        QSMemFree(cache->runs);
        QSRangeListFree(cache->pending);
        QSMemFree(cache);
        file->rangeCache = nullptr;
        if (gLiveCaches > 0 && --gLiveCaches == 0)
            gCacheUsed = 0;  // no run refers to the cache file any more
    }
    if (RequestTracker* tracker = Tracker(file)) {
        QSRangeListFree(tracker->requested);
        QSRangeListFree(tracker->second);
        QSMemFree(tracker);
        file->requestTracker = nullptr;
    }
}

// An empty range counts as present. If the missing list cannot be filled, the answer stays false,
// so an error is never taken for presence.
bool QSFileBytesPresent(QSFile* file, uint32_t offset, uint32_t count)
{
    if (!Cache(file))
        return false;
    QSRangeList* missing = QSRangeListNew();
    bool present = false;
    QSGuarded([&] {
        AddMissing(Cache(file), offset, count, missing);
        present = missing->count == 0;
    });
    QSRangeListFree(missing);
    return present;
}

void QSFileBytesArrived(QSFile* file, uint32_t offset, const void* bytes, uint32_t count)
{
    if (!file || !Cache(file) || !gCacheFile)
        QSRaise(kQSFileErrIO);
    ByteRangeCache* cache = Cache(file);
    QSRangeList* missing = QSRangeListNew();
    QSGuard guard;
    try {
        // Only absent parts are stored; bytes that arrive a second time are ignored, and the first
        // copy stays.
        AddMissing(cache, offset, count, missing);
        for (uint32_t i = 0; i < missing->count; ++i) {
            const QSRange part = missing->entries[i];
            // Compared by subtraction, since the used size never passes the cache size and a sum
            // could wrap.
            if (part.length > gCacheSize - gCacheUsed)
                QSRaise(QSErrorMake(kQSSeverityError, kQSSysFile, fileErrDiskFull));
            QSFileSetPos(gCacheFile, gCacheUsed);
            // A part at 1200 of an arrival that starts at 1000 is taken from 200 bytes into the
            // buffer.
            QSFileWrite(gCacheFile, static_cast<const uint8_t*>(bytes) + (part.offset - offset),
                        static_cast<int32_t>(part.length));
            InsertRun(cache, PresentRun{part.offset, part.length, gCacheUsed});
            // Advanced only after the write and the insertion. If either raises, no run refers to
            // that space and the next arrival writes over it.
            gCacheUsed += part.length;
        }
    } catch (const QSException&) {
        guard.Pop();
        // Runs recorded earlier in the loop stay: their bytes are in the cache file, so a partial
        // arrival is still of use.
        QSRangeListFree(missing);
        QSRaise(QSGetExcErrorCode());
    }
    guard.Pop();
    QSRangeListFree(missing);
    // Pending reads now answered are forgotten.
    QSRangeList* still = QSRangeListNew();
    for (uint32_t i = 0; i < cache->pending->count; ++i)
        AddMissing(cache, cache->pending->entries[i].offset, cache->pending->entries[i].length, still);
    QSRangeListFree(cache->pending);
    cache->pending = still;
}

// Cuts ranges at the end of the file. With size 1000, 200 bytes from 900 become 100, and a range
// from 1200 gets length 0. The subtraction avoids a sum that could wrap.
void QSFileClampRanges(QSFile* file, QSRange* ranges, uint32_t count)
{
    // Only a known size clamps.
    const uint32_t size = QSFileGetEOF(file);
    if (size == 0)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        if (ranges[i].offset >= size)
            ranges[i].length = 0;
        else if (ranges[i].length > size - ranges[i].offset)
            ranges[i].length = size - ranges[i].offset;
    }
}

// Asks the file system for the parts that are neither present nor requested before. The ranges are
// clamped in a copy, so the caller's stay unchanged, and the last two arguments are ignored. An
// error raised on the way is answered as a code, ahead of the slot's own answer.
QSErrorCode QSFileRequestRanges(QSFile* file, const QSRange* ranges, uint32_t count, uint32_t, uint32_t)
{
    QSRangeList* wanted = nullptr;
    QSRangeList* missing = nullptr;
    QSRangeList* fresh = nullptr;
    QSRange* clamped = nullptr;
    QSErrorCode answer = 0;
    const QSErrorCode raised = QSGuarded([&] {
        if (!file || !file->fileSys || !Cache(file) || !Tracker(file))
            QSRaise(kQSFileErrIO);
        wanted = QSRangeListNew();
        missing = QSRangeListNew();
        fresh = QSRangeListNew();
        if (count) {
            clamped = static_cast<QSRange*>(QSMemCallocOrRaise(count, sizeof(QSRange)));
            memcpy(clamped, ranges, count * sizeof(QSRange));
            QSFileClampRanges(file, clamped, count);
            for (uint32_t i = 0; i < count; ++i)
                QSRangeListAdd(wanted, clamped[i].offset, clamped[i].length);
        }
        for (uint32_t i = 0; i < wanted->count; ++i)
            AddMissing(Cache(file), wanted->entries[i].offset, wanted->entries[i].length, missing);
        RequestTracker* tracker = Tracker(file);
        QSRangeListSubtract(tracker->requested, missing, fresh);
        // Everything absent is already on its way. The request time is not renewed, so a timeout
        // still counts from the last request sent.
        if (fresh->count == 0)
            return;
        // Recorded before the slot is called, so a request made from inside it for the same ranges
        // finds them already noted.
        for (uint32_t i = 0; i < fresh->count; ++i)
            QSRangeListAdd(tracker->requested, fresh->entries[i].offset, fresh->entries[i].length);
        auto request = QS_SLOT(file->fileSys, 27, requestRanges);
        answer = request ? request(file->handle, file, fresh->entries, fresh->count) : kQSFileErrGeneral;
        file->requestTime = gClock();
        file->timeOut = kQSRequestTimeOut;
    });
    QSMemFree(clamped);
    QSRangeListFree(wanted);
    QSRangeListFree(missing);
    QSRangeListFree(fresh);
    return raised ? raised : answer;
}

void QSFilePrefetchRanges(QSFile* file, const QSRange* ranges, uint32_t count)
{
    // Bit 1 of the state is set when the user stopped a read; after that a prefetch quietly does
    // nothing.
    if (!file || !Cache(file) || (file->state & 1))
        return;
    if (const QSErrorCode code = QSFileRequestRanges(file, ranges, count, 0, 0))
        QSRaise(code);
}

// Forgets what was asked for, so the next read of an absent range sends its request again. The new
// list is made before the old one is freed, so a failure leaves the tracker whole.
void QSFileResetRequests(QSFile* file)
{
    if (!file || !file->fileSys || !Tracker(file))
        QSRaise(kQSFileErrIO);
    QSRangeList* fresh = nullptr;
    if (QSGuarded([&] { fresh = QSRangeListNew(); }))
        QSRaise(kQSFileErrIO);
    QSRangeListFree(Tracker(file)->requested);
    Tracker(file)->requested = fresh;
}

void QSFileCancelRequests(QSFile* file)
{
    QSFileResetRequests(file);
    if (auto cancel = QS_SLOT(file->fileSys, 31, cancelRequests))
        cancel(file->handle);
}

uint32_t QSFileHasMoreBytes(QSFile* file)
{
    if (!file || !file->fileSys)
        return 0;
    auto status = QS_SLOT(file->fileSys, 22, status);
    return status ? status(file->handle) : 0;
}

// Tries the cache first and sends a request only when some byte of the range is absent. After that
// a noWait file raises at once, while others yield until the range is complete, time runs out or
// the user stops. The position moves only on success or when it is set back to the known end, so a
// failed read can be repeated.
int32_t QSFileReadProgressive(QSFile* file, void* buffer, int32_t count)
{
    if (Stopped(file)) {
        file->state |= 1;
        QSRaise(kQSFileErrUserRequestedStop);
    }
    const uint32_t size = QSFileGetEOF(file);
    if (size != 0 && file->position >= size) {
        file->position = size;
        return 0;
    }
    uint32_t n = static_cast<uint32_t>(count);
    // A known size shortens the read: at position 900 of 1000, asking for 200 gives 100. A size of
    // 0 means unknown and cuts nothing.
    if (size != 0 && n > size - file->position)
        n = size - file->position;
    const uint32_t position = file->position;
    if (QSFileBytesPresent(file, position, n)) {
        if (!CopyFromCache(file, position, n, buffer))
            QSRaise(kQSFileErrGeneral);
        file->position = position + n;
        return static_cast<int32_t>(n);
    }
    const QSRange range{position, n};
    if (const QSErrorCode code = QSFileRequestRanges(file, &range, 1, 0, 0))
        QSRaise(code);
    auto yield = QS_SLOT(file->fileSys, 26, yield);
    auto timedOut = [&] { return gClock() - file->requestTime >= file->timeOut; };
    if (file->noWait) {
        if (Stopped(file)) {
            file->state |= 1;
            QSRaise(kQSFileErrUserRequestedStop);
        }
        if (timedOut()) {
            file->state |= 2;
            QSRaise(kQSFileErrIOTimeout);
        }
        // Gives the file system one chance to deliver, but raises not-ready even if the bytes
        // came; the caller's next read finds them in the cache.
        if (yield) {
            ++file->waitingReads;
            yield(file->handle);
            --file->waitingReads;
        }
        QSRaise(kQSFileErrBytesNotReady);
    }
    // A yield can lead back into a read of the same file. A nested read that would also have to
    // wait is refused, so waits do not pile up inside each other.
    if (file->waitingReads > 0)
        QSRaise(kQSFileErrReadBlocked);
    ++file->waitingReads;
    // Checks presence before the clock, so bytes that arrived during the last yield are used even
    // if the time has run out.
    while (!QSFileBytesPresent(file, position, n)) {
        // Without a yield slot nothing can arrive: waiting would only spin.
        if (!yield || timedOut()) {
            --file->waitingReads;
            file->state |= 2;
            QSRaise(kQSFileErrIOTimeout);
        }
        if (Stopped(file)) {
            file->state |= 1;
            --file->waitingReads;
            QSRaise(kQSFileErrUserRequestedStop);
        }
        yield(file->handle);
    }
    --file->waitingReads;
    if (!CopyFromCache(file, position, n, buffer))
        QSRaise(kQSFileErrGeneral);
    file->position = position + n;
    return static_cast<int32_t>(n);
}

void QSByteRangeCacheEnd()
{
    if (!gCacheFile)
        return;
    QSFile* file = gCacheFile;
    // Cleared before the file is closed, so nothing reaches a closing cache file through the
    // global. Bytes that arrive afterwards are refused with an I/O error until a new progressive
    // start makes another cache file.
    gCacheFile = nullptr;
    gCacheSize = gCacheUsed = 0;
    QSFileCloseAndRemove(file);
}
