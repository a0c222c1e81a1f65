// Security handlers: the handler record, the registry (empty in this
// system), the built-in Standard handler, and a document's security set up
// from its Encrypt dictionary. The cipher step is empty (TavKeys.h), so no
// password check can succeed and every encrypted document is refused:
// pdErrNeedPassword for the Standard filter, pdErrOldEncryption for V above
// 1 or an unknown revision, pdErrNoCryptHandler for any other filter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdflib/core/QSContainers.h"
#include "pdflib/core/QSErrors.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/core/objects/TavObj.h"

struct TavDoc;
struct PDDocSecurity;

// Modes of an authorisation.
enum : uint32_t {
    kPDAuthorizeUser = 1,
    kPDAuthorizeOwner = 2,
};
// Permission bit 0x1 opens the document; 0x2 lets a revision-1 form be
// turned into revision 2 when the dictionary is filled again.
constexpr uint32_t kPDPermOpen = 0x1;
constexpr uint32_t kPDPermSecure = 0x2;
constexpr uint32_t kPDPermAll = 0xFFFFFFFF;

// The procedures of a handler, each given the document's security record.
// Authorise: password null means none; answers the permission bits
// granted, 0 when refused.
typedef uint32_t (*PDCryptAuthorizeProc)(PDDocSecurity* doc, const char* password, uint32_t mode);
typedef void* (*PDCryptNewSecurityDataProc)(PDDocSecurity* doc, TavObj encryptDict);
// The key is allocated for the caller, who frees it.
typedef void (*PDCryptGetKeyProc)(PDDocSecurity* doc, uint8_t** key, uint32_t* length);
typedef void (*PDCryptFillEncryptDictProc)(PDDocSecurity* doc, TavObj encryptDict);
typedef void (*PDCryptFreeSecurityDataProc)(PDDocSecurity* doc, void* data);

// Twelve slots; empty ones are null.
struct PDCryptHandlerRec {
    uint32_t size;  // bytes of the record (48)
    PDCryptAuthorizeProc authorize;
    void* reserved2;
    void* reserved3;
    PDCryptNewSecurityDataProc newSecurityData;
    void* reserved5;
    void* reserved6;
    PDCryptGetKeyProc getDecryptKey;
    PDCryptFillEncryptDictProc fillEncryptDict;
    void* reserved9;
    // Used only when size exceeds 40; else the data is freed as plain memory.
    PDCryptFreeSecurityDataProc freeSecurityData;
    void* reserved11;
};
constexpr uint32_t kPDCryptHandlerRecSize = 48;
constexpr uint32_t kPDCryptHandlerFreeSlotSize = 40;
static_assert(sizeof(void*) != 4 || sizeof(PDCryptHandlerRec) == kPDCryptHandlerRecSize,
              "a handler record is 12 words");

// A registry entry: ring links first.
struct PDCryptEntry {
    QSRing ring;
    PDCryptHandlerRec* handler;
    QSAtom filter;
    QSAtom filter2;
};

// The security fields of a document, kept in a record the document
// embeds; tavDoc is the document's object layer (not owned).
struct PDDocSecurity {
    PDCryptEntry* cryptHandler;
    PDCryptEntry* cryptHandler2;
    void* cryptData;
    void* cryptData2;  // normally the same data as cryptData
    uint32_t permissions;
    TavDoc* tavDoc;
};

// The authorise procedures a client gives PDDocSetupSecurity: true when
// the document may be opened.
typedef uint16_t (*PDAuthProc)(PDDocSecurity* doc);
typedef uint16_t (*PDAuthProcWithData)(PDDocSecurity* doc, void* clientData);

// The registry (the ring kept in the library record). New makes the
// built-in Standard entry once; Free frees the ring, the Standard handler
// record and its entry. Typed void* for the start-up code.
void* PDCryptRegistryNew();
void PDCryptRegistryFree(void* registry);
QSRing* PDGetCryptHandlerRegistry();
// The first registered entry with that filter, or null.
PDCryptEntry* PDCryptFindHandler(QSAtom filter);
// The built-in entry (filter Standard), or null before PDCryptRegistryNew.
PDCryptEntry* PDCryptStandardEntry();

// Reads the TavDoc's encrypt; without a dictionary there the document is
// not encrypted and nothing changes. Else picks the handler, makes its
// data, authorises without a password and then through the procedure
// given, and installs the handler's key in the TavDoc. Raises the codes
// above (and tavErrExpectedName for a Filter that is no name).
void PDDocSetupSecurity(PDDocSecurity* doc, PDAuthProc authorize, PDAuthProcWithData authorizeWithData,
                        void* clientData);
// permissions |= what the handler grants; answers the new permissions.
// Raises pdErrNeedCryptHandler when the document has no handler.
uint32_t PDDocAuthorize(PDDocSecurity* doc, uint32_t mode, const char* password);
uint32_t PDDocGetPermissions(const PDDocSecurity* doc);
void* PDDocGetCryptData(const PDDocSecurity* doc);
void* PDDocGetCryptData2(const PDDocSecurity* doc);
// Replace a slot's data; the old data is freed through its handler unless
// the other slot holds the same pointer.
void PDDocSetCryptData(PDDocSecurity* doc, void* data);
void PDDocSetCryptData2(PDDocSecurity* doc, void* data);
// Both slots to null (shared data freed once) and the TavDoc's key freed.
void PDDocReleaseSecurity(PDDocSecurity* doc);

// A new Standard handler record (slots 1, 4, 7 and 8); free it with QSMemFree.
PDCryptHandlerRec* PDStdSecHandlerNew();

// The Standard handler's data for a document (zero-filled; 528 bytes).
struct PDStdSecurityData {
    uint32_t size;  // 528
    uint8_t userPassword[32];   // the password, then the padding
    uint8_t ownerPassword[32];
    uint32_t permissions;       // granted by the last successful check, bit 15 cleared
    uint32_t revision;          // 2 for R 2; revision-1 form: 0 integer Perms, 1 string Perms
    uint8_t documentKey[5];
    uint8_t ownerKey[5];
    uint8_t user[32];           // U or User
    uint8_t owner[32];          // O or Owner
    uint32_t integerPermissions;
    uint8_t permissionsBlock[8];
    uint32_t permissionsRead;   // P
};
constexpr uint32_t kPDStdSecurityDataSize = 528;
static_assert(sizeof(PDStdSecurityData) <= kPDStdSecurityDataSize, "the data fits its size word");

// The 32-byte password padding of the PDF format.
extern const uint8_t kPDPasswordPadding[32];

constexpr QSErrorCode kPDErrOldEncryption = QSErrorMake(kQSSeverityError, kQSSysPD, pdErrOldEncryption);
constexpr QSErrorCode kPDErrOldEncryptionSyntax = QSErrorMake(kQSSeveritySyntax, kQSSysPD, pdErrOldEncryption);
constexpr QSErrorCode kPDErrNoCryptHandler = QSErrorMake(kQSSeverityError, kQSSysPD, pdErrNoCryptHandler);
constexpr QSErrorCode kPDErrNeedPassword = QSErrorMake(kQSSeverityError, kQSSysPD, pdErrNeedPassword);
constexpr QSErrorCode kPDErrNeedCryptHandler = QSErrorMake(kQSSeverityError, kQSSysPD, pdErrNeedCryptHandler);
