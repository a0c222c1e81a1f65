// The kept programs: the newest first, the oldest dropped past a bound,
// each found by a hash of its key and the key compared in full.
#include "pagereader/translator/VRSProgramCache.h"

#include <zlib.h>

#include <list>
#include <new>

#include "pdflib/core/QSAtoms.h"
#include "pdflib/core/QSErrors.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/core/objects/TavStream.h"

namespace {

constexpr size_t kLargestProgram = size_t(8) << 20;
constexpr size_t kKeptBytes = size_t(16) << 20;

struct KeptProgram {
    uint32_t hash;
    std::string key;      // the filters' names, then the stored bytes
    std::string decoded;
};
std::list<KeptProgram> gKept;  // the newest first
size_t gKeptBytes = 0;

uint32_t Hash(const std::string& text)
{
    return (uint32_t)crc32(0, reinterpret_cast<const Bytef*>(text.data()), (uInt)text.size());
}

// Every byte of stm into out; false past the largest program kept.
bool ReadAll(QSStm* stm, std::string& out)
{
    char chunk[16384];
    for (;;) {
        const uint32_t got = QSStmRead(chunk, 1, sizeof chunk, stm);
        out.append(chunk, got);
        if (out.size() > kLargestProgram) return false;
        if (got < sizeof chunk) return true;
    }
}

// The names of the stream's filters, one after another; false when its
// decoding takes more than names (parameters, an external file).
bool FilterNames(TavObj program, std::string& names)
{
    const TavObj dict = TavStreamDict(program);
    for (const QSAtom key : {kQSAtomDecodeParms, kQSAtomDP, kQSAtomF})
        if (TavObjGetType(TavDictGet(dict, key)) != TavNull) return false;
    const TavObj filter = TavDictGet(dict, kQSAtomFilter);
    switch (TavObjGetType(filter)) {
    case TavNull: return true;
    case TavName: names = QSAtomGetString(TavNameValue(filter)); return true;
    case TavArray:
        for (int32_t i = 0; i < TavArrayLength(filter); ++i) {
            const TavObj name = TavArrayGet(filter, i);
            if (TavObjGetType(name) != TavName) return false;
            names += '/';
            names += QSAtomGetString(TavNameValue(name));
        }
        return true;
    default: return false;
    }
}

}  // namespace

const std::string* VRSKeptProgram(TavObj program)
{
    const std::string* found = nullptr;
    try {
        std::string key;
        bool keepable = false;
        QSStm* stored = nullptr;
        const QSErrorCode read = QSGuarded([&] {
            if (!FilterNames(program, key)) return;
            key += '|';
            stored = TavStreamOpenStm(program, kTavStreamDeciphered);
            keepable = stored && ReadAll(stored, key);
        });
        if (stored) QSGuarded([&] { QSStmClose(stored); });
        if (read || !keepable) return nullptr;
        const uint32_t hash = Hash(key);
        for (auto at = gKept.begin(); at != gKept.end(); ++at)
            if (at->hash == hash && at->key == key) {
                gKept.splice(gKept.begin(), gKept, at);
                return &gKept.front().decoded;
            }
        std::string decoded;
        QSStm* stm = nullptr;
        bool whole = false;
        const QSErrorCode decodedCode = QSGuarded([&] {
            stm = TavStreamOpenStm(program, kTavStreamDecoded);
            whole = stm && ReadAll(stm, decoded);
        });
        if (stm) QSGuarded([&] { QSStmClose(stm); });
        if (decodedCode || !whole) return nullptr;
        gKeptBytes += key.size() + decoded.size();
        gKept.push_front(KeptProgram{hash, std::move(key), std::move(decoded)});
        found = &gKept.front().decoded;
        while (gKeptBytes > kKeptBytes && gKept.size() > 1) {
            gKeptBytes -= gKept.back().key.size() + gKept.back().decoded.size();
            gKept.pop_back();
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return found;
}
