// pdflib-filter: the library's MD5 and Flate filter streams on files, for
// the checks against other tools (pdflib/tests/peers/).
//
//   pdflib-filter md5 FILE...              digest and name per line, as md5sum prints them
//   pdflib-filter inflate IN OUT           exit 0 at the data's end, 3 when damaged
//   pdflib-filter deflate EFFORT IN OUT
//   pdflib-filter inflate-cuts IN DATA     IN cut at every offset inflates to a
//                                          prefix of DATA, with the error flag
//   pdflib-filter security FILE [PASSWORD] opens FILE and sets up its security:
//                                          "code XXXXXXXX" (0: opened), and with
//                                          PASSWORD the Standard handler's key
//                                          after checking it: "key HEX"
//   pdflib-filter object-keys MODE KEYHEX N:G...
//                                          the key of each indirect object N G of a
//                                          document with that key and hashing mode
//   pdflib-filter stream FILE N OUT        object N's bytes decoded into OUT
//   pdflib-filter streams FILE             every stream object, raw and decoded:
//                                          "N G FILTERS RAWMD5 RAWLENGTH MD5
//                                          LENGTH STATUS" (FILTERS "-" or names
//                                          joined by ","; STATUS "ok", "damaged"
//                                          or "error XXXXXXXX"); an object in use that
//                                          cannot be read: "N G unreadable error XXXXXXXX"
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/core/filters/Flate.h"
#include "pdflib/core/filters/TavFilters.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/core/objects/TavStream.h"
#include "pdflib/core/security/PDSecurity.h"
#include "pdflib/core/security/TavKeys.h"
#include "pdflib/core/security/TavMD5.h"
#include "pdflib/tools/ToolSupport.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// The two flags are kept apart because the callers test both: a good run has end set and error
// clear, a cut one the reverse.
struct Inflated {
    Bytes output;
    bool end = false;
    bool error = false;
};

// Decodes in blocks until a read returns nothing. If something raises, the blocks already appended
// stay in the output and the error flag is set, so callers see one kind of failure.
Inflated Inflate(const uint8_t* input, size_t size)
{
    Inflated result;
    const QSErrorCode code = QSGuarded([&] {
        QSStm* source = QSMemStmOpen(input, static_cast<uint32_t>(size));
        QSStm* flate = TavFlateDecodeStmOpen(source, TavFlateParams());
        uint8_t block[8192];
        uint32_t got;
        while ((got = QSStmRead(block, 1, sizeof block, flate)) > 0)
            result.output.insert(result.output.end(), block, block + got);
        // Both flags are fields of the stream and have to be copied before it is closed.
        result.end = flate->endFlag != 0;
        result.error = flate->errorFlag != 0;
        QSStmClose(flate);
    });
    if (code)
        result.error = true;
    return result;
}

int Md5(int argc, char** argv)
{
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        Bytes bytes;
        if (!ToolReadFile(argv[i], &bytes)) {
            fprintf(stderr, "pdflib-filter: cannot read %s\n", argv[i]);
            // An unreadable file makes the exit status 1, but the remaining files are still
            // hashed.
            status = 1;
            continue;
        }
        uint8_t digest[kQSMD5DigestSize];
        QSMD5(bytes.data(), static_cast<uint32_t>(bytes.size()), digest);
        for (uint8_t b : digest)
            printf("%02x", b);
        printf("  %s\n", argv[i]);
    }
    return status;
}

int InflateFile(const char* in, const char* out)
{
    Bytes input;
    if (!ToolReadFile(in, &input)) {
        fprintf(stderr, "pdflib-filter: cannot read %s\n", in);
        return 1;
    }
    const Inflated inflated = Inflate(input.data(), input.size());
    // The output is written before the result is judged, so a damaged input still leaves whatever
    // could be decoded, along with exit status 3.
    if (!ToolWriteFile(out, inflated.output)) {
        fprintf(stderr, "pdflib-filter: cannot write %s\n", out);
        return 1;
    }
    return inflated.end && !inflated.error ? 0 : 3;
}

int DeflateFile(const char* effortText, const char* in, const char* out)
{
    Bytes input, output;
    if (!ToolReadFile(in, &input)) {
        fprintf(stderr, "pdflib-filter: cannot read %s\n", in);
        return 1;
    }
    TavFlateParams params;
    // Text that is not a number gives effort 0.
    params.effort = atoi(effortText);
    ToolCollector target(&output);
    // Starts as a failure, so a raise before the close is never taken for success.
    int closed = -1;
    const QSErrorCode code = QSGuarded([&] {
        QSStm* flate = TavFlateEncodeStmOpen(&target.stm, params);
        QSStmWrite(input.data(), 1, static_cast<uint32_t>(input.size()), flate);
        // Closes the encoder but stops at the collector's stream, which belongs to target and is
        // still needed for the drain below.
        closed = QSStmCloseAbove(flate, &target.stm);
    });
    // Has to come before output is used, so that the file gets what the collector still holds.
    target.Drain();
    if (code || closed != 0) {
        fprintf(stderr, "pdflib-filter: deflate failed (%08x)\n", code);
        return 3;
    }
    if (!ToolWriteFile(out, output)) {
        fprintf(stderr, "pdflib-filter: cannot write %s\n", out);
        return 1;
    }
    return 0;
}

// Decodes from the beginning for every length from 0 to the full size, both included, so a 10-byte
// input makes 11 runs. The time grows with the square of the input's size, which suits small
// files.
int InflateCuts(const char* in, const char* dataPath)
{
    Bytes input, data;
    if (!ToolReadFile(in, &input) || !ToolReadFile(dataPath, &data)) {
        fprintf(stderr, "pdflib-filter: cannot read the inputs\n");
        return 1;
    }
    int failures = 0;
    size_t previous = 0;
    for (size_t cut = 0; cut <= input.size(); ++cut) {
        const Inflated inflated = Inflate(input.data(), cut);
        const bool whole = cut == input.size();
        // The size test comes first because std::equal reads as many bytes of data as the output
        // has and would otherwise run past its end.
        const bool prefix = inflated.output.size() <= data.size() &&
                            std::equal(inflated.output.begin(), inflated.output.end(), data.begin());
        // Only the whole input may reach the end without an error; every shorter one must report
        // an error and no end.
        const bool flags = whole ? inflated.end && !inflated.error : inflated.error && !inflated.end;
        // One more input byte may add output but never take any away: 38 bytes after a cut that
        // gave 40 counts as wrong.
        const bool growing = inflated.output.size() >= previous;
        // Equal length is asked of the whole input alone, since a shorter one may rightly give
        // less. With the prefix test it means the output equals data exactly.
        if (!prefix || !flags || !growing || (whole && inflated.output.size() != data.size())) {
            fprintf(stderr, "cut at %zu: %zu bytes, prefix %d, end %d, error %d\n", cut, inflated.output.size(),
                    prefix, inflated.end, inflated.error);
            ++failures;
        }
        // Updated after a wrong cut too, so each cut is compared with its direct neighbour.
        previous = inflated.output.size();
    }
    printf("%zu cuts, %d wrong\n", input.size() + 1, failures);
    return failures ? 3 : 0;
}

// Runs in three guarded steps: start-up, opening with the optional key, and clean-up. A document
// that fails to open is a result to print, not a failure of the tool, so it still exits with 0;
// status 1 is for an unreadable file or a failed start-up.
int Security(const char* path, const char* password)
{
    Bytes file;
    if (!ToolReadFile(path, &file)) {
        fprintf(stderr, "pdflib-filter: cannot read %s\n", path);
        return 1;
    }
    QSErrorCode code = 0;
    std::string key;
    QSStm* stm = nullptr;
    TavDoc* doc = nullptr;
    void* registry = nullptr;
    PDDocSecurity security{nullptr, nullptr, nullptr, nullptr, kPDPermAll, nullptr};
    // Guarded apart from the open, so that a start-up error is not printed as the document's code.
    const QSErrorCode started = QSGuarded([&] {
        QSAtomTableInit();
        TavStoreInit(nullptr, nullptr, 0);
        registry = PDCryptRegistryNew();
        stm = QSMemStmOpen(file.data(), static_cast<uint32_t>(file.size()));
        doc = TavDocNew(0);
    });
    if (!started) {
        security.tavDoc = doc;
        // The security is set up only once the open has succeeded, since a raise from the open
        // skips it. Either error ends up in code.
        code = QSGuarded([&] {
            TavDocOpenFromStm(doc, stm, nullptr, 1, 0, 0);
            PDDocSetupSecurity(&security, nullptr, nullptr, nullptr);
        });
        // The key is asked for only when the document chose the Standard handler and the set-up
        // left its data; otherwise no key line is printed.
        if (password && security.cryptHandler == PDCryptStandardEntry() && security.cryptData) {
            QSGuarded([&] {
                PDDocAuthorize(&security, kPDAuthorizeUser, password);
                uint8_t* bytes = nullptr;
                uint32_t length = 0;
                security.cryptHandler->handler->getDecryptKey(&security, &bytes, &length);
                char pair[3];
                for (uint32_t i = 0; i < length; ++i) {
                    snprintf(pair, sizeof pair, "%02x", bytes[i]);
                    key += pair;
                }
                // The handler hands over a buffer that the caller has to free.
                QSMemFree(bytes);
            });
        }
    }
    // Takes things down against the order of their creation: the security before its document, the
    // document before the stream it was opened on, the store and atom table last. doc and stm are
    // tested because a failed start-up may have left them null.
    QSGuarded([&] {
        PDDocReleaseSecurity(&security);
        if (doc)
            TavDocFree(doc);
        if (stm)
            QSStmClose(stm);
        PDCryptRegistryFree(registry);
        TavStoreTerminate();
        QSAtomTableFree();
    });
    if (started) {
        fprintf(stderr, "pdflib-filter: start-up failed (%08x)\n", started);
        return 1;
    }
    printf("code %08x\n", code);
    if (!key.empty())
        printf("key %s\n", key.c_str());
    return 0;
}

// The digest and length cover the bytes actually read, so after an error they describe the part
// before it.
struct StreamRead {
    std::string md5;
    uint32_t length = 0;
    std::string status = "ok";
};

// The mode selects the stored bytes or the decoded ones. The digest is updated block by block, so
// a large stream is never held in memory whole.
StreamRead ReadStream(TavObj stream, uint16_t mode)
{
    StreamRead result;
    QSMD5Context context;
    QSMD5Init(&context);
    QSStm* stm = nullptr;
    bool damaged = false;
    const QSErrorCode code = QSGuarded([&] {
        stm = TavStreamOpenStm(stream, mode);
        uint8_t block[8192];
        uint32_t got;
        while ((got = QSStmRead(block, 1, sizeof block, stm)) > 0) {
            QSMD5Update(&context, block, got);
            result.length += got;
        }
        damaged = stm->errorFlag != 0;
    });
    // Outside the guard, so a stream whose reading raised is closed too; it is null when the open
    // itself raised.
    if (stm)
        QSStmClose(stm);
    uint8_t digest[kQSMD5DigestSize];
    QSMD5Final(digest, &context);
    char text[40];
    for (uint32_t i = 0; i < kQSMD5DigestSize; ++i) {
        snprintf(text, sizeof text, "%02x", digest[i]);
        result.md5 += text;
    }
    // A raised error goes before the damaged flag, which is for streams that ended early without
    // raising.
    if (code) {
        snprintf(text, sizeof text, "error %08x", code);
        result.status = text;
    } else if (damaged) {
        result.status = "damaged";
    }
    return result;
}

// A single name is returned as it is and an array is joined in order, so [ASCII85Decode
// FlateDecode] gives "ASCII85Decode,FlateDecode". An element that is not a name becomes "?", which
// keeps the others in their places. No filter gives "-", so the printed line keeps its number of
// columns.
std::string FilterNames(TavObj stream)
{
    std::string names;
    QSGuarded([&] {
        const TavObj filter = TavDictGet(stream, QSAtomFromString("Filter"));
        const TavType type = TavObjGetType(filter);
        if (type == TavName) {
            names = QSAtomGetString(TavNameValue(filter));
        } else if (type == TavArray) {
            for (uint32_t i = 0; i < TavArrayLength(filter); ++i) {
                const TavObj element = TavArrayGet(filter, static_cast<int32_t>(i));
                names += (i ? "," : "") + std::string(TavObjGetType(element) == TavName
                                                          ? QSAtomGetString(TavNameValue(element))
                                                          : "?");
            }
        }
    });
    return names.empty() ? "-" : names;
}

// Object `number` of the file decoded into `out`; 0, or 3 when the file or
// the stream could not be read.
// A file read into memory as a document's source, with the store started
// for it; Finish() frees the document (opened or not) and stops the store.
struct MemoryDocument {
    Bytes file;
    QSStm* stm = nullptr;
    // Null until Open() is called; Finish() relies on that.
    TavDoc* doc = nullptr;

    // False, after saying so, when the file cannot be read.
    bool Start(const char* path)
    {
        if (!ToolReadFile(path, &file)) {
            fprintf(stderr, "pdflib-filter: cannot read %s\n", path);
            return false;
        }
        // The atom table and the store have to be up before any document is made. After a false
        // return none of this has run, so Finish() must not be called.
        QSAtomTableInit();
        TavStoreInit(nullptr, nullptr, 0);
        stm = QSMemStmOpen(file.data(), static_cast<uint32_t>(file.size()));
        return true;
    }
    // Raises what the open raises; the document is kept for Finish() either way.
    TavDoc* Open()
    {
        // Stored in the member before the open can raise, which is how Finish() finds a document
        // that failed to open.
        doc = TavDocNew(0);
        TavDocOpenFromStm(doc, stm, nullptr, 1, 0, 0);
        return doc;
    }
    // To be called once, and only after Start() returned true, since the stream is closed without
    // a test. The document goes first and the atom table last.
    void Finish()
    {
        if (doc)
            TavDocFree(doc);
        QSStmClose(stm);
        TavStoreTerminate();
        TavLZWReleaseTables();
        QSAtomTableFree();
    }
};

int DecodeOne(const char* path, uint32_t number, const char* out)
{
    MemoryDocument document;
    if (!document.Start(path))
        return 1;
    Bytes decoded;
    bool damaged = false;
    const QSErrorCode code = QSGuarded([&] {
        TavDoc* doc = document.Open();
        const uint32_t id = TavObjIdMake(static_cast<uint32_t>(doc->slot), true, number);
        // The first lookup uses generation 0 just to find the entry; the reference is then made
        // again with the generation the entry holds, or 0 when there is none.
        TavEntry* entry = TavObjGetBody(TavObjMake(kTavTypeUnknown, true, 0, id));
        const TavObj ref = TavObjMake(kTavTypeUnknown, true, entry ? entry->generation : 0, id);
        QSStm* data = TavStreamOpenStm(ref, kTavStreamDecoded);
        // A second guard, so that data is closed when a read raises. The error is raised again
        // afterwards for the outer guard to put into code.
        const QSErrorCode read = QSGuarded([&] {
            uint8_t block[8192];
            uint32_t got;
            while ((got = QSStmRead(block, 1, sizeof block, data)) > 0)
                decoded.insert(decoded.end(), block, block + got);
            damaged = data->errorFlag != 0;
        });
        QSStmClose(data);
        if (read)
            QSRaise(read);
    });
    document.Finish();
    // Nothing is written unless the whole stream decoded, unlike inflate, which keeps partial
    // output.
    if (code || damaged) {
        fprintf(stderr, "pdflib-filter: %s object %u: %s %08x\n", path, number, damaged ? "damaged" : "error", code);
        return 3;
    }
    return ToolWriteFile(out, decoded) ? 0 : 1;
}

// Walks the object numbers and prints a line for each stream. Only a failed open gives status 3;
// unreadable objects and damaged streams are reported in their lines and leave the status at 0.
int Streams(const char* path)
{
    MemoryDocument document;
    if (!document.Start(path))
        return 1;
    TavDoc* doc = nullptr;
    const QSErrorCode opened = QSGuarded([&] { doc = document.Open(); });
    int status = 0;
    if (opened) {
        fprintf(stderr, "pdflib-filter: %s: open failed (%08x)\n", path, opened);
        status = 3;
    } else {
        // Object 0 is left out: in a PDF it heads the list of free objects.
        for (uint32_t number = 1; number < doc->objCount; ++number) {
            const uint32_t id = TavObjIdMake(static_cast<uint32_t>(doc->slot), true, number);
            TavObj ref = TavObjMake(kTavTypeUnknown, true, 0, id);
            bool stream = false;
            uint16_t generation = 0;
            // A missing or free entry returns early with stream still false and so prints nothing.
            // If the lookup itself raises, the generation is printed as 0 because it was not yet
            // known.
            const QSErrorCode unreadable = QSGuarded([&] {
                TavEntry* entry = TavObjGetBody(ref);
                if (!entry || TavEntryIsFree(entry))
                    return;
                generation = entry->generation;
                ref = TavObjMake(kTavTypeUnknown, true, generation, id);
                stream = TavObjGetType(ref) == TavStream;
            });
            // Left out, such an object would hide a stream the peers read.
            if (unreadable) {
                printf("%u %u unreadable error %08x\n", number, generation, unreadable);
                continue;
            }
            if (!stream)
                continue;
            // The object is opened twice, so the raw digest is there to compare even when decoding
            // fails. The printed status is that of the decoded read.
            const StreamRead raw = ReadStream(ref, kTavStreamRaw);
            const StreamRead decoded = ReadStream(ref, kTavStreamDecoded);
            printf("%u %u %s %s %u %s %u %s\n", number, generation, FilterNames(ref).c_str(), raw.md5.c_str(),
                   raw.length, decoded.md5.c_str(), decoded.length, decoded.status.c_str());
        }
    }
    document.Finish();
    return status;
}

int ObjectKeys(int argc, char** argv)
{
    const int32_t mode = atoi(argv[2]);
    Bytes key;
    const std::string hex = argv[3];
    // Takes two digits a byte and ignores an odd one at the end: "0a1b2" gives the bytes 0a and
    // 1b.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        key.push_back(static_cast<uint8_t>(strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    QSAtomTableInit();
    TavStoreInit(nullptr, nullptr, 0);
    TavDoc* doc = nullptr;
    int status = 0;
    const QSErrorCode code = QSGuarded([&] {
        // No file is needed: an empty document carries the mode and key, and the object keys are
        // derived from it.
        doc = TavDocNewEmpty(0);
        TavDocInstallKey(doc, mode, key.data(), static_cast<uint32_t>(key.size()));
        for (int i = 4; i < argc; ++i) {
            unsigned number = 0, generation = 0;
            // An item not of the form N:G, such as "12", sets status 1 and is skipped; the others
            // are still printed.
            if (sscanf(argv[i], "%u:%u", &number, &generation) != 2) {
                status = 1;
                continue;
            }
            uint8_t out[kTavObjectKeyMaxLength];
            // Goes in as the size of the buffer and is read back as the key's length, so it has to
            // be set anew for each object.
            uint32_t length = sizeof out;
            TavMakeObjectKey(doc, 1, static_cast<uint16_t>(generation), number, nullptr, out, &length, 0);
            printf("%u %u ", number, generation);
            for (uint32_t k = 0; k < length; ++k)
                printf("%02x", out[k]);
            printf("\n");
        }
    });
    // The installed key is released while its document still exists. doc is null if making it
    // raised.
    if (doc) {
        TavDocFreeCryptKey(doc);
        TavDocFree(doc);
    }
    TavStoreTerminate();
    QSAtomTableFree();
    if (code) {
        fprintf(stderr, "pdflib-filter: object keys failed (%08x)\n", code);
        return 3;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    // Without arguments the mode is empty, matches nothing and falls through to the usage text and
    // status 2, as does a known mode with the wrong number of arguments.
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "md5" && argc > 2)
        return Md5(argc, argv);
    if (mode == "inflate" && argc == 4)
        return InflateFile(argv[2], argv[3]);
    if (mode == "deflate" && argc == 5)
        return DeflateFile(argv[2], argv[3], argv[4]);
    if (mode == "inflate-cuts" && argc == 4)
        return InflateCuts(argv[2], argv[3]);
    if (mode == "object-keys" && argc >= 4)
        return ObjectKeys(argc, argv);
    if (mode == "stream" && argc == 5)
        return DecodeOne(argv[2], static_cast<uint32_t>(strtoul(argv[3], nullptr, 10)), argv[4]);
    if (mode == "streams" && argc == 3)
        return Streams(argv[2]);
    if (mode == "security" && (argc == 3 || argc == 4))
        return Security(argv[2], argc == 4 ? argv[3] : nullptr);
    fprintf(stderr,
            "usage: pdflib-filter md5 FILE... | inflate IN OUT | deflate EFFORT IN OUT | inflate-cuts IN DATA |\n"
            "       security FILE [PASSWORD] | object-keys MODE KEYHEX N:G... |\n"
            "       stream FILE N OUT | streams FILE\n");
    return 2;
}
