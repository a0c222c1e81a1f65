// The object writer. Positions are taken with QSStmTell at the byte the
// parser marks, so a dropped body is found again at the position recorded
// here. A line break of a dictionary or an array is decided by the bytes
// written since the last CR of this writer.
#include "pdflib/core/objects/TavWrite.h"

#include <cstdio>
#include <cstring>

#include "pdflib/core/QSMemory.h"
#include "pdflib/core/filters/TavFilterChain.h"
#include "pdflib/core/objects/TavLex.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/core/objects/TavStream.h"
#include "pdflib/core/security/TavKeys.h"

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// One call of TavWriteObject: where the last line break ended.
struct WriteState {
    QSStm* stm;
    // Starts at the stream's position when the call begins. Line ends written without Eol, such as
    // a string's continuation or those around stream data, leave it unchanged.
    int32_t lastBreak;
};

// The writer breaks lines through this and not through TavWriteEOL alone: if lastBreak did not
// move, PastLineBreak would stay true and break after each further item.
void Eol(WriteState& w)
{
    TavWriteEOL(w.stm);
    w.lastBreak = QSStmTell(w.stm);
}

// Exactly 64 bytes since the break is not yet past it, 65 is. Callers ask after an item is out, so
// a line can run well over the limit but no item is split by this test.
bool PastLineBreak(const WriteState& w)
{
    return QSStmTell(w.stm) - w.lastBreak > static_cast<int32_t>(kTavWriteLineBreak);
}

// Declared ahead because WriteOrRef and WriteAny call each other through the container bodies. The
// recursion follows direct values only; an indirect one ends it as a reference.
void WriteAny(WriteState& w, TavObj obj);

// Object 12 of generation 0 comes out as "12 0 R ", and its contents are not looked at.
void WriteOrRef(WriteState& w, TavObj obj)
{
    if (TavObjIsIndirect(obj)) {
        TavWriteInt(w.stm, static_cast<int32_t>(TavObjNumber(obj)));
        TavWriteSpace(w.stm);
        TavWriteInt(w.stm, TavObjGeneration(obj));
        TavWriteText(w.stm, " R ");
        return;
    }
    WriteAny(w, obj);
}

// The temp bit tells the two files apart: offset 0x120 in the temporary write stream is recorded
// as 0x80000120, in another stream as 0x120. The OR is done unsigned, as the result no longer fits
// a positive int32_t.
int32_t MarkPosition(TavDoc* doc, QSStm* stm)
{
    const int32_t at = QSStmTell(stm);
    return stm == doc->tempWriteStm ? static_cast<int32_t>(static_cast<uint32_t>(at) | kTavPosTempBit) : at;
}

// After a container's opening bracket: a direct one's text starts there
// (*start), an indirect one's entries on the next line.
void AfterOpening(WriteState& w, bool indirect, TavDoc* doc, int32_t* start)
{
    // Must come before the space is written, since the recorded position is the byte right after
    // the bracket. An indirect container keeps the position WriteAny took before its label.
    if (!indirect)
        *start = MarkPosition(doc, w.stm);
    TavWriteSpace(w.stm);
    if (indirect)
        Eol(w);
}

// Keys lie in the even slots and each value in the slot after its key.
void WriteDictBody(WriteState& w, TavObj obj, bool indirect, TavDoc* doc, int32_t* start)
{
    TavWriteText(w.stm, "<<");
    AfterOpening(w, indirect, doc, start);
    TavEntry* entry = nullptr;
    TavListBody* body = static_cast<TavListBody*>(TavObjGetBodyOfType(obj, TavDict, &entry));
    const uint32_t count = body->count;
    // Testing i + 1 leaves out a last key without a value: with a count of 5 the pairs at 0 and 2
    // are written and slot 4 is not.
    for (uint32_t i = 0; i + 1 < count; i += 2) {
        // The body may not move while its entry is locked, but writing a
        // value may read others in: take the slots afresh each time.
        TavListBody* now = static_cast<TavListBody*>(TavObjGetBodyOfType(obj, TavDict, &entry));
        const TavObj key = TavListSlots(now)[i];
        const TavObj value = TavListSlots(now)[i + 1];
        // In PDF a null value means the same as no entry, so the pair is dropped. A reference is
        // kept whatever it leads to, and testing for it first avoids asking for the type of its
        // target.
        if (!TavObjIsIndirect(value) && TavObjGetType(value) == TavNull)
            continue;
        TavWriteChar(w.stm, '/');
        TavWriteName(w.stm, TavNameValue(key));
        TavWriteSpace(w.stm);
        WriteOrRef(w, value);
        // No break after the last pair: with a count of 4 it can follow the pair at 0 but not the
        // one at 2. An indirect dictionary gets its last line end below, and a direct one closes
        // on the same line.
        if (i + 2 < count && (indirect || PastLineBreak(w)))
            Eol(w);
    }
    if (indirect)
        Eol(w);
    TavWriteText(w.stm, ">> ");
}

// Null elements are written, unlike null dictionary values, because leaving one out would shift
// the index of those after it. Indirect arrays also break only past the limit, not after each
// element.
void WriteArrayBody(WriteState& w, TavObj obj, bool indirect, TavDoc* doc, int32_t* start)
{
    TavWriteChar(w.stm, '[');
    AfterOpening(w, indirect, doc, start);
    const uint32_t count = TavArrayLength(obj);
    for (uint32_t i = 0; i < count; ++i) {
        WriteOrRef(w, TavArrayGet(obj, static_cast<int32_t>(i)));
        if (PastLineBreak(w))
            Eol(w);
    }
    // The indirect form needs no space after the bracket, as WriteAny follows it with a line end.
    if (indirect) {
        Eol(w);
        TavWriteChar(w.stm, ']');
    } else {
        TavWriteText(w.stm, "] ");
    }
}

void WriteStringBody(WriteState& w, TavObj obj, TavDoc* doc, bool indirect, int32_t* start)
{
    if (!indirect)
        *start = MarkPosition(doc, w.stm);
    uint8_t key[kTavObjectKeyMaxLength];
    uint32_t keyLength = sizeof key;
    // keyLength goes in as the size of the buffer and comes back as the length of the key; zero
    // means the string is written unencrypted.
    TavMakeObjectKeyForObj(doc, obj, w.stm, key, &keyLength, 0);
    uint32_t length = 0;
    // The entry is locked: the bytes stay where they are while written.
    const uint8_t* bytes = TavStringValue(obj, &length);
    if (keyLength == 0 || length == 0) {
        TavWriteStringWrapped(w.stm, bytes, length);
        return;
    }
    // Enciphering happens in a copy so that the string in memory stays readable. It is done before
    // the escaping, so a reader must undo the escapes first and decipher afterwards.
    uint8_t* copy = static_cast<uint8_t*>(QSMemAllocOrRaise(length));
    memcpy(copy, bytes, length);
    // Guarded so that the copy is freed before a failure is raised again.
    const QSErrorCode error = QSGuarded([&] {
        TavCipherBuffer(copy, length, copy, key, keyLength);
        TavWriteStringWrapped(w.stm, copy, length);
    });
    QSMemFree(copy);
    if (error)
        QSRaise(error);
}

// Locks the entry, writes the text by type, then records the position and unlocks. Nested direct
// composites pass through here too and record their own positions before the outer one does.
void WriteAny(WriteState& w, TavObj obj)
{
    const TavType type = TavObjGetType(obj);
    const bool indirect = TavObjIsIndirect(obj) != 0;
    // Direct scalars have no entry of their own, so for them there is nothing to lock or record.
    const bool hasEntry = indirect || type == TavString || type == TavDict || type == TavArray || type == TavStream;
    TavDoc* doc = nullptr;
    TavEntry* entry = nullptr;
    bool locked = false;
    const uint32_t number = TavObjNumber(obj);
    int32_t start = 0;
    if (hasEntry) {
        doc = TavObjGetDoc(obj);
        entry = TavStoreGetEntry(doc, number, indirect ? 1 : 0);
        // Taken before the label, which is the position an indirect object needs. The string,
        // dictionary and array bodies replace it when the object is direct.
        start = MarkPosition(doc, w.stm);
        // An entry that is already locked belongs to someone further out. Remembering who locked
        // it keeps this call from releasing that lock early.
        if (!(entry->flags & kTavEntryLocked)) {
            TavEntryLock(entry, doc, indirect ? 1 : 0, number);
            locked = true;
        }
    }
    try {
        if (indirect) {
            TavWriteInt(w.stm, static_cast<int32_t>(number));
            TavWriteSpace(w.stm);
            TavWriteInt(w.stm, TavObjGeneration(obj));
            TavWriteText(w.stm, " obj");
            Eol(w);
        }
        switch (type) {
        case TavNull: TavWriteText(w.stm, "null "); break;
        case TavInteger:
            TavWriteInt(w.stm, TavIntegerValue(obj));
            TavWriteSpace(w.stm);
            break;
        case TavFixed:
            TavWriteFixed(w.stm, TavFixedValue(obj));
            TavWriteSpace(w.stm);
            break;
        case TavBoolean: TavWriteText(w.stm, TavBooleanValue(obj) ? "true " : "false "); break;
        case TavName:
            TavWriteChar(w.stm, '/');
            TavWriteName(w.stm, TavNameValue(obj));
            TavWriteSpace(w.stm);
            break;
        case TavString: WriteStringBody(w, obj, doc, indirect, &start); break;
        case TavDict: WriteDictBody(w, obj, indirect, doc, &start); break;
        case TavArray: WriteArrayBody(w, obj, indirect, doc, &start); break;
        case TavStream: {
            TavEntry* streamEntry = nullptr;
            const TavObj dict = TavStreamBody(obj, &streamEntry)->dict;
            // The dictionary goes out before the data, so a direct Length is already in the output
            // by the time the real size is known.
            WriteOrRef(w, dict);
            Eol(w);
            // PDF does not allow a lone CR after this keyword, hence CR LF here in place of Eol.
            TavWriteText(w.stm, "stream\r\n");
            TavWriteStreamData(obj, w.stm);
            TavWriteText(w.stm, "endstream");
            break;
        }
        default: QSRaise(kTavErrBadSyntax);
        }
        if (indirect) {
            Eol(w);
            TavWriteText(w.stm, "endobj");
            Eol(w);
        }
    } catch (const QSException&) {
        // On failure this entry's pending position is left as it was, so it never points at text
        // that was cut short.
        if (locked)
            TavEntryUnlock(entry, doc, indirect ? 1 : 0, number);
        throw;
    }
    if (hasEntry) {
        // A locked entry's block stays in memory: the pointer still holds.
        entry->pending = start;
        if (locked)
            TavEntryUnlock(entry, doc, indirect ? 1 : 0, number);
    }
}

// ---- stream data -----------------------------------------------------------------

// The copy loop: `length` bytes, or to the end when negative. Answers the
// bytes written; *lastByte is the last one (-1 when none).
int32_t CopyBytes(QSStm* source, QSStm* out, int32_t length, uint8_t* buffer, uint32_t size, int* lastByte)
{
    int32_t written = 0;
    for (;;) {
        // A length of 10000 with a 4096-byte buffer asks for 4096, 4096 and 1808 bytes.
        uint32_t want = size;
        if (length >= 0) {
            if (written >= length)
                break;
            if (static_cast<uint32_t>(length - written) < want)
                want = static_cast<uint32_t>(length - written);
        }
        // A short read is not taken as the end; only a read of nothing is. That ends an open-ended
        // copy normally, but is an error when a given length has not been reached.
        const uint32_t got = QSStmRead(buffer, 1, want, source);
        if (got == 0) {
            if (length < 0)
                break;
            QSRaise(kTavErrStreamTooShort);
        }
        TavWriteBytes(out, buffer, got);
        *lastByte = buffer[got - 1];
        written += static_cast<int32_t>(got);
    }
    return written;
}

// The Length entry's value, or `absent` when there is no number there.
int32_t LengthOr(TavObj stream, int32_t absent)
{
    const TavObj dict = TavStreamDict(stream);
    if (TavObjGetType(dict) != TavDict)
        return absent;
    const TavObj length = TavDictGet(dict, QSAtomFromString("Length"));
    const TavType type = TavObjGetType(length);
    // A fixed number is accepted as well and left to TavIntegerValue to turn into an integer.
    if (type != TavInteger && type != TavFixed)
        return absent;
    return TavIntegerValue(length);
}

}  // namespace

void TavWriteObject(TavObj obj, QSStm* stm)
{
    WriteState w = {stm, QSStmTell(stm)};
    WriteAny(w, obj);
}

void TavWriteObjectOrRef(TavObj obj, QSStm* stm)
{
    WriteState w = {stm, QSStmTell(stm)};
    WriteOrRef(w, obj);
}

// Picks between a plain copy and a chain of filters and encryption, copies, closes the chain, then
// corrects Length if it still can. With no source or a Length of zero it writes nothing, not even
// the closing CR.
void TavWriteStreamData(TavObj stream, QSStm* out)
{
    TavEntry* entry = nullptr;
    TavStreamRec* body = TavStreamBody(stream, &entry);
    TavDoc* doc = TavObjGetDoc(stream);
    if (!body->source)
        return;
    // With no usable Length the -1 makes a raw copy run to the end of the source.
    const int32_t lengthValue = LengthOr(stream, -1);
    if (lengthValue == 0)
        return;
    const bool needsEncoding = body->needsEncoding != 0;
    const TavObj dict = body->dict;
    const bool hasFilter = TavDictKnown(dict, QSAtomFromString("Filter")) != 0;
    uint8_t key[kTavObjectKeyMaxLength];
    uint32_t keyLength = sizeof key;
    TavMakeObjectKeyForObj(doc, stream, out, key, &keyLength, 0);
    // Data from the document's own files that needs no filters is copied as it lies there, without
    // being deciphered and enciphered again. Data from another source goes through encryption when
    // there is a key.
    const bool ownFiles = body->source == doc->stm || body->source == doc->tempReadStm;
    const bool encoded = (needsEncoding && hasFilter) || (!ownFiles && keyLength > 0);
    const int32_t bodyLength = body->length;
    QSStm* source = nullptr;
    QSStm* top = out;
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    const int32_t before = QSStmTell(out);
    int lastByte = -1;
    const QSErrorCode error = QSGuarded([&] {
        buffer = TavCopyBufferGet(kTavCopyBufferMax, &size);
        if (!encoded) {
            // While encoding is still due, Length need not match the source, so the body's own
            // byte count is used instead.
            const int32_t length = needsEncoding ? bodyLength : lengthValue;
            source = TavStreamOpenStm(stream, kTavStreamRaw);
            CopyBytes(source, out, length, buffer, size, &lastByte);
        } else {
            // Filters must work on plain data, so bytes from the document's own files are
            // deciphered first.
            source = TavStreamOpenStm(stream, ownFiles ? kTavStreamDeciphered : kTavStreamRaw);
            // The chain is built from the output upwards: encryption sits on out and the filters
            // on top of it, so data is filtered first and enciphered last.
            if (keyLength > 0)
                top = TavEncryptStmOpen(out, key, keyLength);
            if (needsEncoding && hasFilter) {
                TavStreamRec* now = TavStreamBody(stream, &entry);
                QSStm* filters = TavStmApplyDecodeFilters(now->dict, now->encodeParms, 0, top);
                if (!filters)
                    QSRaise(kTavErrWriteError);
                top = filters;
            }
            CopyBytes(source, top, bodyLength, buffer, size, &lastByte);
        }
    });
    // Closing lets the chain pass on bytes it still holds, so it must come before the output
    // position is read for the written size. It runs after a failure too, and stops at out, which
    // belongs to the caller.
    int32_t closed = 0;
    if (top != out)
        closed = QSStmCloseChainTo(top, out);
    // Only a stream opened for this copy is closed; the body's own source stays open for later
    // use.
    if (source && source != body->source)
        QSStmClose(source);
    TavCopyBufferRelease(buffer);
    // A failure of the copy takes precedence over one from closing.
    if (!error && closed < 0)
        QSRaise(kTavErrWriteError);
    if (error)
        QSRaise(error);
    // What reached the output, encoded or not, is what Length must say.
    const int32_t written = QSStmTell(out) - before;
    // Only an indirect integer Length can still be changed. If it said 500 and 512 bytes came out,
    // it becomes 512. The CR added below is not counted.
    if (out == doc->tempWriteStm && written != lengthValue) {
        const TavObj lengthObj = TavDictGet(TavStreamDict(stream), QSAtomFromString("Length"));
        if (TavObjIsIndirect(lengthObj) && TavObjGetType(lengthObj) == TavInteger)
            TavIntegerSetValue(lengthObj, written);
    }
    // When encoded, lastByte is the last byte of the source and says nothing about how the output
    // ends, so the CR is written regardless.
    if (encoded || (lastByte != '\r' && lastByte != '\n'))
        TavWriteEOL(out);
}

// ---- pieces ------------------------------------------------------------------------

void TavWriteBytes(QSStm* stm, const void* bytes, uint32_t count)
{
    // A count of zero succeeds without touching the stream.
    if (count && QSStmWrite(bytes, 1, count, stm) != count)
        QSRaise(kTavErrWriteError);
}

void TavWriteChar(QSStm* stm, int byte)
{
    if (QSStmPutc(byte, stm) == -1 || stm->errorFlag)
        QSRaise(kTavErrWriteError);
}

void TavWriteText(QSStm* stm, const char* text)
{
    TavWriteBytes(stm, text, static_cast<uint32_t>(strlen(text)));
}

void TavWriteEOL(QSStm* stm)
{
    TavWriteChar(stm, '\r');
}

void TavWriteSpace(QSStm* stm)
{
    TavWriteChar(stm, ' ');
}

void TavWriteInt(QSStm* stm, int32_t value)
{
    // The longest value, "-2147483648", takes 12 bytes with its terminator.
    char text[16];
    snprintf(text, sizeof text, "%ld", static_cast<long>(value));
    TavWriteText(stm, text);
}

void TavWriteFixed(QSStm* stm, QSFixed value)
{
    char text[40];
    // The two bytes held back leave room for the ".0" appended below: "3" becomes "3.0", while
    // "1.5" stays as it is.
    QSFixedToCString(value, text, sizeof text - 2, kTavWriteFixedDigits);
    // A whole value keeps a fraction, so that it reads back as a fixed
    // value and not as an integer.
    if (!strchr(text, '.'))
        strcat(text, ".0");
    TavWriteText(stm, text);
}

void TavWriteKeyword(QSStm* stm, QSAtom keyword)
{
    TavWriteText(stm, QSAtomGetString(keyword));
}

void TavWriteName(QSStm* stm, QSAtom name)
{
    const uint8_t* text = reinterpret_cast<const uint8_t*>(QSAtomGetString(name));
    for (; *text; ++text) {
        const uint8_t c = *text;
        // '#' is escaped because it starts an escape itself: "A B#" becomes "A#20B#23". Bytes are
        // read unsigned, so 0xE9 gives "#E9".
        const bool plain = c >= 0x21 && c <= 0x7E && c != '#' &&
                           !(TavCharClass(c) & (kTavClassEndsToken | kTavClassSpace | kTavClassLineEnd));
        if (plain) {
            TavWriteChar(stm, c);
        } else {
            const char escape[3] = {'#', kHexDigits[c >> 4], kHexDigits[c & 15]};
            TavWriteBytes(stm, escape, 3);
        }
    }
}

void TavWriteOctalEscape(QSStm* stm, uint8_t byte)
{
    // Byte 200 gives 3, 1 and 0, written as "\310". Always using three digits keeps a digit that
    // follows in the string from being read as part of the escape.
    const char escape[4] = {'\\', static_cast<char>('0' + (byte >> 6)), static_cast<char>('0' + ((byte >> 3) & 7)),
                            static_cast<char>('0' + (byte & 7))};
    TavWriteBytes(stm, escape, 4);
}

// Both parentheses are escaped whether or not they balance. A raw CR would be read back as LF, so
// line ends are escaped as well.
void TavWriteString(QSStm* stm, const uint8_t* bytes, uint32_t length, uint32_t lineLimit)
{
    TavWriteChar(stm, '(');
    uint32_t column = 0;
    for (uint32_t i = 0; i < length; ++i) {
        const uint8_t c = bytes[i];
        char escape = 0;
        switch (c) {
        case '\r': escape = 'r'; break;
        case '\n': escape = 'n'; break;
        case '\b': escape = 'b'; break;
        case '\t': escape = 't'; break;
        case '\f': escape = 'f'; break;
        case '\\': escape = '\\'; break;
        case '(': escape = '('; break;
        case ')': escape = ')'; break;
        default: break;
        }
        if (escape) {
            const char pair[2] = {'\\', escape};
            TavWriteBytes(stm, pair, 2);
            column += 2;
        } else if (c >= 32 && c <= 127) {
            TavWriteChar(stm, c);
            column += 1;
        } else {
            TavWriteOctalEscape(stm, c);
            column += 4;
        }
        // Tested after a whole character or escape, so an escape is never split: at column 71 of
        // 72 an octal one runs to 75 before the break. The reader drops the backslash and CR, so
        // the value is unchanged.
        if (column >= lineLimit) {
            TavWriteBytes(stm, "\\\r", 2);
            column = 0;
        }
    }
    TavWriteChar(stm, ')');
}

// ---- the copy buffer -------------------------------------------------------------

uint8_t* TavCopyBufferGet(uint32_t requested, uint32_t* size)
{
    if (requested > kTavCopyBufferMax)
        requested = kTavCopyBufferMax;
    // At least one byte, so that a copy loop using the buffer can move forward.
    if (requested == 0)
        requested = 1;
    TavGlobals* g = TavStoreGlobals();
    // Inside a guarded store section an allocation could purge the store
    // being worked on: the shared buffer serves there.
    if (!g || g->guard == 0 || g->copyBufferBusy) {
        // A failed allocation falls through to the shared buffer.
        if (uint8_t* block = static_cast<uint8_t*>(QSMemAlloc(requested))) {
            *size = requested;
            return block;
        }
    }
    // The shared buffer has one user at a time, so while it is taken there is nothing left to fall
    // back on.
    if (!g || g->copyBufferBusy)
        QSRaise(kQSErrNoMemory);
    // Stays set until TavCopyBufferRelease. The size reported is the shared buffer's own, whatever
    // was requested, so callers must go by *size.
    g->copyBufferBusy = 1;
    *size = kTavCopyBufferSize;
    return g->copyBuffer;
}

void TavCopyBufferRelease(uint8_t* buffer)
{
    // TavWriteStreamData gets here with null when obtaining the buffer itself failed.
    if (!buffer)
        return;
    TavGlobals* g = TavStoreGlobals();
    // The address alone tells the shared buffer from an allocated one, so callers must hand back
    // the very pointer they were given.
    if (g && buffer == g->copyBuffer) {
        g->copyBufferBusy = 0;
        return;
    }
    QSMemFree(buffer);
}
