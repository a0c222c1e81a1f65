// The filter chain over parsed dictionaries. The input is the contents of
// a stream dictionary (what follows "<<"), then, after its ">>", the bytes
// the chain decodes; the same dictionary also builds an encode chain into
// a null stream that takes those bytes. Unknown names, wrong types and
// damage are raised or flagged, never a crash, a hang or a leak.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pdflib/core/QSStm.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/core/filters/TavFilterChain.h"
#include "pdflib/core/filters/TavFilters.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavParse.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/fuzz/FuzzSupport.h"

namespace {

using fuzzsupport::Check;

constexpr uint32_t kMaxOutput = 2u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    QSAtomTableInit();
    TavStoreInit(nullptr, nullptr, 200000);
    TavDoc* doc = nullptr;
    Check(QSGuarded([&] { doc = TavDocNewEmpty(0); }) == 0);
    QSStm* text = QSMemStmOpen(data, static_cast<uint32_t>(size));
    TavObj dict = TavNewNull();
    if (QSGuarded([&] { dict = TavParseObjectFromStm(doc, text); }) == 0) {
        const int32_t at = QSStmTell(text);
        const uint8_t* rest = data + at;
        const uint32_t length = static_cast<uint32_t>(size) - static_cast<uint32_t>(at);
        for (int16_t decode : {1, 0}) {
            QSStm* base = decode ? QSMemStmOpen(rest, length) : QSNullStmOpen();
            QSStm* top = nullptr;
            QSGuarded([&] {
                top = TavStmApplyDecodeFilters(dict, TavNewNull(), decode, base);
                if (!top)
                    return;
                if (decode) {
                    uint8_t block[777];
                    uint32_t total = 0, got;
                    while (total < kMaxOutput && (got = QSStmRead(block, 1, sizeof block, top)) > 0)
                        total += got;
                } else {
                    QSStmWrite(rest, 1, length, top);
                }
            });
            // A failed build closed what it stacked; a built one is closed here.
            if (top && top != base)
                QSStmCloseAbove(top, base);
            QSStmClose(base);
        }
    }
    QSStmClose(text);
    TavDocFree(doc);
    TavStoreTerminate();
    TavLZWReleaseTables();
    QSAtomTableFree();
    return 0;
}
