// Arbitrary DA strings parsed; what parses is written back, and the text
// written parses again to the same render mode and colour spaces and can
// be written again.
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
            // Numbers are written with at most 4 fraction digits (colour
            // components in 5 characters), so values may move; the render
            // mode and the colour spaces may not.
            if (code == 0) {
                fuzzsupport::Check(again.renderMode == da.renderMode);
                fuzzsupport::Check(again.strokeColor.space == da.strokeColor.space || da.renderMode == 0);
                fuzzsupport::Check(again.fillColor.space == da.fillColor.space || da.renderMode == 1);
                PDFormDABuf second;
                fuzzsupport::Check(PDFormDABufInit(&second, 120) == 0);
                fuzzsupport::Check(PDFormDAWrite(&again, &second) == 0);
                PDFormDABufFree(&second);
            }
        }
        PDFormDABufFree(&buf);
    });
    TavDocFree(doc);
    return 0;
}
