// Security on Encrypt dictionaries made by the test: every encrypted
// document refused with the code its dictionary calls for, unencrypted ones
// left alone, the Standard handler's data and key against a model of the
// derivation, object keys, the empty cipher step, the cipher streams, the
// filling of Encrypt, the registry, and shared data freed once.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavObj.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/core/security/PDSecurity.h"
#include "pdflib/core/security/TavKeys.h"
#include "pdflib/core/security/TavMD5.h"
#include "pdflib/tests/CountingMemory.h"
#include "pdflib/tests/DocumentFixture.h"
#include "pdflib/tests/VectorTarget.h"

namespace {

// Runs the security code on one fixture that owns a counting allocator, an object store, a crypt
// registry, an empty document and a PDDocSecurity record. A test builds an Encrypt dictionary with
// the fixture's helpers and hands it to Setup, which returns the code raised; the test then looks
// at the handler, data and permission fields of the record. Expected keys come from small models
// that put the digest input together on their own. The authorise callbacks report through a
// global, which has to be reset before each case. Teardown compares allocations with frees, so
// whatever a test takes from the library must be given back.
typedef std::vector<uint8_t> Bytes;

constexpr QSErrorCode kNeedPassword = 0x40030027;
constexpr QSErrorCode kNoCryptHandler = 0x40030029;
constexpr QSErrorCode kOldEncryption = 0x40030030;
// Differs from kOldEncryption only in the top byte, 0x20 against 0x40. The refusal cases need the
// whole value compared to tell a V that is turned down from an R or Perms that does not fit.
constexpr QSErrorCode kOldEncryptionSyntax = 0x20030030;
constexpr QSErrorCode kNeedCryptHandler = 0x40030034;
constexpr QSErrorCode kExpectedName = 0x20010012;
constexpr QSErrorCode kEncryptionErr = 0x4001001B;
constexpr QSErrorCode kWriteError = 0x40010002;
constexpr QSErrorCode kNoMemory = 0x00000002;

// The padding as the format publishes it, typed independently of the library's copy.
const char* const kPaddingHex = "28BF4E5E4E758A4164004E56FFFA01082E2E00B6D0683E802F0CA9FE6453697A";

// Takes two digits per byte, so "28BF" gives 0x28 and 0xBF. An odd last digit is dropped and an
// empty string gives no bytes.
Bytes FromHex(const std::string& hex)
{
    Bytes bytes;
    // Written as i + 1 < size rather than i < size - 1, which would wrap round to a huge bound for
    // an empty string.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Uses the library's own digest, so the models built on it check which bytes go in and in what
// order, not the digest algorithm.
Bytes Md5(const Bytes& input)
{
    uint8_t digest[kQSMD5DigestSize];
    QSMD5(input.data(), static_cast<uint32_t>(input.size()), digest);
    return Bytes(digest, digest + kQSMD5DigestSize);
}

// The revision 2 document key as the format defines it.
Bytes ModelKey(const std::string& password, const Bytes& owner, int32_t permissions, const Bytes& firstId)
{
    Bytes input(password.begin(), password.end());
    const Bytes padding = FromHex(kPaddingHex);
    // Fills the password up to 32 bytes from the front of the padding: "u" takes 31 padding bytes,
    // the empty password all 32, a 32-byte password none. A longer password would put the end of
    // the range before its start, so callers must stay within 32.
    input.insert(input.end(), padding.begin(), padding.begin() + (32 - static_cast<ptrdiff_t>(password.size())));
    input.insert(input.end(), owner.begin(), owner.end());
    // Appends the permissions lowest byte first: -44 is 0xFFFFFFD4 and goes in as D4 FF FF FF. The
    // cast to unsigned keeps the sign out of the shift.
    for (int i = 0; i < 4; ++i)
        input.push_back(static_cast<uint8_t>(static_cast<uint32_t>(permissions) >> (8 * i)));
    input.insert(input.end(), firstId.begin(), firstId.end());
    const Bytes digest = Md5(input);
    // Only the first 5 of the 16 digest bytes make up the key.
    return Bytes(digest.begin(), digest.begin() + 5);
}

// Steps by 37 modulo 256 from the seed: seed 3 gives 3, 40, 77, 114. As 37 is odd, no value
// repeats within 256 bytes, so a shifted or shortened copy does not compare equal.
Bytes Pattern(size_t size, uint8_t seed)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + 37 * i);
    return bytes;
}

// Every test gets a new set of the objects below. The allocator is made first and dropped last, so
// that what the store, the registry and the document allocate and free in between is counted.
class SecurityTest : public ::testing::Test {
protected:
    // GoogleTest calls this once, ahead of the first SetUp, so no test's CountingMemory exists yet
    // and nothing done here enters a test's count.
    static void SetUpTestSuite() { objtest::MakeFirstDocument(); }
    void SetUp() override
    {
        memory_ = std::make_unique<CountingMemory>();
        objtest::StartStore();
        registry_ = PDCryptRegistryNew();
        doc_ = TavDocNewEmpty(0);
        // Starts with every permission granted, so a later 0 shows that setup took them away, and
        // an unchanged kPDPermAll that it left the record alone.
        security_ = PDDocSecurity{nullptr, nullptr, nullptr, nullptr, kPDPermAll, doc_};
    }
    void TearDown() override
    {
        // Goes first because the record points to the document and, after a setup with the
        // Standard filter, to an entry of the registry.
        PDDocReleaseSecurity(&security_);
        TavDocFree(doc_);
        PDCryptRegistryFree(registry_);
        objtest::StopStore();
        // Compared only once everything has been shut down. A test that stops early at an ASSERT
        // while holding a block, such as a key, will fail here as well.
        EXPECT_EQ(memory_->allocations, memory_->frees);
        memory_.reset();
    }

    TavObj Name(const char* name) { return TavNewName(doc_, 0, QSAtomFromString(name)); }
    TavObj Int(int32_t value) { return TavNewInteger(doc_, 0, value); }
    TavObj String(const Bytes& bytes) { return TavNewString(doc_, 0, bytes.data(), static_cast<int32_t>(bytes.size())); }
    // Makes the dictionary with room for exactly the entries given. A dictionary made with
    // indirect 1 has an object number of its own, which ObjectKeys relies on; the default 0 is
    // used for dictionaries nested as values.
    TavObj Dict(std::initializer_list<std::pair<const char*, TavObj>> entries, uint16_t indirect = 0)
    {
        TavObj dict = TavNewDict(doc_, indirect, static_cast<int32_t>(entries.size()));
        for (const auto& entry : entries)
            TavDictPut(dict, QSAtomFromString(entry.first), entry.second);
        return dict;
    }
    // A revision 2 dictionary with the test's O, U and P.
    TavObj Revision2(int32_t version = 1)
    {
        return Dict({{"Filter", Name("Standard")}, {"V", Int(version)}, {"R", Int(2)}, {"O", String(owner_)},
                     {"U", String(user_)}, {"P", Int(permissions_)}},
                    1);
    }
    // PDDocSetupSecurity receives only the record and reaches the dictionary through the document
    // in it, hence the store into doc_->encrypt first. The result is 0 when nothing was raised.
    QSErrorCode Setup(TavObj encrypt, PDAuthProc authorize = nullptr, PDAuthProcWithData withData = nullptr,
                      void* clientData = nullptr)
    {
        doc_->encrypt = encrypt;
        return QSGuarded([&] { PDDocSetupSecurity(&security_, authorize, withData, clientData); });
    }
    // Blocks now held. Tests compare two readings rather than an absolute number, since the
    // fixture itself holds blocks all the time.
    uint32_t Live() const { return memory_->allocations - memory_->frees; }

    std::unique_ptr<CountingMemory> memory_;
    // Null while the registry test has freed the fixture's registry and not yet made a new one.
    void* registry_ = nullptr;
    TavDoc* doc_ = nullptr;
    PDDocSecurity security_{};
    // Seeds 3 and 91 make owner_ and user_ differ at every position, so swapping O and U cannot go
    // unnoticed.
    const Bytes owner_ = Pattern(32, 3);
    const Bytes user_ = Pattern(32, 91);
    // Negative on purpose of the comparison: it must come back as 0xFFFFFFD4 when read as unsigned
    // and as -44 when written to P again.
    const int32_t permissions_ = -44;
};

// The cases also fix the order of the checks. V 2 with an unknown filter gives kOldEncryption, not
// kNoCryptHandler, so V is judged before the handler is looked up. Perms is tried on both sides of
// its length limit: 8 bytes are taken, 7 are refused.
TEST_F(SecurityTest, EveryEncryptedDocumentIsRefused)
{
    const struct {
        const char* what;
        // A function rather than an object, so each dictionary is made when its case runs and not
        // while the table is being filled.
        std::function<TavObj()> encrypt;
        QSErrorCode code;
    } cases[] = {
        {"Standard, V 1, R 2", [&] { return Revision2(1); }, kNeedPassword},
        {"Standard without V", [&] { return Dict({{"Filter", Name("Standard")}, {"R", Int(2)}, {"P", Int(-4)}}); },
         kNeedPassword},
        {"V 2 before any handler", [&] { return Dict({{"Filter", Name("Other")}, {"V", Int(2)}, {"R", Int(3)}}); },
         kOldEncryption},
        {"V 4", [&] { return Revision2(4); }, kOldEncryption},
        {"V 1 with R 3", [&] { return Dict({{"Filter", Name("Standard")}, {"V", Int(1)}, {"R", Int(3)}}); },
         kOldEncryptionSyntax},
        {"no R", [&] { return Dict({{"Filter", Name("Standard")}, {"V", Int(1)}}); }, kOldEncryptionSyntax},
        {"R a name", [&] { return Dict({{"Filter", Name("Standard")}, {"R", Name("Two")}}); }, kOldEncryptionSyntax},
        {"revision-1 form, integer Perms",
         [&] { return Dict({{"Filter", Name("Standard")}, {"R", Int(1)}, {"Owner", String(owner_)},
                            {"User", String(user_)}, {"Perms", Int(-1)}}); },
         kNeedPassword},
        {"revision-1 form R -4, 8-byte Perms",
         [&] { return Dict({{"Filter", Name("Standard")}, {"R", Int(-4)}, {"Perms", String(Pattern(8, 1))}}); },
         kNeedPassword},
        {"revision-1 form, 7-byte Perms",
         [&] { return Dict({{"Filter", Name("Standard")}, {"R", Int(1)}, {"Perms", String(Pattern(7, 1))}}); },
         kOldEncryptionSyntax},
        {"revision-1 form without Perms", [&] { return Dict({{"Filter", Name("Standard")}, {"R", Int(1)}}); },
         kOldEncryptionSyntax},
        {"another filter", [&] { return Dict({{"Filter", Name("Custom")}, {"V", Int(1)}, {"R", Int(2)}}); },
         kNoCryptHandler},
        {"Filter not a name", [&] { return Dict({{"Filter", Int(1)}, {"R", Int(2)}}); }, kExpectedName},
    };
    for (const auto& c : cases) {
        // Must come before the record is overwritten: the data of the case before is reachable
        // only through it and would otherwise be lost, upsetting the count in TearDown. On the
        // first pass there is nothing to free.
        PDDocReleaseSecurity(&security_);
        security_ = PDDocSecurity{nullptr, nullptr, nullptr, nullptr, kPDPermAll, doc_};
        EXPECT_EQ(Setup(c.encrypt()), c.code) << c.what;
        // Whatever the reason for the refusal, no key may have been installed in the document.
        EXPECT_EQ(doc_->cryptKey, nullptr) << c.what;
        // With kNeedPassword the Standard handler has accepted the dictionary and made its data,
        // so the record is filled in although the document stays closed. The other codes come
        // without data.
        if (c.code == kNeedPassword) {
            EXPECT_EQ(security_.cryptHandler, PDCryptStandardEntry()) << c.what;
            EXPECT_EQ(security_.cryptHandler2, PDCryptStandardEntry()) << c.what;
            EXPECT_EQ(security_.permissions, 0u) << c.what;
            ASSERT_NE(security_.cryptData, nullptr) << c.what;
            // Both slots hold the same block. Releasing the record has to notice this, which
            // SharedDataIsFreedOnce checks.
            EXPECT_EQ(security_.cryptData, security_.cryptData2) << c.what;
            EXPECT_EQ(static_cast<PDStdSecurityData*>(security_.cryptData)->size, 528u) << c.what;
        } else {
            EXPECT_EQ(security_.cryptData, nullptr) << c.what;
        }
    }
}

// Null, a name and an integer all count as no encryption: setup raises nothing and the permissions
// stay as they were. No release is needed between passes, as no data is ever made.
TEST_F(SecurityTest, AnEncryptThatIsNoDictionaryLeavesTheDocumentAlone)
{
    for (TavObj encrypt : {TavNewNull(), Name("Standard"), Int(7)}) {
        EXPECT_EQ(Setup(encrypt), 0u);
        EXPECT_EQ(security_.cryptHandler, nullptr);
        EXPECT_EQ(security_.cryptData, nullptr);
        EXPECT_EQ(security_.permissions, kPDPermAll);
        // With no handler in the record there is nobody to ask, so authorising raises instead of
        // answering 0.
        EXPECT_EQ(QSGuarded([&] { PDDocAuthorize(&security_, kPDAuthorizeUser, nullptr); }), kNeedCryptHandler);
    }
}

// What the callbacks below were called with, and what they are to use and answer. It is global
// because the plain callback has no parameter through which a test could pass its own record.
struct AuthorizeCalls {
    int plain = 0;
    int withData = 0;
    void* data = nullptr;
    uint16_t answer = 1;
    const char* password = nullptr;
};
AuthorizeCalls gCalls;

// Calls back into PDDocAuthorize while setup is still running, then returns the answer set by the
// case whatever that call gave. An answer of 1 thus claims success independently of the password.
uint16_t CountingAuthorize(PDDocSecurity* doc)
{
    ++gCalls.plain;
    PDDocAuthorize(doc, kPDAuthorizeUser, gCalls.password);
    return gCalls.answer;
}

// Authorises as owner, where the plain callback does so as user, and keeps the pointer it was
// given so the test can see that it arrived unchanged.
uint16_t CountingAuthorizeWithData(PDDocSecurity* doc, void* data)
{
    ++gCalls.withData;
    gCalls.data = data;
    PDDocAuthorize(doc, kPDAuthorizeOwner, gCalls.password);
    return gCalls.answer;
}

// A callback that answers 1 still ends in kNeedPassword. When both kinds are given, the plain one
// is called and the one with data is not.
TEST_F(SecurityTest, TheAuthoriseProceduresCannotOpenIt)
{
    const struct {
        const char* what;
        bool plain, withData;
        uint16_t answer;
        const char* password;
        int plainCalls, withDataCalls;
    } cases[] = {
        {"plain, true with a password", true, false, 1, "u", 1, 0},
        {"plain, true with the empty password", true, false, 1, "", 1, 0},
        {"plain, false", true, false, 0, nullptr, 1, 0},
        {"both given: the plain one", true, true, 1, "o", 1, 0},
        {"with data only", false, true, 1, "o", 0, 1},
    };
    int clientData = 0;
    for (const auto& c : cases) {
        PDDocReleaseSecurity(&security_);
        security_ = PDDocSecurity{nullptr, nullptr, nullptr, nullptr, kPDPermAll, doc_};
        // Clears the counters and the data pointer, which would otherwise carry over from the case
        // before.
        gCalls = AuthorizeCalls();
        gCalls.answer = c.answer;
        gCalls.password = c.password;
        // The data pointer is passed in every case, even where the callback that would receive it
        // is absent.
        EXPECT_EQ(Setup(Revision2(), c.plain ? CountingAuthorize : nullptr,
                        c.withData ? CountingAuthorizeWithData : nullptr, &clientData),
                  kNeedPassword)
            << c.what;
        EXPECT_EQ(gCalls.plain, c.plainCalls) << c.what;
        EXPECT_EQ(gCalls.withData, c.withDataCalls) << c.what;
        if (c.withDataCalls) {
            EXPECT_EQ(gCalls.data, &clientData) << c.what;
        }
        // Asks about the open bit only; the other permission bits are not looked at here.
        EXPECT_EQ(security_.permissions & kPDPermOpen, 0u) << c.what;
    }
}

TEST_F(SecurityTest, StandardDataAndTheRevision2Key)
{
    // Two different IDs, so a key made from the wrong one does not match the model.
    const Bytes first = Pattern(16, 200), second = Pattern(16, 100);
    // The second ID goes before the first in this call, while the key has to be made from the
    // first.
    TavDocSetFileID(doc_, second.data(), first.data(), 16, 16);
    // The refusal leaves handler and data in the record, which is what lets the rest of the test
    // use them.
    ASSERT_EQ(Setup(Revision2()), kNeedPassword);
    const PDStdSecurityData* data = static_cast<PDStdSecurityData*>(security_.cryptData);
    EXPECT_EQ(data->revision, 2u);
    EXPECT_EQ(Bytes(data->owner, data->owner + 32), owner_);
    EXPECT_EQ(Bytes(data->user, data->user + 32), user_);
    EXPECT_EQ(data->permissionsRead, static_cast<uint32_t>(permissions_));
    // Lengths 0, 1, 17 and 32: both ends of the range that the padding covers and two lengths
    // between.
    for (const char* password : {"", "u", "a longer password", "exactly thirty-two bytes long!!!"}) {
        // The answer is 0 for each of these passwords, yet authorising is what sets the password
        // that getDecryptKey then works from.
        EXPECT_EQ(PDDocAuthorize(&security_, kPDAuthorizeUser, password), 0u) << password;
        uint8_t* key = nullptr;
        uint32_t length = 0;
        security_.cryptHandler->handler->getDecryptKey(&security_, &key, &length);
        ASSERT_EQ(length, 5u);
        EXPECT_EQ(Bytes(key, key + 5), ModelKey(password, owner_, permissions_, first)) << password;
        // The key is a block made for the caller. It has to be freed before the next getDecryptKey
        // overwrites the pointer.
        QSMemFree(key);
        // Authorising as the user again gives the same key.
        EXPECT_EQ(PDDocAuthorize(&security_, kPDAuthorizeUser, password), 0u) << password;
        security_.cryptHandler->handler->getDecryptKey(&security_, &key, &length);
        EXPECT_EQ(Bytes(key, key + 5), ModelKey(password, owner_, permissions_, first)) << password;
        QSMemFree(key);
    }
    // No ID: the key is made without it.
    TavDocSetFileID(doc_, nullptr, nullptr, 0, 0);
    EXPECT_EQ(PDDocAuthorize(&security_, kPDAuthorizeUser, "u"), 0u);
}

TEST_F(SecurityTest, SharedDataIsFreedOnce)
{
    ASSERT_EQ(Setup(Revision2()), kNeedPassword);
    void* shared = security_.cryptData;
    ASSERT_EQ(shared, security_.cryptData2);
    // Taken after setup, so the one block fewer below is the shared data.
    const uint32_t live = Live();
    PDDocReleaseSecurity(&security_);
    EXPECT_EQ(security_.cryptData, nullptr);
    EXPECT_EQ(security_.cryptData2, nullptr);
    EXPECT_EQ(Live(), live - 1);  // CountingMemory fails a second free of one block

    // Replacing one slot keeps data the other still holds; different data is freed.
    ASSERT_EQ(Setup(Revision2()), kNeedPassword);
    void* data = security_.cryptData;
    // Ownership passes to the record with PDDocSetCryptData, and the release in TearDown frees it.
    void* other = QSMemAlloc(16);
    // Counts both the shared data and the new block, so the next two steps can each be compared
    // with it.
    const uint32_t before = Live();
    // The first slot gives up the old data while the second still holds it, so nothing may be
    // freed yet.
    PDDocSetCryptData(&security_, other);
    EXPECT_EQ(Live(), before);
    // Now the last holder lets go and the old data is freed, one block fewer. The local pointer
    // data must not be followed after this.
    PDDocSetCryptData2(&security_, nullptr);
    EXPECT_EQ(Live(), before - 1);
    EXPECT_EQ(PDDocGetCryptData(&security_), other);
    EXPECT_EQ(PDDocGetCryptData2(&security_), nullptr);
    (void)data;
}

TEST_F(SecurityTest, FillingEncryptWritesWhatWasRead)
{
    ASSERT_EQ(Setup(Revision2()), kNeedPassword);
    PDCryptHandlerRec* handler = security_.cryptHandler->handler;
    const TavObj filled = Dict({{"R", Int(2)}});
    handler->fillEncryptDict(&security_, filled);
    // Copies by the length returned rather than up to a zero byte, since these strings are binary.
    auto bytesOf = [](TavObj string) {
        uint32_t length = 0;
        const uint8_t* bytes = TavStringValue(string, &length);
        return Bytes(bytes, bytes + length);
    };
    EXPECT_EQ(TavIntegerValue(TavDictGet(filled, QSAtomFromString("R"))), 2);
    EXPECT_EQ(bytesOf(TavDictGet(filled, QSAtomFromString("O"))), owner_);
    EXPECT_EQ(bytesOf(TavDictGet(filled, QSAtomFromString("U"))), user_);
    EXPECT_EQ(TavIntegerValue(TavDictGet(filled, QSAtomFromString("P"))), permissions_);

    // The revision-1 form (nothing granted, so it stays that form).
    PDDocReleaseSecurity(&security_);
    security_ = PDDocSecurity{nullptr, nullptr, nullptr, nullptr, kPDPermAll, doc_};
    const Bytes block = Pattern(8, 9);
    // Eight bytes more than the 32 kept, so cutting can be told from copying.
    const Bytes longUser = Pattern(40, 5);
    ASSERT_EQ(Setup(Dict({{"Filter", Name("Standard")}, {"R", Int(1)}, {"Owner", String(owner_)},
                          {"User", String(longUser)}, {"Perms", String(block)}})),
              kNeedPassword);
    const PDStdSecurityData* data = static_cast<PDStdSecurityData*>(security_.cryptData);
    EXPECT_EQ(data->revision, 1u);
    // A longer string is cut to 32 bytes.
    EXPECT_EQ(Bytes(data->user, data->user + 32), Bytes(longUser.begin(), longUser.begin() + 32));
    // The same 32 bytes that ModelKey would make from an empty password.
    EXPECT_EQ(Bytes(data->userPassword, data->userPassword + 32), FromHex(kPaddingHex));
    // Starts empty, so the entries found afterwards were all written by fillEncryptDict.
    const TavObj form1 = Dict({});
    security_.cryptHandler->handler->fillEncryptDict(&security_, form1);
    EXPECT_EQ(TavIntegerValue(TavDictGet(form1, QSAtomFromString("R"))), 1);
    EXPECT_EQ(bytesOf(TavDictGet(form1, QSAtomFromString("Owner"))), owner_);
    EXPECT_EQ(bytesOf(TavDictGet(form1, QSAtomFromString("Perms"))), block);
    // This form uses the names Owner, User and Perms, so the names of the revision 2 form must not
    // appear beside them.
    EXPECT_FALSE(TavDictKnown(form1, QSAtomFromString("O")));
}

TEST_F(SecurityTest, ObjectKeys)
{
    const Bytes documentKey = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    // Seven bytes are offered and five are used; the model below therefore takes only the first
    // five.
    TavDocInstallKey(doc_, 1, documentKey.data(), 7);
    ASSERT_EQ(doc_->cryptKeyLength, 10u);  // 5 bytes of key, 5 for the object
    EXPECT_EQ(doc_->cryptMode, 1u);
    // One object with a number and two levels of direct dictionaries inside it, which have none of
    // their own.
    const TavObj holder = Dict({{"Inner", Dict({{"Deep", Dict({})}})}}, 1);
    const TavObj inner = TavDictGet(holder, QSAtomFromString("Inner"));
    const TavObj deep = TavDictGet(inner, QSAtomFromString("Deep"));
    // Direct and held by nothing, so there is no object number to make a key from.
    const TavObj loose = Dict({});
    const uint32_t number = TavObjNumber(holder);
    // Adds three bytes of the number and two of the generation to the 5 key bytes, lowest first.
    // Number 0x123456 with generation 7 adds 56 34 12 07 00. The digest is cut to 10 bytes, the 5
    // + 5 checked above.
    auto model = [&](uint32_t n, uint16_t g) {
        Bytes input(documentKey.begin(), documentKey.begin() + 5);
        input.insert(input.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                                   static_cast<uint8_t>(g), static_cast<uint8_t>(g >> 8)});
        const Bytes digest = Md5(input);
        return Bytes(digest.begin(), digest.begin() + 10);
    };
    // The length goes in as the size of the buffer and comes back as the size of the key. It comes
    // back as 0 when the object is not to be enciphered, which gives an empty result here.
    auto key = [&](TavObj obj, QSStm* stm = nullptr) {
        uint8_t out[16] = {};
        uint32_t length = sizeof out;
        TavMakeObjectKeyForObj(doc_, obj, stm, out, &length, 0);
        return Bytes(out, out + length);
    };
    EXPECT_EQ(key(holder), model(number, 0));
    // A direct object takes the key of the numbered object that holds it, however deep it lies.
    EXPECT_EQ(key(inner), model(number, 0));
    EXPECT_EQ(key(deep), model(number, 0));
    EXPECT_TRUE(key(loose).empty());
    EXPECT_TRUE(key(Int(3)).empty());
    // By number and generation, as the parser asks.
    uint8_t out[16];
    uint32_t length = sizeof out;
    // The generation is passed before the number, the reverse of the model's order.
    TavMakeObjectKey(doc_, 1, 7, 0x123456, nullptr, out, &length, 1);
    EXPECT_EQ(Bytes(out, out + length), model(0x123456, 7));
    // Swapped objects: a direct one gets five zero bytes.
    EXPECT_EQ(key(deep, doc_->tempReadStm), model(0, 0));
    // The Encrypt dictionary and what it holds are never enciphered.
    const TavObj encrypt = Dict({{"O", Dict({})}}, 1);
    doc_->encrypt = encrypt;
    EXPECT_TRUE(key(encrypt).empty());
    EXPECT_TRUE(key(TavDictGet(encrypt, QSAtomFromString("O"))).empty());
    // The exception covers the Encrypt dictionary alone; other objects keep their keys while it is
    // set.
    EXPECT_EQ(key(holder), model(number, 0));
    doc_->encrypt = TavNewNull();
    // A buffer shorter than the key.
    length = 9;
    // Nine is one byte short of the 10-byte key. The call raises rather than hand out a shortened
    // key.
    EXPECT_EQ(QSGuarded([&] { TavMakeObjectKey(doc_, 1, 0, 5, nullptr, out, &length, 0); }), kEncryptionErr);

    // Mode 0: the document key itself, cut to 5 bytes.
    TavDocInstallKey(doc_, 0, documentKey.data(), 7);
    // No room is added for an object number, as every object shares the same key in this mode.
    EXPECT_EQ(doc_->cryptKeyLength, 5u);
    EXPECT_EQ(key(holder), Bytes(documentKey.begin(), documentKey.begin() + 5));
    EXPECT_EQ(key(deep), Bytes(documentKey.begin(), documentKey.begin() + 5));
    // No key: nothing is enciphered.
    TavDocSetCryptKey(doc_, 1, nullptr, 0);
    EXPECT_TRUE(key(holder).empty());
    EXPECT_EQ(doc_->cryptKey, nullptr);
    // The copy refused.
    memory_->FailAfter(0);
    // The step before left no key, and a refused copy must not leave half of one either.
    EXPECT_EQ(QSGuarded([&] { TavDocSetCryptKey(doc_, 1, documentKey.data(), 5); }), kNoMemory);
    // Ends the refusing, so that the rest of the test and TearDown can allocate again.
    memory_->FailAfter(-1);
    EXPECT_EQ(doc_->cryptKey, nullptr);
}

// The bytes in the destination have to survive all three entry points, even though source and
// destination differ throughout the comparison.
TEST_F(SecurityTest, TheCipherStepWritesNothing)
{
    const Bytes source = Pattern(40, 1);
    Bytes destination = Pattern(40, 77);
    const Bytes before = destination;
    const uint8_t key[5] = {1, 2, 3, 4, 5};
    TavCipherBuffer(source.data(), 40, destination.data(), key, 5);
    TavCipherBuffer40(source.data(), 40, destination.data(), key, 5);
    TavCipherBufferN(source.data(), 40, destination.data(), key, 5);
    EXPECT_EQ(destination, before);
    memory_->FailAfter(0);
    // Shows that TavCipherBuffer allocates while it works: refusing the first request makes it
    // raise.
    EXPECT_EQ(QSGuarded([&] { TavCipherBuffer(source.data(), 40, destination.data(), key, 5); }), kNoMemory);
    memory_->FailAfter(-1);
}

TEST_F(SecurityTest, CipherStreamsPassTheirBytes)
{
    const Bytes base = Pattern(10000, 4);
    const uint8_t key[10] = {};
    // A length of -1 reads to the end of the base, and 20000 stops at the 10000 bytes there are.
    // The others end inside the base.
    const struct {
        int32_t length;
        size_t expected;
    } cases[] = {{10, 10}, {0, 0}, {-1, 10000}, {4096, 4096}, {5000, 5000}, {20000, 10000}};
    for (const auto& c : cases) {
        // A new base for each case, because closing the stream above closes this one as well.
        QSStm* below = QSMemStmOpen(base.data(), static_cast<uint32_t>(base.size()));
        QSStm* decrypt = TavDecryptStmOpen(below, c.length, key, 10);
        Bytes got;
        for (int ch; (ch = QSStmGetc(decrypt)) != -1;)
            got.push_back(static_cast<uint8_t>(ch));
        EXPECT_EQ(got, Bytes(base.begin(), base.begin() + static_cast<ptrdiff_t>(c.expected))) << c.length;
        EXPECT_TRUE(decrypt->endFlag) << c.length;
        // The base stands right behind what was read.
        EXPECT_EQ(QSStmGetc(below), c.expected < base.size() ? base[c.expected] : -1) << c.length;
        QSStmClose(decrypt);  // the base too
    }

    VectorTarget target;
    QSStm* encrypt = TavEncryptStmOpen(&target.stm, key, 10);
    EXPECT_EQ(QSStmWrite(base.data(), 1, static_cast<uint32_t>(base.size()), encrypt), base.size());
    // The target is examined only after the close, when the encrypting stream can hold nothing
    // back.
    EXPECT_EQ(QSStmClose(encrypt), 0);
    EXPECT_EQ(target.Take(), base);

    // Takes far less than the 10000 bytes offered, so the write fails part of the way through.
    VectorTarget small(100);
    QSStm* shortWrite = TavEncryptStmOpen(&small.stm, key, 10);
    EXPECT_EQ(QSGuarded([&] { QSStmWrite(base.data(), 1, static_cast<uint32_t>(base.size()), shortWrite); }),
              kWriteError);
    // The raise leaves the stream open, so it still has to be released for the count in TearDown
    // to balance.
    QSStmDispose(shortWrite);
}

// Lets n allocations through and refuses the next, with n growing until creation succeeds. Each
// failure on the way must leave neither a Standard entry nor a block behind.
TEST_F(SecurityTest, TheRegistryAtEveryRefusedAllocation)
{
    PDCryptRegistryFree(registry_);
    // Keeps TearDown from freeing the old registry a second time if the test stops early.
    registry_ = nullptr;
    EXPECT_EQ(PDCryptStandardEntry(), nullptr);
    for (int32_t n = 0;; ++n) {
        const uint32_t live = Live();
        void* registry = nullptr;
        memory_->FailAfter(n);
        const QSErrorCode code = QSGuarded([&] { registry = PDCryptRegistryNew(); });
        // Switched off before anything is checked, so that only the creation itself meets the
        // refusal.
        memory_->FailAfter(-1);
        if (code == 0) {
            ASSERT_NE(PDCryptStandardEntry(), nullptr);
            PDCryptHandlerRec* handler = PDCryptStandardEntry()->handler;
            EXPECT_EQ(handler->size, 48u);
            EXPECT_NE(handler->authorize, nullptr);
            EXPECT_NE(handler->newSecurityData, nullptr);
            EXPECT_NE(handler->getDecryptKey, nullptr);
            EXPECT_NE(handler->fillEncryptDict, nullptr);
            // The handler brings no procedure of its own for this; PDDocReleaseSecurity frees the
            // data all the same.
            EXPECT_EQ(handler->freeSecurityData, nullptr);
            EXPECT_EQ(PDCryptStandardEntry()->filter, QSAtomFromString("Standard"));
            // Handed to the fixture, whose TearDown frees it.
            registry_ = registry;
            // Success at n above 1 means that at least two different allocations were refused
            // first.
            EXPECT_GT(n, 1);
            break;
        }
        EXPECT_EQ(code, kNoMemory) << n;
        EXPECT_EQ(PDCryptStandardEntry(), nullptr) << n;
        EXPECT_EQ(Live(), live) << n;
        // Stops the loop if creation keeps failing for some other reason.
        ASSERT_LT(n, 20);
    }
}

}  // namespace
