// The canonical dump of a document's objects (see ObjectDump.h).
#include "pdflib/tools/ObjectDump.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pdflib/core/QSFile.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/core/objects/TavStream.h"
#include "pdflib/core/security/TavMD5.h"

namespace {

const char kHex[] = "0123456789abcdef";

void AppendHex(std::string& out, const uint8_t* bytes, uint32_t length)
{
    for (uint32_t i = 0; i < length; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 15];
    }
}

// An atom without text prints as a bare "/". The bytes are read as unsigned so that those from
// 0x80 up compare above '~' and give a valid index into kHex; "A B" comes out as "/A#20B".
void AppendName(std::string& out, QSAtom atom)
{
    out += '/';
    const char* text = QSAtomGetString(atom);
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text ? text : ""); *c; ++c) {
        if (*c < '!' || *c > '~' || strchr("#%()<>[]{}/", *c)) {
            out += '#';
            out += kHex[*c >> 4];
            out += kHex[*c & 15];
        } else {
            out += static_cast<char>(*c);
        }
    }
}

void AppendNumber(std::string& out, long long value)
{
    // The digits are filled in from the end backwards; 24 characters hold a sign and the 19 digits
    // of the longest 64-bit value.
    char text[24];
    char* end = text + sizeof text;
    char* at = end;
    // Negated as unsigned because the lowest long long has no positive counterpart.
    unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value) : value;
    do {
        *--at = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0)
        *--at = '-';
    out.append(at, end);
}

// A 16.16 value with five decimals, rounded to the nearest: close enough
// to read back exactly (a step is 0.0000153).
void AppendFixed(std::string& out, int32_t raw)
{
    const bool negative = raw < 0;
    const uint64_t magnitude = negative ? 0ull - static_cast<int64_t>(raw) : static_cast<uint64_t>(raw);
    // Adding 32768, half the divisor, rounds to the nearest. Raw 98304 (1.5) gives 150000, printed
    // as "1.50000". The product needs 64 bits, since the largest magnitude, 2^31, is multiplied by
    // 100000.
    const uint64_t scaled = (magnitude * 100000 + 32768) / 65536;
    if (negative && scaled)
        out += '-';
    // The sign is already out by now, because a whole part of 0 could not carry it: raw -32768
    // prints "-0.50000".
    AppendNumber(out, static_cast<long long>(scaled / 100000));
    char digits[6];
    uint64_t fraction = scaled % 100000;
    // Filling all five places from the right keeps the leading zeros: raw 1 scales to 2 and prints
    // "0.00002".
    for (int i = 4; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    out += '.';
    out.append(digits, 5);
}

void AppendValue(std::string& out, TavObj obj, bool top, bool streams);

// One dictionary entry held for sorting: key is compared, atom is what gets printed.
struct Pair {
    const char* key; // the name's bytes
    QSAtom atom;
    TavObj value;
};

// The TavObjEnum callback of AppendDict; clientData is its vector of pairs. A name without text is
// filed under the empty string, so strcmp never meets a null pointer.
uint16_t CollectPair(TavObj key, TavObj value, void* clientData)
{
    const QSAtom atom = TavNameValue(key);
    const char* text = QSAtomGetString(atom);
    static_cast<std::vector<Pair>*>(clientData)->push_back(Pair{text ? text : "", atom, value});
    return 1;
}

// Entries are gathered and sorted before anything is written, so the output does not depend on the
// order of enumeration. An empty dictionary prints "<< >>".
void AppendDict(std::string& out, TavObj dict, bool streams)
{
    std::vector<Pair> pairs;
    TavObjEnum(dict, CollectPair, &pairs);
    // strcmp orders the raw bytes, not the escaped text: a key starting with byte 0x80 sorts after
    // "z" although it prints as "#80".
    std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return strcmp(a.key, b.key) < 0; });
    out += "<<";
    for (const Pair& pair : pairs) {
        out += ' ';
        AppendName(out, pair.atom);
        out += ' ';
        AppendValue(out, pair.value, false, streams);
    }
    out += " >>";
}

// Only the object being dumped is passed with top set. References inside it print as "N G R" and
// are not followed, so the recursion stays within one object's direct values, and a cycle such as
// a page and its parent cannot loop.
void AppendValue(std::string& out, TavObj obj, bool top, bool streams)
{
    if (!top && TavObjIndirectBit(obj)) {
        AppendNumber(out, TavObjNumber(obj));
        out += ' ';
        AppendNumber(out, TavObjGeneration(obj));
        out += " R";
        return;
    }
    switch (TavObjGetType(obj)) {
    case TavNull:
        out += "null";
        break;
    case TavBoolean:
        out += TavBooleanValue(obj) ? "true" : "false";
        break;
    case TavInteger:
        AppendNumber(out, TavIntegerValue(obj));
        break;
    case TavFixed:
        AppendFixed(out, TavFixedValue(obj));
        break;
    case TavName:
        AppendName(out, TavNameValue(obj));
        break;
    case TavString: {
        uint32_t length = 0;
        const uint8_t* bytes = TavStringValue(obj, &length);
        out += '<';
        AppendHex(out, bytes, length); // no allocation before the copy is done
        out += '>';
        break;
    }
    case TavArray: {
        out += '[';
        const uint32_t count = TavArrayLength(obj);
        for (uint32_t i = 0; i < count; ++i) {
            out += ' ';
            AppendValue(out, TavArrayGet(obj, static_cast<int32_t>(i)), false, streams);
        }
        out += " ]";
        break;
    }
    case TavDict:
        AppendDict(out, obj, streams);
        break;
    case TavStream: {
        AppendDict(out, TavStreamDict(obj), streams);
        // Without streams the data is never opened, so damaged stream data cannot turn the line
        // into an error.
        if (!streams) {
            out += " stream";
            break;
        }
        QSStm* stm = TavStreamOpenStm(obj, kTavStreamRaw);
        QSMD5Context context;
        QSMD5Init(&context);
        uint32_t total = 0;
        // Guarded only so that stm is closed before the error goes on; it is raised again below,
        // and DumpDocument replaces the partly written value.
        const QSErrorCode code = QSGuarded([&] {
            uint8_t buffer[8192];
            for (;;) {
                const uint32_t got = QSStmRead(buffer, 1, sizeof buffer, stm);
                QSMD5Update(&context, buffer, got);
                total += got;
                if (got < sizeof buffer)
                    break;
            }
        });
        QSStmClose(stm);
        if (code)
            QSRaise(code);
        uint8_t digest[kQSMD5DigestSize];
        QSMD5Final(digest, &context);
        out += " stream ";
        AppendHex(out, digest, kQSMD5DigestSize);
        out += ' ';
        AppendNumber(out, total);
        break;
    }
    default:
        out += "?";
        break;
    }
}

// The table is indexed by the TavType value, so its order must follow that enumeration. Values
// past TavStream print "?".
const char* TypeName(TavType type)
{
    static const char* const names[] = {"null", "integer", "fixed", "boolean", "name",
                                        "string", "dictionary", "array", "stream"};
    return type <= TavStream ? names[type] : "?";
}

// True only for a direct null. A reference is not resolved, so one that leads to a null object
// still prints in the trailer.
bool IsNull(TavObj obj)
{
    return !TavObjIndirectBit(obj) && TavObjTypeBits(obj) == TavNull;
}

// Values are written with top false, so indirect ones stay references. A raise in here is caught
// by DumpDocument, which drops the whole line.
void AppendTrailer(std::string& out, TavDoc* doc)
{
    const bool repaired = TavDocWasRepaired(doc) != 0;
    out += repaired ? "trailer repaired <<" : "trailer <<";
    // In the order of the keys' bytes, as dictionaries print.
    const TavObj encrypt = TavDocGetEncryptDict(doc);
    if (!IsNull(encrypt)) {
        out += " /Encrypt ";
        AppendValue(out, encrypt, false, false);
    }
    const uint8_t* id1 = nullptr;
    const uint8_t* id0 = nullptr;
    uint32_t id1Length = 0, id0Length = 0;
    // The call hands back id1 before id0, while the array prints id0 first.
    if (!repaired && TavDocGetFileID(doc, &id1, &id0, &id1Length, &id0Length)) {
        out += " /ID [ <";
        AppendHex(out, id0, id0Length);
        out += "> <";
        AppendHex(out, id1, id1Length);
        out += "> ]";
    }
    if (!IsNull(doc->info)) {
        out += " /Info ";
        AppendValue(out, doc->info, false, false);
    }
    const TavObj root = TavDocGetRoot(doc);
    if (!IsNull(root)) {
        out += " /Root ";
        AppendValue(out, root, false, false);
    }
    if (!repaired) {
        out += " /Size ";
        AppendNumber(out, doc->objCount);
    }
    out += " >>\n";
}

} // namespace

// Status 2 covers both a file that cannot be opened and a document that fails to open; out is then
// empty. An error in a single object is written into its line and leaves the status at 0.
int DumpDocument(const char* path, DumpMode mode, std::string& out, bool trailer)
{
    out.clear();
    QSFile* file = nullptr;
    const QSErrorCode opened = QSFileSysOpenFile(QSGetDefaultFileSys(), const_cast<char*>(path), kQSFileRead, &file);
    if (opened || !file) {
        fprintf(stderr, "pdfcore-dump: cannot open %s (0x%08X)\n", path, static_cast<unsigned>(opened));
        return 2;
    }
    QSStm* stm = QSFileStmOpenRead(file, 0);
    TavDoc* doc = nullptr;
    // doc is assigned inside the guard, so it may be set even when the open raised; the release at
    // the end therefore tests the pointer and not the code.
    QSErrorCode code = QSGuarded([&] {
        doc = TavDocNew(0);
        TavDocSetSourceFile(doc, file);
        TavDocOpenFromStm(doc, stm, nullptr, 1, 0, 0);
    });
    int status = 0;
    if (code) {
        char message[256];
        fprintf(stderr, "pdfcore-dump: %s: 0x%08X %s\n", path, static_cast<unsigned>(code),
                QSGetErrorString(code, message, sizeof message));
        status = 2;
    } else {
        // Object 0 is skipped: in a PDF cross-reference table it is the head of the free list and
        // never a real object.
        for (uint32_t number = 1; number < doc->objCount; ++number) {
            // The generation is not known until the entry has been read, so this first reference
            // carries 0. It is built again with the entry's own generation before the value is
            // read.
            TavObj ref = TavObjMake(kTavTypeUnknown, true, 0, TavObjIdMake(static_cast<uint32_t>(doc->slot), true, number));
            uint16_t generation = 0;
            int32_t position = kTavPosFree;
            bool live = false;
            // Looking up the entry can raise. The defaults above then remain, and the loop goes on
            // with the next number.
            code = QSGuarded([&] {
                TavEntry* entry = TavObjGetBody(ref);
                live = entry && !TavEntryIsFree(entry);
                generation = entry ? entry->generation : 0;
                position = entry ? entry->position : kTavPosFree;
            });
            // This mode gives a line for every number, free and failing ones included; the other
            // modes print nothing for those.
            if (mode == DumpMode::Entries) {
                AppendNumber(out, number);
                out += ' ';
                AppendNumber(out, generation);
                if (code) {
                    char text[32];
                    snprintf(text, sizeof text, " error 0x%08X\n", static_cast<unsigned>(code));
                    out += text;
                } else if (live) {
                    out += " n ";
                    AppendNumber(out, position);
                    out += '\n';
                } else {
                    out += " f\n";
                }
                continue;
            }
            if (code || !live)
                continue;
            ref = TavObjMake(kTavTypeUnknown, true, generation,
                             TavObjIdMake(static_cast<uint32_t>(doc->slot), true, number));
            AppendNumber(out, number);
            out += ' ';
            AppendNumber(out, generation);
            out += " obj ";
            // Marks the end of "N G obj ". If the value raises halfway, the text is cut back to
            // here and the error code takes its place, so each object still has exactly one line.
            const size_t mark = out.size();
            code = QSGuarded([&] {
                if (mode == DumpMode::Types)
                    out += TypeName(TavObjGetType(ref));
                else
                    AppendValue(out, ref, true, mode == DumpMode::ObjectsAndStreams);
            });
            if (code) {
                out.resize(mark);
                char text[32];
                snprintf(text, sizeof text, "error 0x%08X", static_cast<unsigned>(code));
                out += text;
            }
            out += '\n';
        }
        if (trailer && (mode == DumpMode::Objects || mode == DumpMode::ObjectsAndStreams)) {
            // Taken before the word "trailer", so a failure replaces the whole line and not just
            // its values.
            const size_t mark = out.size();
            code = QSGuarded([&] { AppendTrailer(out, doc); });
            if (code) {
                out.resize(mark);
                char text[40];
                snprintf(text, sizeof text, "trailer error 0x%08X\n", static_cast<unsigned>(code));
                out += text;
            }
        }
    }
    // Released in the reverse order of opening: the document reads through stm and file, so it
    // goes first.
    if (doc)
        TavDocFree(doc);
    QSStmClose(stm);
    QSFileClose(file);
    return status;
}
