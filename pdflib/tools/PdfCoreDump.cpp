// pdfcore-dump: every object of a PDF file in one canonical form, read
// through the object layer: one line per object number in use,
//   N G obj VALUE
//   N G obj DICT stream MD5 LENGTH      (the raw bytes' MD5 and count)
// Values: null, true, false, integers, 16.16 values with five decimals,
// names with "#xx" for every byte outside "!".."~" and the delimiters,
// strings as <hex>, references "N G R", arrays, dictionaries with their
// keys sorted by their bytes. An object that fails to read prints
// "N G obj error 0xCODE".
//
// pdfcore-dump [--budget BYTES] [--types] [--repeat N] FILE
//   --budget  the store's memory budget per document (at least 100,000)
//   --types   only the type of every object number (after the open)
//   --repeat  open and walk the file N times, printing the last (timing)
// Exit status: 0 printed, 1 usage, 2 the file could not be opened.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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
    char text[32];
    snprintf(text, sizeof text, "%lld", value);
    out += text;
}

void AppendValue(std::string& out, TavObj obj, bool top);

struct Pair {
    std::string key;
    TavObj value;
};

uint16_t CollectPair(TavObj key, TavObj value, void* clientData)
{
    std::string name;
    AppendName(name, TavNameValue(key));
    static_cast<std::vector<Pair>*>(clientData)->push_back(Pair{name, value});
    return 1;
}

void AppendDict(std::string& out, TavObj dict)
{
    std::vector<Pair> pairs;
    TavObjEnum(dict, CollectPair, &pairs);
    std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.key < b.key; });
    out += "<<";
    for (const Pair& pair : pairs) {
        out += ' ';
        out += pair.key;
        out += ' ';
        AppendValue(out, pair.value, false);
    }
    out += " >>";
}

void AppendValue(std::string& out, TavObj obj, bool top)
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
    case TavFixed: {
        char text[32];
        snprintf(text, sizeof text, "%.5f", TavFixedValue(obj) / 65536.0);
        out += text;
        break;
    }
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
            AppendValue(out, TavArrayGet(obj, static_cast<int32_t>(i)), false);
        }
        out += " ]";
        break;
    }
    case TavDict:
        AppendDict(out, obj);
        break;
    case TavStream: {
        AppendDict(out, TavStreamDict(obj));
        QSStm* stm = TavStreamOpenStm(obj, kTavStreamRaw);
        QSMD5Context context;
        QSMD5Init(&context);
        uint32_t total = 0;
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

const char* TypeName(TavType type)
{
    static const char* const names[] = {"null", "integer", "fixed", "boolean", "name",
                                        "string", "dictionary", "array", "stream"};
    return type <= TavStream ? names[type] : "?";
}

// Opens and walks the file once; answers the exit status.
int Walk(const char* path, bool typesOnly, std::string& out)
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
        for (uint32_t number = 1; number < doc->objCount; ++number) {
            TavObj ref = TavObjMake(kTavTypeUnknown, true, 0, TavObjIdMake(static_cast<uint32_t>(doc->slot), true, number));
            uint16_t generation = 0;
            bool live = false;
            code = QSGuarded([&] {
                TavEntry* entry = TavObjGetBody(ref);
                live = entry && !TavEntryIsFree(entry);
                generation = entry ? entry->generation : 0;
            });
            if (code || !live)
                continue;
            ref = TavObjMake(kTavTypeUnknown, true, generation,
                             TavObjIdMake(static_cast<uint32_t>(doc->slot), true, number));
            AppendNumber(out, number);
            out += ' ';
            AppendNumber(out, generation);
            out += " obj ";
            const size_t mark = out.size();
            code = QSGuarded([&] {
                if (typesOnly)
                    out += TypeName(TavObjGetType(ref));
                else
                    AppendValue(out, ref, true);
            });
            if (code) {
                out.resize(mark);
                char text[32];
                snprintf(text, sizeof text, "error 0x%08X", static_cast<unsigned>(code));
                out += text;
            }
            out += '\n';
        }
    }
    if (doc)
        TavDocFree(doc);
    QSStmClose(stm);
    QSFileClose(file);
    return status;
}

int Usage()
{
    fprintf(stderr, "usage: pdfcore-dump [--budget BYTES] [--types] [--repeat N] FILE\n");
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    uint32_t budget = 0;
    bool typesOnly = false;
    long repeat = 1;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--budget" && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long value = strtoul(argv[++i], &end, 10);
            if (!end || *end || value == 0 || value > 0x7FFFFFFFul)
                return Usage();
            budget = static_cast<uint32_t>(value);
        } else if (argument == "--types") {
            typesOnly = true;
        } else if (argument == "--repeat" && i + 1 < argc) {
            repeat = strtol(argv[++i], nullptr, 10);
            if (repeat < 1 || repeat > 100000)
                return Usage();
        } else if (!path && argument.size() && argument[0] != '-') {
            path = argv[i];
        } else {
            return Usage();
        }
    }
    if (!path)
        return Usage();
    QSAtomTableInit();
    TavStoreInit(nullptr, nullptr, budget ? budget : 200000);
    if (budget)
        TavStoreSetBudget(budget < kTavMinBudget ? kTavMinBudget : budget);
    std::string out;
    out.reserve(1 << 20);
    int status = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long run = 0; run < repeat && status == 0; ++run)
        status = Walk(path, typesOnly, out);
    const auto end = std::chrono::steady_clock::now();
    if (repeat > 1)
        fprintf(stderr, "pdfcore-dump: %ld runs, %.3f ms each\n", repeat,
                std::chrono::duration<double, std::milli>(end - start).count() / static_cast<double>(repeat));
    fwrite(out.data(), 1, out.size(), stdout);
    TavStoreTerminate();
    QSAtomTableFree();
    return status;
}
