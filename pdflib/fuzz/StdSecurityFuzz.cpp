// The Standard security handler's reader on parsed Encrypt dictionaries:
// the input is a dictionary's contents (what follows "<<"); after its ">>"
// come the first ID string's bytes and a password. Whatever the dictionary,
// an encrypted document is never opened; the handler's data is filled into
// a new dictionary and released once. No crash, no hang, no leak.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavParse.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/core/security/PDSecurity.h"
#include "pdflib/fuzz/FuzzSupport.h"

using fuzzsupport::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return 0;
    QSAtomTableInit();
    TavStoreInit(nullptr, nullptr, 200000);
    void* registry = PDCryptRegistryNew();
    TavDoc* doc = nullptr;
    Check(QSGuarded([&] { doc = TavDocNewEmpty(0); }) == 0);
    QSStm* text = QSMemStmOpen(data, static_cast<uint32_t>(size));
    TavObj encrypt = TavNewNull();
    if (QSGuarded([&] { encrypt = TavParseObjectFromStm(doc, text); }) == 0) {
        const uint32_t at = static_cast<uint32_t>(QSStmTell(text));
        const uint32_t rest = static_cast<uint32_t>(size) - at;
        const uint32_t idLength = rest < 16 ? rest : 16;
        const std::string password(reinterpret_cast<const char*>(data + at + idLength), rest - idLength);
        Check(QSGuarded([&] { TavDocSetFileID(doc, data + at, data + at, idLength, idLength); }) == 0);
        doc->encrypt = encrypt;
        PDDocSecurity security{nullptr, nullptr, nullptr, nullptr, kPDPermAll, doc};
        const QSErrorCode code = QSGuarded([&] { PDDocSetupSecurity(&security, nullptr, nullptr, nullptr); });
        // Every encrypted document is refused.
        Check(code != 0 || TavObjGetType(encrypt) != TavDict);
        if (security.cryptHandler && security.cryptData) {
            // Past the handler's data the permissions start from none; no
            // password adds the bit that opens the document.
            QSGuarded([&] { PDDocAuthorize(&security, kPDAuthorizeUser, password.c_str()); });
            QSGuarded([&] { PDDocAuthorize(&security, kPDAuthorizeOwner, password.c_str()); });
            Check((security.permissions & kPDPermOpen) == 0);
            PDCryptHandlerRec* handler = security.cryptHandler->handler;
            QSGuarded([&] { handler->fillEncryptDict(&security, TavNewDict(doc, 0, 4)); });
            uint8_t* key = nullptr;
            uint32_t length = 0;
            QSGuarded([&] { handler->getDecryptKey(&security, &key, &length); });
            QSMemFree(key);
        }
        PDDocReleaseSecurity(&security);
        Check(security.cryptData == nullptr && security.cryptData2 == nullptr);
    }
    QSStmClose(text);
    TavDocFree(doc);
    PDCryptRegistryFree(registry);
    TavStoreTerminate();
    QSAtomTableFree();
    return 0;
}
