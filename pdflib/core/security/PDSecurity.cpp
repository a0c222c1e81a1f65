// The handler registry, document security, and the Standard handler: its
// reader of Encrypt dictionaries, both password checks of revision 2 and
// of the revision-1 form, key derivation and the filling of Encrypt.
#include "pdflib/core/security/PDSecurity.h"

#include <cstring>

#include "pdflib/core/QSAtoms.h"
#include "pdflib/core/QSLibrary.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/security/TavKeys.h"
#include "pdflib/core/security/TavMD5.h"

// Decides whether an encrypted document may be opened and hands its key to the object layer.
// PDDocSetupSecurity drives the work: it finds the handler named by Filter, has it build its data
// from the Encrypt dictionary, tries to authorise without a password, calls the client's procedure
// if that was not enough, and installs the key. The Standard handler keeps its state in one
// PDStdSecurityData record, so a check leaves the document key there and StdGetKey copies it out
// afterwards. PDCryptRegistryNew must have run before the built-in handler can be found.
const uint8_t kPDPasswordPadding[32] = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A,
};

namespace {

// Bytes 2-3 of a permissions block.
constexpr uint8_t kBlockMarker[2] = {0x50, 0x4D};
// Grant clears this bit in the stored permissions, so 0xFFFFFFFF read from the dictionary is kept
// as 0xFFFF7FFF.
constexpr uint32_t kPermissionBit15 = 0x8000;
constexpr uint32_t kAllGranted = 0xFFFFFFFF;

// Shared by all documents and never linked into the registry ring, which is why PDDocSetupSecurity
// falls back to it by name.
PDCryptEntry* gStandardEntry = nullptr;

typedef PDStdSecurityData Data;

// Null until PDDocSetCryptData has stored the data, so the handler procedures test the result
// before using it.
Data* StdData(PDDocSecurity* doc)
{
    return static_cast<Data*>(doc->cryptData);
}

// The password's bytes (up to its zero) followed by the padding, 32 in all.
void Pad(const char* password, uint8_t out[32])
{
    // Only the first 32 bytes of a password count here, and a null password gives length 0, which
    // turns the output into the whole padding.
    const size_t length = password ? strnlen(password, 32) : 0;
    if (length)
        memcpy(out, password, length);
    // The padding is taken from its own start, not from offset length: a 3-byte password is
    // followed by padding bytes 0 to 28.
    memcpy(out + length, kPDPasswordPadding, 32 - length);
}

bool IsPadding(const uint8_t bytes[32])
{
    return memcmp(bytes, kPDPasswordPadding, 32) == 0;
}

// The key is 5 bytes whatever the size of the buffer it points to; AuthorizeRevision1 relies on
// this when it passes a 32-byte result as the key.
void Decipher(const uint8_t* source, uint32_t length, uint8_t* destination, const uint8_t* key)
{
    TavCipherBuffer40(source, length, destination, key, 5);
}

void PutLittleEndian32(uint8_t out[4], uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetLittleEndian32(const uint8_t in[4])
{
    // Each byte is widened to unsigned before the shift, since a byte of 0x80 or more shifted by
    // 24 as a plain int would run into the sign bit.
    return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) | (static_cast<uint32_t>(in[2]) << 16) |
           (static_cast<uint32_t>(in[3]) << 24);
}

// Revision 2: MD5 over the padded user password, O, P and the first ID.
void ComputeDocumentKey(Data* data, TavDoc* tavDoc)
{
    QSMD5Context context;
    QSMD5Init(&context);
    // The order of the updates is part of the key: any change in it gives another digest.
    // userPassword must already hold its padded 32 bytes.
    QSMD5Update(&context, data->userPassword, 32);
    QSMD5Update(&context, data->owner, 32);
    uint8_t permissions[4];
    // Uses the permissions as read, not the copy with bit 15 cleared, because a masked value would
    // hash to a different key.
    PutLittleEndian32(permissions, data->permissionsRead);
    QSMD5Update(&context, permissions, 4);
    const uint8_t* first = nullptr;
    uint32_t firstLength = 0;
    // Without a file ID the digest simply ends after the permissions.
    if (tavDoc && TavDocGetFileID(tavDoc, nullptr, &first, nullptr, &firstLength) && first)
        QSMD5Update(&context, first, firstLength);
    uint8_t digest[kQSMD5DigestSize];
    QSMD5Final(digest, &context);
    // The key is the first 5 of the digest's 16 bytes.
    memcpy(data->documentKey, digest, 5);
}

// Deciphers U with the document key into a cleared buffer.
bool UserMatches(Data* data)
{
    // Cleared first so that the comparison reads defined bytes even if the cipher step writes
    // nothing; zeros do not equal the padding, so that case is a refusal.
    uint8_t result[32] = {};
    Decipher(data->user, 32, result, data->documentKey);
    return IsPadding(result);
}

// The mode values double as permission bits: a user grant passes 1, which is kPDPermOpen. With
// 0xFFFFFFC4 read from the dictionary, the stored permissions become 0xFFFF7FC4 and the answer
// 0xFFFF7FC5.
uint32_t Grant(Data* data, uint32_t result)
{
    data->permissions = data->permissionsRead & ~kPermissionBit15;
    return result | data->permissions;
}

// Tries the password first as the user's, unless the mode asks for the owner, and then as the
// owner's. The owner path has no check of its own: it derives a user password from O and puts that
// through the same user check.
uint32_t AuthorizeRevision2(Data* data, TavDoc* tavDoc, const char* password, uint32_t mode)
{
    if (mode != kPDAuthorizeOwner) {
        Pad(password, data->userPassword);
        ComputeDocumentKey(data, tavDoc);
        if (UserMatches(data))
            return Grant(data, kPDAuthorizeUser);
    }
    // An empty password is tried as the owner's only when the mode asks for it.
    if ((!password || !*password) && mode != kPDAuthorizeOwner)
        return 0;
    // The owner attempt overwrites both fields, so they are saved as the user attempt left them.
    uint8_t savedUser[32], savedKey[5];
    memcpy(savedUser, data->userPassword, 32);
    memcpy(savedKey, data->documentKey, 5);
    bool owner = false;
    // Guarded so that a raise inside still passes through the restore below before it goes on to
    // the caller.
    const QSErrorCode code = QSGuarded([&] {
        Pad(password, data->ownerPassword);
        uint8_t digest[kQSMD5DigestSize];
        QSMD5(data->ownerPassword, 32, digest);
        memcpy(data->ownerKey, digest, 5);
        // The output goes straight into userPassword without Pad, since it stands for a full
        // 32-byte padded password.
        Decipher(data->owner, 32, data->userPassword, data->ownerKey);
        ComputeDocumentKey(data, tavDoc);
        owner = UserMatches(data);
    });
    if (code || !owner) {
        memcpy(data->userPassword, savedUser, 32);
        memcpy(data->documentKey, savedKey, 5);
        if (code)
            QSRaise(code);
        return 0;
    }
    // An owner password given in any other mode answers all 32 bits; in owner mode the answer is
    // bit 0x2 joined with the stored permissions.
    return Grant(data, mode == kPDAuthorizeOwner ? kPDAuthorizeOwner : kAllGranted);
}

// Bytes 0-1 the sum of the permission bytes, 2-3 the marker, 4-7 the
// permissions, all enciphered with the document key.
void BuildPermissionsBlock(Data* data, uint32_t permissions)
{
    uint8_t block[8];
    // The permission bytes go in first because the sum is taken from them.
    PutLittleEndian32(block + 4, permissions);
    // Four bytes add up to at most 1020, so two bytes hold the sum. Permissions 0xFFFF7FC4 give
    // 196 + 127 + 255 + 255 = 833, stored as 0x41, 0x03.
    const uint32_t sum = static_cast<uint32_t>(block[4]) + block[5] + block[6] + block[7];
    block[0] = static_cast<uint8_t>(sum);
    block[1] = static_cast<uint8_t>(sum >> 8);
    block[2] = kBlockMarker[0];
    block[3] = kBlockMarker[1];
    TavCipherBuffer40(block, 8, data->permissionsBlock, data->documentKey, 5);
}

// Undoes BuildPermissionsBlock. A wrong marker or sum raises a syntax error instead of answering
// 0, so callers must have accepted the password first.
uint32_t ReadPermissionsBlock(Data* data)
{
    uint8_t block[8] = {};
    Decipher(data->permissionsBlock, 8, block, data->documentKey);
    const uint32_t sum = static_cast<uint32_t>(block[4]) + block[5] + block[6] + block[7];
    if (block[2] != kBlockMarker[0] || block[3] != kBlockMarker[1] || block[0] != static_cast<uint8_t>(sum) ||
        block[1] != static_cast<uint8_t>(sum >> 8))
        QSRaise(kPDErrOldEncryptionSyntax);
    return GetLittleEndian32(block + 4);
}

// Here the key is the MD5 of the bare password, with no padding and no 32-byte limit. As an owner
// key it deciphers Owner, and the first 5 bytes of that result must decipher User to the padding;
// failing that, the same key is tried on User directly.
uint32_t AuthorizeRevision1(Data* data, const char* password, uint32_t mode)
{
    const uint32_t length = password ? static_cast<uint32_t>(strlen(password)) : 0;
    uint8_t digest[kQSMD5DigestSize];
    QSMD5(password ? password : "", length, digest);
    memcpy(data->documentKey, digest, 5);
    uint32_t result = 0;
    // An empty password is tried as the owner's only in owner mode.
    if (length > 0 || mode == kPDAuthorizeOwner) {
        uint8_t t[32] = {}, u[32] = {};
        Decipher(data->owner, 32, t, data->documentKey);
        Decipher(data->user, 32, u, t);
        if (IsPadding(u)) {
            // ownerKey has to take the password's key before the next line replaces it with the
            // document key found through Owner.
            memcpy(data->ownerKey, data->documentKey, 5);
            memcpy(data->documentKey, t, 5);
            Pad(password, data->ownerPassword);
            result = mode == kPDAuthorizeOwner ? kPDAuthorizeOwner : kAllGranted;
        }
    }
    // documentKey still comes from the password here, because the owner branch replaces it only
    // when it succeeds.
    if (!result && mode != kPDAuthorizeOwner && UserMatches(data)) {
        Pad(password, data->userPassword);
        result = kPDAuthorizeUser;
    }
    if (!result)
        return 0;
    uint32_t permissions;
    // Reached only after a password was accepted, since both forms need the final document key.
    if (data->revision == 1) {
        permissions = ReadPermissionsBlock(data);
    } else {
        uint8_t bytes[4];
        PutLittleEndian32(bytes, data->integerPermissions);
        TavCipherBuffer40(bytes, 4, bytes, data->documentKey, 5);
        permissions = GetLittleEndian32(bytes);
        // An integer Perms has no block of its own, so one is built now for StdFillEncryptDict,
        // which writes Perms as a string.
        BuildPermissionsBlock(data, permissions);
    }
    // Kept so that a later change to revision 2 has a value to write as P.
    data->permissionsRead = permissions;
    return Grant(data, result);
}

uint32_t StdAuthorizeData(Data* data, TavDoc* tavDoc, const char* password, uint32_t mode)
{
    if (data->revision == 2)
        return AuthorizeRevision2(data, tavDoc, password, mode);
    return AuthorizeRevision1(data, password, mode);
}

uint32_t StdAuthorize(PDDocSecurity* doc, const char* password, uint32_t mode)
{
    Data* data = StdData(doc);
    return data ? StdAuthorizeData(data, doc->tavDoc, password, mode) : 0;
}

// A string value into 32 bytes: a shorter one fills the front, a longer
// one is cut; anything else leaves zeros.
void CopyString32(TavObj dict, QSAtom key, uint8_t out[32])
{
    // A missing or short string relies on the caller's buffer being zero already, as the freshly
    // allocated data is.
    const TavObj value = TavDictGet(dict, key);
    if (TavObjGetType(value) != TavString)
        return;
    uint32_t length = 0;
    const uint8_t* bytes = TavStringValue(value, &length);
    memcpy(out, bytes, length < 32 ? length : 32);
}

void* StdNewSecurityData(PDDocSecurity* doc, TavObj encrypt)
{
    // Allocates the fixed 528 bytes, not sizeof; the header asserts that the structure fits in
    // them.
    Data* data = static_cast<Data*>(QSMemCallocOrRaise(1, kPDStdSecurityDataSize));
    data->size = kPDStdSecurityDataSize;
    // Guarded because nothing else owns the data yet: a raise while reading the dictionary must
    // free it first.
    const QSErrorCode code = QSGuarded([&] {
        const TavObj r = TavDictGet(encrypt, kQSAtomR);
        if (TavObjGetType(r) != TavInteger)
            QSRaise(kPDErrOldEncryptionSyntax);
        const int32_t revision = TavIntegerValue(r);
        // These two revisions use the long keys Owner, User and Perms, while revision 2 uses O, U
        // and P.
        if (revision == 1 || revision == -4) {
            CopyString32(encrypt, kQSAtomOwner, data->owner);
            CopyString32(encrypt, kQSAtomUser, data->user);
            const TavObj perms = TavDictGet(encrypt, kQSAtomPerms);
            if (TavObjGetType(perms) == TavInteger) {
                // Revision 0 exists only in memory, to mark an integer Perms; StdFillEncryptDict
                // writes it back as R 1.
                data->revision = 0;
                data->integerPermissions = static_cast<uint32_t>(TavIntegerValue(perms));
            } else {
                uint32_t length = 0;
                const uint8_t* bytes =
                    TavObjGetType(perms) == TavString ? TavStringValue(perms, &length) : nullptr;
                if (!bytes || length != 8)
                    QSRaise(kPDErrOldEncryptionSyntax);
                memcpy(data->permissionsBlock, bytes, 8);
                data->revision = 1;
            }
            // The same 32 bytes as an empty password after Pad. They stay if only an owner
            // password is accepted, so a change to revision 2 still has a full user password to
            // encipher.
            memcpy(data->userPassword, kPDPasswordPadding, 32);
        } else if (revision == 2) {
            data->revision = 2;
            CopyString32(encrypt, kQSAtomO, data->owner);
            CopyString32(encrypt, kQSAtomU, data->user);
            data->permissionsRead = static_cast<uint32_t>(TavIntegerValue(TavDictGet(encrypt, kQSAtomP)));
        } else {
            QSRaise(kPDErrOldEncryptionSyntax);
        }
    });
    if (code) {
        QSMemFree(data);
        QSRaise(code);
    }
    // Both checks without a password; what they grant is not kept here.
    const QSErrorCode checks = QSGuarded([&] {
        // The data is passed directly because doc->cryptData is not set until this procedure
        // returns. The user check runs last, so the key left in place is the one it derived from
        // the empty password.
        StdAuthorizeData(data, doc->tavDoc, nullptr, kPDAuthorizeOwner);
        StdAuthorizeData(data, doc->tavDoc, nullptr, kPDAuthorizeUser);
    });
    if (checks) {
        QSMemFree(data);
        QSRaise(checks);
    }
    return data;
}

void StdGetKey(PDDocSecurity* doc, uint8_t** key, uint32_t* length)
{
    Data* data = StdData(doc);
    // The copy is zero-filled, so a document without data yields five zero bytes.
    uint8_t* copy = static_cast<uint8_t*>(QSMemCallocOrRaise(1, 5));
    if (data)
        memcpy(copy, data->documentKey, 5);
    *key = copy;
    *length = 5;
}

// Puts the value unless the dictionary already holds an equal one.
void PutInteger(TavObj dict, QSAtom key, int32_t value)
{
    const TavObj old = TavDictGet(dict, key);
    if (TavObjGetType(old) == TavInteger && TavIntegerValue(old) == value)
        return;
    TavDictPut(dict, key, TavNewInteger(TavObjGetDoc(dict), 0, value));
}

void PutString(TavObj dict, QSAtom key, const uint8_t* bytes, uint32_t length)
{
    const TavObj old = TavDictGet(dict, key);
    if (TavObjGetType(old) == TavString) {
        uint32_t oldLength = 0;
        const uint8_t* oldBytes = TavStringValue(old, &oldLength);
        // Lengths are compared first so that memcmp cannot read past the end of the old string.
        if (oldLength == length && memcmp(oldBytes, bytes, length) == 0)
            return;
    }
    TavDictPut(dict, key, TavNewString(TavObjGetDoc(dict), 0, bytes, static_cast<int32_t>(length)));
}

void StdFillEncryptDict(PDDocSecurity* doc, TavObj encrypt)
{
    Data* data = StdData(doc);
    if (!data)
        return;
    // Tests the permissions stored by Grant, not doc->permissions, so bits that were added only to
    // an answer do not count.
    if (data->revision != 2 && (data->permissions & kPDPermSecure)) {
        uint8_t digest[kQSMD5DigestSize];
        QSMD5(data->ownerPassword, 32, digest);
        memcpy(data->ownerKey, digest, 5);
        // O is made from the padded user password under a key hashed from the padded owner
        // password, matching how AuthorizeRevision2 goes back from O.
        TavCipherBuffer40(data->userPassword, 32, data->owner, data->ownerKey, 5);
        TavDictRemove(encrypt, kQSAtomOwner);
        TavDictRemove(encrypt, kQSAtomUser);
        TavDictRemove(encrypt, kQSAtomPerms);
        // Sends control into the revision 2 branch below, and later fills take it directly.
        data->revision = 2;
    }
    if (data->revision == 2) {
        PutInteger(encrypt, kQSAtomR, 2);
        PutString(encrypt, kQSAtomO, data->owner, 32);
        PutString(encrypt, kQSAtomU, data->user, 32);
        PutInteger(encrypt, kQSAtomP, static_cast<int32_t>(data->permissionsRead));
    } else {
        // R 1 reads back as the same form; Perms is always the block.
        PutInteger(encrypt, kQSAtomR, 1);
        PutString(encrypt, kQSAtomOwner, data->owner, 32);
        PutString(encrypt, kQSAtomUser, data->user, 32);
        PutString(encrypt, kQSAtomPerms, data->permissionsBlock, 8);
    }
}

void FreeData(PDCryptEntry* entry, PDDocSecurity* doc, void* data)
{
    if (!data)
        return;
    PDCryptHandlerRec* handler = entry ? entry->handler : nullptr;
    // A record of 40 bytes or fewer may end before the free slot, so the size is tested before the
    // slot is read. The Standard handler is large enough but leaves the slot null, so its data
    // goes to QSMemFree.
    if (handler && handler->size > kPDCryptHandlerFreeSlotSize && handler->freeSecurityData)
        handler->freeSecurityData(doc, data);
    else
        QSMemFree(data);
}

struct FindContext {
    QSAtom filter;
};

// Answers 0 on a match and 1 otherwise. The cast from the ring node works because the ring is the
// first member of an entry.
uint16_t MatchFilter(QSRing* node, void* clientData)
{
    return reinterpret_cast<PDCryptEntry*>(node)->filter == static_cast<FindContext*>(clientData)->filter ? 0 : 1;
}

}  // namespace

PDCryptHandlerRec* PDStdSecHandlerNew()
{
    PDCryptHandlerRec* handler = static_cast<PDCryptHandlerRec*>(QSMemCallocOrRaise(1, sizeof(PDCryptHandlerRec)));
    // FreeData trusts this word to tell which slots exist; those not set below stay null from the
    // zeroed allocation.
    handler->size = kPDCryptHandlerRecSize;
    handler->authorize = StdAuthorize;
    handler->newSecurityData = StdNewSecurityData;
    handler->getDecryptKey = StdGetKey;
    handler->fillEncryptDict = StdFillEncryptDict;
    return handler;
}

void* PDCryptRegistryNew()
{
    if (!gStandardEntry) {
        PDCryptEntry* entry = static_cast<PDCryptEntry*>(QSMemCallocOrRaise(1, sizeof(PDCryptEntry)));
        // The entry is not yet reachable from anywhere, so it is freed here if making its handler
        // raises.
        const QSErrorCode code = QSGuarded([&] { entry->handler = PDStdSecHandlerNew(); });
        if (code) {
            QSMemFree(entry);
            QSRaise(code);
        }
        QSRingInit(&entry->ring);
        entry->filter = entry->filter2 = kQSAtomStandard;
        gStandardEntry = entry;
    }
    QSRing* ring = static_cast<QSRing*>(QSMemAlloc(sizeof(QSRing)));
    if (!ring) {
        PDCryptRegistryFree(nullptr);
        QSRaise(kQSErrNoMemory);
    }
    QSRingInit(ring);
    return ring;
}

void PDCryptRegistryFree(void* registry)
{
    QSRingFree(static_cast<QSRing*>(registry));
    if (gStandardEntry) {
        // The handler goes before the entry that points to it, and clearing the global lets a
        // later PDCryptRegistryNew build a new one.
        QSMemFree(gStandardEntry->handler);
        QSMemFree(gStandardEntry);
        gStandardEntry = nullptr;
    }
}

QSRing* PDGetCryptHandlerRegistry()
{
    const PDLibraryRecord* library = PDGetLibraryRecord();
    return library ? static_cast<QSRing*>(library->cryptRegistry) : nullptr;
}

PDCryptEntry* PDCryptFindHandler(QSAtom filter)
{
    QSRing* ring = PDGetCryptHandlerRegistry();
    if (!ring)
        return nullptr;
    FindContext context{filter};
    QSRing* found = QSRingEnum(ring, MatchFilter, &context);
    // The ring head is a bare QSRing, not an entry, so getting it back counts as not found and it
    // must not be cast.
    return found && found != ring ? reinterpret_cast<PDCryptEntry*>(found) : nullptr;
}

PDCryptEntry* PDCryptStandardEntry()
{
    return gStandardEntry;
}

void PDDocSetupSecurity(PDDocSecurity* doc, PDAuthProc authorize, PDAuthProcWithData authorizeWithData,
                        void* clientData)
{
    TavDoc* tavDoc = doc->tavDoc;
    const TavObj encrypt = TavDocGetEncryptDict(tavDoc);
    if (TavObjGetType(encrypt) != TavDict)
        return;
    const QSAtom filter = TavNameValue(TavDictGet(encrypt, kQSAtomFilter));
    const TavObj versionObj = TavDictGet(encrypt, kQSAtomV);
    // A missing V counts as version 0, which later makes the document key serve unchanged for
    // every object.
    const int32_t version = TavObjGetType(versionObj) == TavNull ? 0 : TavIntegerValue(versionObj);
    if (version > 1)
        QSRaise(kPDErrOldEncryption);
    PDCryptEntry* entry = PDCryptFindHandler(filter);
    // A registered entry named Standard wins over the built-in one.
    if (!entry && filter == kQSAtomStandard)
        entry = gStandardEntry;
    if (!entry)
        QSRaise(kPDErrNoCryptHandler);
    // Set before the data is stored, since PDDocAuthorize raises without a handler.
    doc->cryptHandler = doc->cryptHandler2 = entry;
    PDCryptHandlerRec* handler = entry->handler;
    if (handler->newSecurityData) {
        void* data = handler->newSecurityData(doc, encrypt);
        PDDocSetCryptData(doc, data);
        // Both slots share one pointer. If an older shared pointer is being replaced, the first
        // call leaves it alone and this one frees it.
        PDDocSetCryptData2(doc, data);
    }
    // Cleared because PDDocAuthorize only adds bits; permissions left from an earlier setup would
    // otherwise open the document.
    doc->permissions = 0;
    PDDocAuthorize(doc, kPDAuthorizeUser, nullptr);
    if (!(doc->permissions & kPDPermOpen)) {
        if (!authorize && !authorizeWithData)
            QSRaise(kPDErrNeedPassword);
        const uint16_t granted = authorize ? authorize(doc) : authorizeWithData(doc, clientData);
        // A true answer from the client is not enough: its procedure must also have gained the
        // open bit, for instance through PDDocAuthorize.
        if (!granted || !(doc->permissions & kPDPermOpen))
            QSRaise(kPDErrNeedPassword);
    }
    if (handler->getDecryptKey) {
        uint8_t* key = nullptr;
        uint32_t length = 0;
        handler->getDecryptKey(doc, &key, &length);
        // The version becomes the key mode in the TavDoc. Guarded so that the handler's copy of
        // the key is freed even when the installation raises.
        const QSErrorCode code = QSGuarded([&] { TavDocInstallKey(tavDoc, version, key, length); });
        QSMemFree(key);
        if (code)
            QSRaise(code);
    }
}

uint32_t PDDocAuthorize(PDDocSecurity* doc, uint32_t mode, const char* password)
{
    if (!doc->cryptHandler)
        QSRaise(kPDErrNeedCryptHandler);
    PDCryptHandlerRec* handler = doc->cryptHandler->handler;
    // Bits accumulate over attempts, so a refused password takes nothing away from an earlier
    // grant.
    if (handler->authorize)
        doc->permissions |= handler->authorize(doc, password, mode);
    return doc->permissions;
}

uint32_t PDDocGetPermissions(const PDDocSecurity* doc)
{
    return doc->permissions;
}

void* PDDocGetCryptData(const PDDocSecurity* doc)
{
    return doc->cryptData;
}

void* PDDocGetCryptData2(const PDDocSecurity* doc)
{
    return doc->cryptData2;
}

void PDDocSetCryptData(PDDocSecurity* doc, void* data)
{
    void* old = doc->cryptData;
    // The slot changes before the old data is freed, so a free procedure that looks at the
    // document does not find the dying pointer in it.
    doc->cryptData = data;
    if (old && old != data && old != doc->cryptData2)
        FreeData(doc->cryptHandler, doc, old);
}

void PDDocSetCryptData2(PDDocSecurity* doc, void* data)
{
    void* old = doc->cryptData2;
    doc->cryptData2 = data;
    if (old && old != data && old != doc->cryptData)
        FreeData(doc->cryptHandler2, doc, old);
}

void PDDocReleaseSecurity(PDDocSecurity* doc)
{
    // With shared data this call only empties its slot, because the other still holds the pointer;
    // the next call frees it. The handler fields must still be set for that.
    PDDocSetCryptData(doc, nullptr);
    PDDocSetCryptData2(doc, nullptr);
    if (doc->tavDoc)
        TavDocFreeCryptKey(doc->tavDoc);
}
