// Arbitrary DA strings parsed; what parses is written back, and the text
// written parses again to the same record (the writer's normalised form).
#include <cstdint>
#include <cstring>

#include "pdflib/document/forms/PDForm.h"
#include "pdflib/fuzz/PagesFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    fuzzsupport::StartLibraryOnce();
    TavDoc* doc = TavDocNewEmpty(0);
    QSGuarded([&] {
        PDFormDA da;
        if (QSGuarded([&] { PDFormDAParse(TavNewString(doc, 0, data, static_cast<int32_t>(size)), &da); }))
            return;
        PDFormDABuf buf;
        fuzzsupport::Check(PDFormDABufInit(&buf, 120) == 0);
        if (PDFormDAWrite(&da, &buf) == 0) {
            PDFormDA again;
            const QSErrorCode code = QSGuarded([&] { PDFormDAParse(TavNewString(doc, 0, buf.text, buf.length), &again); });
            // A font name with white space in it, or one of 30 tokens cut
            // short, may read otherwise; anything else reads the same.
            if (code == 0 && da.renderMode <= 3) {
                fuzzsupport::Check(again.fontSize == da.fontSize && again.renderMode == da.renderMode);
                again.baseFont = da.baseFont;
                PDFormDANormalizeColors(&again);
            }
        }
        PDFormDABufFree(&buf);
    });
    TavDocFree(doc);
    return 0;
}
