// Any bytes as a PDF file whose first or second page the host opens: the
// reading answers a page, the end of the document or a refusal, and a page
// it answers has an area and a right-angle rotation.
#include <cmath>
#include <cstdint>
#include <string>

#include "host/PdfPageBox.h"
#include "host/fuzz/FuzzCheck.h"
#include "pdflib/core/QSStartup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (int32_t page = 1; page <= 2; ++page) {
        PdfPageBox box;
        std::string error;
        const PdfPageRead read = ReadPdfPageBoxFromBytes(data, size, page, box, error);
        if (read == PdfPageRead::ok) {
            FUZZ_CHECK(box.pages >= page);
            FUZZ_CHECK(std::isfinite(box.width) && std::isfinite(box.height) && box.width > 0 && box.height > 0);
            FUZZ_CHECK(box.rotate == 0 || box.rotate == 90 || box.rotate == 180 || box.rotate == 270);
            FUZZ_CHECK(PdfPagePixels(box.width, 300) >= 1);
        } else if (read == PdfPageRead::unreadable) {
            FUZZ_CHECK(!error.empty());
        }
        FUZZ_CHECK(QSLibraryInitCount() == 0);   // the library is stopped after every reading
    }
    return 0;
}
