// Notifications, properties, the document-library record and the support
// layer's start and end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pdflib/core/QSLibrary.h"
#include "pdflib/core/QSNotify.h"
#include "pdflib/tests/CountingMemory.h"

namespace {

// Exercises library state that the calls reach without a handle: notification handlers, properties
// and the document-library record. The notification tests register handlers that append to a log,
// fire a PDNotify call and compare the log, so order and arguments show up as text. Because the
// state is shared, the fixture surrounds each of these tests with QSNotifyInit and
// QSNotifyTerminate, and a test must unregister what it registered. The last two tests set up and
// tear down their own state.
class NotifyTest : public ::testing::Test {
protected:
    void SetUp() override { QSNotifyInit(); }
    void TearDown() override
    {
        EXPECT_EQ(QSNotifyCount(), 0u) << "a handler left registered";
        QSNotifyTerminate();
    }
};

// Handed to OnDocClose as its data pointer. The log belongs to the test, and several listeners may
// write to the same one.
struct Listener {
    std::string* log;
    char name;
    bool raises;
};

void OnDocClose(void* document, void* data)
{
    Listener* listener = static_cast<Listener*>(data);
    *listener->log += listener->name;
    *listener->log += static_cast<const char*>(document);
    // Raising comes after the logging, so the log proves that the handler ran even when it fails.
    if (listener->raises)
        QSRaise(0x40000003);
}

TEST_F(NotifyTest, NewestFirstAndARaisingHandlerDoesNotStopTheWalk)
{
    std::string log;
    Listener first{&log, 'a', false}, second{&log, 'b', true}, third{&log, 'c', false};
    QSNotifyRegisterDocClose(59, OnDocClose, &first);
    QSNotifyRegisterDocClose(59, OnDocClose, &second);
    QSNotifyRegisterDocClose(59, OnDocClose, &third);
    PDNotifyDocWillClose(const_cast<char*>("!"));
    EXPECT_EQ(log, "c!b!a!");
    // The raise in the second handler must be fully unwound, with no exception frame left on the
    // stack.
    EXPECT_EQ(QSExcStackDepth(), 0u);
    // An entry is matched by number, tag, procedure and data together. The three share everything
    // but the data, so each needs its own call.
    for (Listener* l : {&first, &second, &third})
        QSNotifyUnregister(59, nullptr, QSNotifyProcOf(OnDocClose), l);
}

TEST_F(NotifyTest, TwiceRegisteredRunsTwiceAndUnregisterRemovesOne)
{
    std::string log;
    Listener once{&log, 'x', false};
    QSNotifyRegisterDocClose(59, OnDocClose, &once);
    QSNotifyRegisterDocClose(59, OnDocClose, &once);
    PDNotifyDocWillClose(const_cast<char*>("."));
    // Equal registrations are not merged: the same number, procedure and data entered twice give
    // two runs for one notification.
    EXPECT_EQ(log, "x.x.");
    QSNotifyUnregister(59, nullptr, QSNotifyProcOf(OnDocClose), &once);
    log.clear();
    PDNotifyDocWillClose(const_cast<char*>("."));
    EXPECT_EQ(log, "x.");
    // A different tag matches nothing.
    int tag;
    QSNotifyUnregister(59, &tag, QSNotifyProcOf(OnDocClose), &once);
    EXPECT_EQ(QSNotifyCount(), 1u);
    QSNotifyUnregister(59, nullptr, QSNotifyProcOf(OnDocClose), &once);
}

TEST_F(NotifyTest, DocCloseRegistrationTakesOnly59)
{
    // A refused number raises 0x40000003, which QSGuarded hands back as its result. The count at
    // the end shows that a refusal leaves no entry behind.
    for (uint32_t number : {0u, 16u, 58u, 60u, 1000u})
        EXPECT_EQ(QSGuarded([&] { QSNotifyRegisterDocClose(number, OnDocClose, nullptr); }), 0x40000003u)
            << number;
    EXPECT_EQ(QSGuarded([] { QSNotifyRegister(60, nullptr, QSNotifyProcOf(OnDocClose), nullptr); }),
              0x40000003u);
    EXPECT_EQ(QSNotifyCount(), 0u);
}

// The handlers below become plain function pointers and so cannot capture a local string. The log
// outlives the test, which is why it is cleared before the first notification.
std::string gAnnotLog;

TEST_F(NotifyTest, AnnotationNotificationsCarryTheirArguments)
{
    int page = 0;
    QSAnnotWillRemoveProc willRemove = [](void* p, int32_t index, void* data) {
        gAnnotLog += "willRemove " + std::to_string(index) + (p && data ? " ok;" : " bad;");
    };
    QSAnnotDidRemoveProc didRemove = [](void* p, int32_t index, QSErrorCode error, void* data) {
        gAnnotLog += "didRemove " + std::to_string(index) + " " + std::to_string(error) + (p && data ? " ok;" : " bad;");
    };
    QSAnnotWillChangeProc willChange = [](uint32_t w0, uint32_t w1, QSAtom key, void*) {
        gAnnotLog += "willChange " + std::to_string(w0) + "/" + std::to_string(w1) + " " + std::to_string(key) + ";";
        // The notifications below are not wrapped in QSGuarded, so this raise has to be stopped
        // inside the notifying call, for the plain and the Safe variant alike.
        QSRaise(0x40000001);
    };
    QSAnnotDidChangeProc didChange = [](uint32_t w0, uint32_t w1, QSAtom key, QSErrorCode error, void*) {
        gAnnotLog += "didChange " + std::to_string(w0) + "/" + std::to_string(w1) + " " + std::to_string(key) + " " +
                     std::to_string(error) + ";";
    };
    // Handlers with different signatures all go through QSNotifyProcOf into the same parameter, so
    // the number must be the one whose notification passes those arguments.
    QSNotifyRegister(37, nullptr, QSNotifyProcOf(willRemove), &page);
    QSNotifyRegister(38, nullptr, QSNotifyProcOf(didRemove), &page);
    QSNotifyRegister(40, nullptr, QSNotifyProcOf(willChange), nullptr);
    QSNotifyRegister(41, nullptr, QSNotifyProcOf(didChange), nullptr);
    gAnnotLog.clear();
    PDNotifyAnnotWillRemove(&page, 3);
    PDNotifyAnnotDidRemove(&page, 3, 7);
    PDNotifyAnnotWillChange(11, 12, 79);
    PDNotifyAnnotWillChangeSafe(13, 14, 80);
    PDNotifyAnnotDidChange(11, 12, 79, 0);
    PDNotifyAnnotDidChangeSafe(1, 2, 86, 5);
    EXPECT_EQ(gAnnotLog,
              "willRemove 3 ok;didRemove 3 7 ok;willChange 11/12 79;willChange 13/14 80;"
              "didChange 11/12 79 0;didChange 1/2 86 5;");
    QSNotifyUnregister(37, nullptr, QSNotifyProcOf(willRemove), &page);
    QSNotifyUnregister(38, nullptr, QSNotifyProcOf(didRemove), &page);
    QSNotifyUnregister(40, nullptr, QSNotifyProcOf(willChange), nullptr);
    QSNotifyUnregister(41, nullptr, QSNotifyProcOf(didChange), nullptr);
}

TEST(PropertiesTest, SupportInitSetsTheProductAndUnwindsOnFailure)
{
    // Each round allows one more allocation than the last, so QSSupportInit fails at each of its
    // allocations in turn until n is large enough. A failed round must leave no atom table, no
    // properties and no unfreed memory; the first success runs its own checks and ends the loop.
    for (int32_t n = 0;; ++n) {
        CountingMemory memory;
        memory.FailAfter(n);
        const QSErrorCode code = QSGuarded([] { QSSupportInit(); });
        // Refusals end here, since the properties added below may need memory.
        memory.FailAfter(-1);
        if (code == 0) {
            EXPECT_EQ(QSGetProperty(358, 0), 1u);
            EXPECT_STREQ(reinterpret_cast<const char*>(QSGetProperty(359, 0)), "Corvane PDF Library");
            EXPECT_EQ(QSAtomFromString("Product"), 359u);
            // Replacing keeps one entry per key; new keys append.
            for (uint32_t v = 0; v < 10; ++v)
                QSSetProperty(static_cast<QSAtom>(400 + v), v);
            QSSetProperty(358, 0);
            // A stored 0 counts as a value and wins over the default 9. Key 12 has no entry, so
            // its default 99 comes back.
            EXPECT_EQ(QSGetProperty(358, 9), 0u);
            EXPECT_EQ(QSGetProperty(405, 99), 5u);
            EXPECT_EQ(QSGetProperty(12, 99), 99u);
            // 358 and 359 from the start plus 400 to 409 make 12; setting 358 again added none.
            EXPECT_EQ(QSPropertyCount(), 12u);
            QSSupportTerminate();
            EXPECT_EQ(memory.allocations, memory.frees);
            break;
        }
        EXPECT_EQ(QSAtomTable(), nullptr);
        EXPECT_EQ(QSPropertyCount(), 0u);
        EXPECT_EQ(memory.allocations, memory.frees) << "refusing allocation " << n;
        // Stops the loop if the start never succeeds.
        ASSERT_LT(n, 1000);
    }
}

TEST(LibraryRecordTest, TranslationsAndTheDocumentWalk)
{
    PDLibraryRecord* record = PDLibraryRecordNew();
    EXPECT_EQ(PDGetLibraryRecord(), record);
    EXPECT_EQ(PDHostEncodingIsSet(), 1u);
    // 0xFFFF stands for a code with no host equivalent and comes out as a space, 0x20.
    record->docToHost[0x41] = 0xFFFF;
    record->docToHost[0x42] = 0x1C4;  // only the low byte is taken
    const uint8_t source[] = {'A', 'B', 'C'};
    uint8_t destination[3];
    PDTranslateToHostEncoding(source, destination, 3);
    EXPECT_EQ(destination[0], 0x20);
    EXPECT_EQ(destination[1], 0xC4);
    EXPECT_EQ(destination[2], 'C');

    int8_t table[256] = {};
    // The code is an unsigned index, 0x90 or 144, while the entry is signed, so -3 must come back
    // as -3.
    table[0x90] = -3;
    const uint8_t code = 0x90;
    EXPECT_EQ(PDTranslateCharCode(&code), 0);  // no table yet
    record->translationTable = table;
    EXPECT_EQ(PDTranslateCharCode(&code), 0);  // encoding id 0
    // A lookup needs both the table and a nonzero encoding id; with either one absent the result
    // is 0.
    record->currentEncodingId = 5;
    EXPECT_EQ(PDTranslateCharCode(&code), -3);

    char docs[3] = {'p', 'q', 'r'};
    for (char& doc : docs) {
        void* pointer = &doc;
        // The list takes the address of the element, and here the element is itself a pointer. The
        // walk later passes that pointer to the callback as doc.
        QSListAppend(record->openDocs, &pointer);
    }
    std::string seen;
    PDEnumOpenDocs(
        [](void* doc, void* data) -> uint16_t {
            *static_cast<std::string*>(data) += *static_cast<char*>(doc);
            // Returning 0 ends the walk, so 'q' is still logged but 'r' is never visited.
            return *static_cast<char*>(doc) != 'q';
        },
        &seen);
    EXPECT_EQ(seen, "pq");
    PDLibraryRecordFree();
    EXPECT_EQ(PDGetLibraryRecord(), nullptr);
    // With the record gone the translation falls back to 0, though the table itself still exists.
    EXPECT_EQ(PDTranslateCharCode(&code), 0);
}

}  // namespace
