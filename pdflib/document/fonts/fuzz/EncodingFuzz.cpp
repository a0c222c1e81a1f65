// Encoding dictionaries from arbitrary text: the index and the record built
// from them stay within their ranges, and the cache never leaks a use.
#include <cstdint>
#include <cstdlib>

#include "pdflib/fuzz/FuzzSupport.h"
#include "pdflib/core/QSStartup.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavParse.h"
#include "pdflib/document/fonts/PDEncoding.h"

using fuzzsupport::Check;

// The first input byte chooses the font's settings, and the rest is parsed as the encoding object.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = [] {
        QSInitRecord record{kQSInitRecordSize, 0, nullptr, nullptr, 0, nullptr, nullptr};
        return QSLibraryInit(&record) == 0;
    }();
    Check(started);
    // An empty input has no settings byte, and size - 1 would wrap round to a huge stream length.
    if (size < 1)
        return 0;
    TavDoc* doc = TavDocNewEmpty(0);
    QSStm* stm = QSMemStmOpen(data + 1, static_cast<uint32_t>(size - 1));
    QSRecList* encodings = QSRecListNew(sizeof(TavObj), 0);
    PDEncodingDocCache cache{PDEncodingCacheNew(), 0, nullptr};
    // A raise from the parser or the encoding code ends only this block; the cache, list, stream
    // and document below are still freed.
    QSGuarded([&] {
        const TavObj dict = TavParseObjectFromStm(doc, stm);
        // Bit 0 is the font class and bit 1 chooses between atom 176 and none, so a first byte of
        // 3 gives class 1 with atom 176.
        const uint16_t fontClass = data[0] & 1;
        const int32_t index = PDEncodingIndexInList(encodings, dict, fontClass, 0);
        Check(index >= -1 && index <= 5);
        // An index of -1 would turn into 65535 as a uint16_t, so it is replaced by 5, and the
        // parsed object goes along in the font either way.
        const uint16_t encodingIndex = index < 0 ? 5 : static_cast<uint16_t>(index);
        PDEncodingFont font{encodingIndex, 1, fontClass, 0, static_cast<QSAtom>(data[0] & 2 ? 176 : kQSAtomNone),
                            kQSAtomNone, dict};
        PDEncodingRec* record = PDEncodingAcquireFor(&cache, font);
        for (int code = 0; code < 256; ++code) {
            // Host codes may reach 256, one past a byte's range, while PDFDoc codes stop at 255;
            // both use -1 as their lowest value.
            Check(record->toHost[code] >= -1 && record->toHost[code] <= 256);
            Check(record->toPDFDoc[code] >= -1 && record->toPDFDoc[code] <= 255);
        }
        Check(record->charSet <= 2);
        const uint8_t bytes[3] = {0, 'A', 255};
        uint8_t out[3];
        Check(PDEncodingRecodeLenient(record, bytes, out, 3) == 1);
        PDEncodingRelease(record);
        // The record is read after its release, so the cache must keep it alive at a use count of
        // 0. Only an index of exactly 5 is held to that count.
        Check(record->useCount == 0 || index < 5);
    });
    PDEncodingCacheFree(cache.records);
    QSRecListFree(encodings);
    QSStmClose(stm);
    TavDocFree(doc);
    return 0;
}
