// The object parser on any bytes. First byte: bit 0 picks the kind of
// parse, bit 1 marks the document repaired (stream Lengths verified).
//   0: dictionary contents from a memory stream into a scratch document;
//   1: the bytes as object 1 of a small file (a stream object 2 beside it),
//      opened and walked through the store's body loads.
// Every object reached is walked whole; errors are the parser's to raise,
// never a crash, a hang or a leak.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pdflib/core/QSStm.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavParse.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/fuzz/FuzzSupport.h"

namespace {

using fuzzsupport::Check;

// References are not followed where they stand (that would recurse along
// a cycle): they queue, and are walked afterwards, a bounded number of them.
struct Walk {
    std::vector<TavObj> pending;
};

void Visit(TavObj obj, uint32_t depth, Walk* walk);

void Visit(TavObj obj, uint32_t depth, Walk* walk)
{
    Check(depth <= kTavMaxNesting + 2);
    if (depth > 0 && TavObjTypeBits(obj) == kTavTypeUnknown) {
        if (walk->pending.size() < 64)
            walk->pending.push_back(obj);
        return;
    }
    switch (TavObjGetType(obj)) {
    case TavInteger:
        TavIntegerValue(obj);
        break;
    case TavFixed:
        TavFixedValue(obj);
        break;
    case TavName:
        QSAtomGetString(TavNameValue(obj));
        break;
    case TavString: {
        uint32_t length = 0;
        const uint8_t* bytes = TavStringValue(obj, &length);
        Check(length <= kTavStringMaxLength);
        volatile uint8_t sum = 0;
        for (uint32_t i = 0; i < length; ++i)
            sum += bytes[i];
        break;
    }
    case TavArray:
        for (uint32_t i = 0; i < TavArrayLength(obj); ++i)
            Visit(TavArrayGet(obj, static_cast<int32_t>(i)), depth + 1, walk);
        break;
    case TavDict:
    case TavStream: {
        struct Level {
            Walk* walk;
            uint32_t depth;
        } level{walk, depth};
        TavObjEnum(
            obj,
            [](TavObj first, TavObj second, void* data) -> uint16_t {
                Level* l = static_cast<Level*>(data);
                Visit(first, l->depth + 1, l->walk);
                Visit(second, l->depth + 1, l->walk);
                return 1;
            },
            &level);
        break;
    }
    default:
        break;
    }
}

void WalkAll(TavObj obj, Walk* walk)
{
    Visit(obj, 0, walk);
    for (size_t i = 0; i < walk->pending.size(); ++i)
        Visit(walk->pending[i], 0, walk);
}

TavObj Ref(TavDoc* doc, uint32_t number)
{
    return TavObjMake(kTavTypeUnknown, true, 0, TavObjIdMake(static_cast<uint32_t>(doc->slot), true, number));
}

std::string Digits10(size_t n)
{
    std::string s = std::to_string(n);
    return std::string(10 - s.size(), '0') + s;
}

// The payload as object 1, then a stream object 2, one section, a trailer.
std::string FileAround(const uint8_t* payload, size_t size)
{
    std::string file = "%PDF-1.4\n";
    const size_t first = file.size();
    file += "1 0 obj\n";
    file.append(reinterpret_cast<const char*>(payload), size);
    file += "\nendobj\n";
    const size_t second = file.size();
    file += "2 0 obj\n<< /Length 4 >>\nstream\nabcd\nendstream\nendobj\n";
    const size_t xref = file.size();
    file += "xref\n0 3\n0000000000 65535 f \n" + Digits10(first) + " 00000 n \n" + Digits10(second) +
            " 00000 n \ntrailer\n<< /Size 3 /Root 2 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const uint8_t flags = data[0];
    QSAtomTableInit();
    TavStoreInit(nullptr, nullptr, 200000);
    TavDoc* doc = nullptr;
    QSStm* stm = nullptr;
    std::string file;
    Walk walk;
    if ((flags & 1) == 0) {
        stm = QSMemStmOpen(data + 1, static_cast<uint32_t>(size - 1));
        Check(QSGuarded([&] { doc = TavDocNewEmpty(0); }) == 0);
        doc->repaired = (flags & 2) ? 1 : 0;
        QSGuarded([&] { WalkAll(TavParseObjectFromStm(doc, stm), &walk); });
        Check(TavParseStackDepth(doc->parseStack) == 0);
    } else {
        file = FileAround(data + 1, size - 1);
        stm = QSMemStmOpen(file.data(), static_cast<uint32_t>(file.size()));
        Check(QSGuarded([&] { doc = TavDocNew(0); }) == 0);
        if (QSGuarded([&] { TavDocOpenFromStm(doc, stm, nullptr, 0, 0, 0); }) == 0) {
            doc->repaired = (flags & 2) ? 1 : 0;
            QSGuarded([&] { WalkAll(Ref(doc, 1), &walk); });
            Check(TavParseStackDepth(doc->parseStack) == 0);
            walk.pending.clear();
            QSGuarded([&] { WalkAll(Ref(doc, 2), &walk); });
            Check(TavParseStackDepth(doc->parseStack) == 0);
        }
    }
    TavDocFree(doc);
    QSStmClose(stm);
    TavStoreTerminate();
    QSAtomTableFree();
    return 0;
}
