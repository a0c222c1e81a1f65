// Stream objects read: the body, the dictionary and Length, opening a
// stream's bytes raw, deciphered or decoded (external F files included),
// and the window and positioned streams over a shared base stream.
#include "pdflib/core/objects/TavStream.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "pdflib/core/QSAtoms.h"
#include "pdflib/core/QSFile.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/filters/TavFilterChain.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/core/security/TavKeys.h"

namespace {

// Window: the stream below first, as every stream record starts.
struct WindowRecord {
    // The window never reads through this link. It is set only so that the record has the usual
    // layout, and WindowClose clears it.
    QSStm* below;
    int32_t remaining;  // bytes still to read; negative: to the base's end
    QSStm* base;
    int32_t position;   // in the base; negative: read the base where it stands
    int32_t delivered;  // bytes handed to the buffer so far
    QSStm stm;
    uint8_t buffer[1];
};

// Works because TavWindowStmOpen stores the record's own address in the stream it embeds; the
// stream and its buffer are parts of one allocation.
WindowRecord* Window(QSStm* stm)
{
    return static_cast<WindowRecord*>(stm->privateRecord);
}

// Refills the buffer and returns its first byte, or -1 at the end. A base read by position is
// moved only for the duration of the read.
int WindowFill(QSStm* stm)
{
    WindowRecord* record = Window(stm);
    stm->current = stm->base;
    stm->count = 0;
    if (record->remaining == 0 || stm->endFlag)
        return -1;
    // A length of 5000 with a 4096-byte buffer is read as 4096 bytes, then 904. An open-ended
    // window asks for a full buffer each time.
    uint32_t wanted = stm->bufferSize;
    if (record->remaining > 0 && static_cast<uint32_t>(record->remaining) < wanted)
        wanted = static_cast<uint32_t>(record->remaining);
    QSStm* base = record->base;
    const bool positioned = record->position >= 0;
    int32_t saved = 0;
    uint32_t got;
    if (positioned) {
        saved = QSStmTell(base);
        QSStmSeek(base, record->position, 0);
        got = QSStmRead(stm->base, 1, wanted, base);
        record->position = QSStmTell(base);
        QSStmSeek(base, saved, 0);
    } else {
        got = QSStmRead(stm->base, 1, wanted, base);
    }
    // The base ended before the promised length. Zeroing the remainder makes later fills stop at
    // the top without touching the base again.
    if (got == 0) {
        record->remaining = 0;
        stm->endFlag = 1;
        return -1;
    }
    // A negative remainder must stay as it is: counting it down would be meaningless, and only the
    // base's end stops such a window.
    if (record->remaining > 0)
        record->remaining -= static_cast<int32_t>(got);
    record->delivered += static_cast<int32_t>(got);
    // The byte returned below is already consumed, so it is left out of the count. The value fits
    // 16 bits because buffers hold at most 4096 bytes.
    stm->count = static_cast<int16_t>(got - 1);
    return *stm->current++;
}

int32_t WindowTell(QSStm* stm)
{
    // Bytes fetched less bytes still unread: after a fill of 100 the count is 99, so the position
    // is 1, just past the byte returned.
    return Window(stm)->delivered - stm->count;
}

void WindowClose(QSStm* stm)
{
    WindowRecord* record = Window(stm);
    record->below = nullptr; // the base is shared: never closed here
    QSMemFree(record);
}

const QSStmProcs kWindowProcs = {nullptr, WindowFill, nullptr, WindowClose, nullptr, WindowTell};

// The embedded stream has no buffer of its own. It mirrors the buffer fields of the chain's top,
// which keeps owning the memory.
struct PositionedRecord {
    QSStm* top;  // the chain's top: the stream below this one
    QSStm* base;
    // Offset in the base where the chain resumes reading. Filters may read ahead, so it need not
    // correspond to the bytes delivered.
    int32_t position;
    int32_t delivered;
    QSStm stm;
};

PositionedRecord* Positioned(QSStm* stm)
{
    return static_cast<PositionedRecord*>(stm->privateRecord);
}

// Lends the base to the chain: seek to the chain's own position, let the top fill itself, copy its
// buffer state back, then put the base where it was.
int PositionedFill(QSStm* stm)
{
    PositionedRecord* record = Positioned(stm);
    QSStm* top = record->top;
    QSStm* base = record->base;
    const int32_t saved = QSStmTell(base);
    QSStmSeek(base, record->position, 0);
    // The caller has been consuming through the mirror, so the top's own pointer and count are
    // stale until they are copied down here.
    top->current = stm->current;
    top->count = stm->count;
    int c = -1;
    // A raise from a filter is held back so that the base's position is restored before the error
    // goes on; other readers share that base.
    const QSErrorCode code = QSGuarded([&] { c = top->procs->fillAndGet(top); });
    stm->current = top->current;
    stm->count = top->count;
    stm->base = top->base;
    stm->bufferSize = top->bufferSize;
    if (code) {
        QSStmSeek(base, saved, 0);
        QSRaise(code);
    }
    if (c == -1) {
        stm->endFlag = 1;
    } else {
        // The count excludes the byte being returned, hence the extra one: a fill that leaves 99
        // unread bytes delivered 100.
        record->delivered += stm->count + 1;
        record->position = QSStmTell(base);
    }
    QSStmSeek(base, saved, 0);
    return c;
}

int32_t PositionedTell(QSStm* stm)
{
    // Counts bytes of the chain's output, so it is unrelated to the record's position, which is an
    // offset in the base.
    return Positioned(stm)->delivered - stm->count;
}

void PositionedClose(QSStm* stm)
{
    PositionedRecord* record = Positioned(stm);
    QSStmCloseAbove(record->top, record->base);
    QSMemFree(record);
}

const QSStmProcs kPositionedProcs = {nullptr, PositionedFill, nullptr, PositionedClose, nullptr, PositionedTell};

constexpr QSErrorCode kTavErrBadFilterNameObj = QSErrorMake(kQSSeverityError, kQSSysTav, tavErrBadFilterName);

} // namespace

QSStm* TavWindowStmOpen(int32_t length, QSStm* base, int32_t start)
{
    if (!base)
        QSRaise(kQSErrBadParm);
    // Short windows get a buffer of exactly their length: 100 gives 100 bytes, while 5000 or a
    // negative length gives 4096.
    uint32_t size = length > 0 && static_cast<uint32_t>(length) <= kTavWindowBufferMax
                        ? static_cast<uint32_t>(length)
                        : kTavWindowBufferMax;
    // An empty window never fills, so one byte replaces the 4096 that the expression above yields
    // for zero.
    if (length == 0)
        size = 1;
    const uint32_t head = static_cast<uint32_t>(offsetof(WindowRecord, buffer));
    WindowRecord* record = static_cast<WindowRecord*>(QSMemAlloc(head + size));
    // When memory is short a large window settles for 512 bytes and simply refills more often.
    // Only a failure of the smaller request raises.
    if (!record && size > kTavWindowBufferMin) {
        size = kTavWindowBufferMin;
        record = static_cast<WindowRecord*>(QSMemAllocOrRaise(head + size));
    } else if (!record) {
        record = static_cast<WindowRecord*>(QSMemAllocOrRaise(head + size));
    }
    record->below = base;
    record->remaining = length < 0 ? -1 : length;
    record->base = base;
    record->position = start < 0 ? -1 : start;
    record->delivered = 0;
    // The count starts at zero, so nothing is read from the base until the first fill.
    record->stm = QSStm{0, 0, 0, static_cast<uint16_t>(size), record->buffer, record->buffer, record, &kWindowProcs};
    return &record->stm;
}

QSStm* TavPositionedStmOpen(QSStm* top, QSStm* base, int32_t start)
{
    if (!top || !base)
        QSRaise(kQSErrBadParm);
    PositionedRecord* record = static_cast<PositionedRecord*>(QSMemAllocOrRaise(sizeof(PositionedRecord)));
    record->top = top;
    record->base = base;
    // A negative start takes the base's present position once, at opening; later movement of the
    // base has no effect on this stream.
    record->position = start < 0 ? QSStmTell(base) : start;
    record->delivered = 0;
    // Takes over whatever the top has buffered. From here on the top must not be read directly,
    // since each fill overwrites its pointer and count with the mirror's.
    record->stm = QSStm{0, 0, top->count, top->bufferSize, top->current, top->base, record, &kPositionedProcs};
    return &record->stm;
}

namespace {

// A stream's key: the document key and the object's five bytes.
constexpr uint32_t kTavStreamKeyMax = 10;

// What the open needs of a body, copied: the body may move at the next
// allocation.
struct BodyFields {
    TavObj dict;
    QSStm* source;
    int32_t start;
    // Used as the window's length only while needsEncoding is set; otherwise the dictionary's
    // Length decides.
    int32_t length;
    uint16_t needsEncoding;
};

BodyFields Fields(TavObj stream)
{
    TavStreamRec* body = TavStreamBody(stream, nullptr);
    return BodyFields{body->dict, body->source, body->start, body->length, body->needsEncoding};
}

#ifdef _WIN32
constexpr bool kFoldCase = true;
#else
constexpr bool kFoldCase = false;
#endif

// A leading backslash does not count as absolute: such a path is appended to the document's folder
// and judged there.
bool IsAbsolute(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return true;
    return path.size() >= 2 && path[1] == ':';
}

// Slashes for backslashes, "." and ".." resolved, repeated slashes made one;
// false when ".." climbs above the root.
bool Normalize(const std::string& path, std::string* out)
{
    std::string text = path;
    // Done before splitting, so that ".." between backslashes is resolved like any other.
    for (char& c : text)
        if (c == '\\')
            c = '/';
    std::string prefix;
    size_t at = 0;
    // A double leading slash or a drive prefix is kept apart from the parts, so ".." can never
    // remove it.
    if (text.size() >= 2 && text[0] == '/' && text[1] == '/') {
        prefix = "//";
        at = 2;
    } else if (text.size() >= 2 && text[1] == ':') {
        prefix = text.substr(0, 2);
        at = 2;
    }
    std::string parts;
    // The bound includes the end of the text: the last part moves the index to one past the size,
    // which ends the loop. A trailing slash gives an empty part and is dropped.
    while (at <= text.size()) {
        size_t slash = text.find('/', at);
        if (slash == std::string::npos)
            slash = text.size();
        const std::string part = text.substr(at, slash - at);
        at = slash + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // Each kept part carries its leading slash, so cutting at the last slash removes
            // exactly one: "/a/b/../c" becomes "/a/c", while "/../c" fails.
            const size_t last = parts.rfind('/');
            if (last == std::string::npos)
                return false;
            parts.erase(last);
            continue;
        }
        parts += "/" + part;
    }
    *out = prefix + parts;
    return true;
}

// Folds ASCII letters only; other bytes must match exactly.
bool SameText(char a, char b)
{
    if (kFoldCase) {
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = static_cast<char>(b - 'A' + 'a');
    }
    return a == b;
}

// The path of an external file that lies in the document's folder or
// below, or empty. Only the default file system's text paths are judged;
// anything else is refused.
std::string ExternalPath(TavDoc* doc, const QSFileSys* fileSys, QSPath path)
{
    const QSFile* source = doc->sourceFile;
    if (!source || !path || !fileSys || fileSys != QSGetDefaultFileSys() || QSFileGetFileSys(source) != fileSys)
        return std::string();
    QSPath sourcePath = QSFileGetPath(source); // a copy
    if (!sourcePath)
        return std::string();
    const std::string sourceText = static_cast<const char*>(sourcePath);
    QSFileSysDisposePath(fileSys, sourcePath);
    std::string folder;
    if (!Normalize(sourceText, &folder))
        return std::string();
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    // The final slash is kept so that the comparison ends on a folder boundary: "/docs/" does not
    // match "/docs2/x".
    folder.erase(slash + 1);
    std::string wanted = static_cast<const char*>(path);
    if (!IsAbsolute(wanted))
        wanted = folder + wanted;
    std::string normal;
    // The length test refuses the folder itself and also keeps the index below within the
    // normalized path. With folder "/docs/", "../other/x" becomes "/other/x" and fails at the
    // second character.
    if (!Normalize(wanted, &normal) || normal.size() <= folder.size())
        return std::string();
    for (size_t i = 0; i < folder.size(); ++i)
        if (!SameText(folder[i], normal[i]))
            return std::string();
    return normal;
}

QSStm* OpenExternal(TavObj stream, TavObj dict, uint16_t mode)
{
    TavDoc* doc = TavObjGetDoc(stream);
    TavGlobals* globals = TavStoreGlobals();
    const QSFileSys* fileSys = nullptr;
    QSPath path = nullptr;
    if (globals && globals->fileSpecProc)
        globals->fileSpecProc(doc, TavDictGet(dict, kQSAtomF), &fileSys, &path);
    if (!path)
        QSRaise(kQSFileErrFNF);
    std::string checked;
    // Guarded so that the path is disposed of on every outcome before an error is raised.
    const QSErrorCode judged = QSGuarded([&] { checked = ExternalPath(doc, fileSys, path); });
    QSFileSysDisposePath(fileSys, path);
    if (judged)
        QSRaise(judged);
    // A refused path raises the same error as a file that does not exist.
    if (checked.empty())
        QSRaise(kQSFileErrFNF);
    QSFile* file = nullptr;
    const QSErrorCode opened =
        QSFileSysOpenFile(fileSys, const_cast<char*>(checked.c_str()), kQSFileRead, &file);
    if (opened)
        QSRaise(opened);
    if (!file)
        QSRaise(kQSFileErrFNF);
    QSStm* stm = nullptr;
    const QSErrorCode made = QSGuarded([&] { stm = QSFileStmOpenReadOwned(file, 0); });
    // Until the stream exists the file must be closed here; afterwards closing the stream is
    // enough.
    if (made) {
        QSFileClose(file);
        QSRaise(made);
    }
    // Raw and deciphered modes both return the external file's bytes unchanged, as no object key
    // is applied here.
    if (mode != kTavStreamDecoded)
        return stm;
    QSStm* top = nullptr;
    const QSErrorCode stacked = QSGuarded([&] { top = TavStmApplyFileFilters(dict, TavNewNull(), 1, stm); });
    if (stacked || !top) {
        QSStmClose(stm);
        QSRaise(stacked ? stacked : kTavErrBadFilterNameObj);
    }
    return top;
}

} // namespace

TavStreamRec* TavStreamBody(TavObj stream, TavEntry** entry)
{
    TavEntry* found = nullptr;
    TavStreamRec* body = static_cast<TavStreamRec*>(TavObjGetBodyOfType(stream, TavStream, &found));
    if (entry)
        *entry = found;
    return body;
}

TavObj TavStreamDict(TavObj stream)
{
    const TavObj dict = TavStreamBody(stream, nullptr)->dict;
    return TavObjGetType(dict) == TavDict ? dict : TavNewNull();
}

int32_t TavStreamLength(TavObj stream)
{
    const TavObj dict = TavStreamBody(stream, nullptr)->dict;
    return TavIntegerValue(TavDictGet(dict, kQSAtomLength));
}

QSStm* TavStreamOpenStm(TavObj stream, uint16_t mode)
{
    const BodyFields body = Fields(stream);
    // An F entry takes precedence over data the body holds.
    if (TavObjGetType(body.dict) == TavDict && TavDictKnown(body.dict, kQSAtomF))
        return OpenExternal(stream, body.dict, mode);
    if (!body.source)
        QSRaise(kTavErrReadError);
    // Data swapped to the temporary file is read back only once written out.
    TavDoc* doc = TavObjGetDoc(stream);
    if (doc && body.source == doc->tempReadStm && doc->tempWriteStm)
        QSStmFlush(doc->tempWriteStm);
    // The bytes in the source: the body's own count while they still need
    // encoding, else Length; a negative count reads the source to its end.
    const int32_t length = body.needsEncoding ? body.length : TavStreamLength(stream);
    // Everything above the source reads a window of the data, never past
    // its length, at a position of its own; closing the chain leaves the
    // shared source open.
    QSStm* top = TavWindowStmOpen(length, body.source, body.start);
    // The top is replaced only after a layer has opened, so on a raise it still names the highest
    // finished layer and closing it releases the chain.
    const QSErrorCode code = QSGuarded([&] {
        if (mode != kTavStreamRaw) {
            uint8_t key[kTavObjectKeyMaxLength];
            uint32_t keyLength = kTavStreamKeyMax;
            TavMakeObjectKey(doc, 1, TavObjGeneration(stream), TavObjNumber(stream), body.source, key,
                             &keyLength, 0);
            // The key length goes in as the limit and comes back as the length made; zero means
            // the bytes are passed on without a decrypting layer.
            if (keyLength)
                top = TavDecryptStmOpen(top, length, key, keyLength);
        }
        // Data still awaiting encoding is not yet in its Filter form, so running the decoders over
        // it would fail or garble it.
        if (mode == kTavStreamDecoded && !body.needsEncoding && TavObjGetType(body.dict) == TavDict &&
            TavDictKnown(body.dict, kQSAtomFilter)) {
            QSStm* decoded = TavStmApplyDecodeFilters(body.dict, TavNewNull(), 1, top);
            if (!decoded)
                QSRaise(kTavErrBadFilterNameObj);
            top = decoded;
        }
    });
    if (code) {
        QSStmClose(top);
        QSRaise(code);
    }
    return top;
}

int32_t TavStreamReadBytes(TavObj stream, void* buffer, int32_t count)
{
    QSStm* stm = TavStreamOpenStm(stream, kTavStreamDecoded);
    uint32_t got = 0;
    const QSErrorCode code =
        QSGuarded([&] { got = count > 0 ? QSStmRead(buffer, 1, static_cast<uint32_t>(count), stm) : 0; });
    QSStmClose(stm);
    if (code)
        QSRaise(code);
    return static_cast<int32_t>(got);
}
