// Metric records from arbitrary bytes, as the resource seam hands them
// over: a record is refused or read, and every lookup of a read record
// stays inside it (both hash paths, with and without glyph names).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pdflib/fuzz/FuzzSupport.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSStartup.h"
#include "pdflib/document/fonts/PDEncoding.h"
#include "pdflib/document/fonts/PDFontMetrics.h"

using fuzzsupport::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = [] {
        QSInitRecord record{kQSInitRecordSize, 0, nullptr, nullptr, 0, nullptr, nullptr};
        return QSLibraryInit(&record) == 0;
    }();
    Check(started);
    // A copy of exactly the given length, so that a read past it is seen.
    std::vector<uint8_t> bytes(data, data + size);
    PDMetricRecord* record = static_cast<PDMetricRecord*>(QSMemAlloc(sizeof(PDMetricRecord)));
    Check(record != nullptr);
    const QSErrorCode code =
        QSGuarded([&] { PDMetricRecordRead(bytes.data(), static_cast<uint32_t>(bytes.size()), record); });
    Check(code == 0 || code == kPDErrBadResMetrics);
    if (code == 0) {
        Check(record->count <= kPDMetricMaxEntries);
        int32_t widths[256];
        int16_t missing = 0;
        PDMetricCodeWidths(record, nullptr, false, widths, &missing);
        PDMetricCodeWidths(record, PDEncodingBuiltIn(kPDEncodingWinAnsi)->glyphNames, true, widths, &missing);
        PDMetricCodeWidths(record, PDEncodingBuiltIn(kPDEncodingMacExpert)->glyphNames, false, widths, &missing);
        Check(PDMetricEntryWidth(record, -1) == -1 && PDMetricEntryWidth(record, record->count) == -1);
        for (int32_t k = 0; k < record->count; ++k)
            PDMetricEntryWidth(record, k);
        PDMetricNameWidth(record, "space", false);
    }
    QSMemFree(record);
    return 0;
}
