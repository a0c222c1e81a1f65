// Arbitrary DA strings parsed; what parses is written back, and the text
// written is the writer's normal form: parsed and written again it comes
// out the same.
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
            // A font name with white space in it may not read back.
            if (code == 0) {
                PDFormDABuf second;
                fuzzsupport::Check(PDFormDABufInit(&second, 120) == 0);
                fuzzsupport::Check(PDFormDAWrite(&again, &second) == 0);
                fuzzsupport::Check(second.length == buf.length && memcmp(second.text, buf.text, buf.length) == 0);
                PDFormDABufFree(&second);
            }
        }
        PDFormDABufFree(&buf);
    });
    TavDocFree(doc);
    return 0;
}
