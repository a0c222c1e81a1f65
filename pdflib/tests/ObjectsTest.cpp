// Object handles and operations through a new document: identity and
// equality, stale handles after a free, values and their conversions,
// arrays and dictionaries with their limits, the container rule, marking,
// the nesting cap, enumeration, freeing trees and the memory charged.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pdflib/core/QSStrTable.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavObj.h"
#include "pdflib/core/objects/TavStore.h"

namespace {

// Drives the object layer through its public calls and checks results, raised codes and the stored
// entries behind the handles. The fixture sets up the atom table, then the store, then a document,
// and takes them down in reverse; the tests run once per budget mode. A handle is a small value of
// two words, a and b: a direct scalar carries its value in it, while other objects are found
// through the document's direct or indirect table. Code turns a raise into a comparable number,
// and Entry and List reach into the tables and bodies.
constexpr QSErrorCode kExpectedNumber = 0x20010010;
constexpr QSErrorCode kExpectedName = 0x20010012;
constexpr QSErrorCode kExpectedString = 0x20010013;
constexpr QSErrorCode kExpectedDict = 0x2001000E;
constexpr QSErrorCode kExpectedArray = 0x2001000F;
constexpr QSErrorCode kExpectedBoolean = 0x20010011;
constexpr QSErrorCode kListOverflow = 0x4001000A;
constexpr QSErrorCode kInvalidAssignment = 0x40010015;
constexpr QSErrorCode kInvalidObj = 0x40010017;
constexpr QSErrorCode kArrayBounds = 0x40010018;
constexpr QSErrorCode kStringTooLong = 0x2002000F;
constexpr QSErrorCode kBadSyntax = 0x20010003;

// Every case runs at the library's budget, at the smallest budget, and
// with a purge at every charge (which drops whatever it can between any
// two allocations, so a body address kept too long is caught).
enum Mode { kLibraryBudget, kSmallestBudget, kPurgeAtEveryCharge };

class ObjectsTest : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override
    {
        QSAtomTableInit();
        // Only the library mode gets 200000; the purging mode runs at 100000 as well.
        TavStoreInit(nullptr, nullptr, GetParam() == kLibraryBudget ? 200000 : 100000);
        TavStoreSetPurgeEveryCharge(GetParam() == kPurgeAtEveryCharge);
        doc_ = TavDocNew(0);
    }
    void TearDown() override
    {
        // All documents go before the store is terminated, the additional ones a test has put in
        // others_ included.
        for (TavDoc* doc : others_)
            TavDocFree(doc);
        TavDocFree(doc_);
        TavStoreSetPurgeEveryCharge(0);
        TavStoreTerminate();
        QSAtomTableFree();
    }
    bool Purging() const { return GetParam() == kPurgeAtEveryCharge; }

    template <class Body>
    static QSErrorCode Code(Body&& body)
    {
        return QSGuarded(body);
    }

    // Direct and indirect objects are numbered in separate tables, so the number alone does not
    // identify an entry; the indirect bit of the handle picks the table.
    TavEntry* Entry(TavObj obj)
    {
        return TavStoreGetEntry(doc_, TavObjNumber(obj), TavObjIsIndirect(obj));
    }

    // Arrays and dictionaries share one body layout, a dictionary using two slots per entry. The
    // address may go stale at the next allocation, so fetch it again after calls that can
    // allocate.
    TavListBody* List(TavObj obj, TavType type)
    {
        return static_cast<TavListBody*>(TavObjGetBodyOfType(obj, type, nullptr));
    }

    TavDoc* doc_ = nullptr;
    std::vector<TavDoc*> others_;
};

QSAtom Atom(const char* text)
{
    return QSAtomFromString(text);
}

TEST_P(ObjectsTest, HandleLayoutOfScalarsAndComposites)
{
    // A direct scalar needs no document: a holds just the type and b the value.
    const TavObj five = TavNewInteger(nullptr, 0, 5);
    EXPECT_EQ(five.a, 1u);
    EXPECT_EQ(five.b, 5u);
    EXPECT_EQ(TavNewName(nullptr, 0, 0x1234).b, 0x1234u);
    EXPECT_EQ(TavNewNull().a, 0u);
    EXPECT_EQ(TavNewNull().b, 0u);
    const TavObj indirect = TavNewInteger(doc_, 1, 5);
    // The type, 1 for an integer, sits in the low bits, and 0x10 marks the object as indirect.
    EXPECT_EQ(indirect.a & 0xFFFFu, 0x11u);
    // The top 8 bits of b name the document's slot, which is how TavObjGetDoc finds the document
    // from a handle alone.
    EXPECT_EQ(indirect.b >> 24, static_cast<uint32_t>(doc_->slot));
    EXPECT_TRUE(indirect.b & 0x800000u);
    EXPECT_EQ(TavObjNumber(indirect), 1u);  // 0 heads the free list
    const TavObj dict = TavNewDict(doc_, 0, 1);
    EXPECT_EQ(dict.a & 0xFFFFu, 6u);
    EXPECT_FALSE(dict.b & 0x800000u);
    // The key flips bit 20 for indirect objects and leaves b as it is for direct ones. The hash
    // further down is this key modulo the table size.
    EXPECT_EQ(TavObjIdKey(indirect), indirect.b ^ 0x100000u);
    EXPECT_EQ(TavObjIdKey(dict), dict.b);
    EXPECT_EQ(TavObjHash(&indirect, 0, 7), (indirect.b ^ 0x100000u) % 7);
    EXPECT_TRUE(TavObjCompare(&indirect, &indirect, 0));
    EXPECT_FALSE(TavObjCompare(&indirect, &dict, 0));
    EXPECT_EQ(TavObjGetDoc(dict), doc_);
    EXPECT_EQ(TavObjGetDoc(indirect), doc_);
    // A direct scalar's b is its value, so no document can be read out of it.
    EXPECT_EQ(Code([&] { TavObjGetDoc(five); }), kInvalidObj);
}

TEST_P(ObjectsTest, Equality)
{
    // Freed before the table is built, so its handle reads as null and must equal a real null.
    const TavObj stale = TavNewArray(doc_, 0, 1);
    TavObjFree(stale);
    // Scalars are equal by type and value when both are direct; an indirect 5 is an object of its
    // own and differs from a direct 5. Two arrays made alike are still two objects.
    const struct {
        const char* what;
        TavObj a, b;
        uint16_t equal;
    } cases[] = {
        {"direct 5, direct 5", TavNewInteger(nullptr, 0, 5), TavNewInteger(nullptr, 0, 5), 1},
        {"direct 5, indirect 5", TavNewInteger(nullptr, 0, 5), TavNewInteger(doc_, 1, 5), 0},
        {"integer 5, fixed 5", TavNewInteger(nullptr, 0, 5), TavNewFixed(nullptr, 0, 5), 0},
        {"true, true", TavNewBoolean(nullptr, 0, 1), TavNewBoolean(nullptr, 0, 1), 1},
        {"null, stale array", TavNewNull(), stale, 1},
        {"two new arrays", TavNewArray(doc_, 0, 1), TavNewArray(doc_, 0, 1), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TavObjEqual(c.a, c.b), c.equal) << c.what;
    const TavObj same = TavNewDict(doc_, 1, 1);
    EXPECT_EQ(TavObjEqual(same, same), 1);
}

TEST_P(ObjectsTest, EveryCopyOfAFreedHandleReadsNull)
{
    // A scalar, a string and both containers, spread over the direct and the indirect table.
    const TavObj objects[] = {TavNewInteger(doc_, 1, 7), TavNewString(doc_, 0, "abc", 3), TavNewArray(doc_, 1, 2),
                              TavNewDict(doc_, 0, 2)};
    for (const TavObj& obj : objects) {
        const TavObj copy = obj;
        const TavType type = TavObjGetType(obj);
        EXPECT_NE(type, TavNull);
        TavObjFree(obj);
        EXPECT_EQ(TavObjGetType(copy), TavNull) << type;
        EXPECT_EQ(Code([&] { TavIntegerValue(copy); }), kExpectedNumber) << type;
        // Freeing through a stale copy must do nothing, or it would put the number on the free
        // list a second time.
        TavObjFree(copy);  // nothing
    }
    // A reused number keeps the raised generation: the old handle stays null.
    const TavObj first = TavNewInteger(doc_, 1, 1);
    TavObjFree(first);
    const TavObj second = TavNewInteger(doc_, 1, 2);
    EXPECT_EQ(TavObjNumber(second), TavObjNumber(first));
    // The generation in the handle is compared with the one in the entry. The free raised the
    // entry's by one, so the old handle cannot reach the new object at the same number.
    EXPECT_EQ(TavObjGeneration(second), TavObjGeneration(first) + 1);
    EXPECT_EQ(TavObjGetType(first), TavNull);
    EXPECT_EQ(TavIntegerValue(second), 2);
}

TEST_P(ObjectsTest, GenerationAtTheTopIsNeverReused)
{
    const TavObj obj = TavNewInteger(doc_, 1, 1);
    const uint32_t number = TavObjNumber(obj);
    // Set by hand instead of freeing and reusing the number tens of thousands of times.
    Entry(obj)->generation = 65534;
    // The handle has to be rebuilt with the new generation; obj still carries the old one and
    // would read as null, so freeing it would do nothing.
    const TavObj top = TavObjMake(TavInteger, true, 65534, obj.b);
    TavObjFree(top);
    EXPECT_EQ(TavStoreGetEntry(doc_, number, 1)->generation, 65535);
    // At 65535 there is no higher generation to tell old handles apart, so the number must stay
    // off the free list.
    for (int i = 0; i < 300; ++i)
        EXPECT_NE(TavObjNumber(TavNewInteger(doc_, 1, i)), number);
}

TEST_P(ObjectsTest, FreedNumbersAreReusedNewestFirst)
{
    std::vector<TavObj> made;
    for (int i = 0; i < 5; ++i)
        made.push_back(TavNewArray(doc_, 1, 1));
    // Freed in the order 1, 3, 2, so they come back as 2, 3, 1. After that the list is empty and
    // the next number is one past the last.
    TavObjFree(made[1]);
    TavObjFree(made[3]);
    TavObjFree(made[2]);
    EXPECT_EQ(TavObjNumber(TavNewInteger(doc_, 1, 0)), TavObjNumber(made[2]));
    EXPECT_EQ(TavObjNumber(TavNewInteger(doc_, 1, 0)), TavObjNumber(made[3]));
    EXPECT_EQ(TavObjNumber(TavNewInteger(doc_, 1, 0)), TavObjNumber(made[1]));
    EXPECT_EQ(TavObjNumber(TavNewInteger(doc_, 1, 0)), TavObjNumber(made[4]) + 1);
    // The direct table the same way.
    const TavObj a = TavNewString(doc_, 0, "a", 1);
    const TavObj b = TavNewString(doc_, 0, "b", 1);
    TavObjFree(a);
    TavObjFree(b);
    // Strings and arrays draw from the same direct table, so an array may take over a string's
    // number.
    EXPECT_EQ(TavObjNumber(TavNewArray(doc_, 0, 1)), TavObjNumber(b));
    EXPECT_EQ(TavObjNumber(TavNewArray(doc_, 0, 1)), TavObjNumber(a));
}

TEST_P(ObjectsTest, ValuesAndConversions)
{
    // Fixed values are 16.16, so 0x28000 is 2.5. Conversion to integer adds a half and rounds
    // down: 2.5 gives 3 and -2.5 gives -2. For 0x7FFFFFFF the result is 32768, so adding the half
    // must not overflow 32 bits.
    const struct {
        const char* what;
        TavObj obj;
        int32_t integer;
        QSFixed fixed;
    } numbers[] = {
        {"fixed 2.5", TavNewFixed(nullptr, 0, 0x28000), 3, 0x28000},
        {"fixed -2.5", TavNewFixed(nullptr, 0, -0x28000), -2, -0x28000},
        {"fixed max", TavNewFixed(nullptr, 0, 0x7FFFFFFF), 32768, 0x7FFFFFFF},
        {"integer 7", TavNewInteger(nullptr, 0, 7), 7, 0x70000},
        {"integer 32767", TavNewInteger(nullptr, 0, 32767), 32767, 0x7FFF0000},
        {"integer -32768", TavNewInteger(nullptr, 0, -32768), -32768, INT32_MIN},
        // Out of the 16.16 range: saturated like the fixed maths.
        {"integer 40000", TavNewInteger(nullptr, 0, 40000), 40000, 0x7FFFFFFF},
        {"integer -40000", TavNewInteger(nullptr, 0, -40000), -40000, INT32_MIN},
        {"indirect integer 40000", TavNewInteger(doc_, 1, 40000), 40000, 0x7FFFFFFF},
        {"indirect fixed 1.5", TavNewFixed(doc_, 1, 0x18000), 2, 0x18000},
    };
    for (const auto& n : numbers) {
        EXPECT_EQ(TavIntegerValue(n.obj), n.integer) << n.what;
        EXPECT_EQ(TavFixedValue(n.obj), n.fixed) << n.what;
    }
    EXPECT_EQ(TavBooleanValue(TavNewBoolean(doc_, 1, 1)), 1);
    EXPECT_EQ(TavNameValue(TavNewName(doc_, 1, Atom("Type"))), Atom("Type"));
    uint32_t length = 0;
    // The zeros inside show that the length is stored with the string and not found by a
    // terminator.
    const uint8_t bytes[] = {0, 'a', 0, 0xFF};
    const TavObj str = TavNewString(doc_, 0, bytes, 4);
    const uint8_t* got = TavStringValue(str, &length);
    ASSERT_EQ(length, 4u);
    // Compared before another string is made, since a new charge may drop the body that got points
    // into.
    EXPECT_EQ(memcmp(got, bytes, 4), 0);
    // A null source with a length reserves that many bytes; only the length is checked here, not
    // the contents.
    const TavObj blank = TavNewString(doc_, 1, nullptr, 3);
    TavStringValue(blank, &length);
    EXPECT_EQ(length, 3u);

    // Reads of the wrong type.
    const TavObj dict = TavNewDict(doc_, 0, 1);
    // The reads check the type of the handle and raise the code for the type they expected. The
    // last row asks for the body of a type that has none, which is a different error.
    const struct {
        const char* what;
        std::function<void()> read;
        QSErrorCode code;
    } wrong[] = {
        {"integer of a name", [] { TavIntegerValue(TavNewName(nullptr, 0, 1)); }, kExpectedNumber},
        {"fixed of a null", [] { TavFixedValue(TavNewNull()); }, kExpectedNumber},
        {"boolean of an integer", [] { TavBooleanValue(TavNewInteger(nullptr, 0, 1)); }, kExpectedBoolean},
        {"name of a dictionary", [&] { TavNameValue(dict); }, kExpectedName},
        {"string of a dictionary", [&] { TavStringValue(dict, nullptr); }, kExpectedString},
        {"array length of a dictionary", [&] { TavArrayLength(dict); }, kExpectedArray},
        {"dictionary get of an integer", [] { TavDictGet(TavNewInteger(nullptr, 0, 1), 1); }, kExpectedDict},
        {"body of a scalar type", [&] { TavObjGetBodyOfType(dict, TavInteger, nullptr); }, kBadSyntax},
    };
    for (const auto& w : wrong)
        EXPECT_EQ(Code(w.read), w.code) << w.what;
}

TEST_P(ObjectsTest, IntegerSetValue)
{
    const TavObj indirect = TavNewInteger(doc_, 1, 1);
    // Cleared first, so that the 1 expected below can come only from the setter.
    doc_->dirty = 0;
    TavIntegerSetValue(indirect, -9);
    EXPECT_EQ(TavIntegerValue(indirect), -9);
    EXPECT_EQ(doc_->dirty, 1);
    // A direct integer exists only in the caller's handle, so there is no stored value to change.
    EXPECT_EQ(Code([] { TavIntegerSetValue(TavNewInteger(nullptr, 0, 1), 2); }), kInvalidObj);
    // Reading an integer converts a fixed value, but setting does not accept one.
    EXPECT_EQ(Code([&] { TavIntegerSetValue(TavNewFixed(doc_, 1, 1), 2); }), kExpectedNumber);
}

TEST_P(ObjectsTest, StringLengthLimit)
{
    // One byte longer than the limit, so the refused call also has a source of full length. A
    // string is charged its length plus 3, so 65532 comes to 65535, the largest 16-bit value.
    std::string bytes(65533, 'x');
    const TavObj longest = TavNewString(doc_, 0, bytes.data(), 65532);
    uint32_t length = 0;
    TavStringValue(longest, &length);
    EXPECT_EQ(length, 65532u);
    EXPECT_EQ(Code([&] { TavNewString(doc_, 0, bytes.data(), 65533); }), kStringTooLong);
    EXPECT_EQ(Code([&] { TavNewString(doc_, 1, nullptr, 70000); }), kStringTooLong);
}

TEST_P(ObjectsTest, ArrayPutGrowsAndFillsWithNull)
{
    const TavObj arr = TavNewArray(doc_, 0, 0);
    // A requested size of 0 still gets 4 slots.
    EXPECT_EQ(List(arr, TavArray)->capacity, 4);
    TavArrayPut(arr, 10, TavNewInteger(nullptr, 0, 42));
    EXPECT_EQ(TavArrayLength(arr), 11u);
    // Index 10 needs 11 slots and the array grows to just that many; the slots skipped over count
    // as elements and read as null.
    EXPECT_EQ(List(arr, TavArray)->capacity, 11);
    for (int32_t i = 0; i < 10; ++i)
        EXPECT_EQ(TavObjGetType(TavArrayGet(arr, i)), TavNull) << i;
    EXPECT_EQ(TavIntegerValue(TavArrayGet(arr, 10)), 42);
    // Reading outside the array gives null, while writing at a negative index raises and leaves
    // the length alone.
    EXPECT_EQ(TavObjGetType(TavArrayGet(arr, -1)), TavNull);
    EXPECT_EQ(TavObjGetType(TavArrayGet(arr, 11)), TavNull);
    EXPECT_EQ(Code([&] { TavArrayPut(arr, -1, TavNewNull()); }), kArrayBounds);
    EXPECT_EQ(TavArrayLength(arr), 11u);
}

TEST_P(ObjectsTest, CapacityLimits)
{
    const TavObj arr = TavNewArray(doc_, 1, 1);
    // Index 32765 makes 32766 elements, the most a list can hold. One more is refused whether it
    // is put, inserted or asked for at creation.
    TavArrayPut(arr, 32765, TavNewInteger(nullptr, 0, 1));
    EXPECT_EQ(List(arr, TavArray)->capacity, 32766);
    EXPECT_EQ(Code([&] { TavArrayPut(arr, 32766, TavNewNull()); }), kListOverflow);
    EXPECT_EQ(Code([&] { TavArrayInsert(arr, 0, TavNewNull()); }), kListOverflow);
    EXPECT_EQ(TavArrayLength(arr), 32766u);
    EXPECT_EQ(Code([&] { TavNewArray(doc_, 0, 32767); }), kListOverflow);

    // The same limit counts slots: 16383 entries take 32766 slots, and 16384 would take 32768.
    EXPECT_EQ(Code([&] { TavNewDict(doc_, 0, 16384); }), kListOverflow);
    // A dictionary grows by 4 slots while it can: from 2 entries to 16,383.
    const TavObj dict = TavNewDict(doc_, 0, 1);
    for (uint32_t i = 0; i < 300; ++i)
        TavDictPut(dict, static_cast<QSAtom>(i), TavNewInteger(nullptr, 0, static_cast<int32_t>(i)));
    // 300 entries need 600 slots. From 2 slots in steps of 4 the capacity reaches 598, then 602.
    EXPECT_EQ(List(dict, TavDict)->capacity, 602);
    // Filled to the limit in place (keys are atoms by number).
    const TavObj full = TavNewDict(doc_, 0, 16383);
    TavListBody* body = List(full, TavDict);
    for (uint32_t i = 0; i < 32766; i += 2)
        TavListSlots(body)[i] = TavObj{TavName, i / 2};
    // The count is in slots, not entries, and has to be set by hand because the loop went round
    // TavDictPut.
    body->count = 32766;
    // Keys 0 to 16382 are present, so 20000 would need a new pair; replacing the value of 16382
    // needs no room and still works.
    EXPECT_EQ(Code([&] { TavDictPut(full, 20000, TavNewNull()); }), kListOverflow);
    TavDictPut(full, 16382, TavNewInteger(nullptr, 0, 5));
    EXPECT_EQ(TavIntegerValue(TavDictGet(full, 16382)), 5);
    EXPECT_EQ(List(full, TavDict)->count, 32766);
}

TEST_P(ObjectsTest, ArrayInsertAndRemove)
{
    const TavObj arr = TavNewArray(doc_, 0, 2);
    // Shows a null as -1, which is unambiguous because no test value is negative.
    auto values = [&] {
        std::vector<int32_t> out;
        for (uint32_t i = 0; i < TavArrayLength(arr); ++i)
            out.push_back(TavObjGetType(TavArrayGet(arr, static_cast<int32_t>(i))) == TavNull
                              ? -1
                              : TavIntegerValue(TavArrayGet(arr, static_cast<int32_t>(i))));
        return out;
    };
    TavArrayInsert(arr, 0, TavNewInteger(nullptr, 0, 1));
    TavArrayInsert(arr, 0, TavNewInteger(nullptr, 0, 2));
    // A negative index inserts at the front, giving 3, 2, 1.
    TavArrayInsert(arr, -5, TavNewInteger(nullptr, 0, 3));
    TavArrayInsert(arr, 1, TavNewInteger(nullptr, 0, 4));
    // The array has 4 elements here, so inserting at 6 first fills 4 and 5 with null.
    TavArrayInsert(arr, 6, TavNewInteger(nullptr, 0, 5));
    EXPECT_EQ(values(), (std::vector<int32_t>{3, 4, 2, 1, -1, -1, 5}));
    // Finds the element by equality, so a freshly made direct 2 matches the stored one; a value
    // that is absent changes nothing.
    TavArrayRemoveObj(arr, TavNewInteger(nullptr, 0, 2));
    EXPECT_EQ(values(), (std::vector<int32_t>{3, 4, 1, -1, -1, 5}));
    TavArrayRemoveObj(arr, TavNewInteger(nullptr, 0, 99));
    EXPECT_EQ(values().size(), 6u);
    QSFixed fixed[8] = {};
    // The null at index 3 stops the read, but the elements before it are already stored, so 3.0 is
    // in the first place.
    EXPECT_EQ(Code([&] { TavArrayGetFixedValues(arr, fixed, 8); }), kExpectedNumber);
    EXPECT_EQ(fixed[0], 0x30000);
    TavArrayGetFixedValues(arr, fixed, 3);
    EXPECT_EQ(fixed[2], 0x10000);
}

TEST_P(ObjectsTest, Dictionaries)
{
    const TavObj dict = TavNewDict(doc_, 1, 0);
    const QSAtom a = Atom("A"), b = Atom("B"), c = Atom("C");
    TavDictPut(dict, a, TavNewInteger(nullptr, 0, 1));
    TavDictPut(dict, b, TavNewInteger(nullptr, 0, 2));
    TavDictPut(dict, c, TavNewInteger(nullptr, 0, 3));
    // An existing key gets its value replaced and no second pair is added.
    TavDictPut(dict, b, TavNewInteger(nullptr, 0, 20));
    EXPECT_EQ(TavIntegerValue(TavDictGet(dict, b)), 20);
    TavDictRemove(dict, a);
    TavListBody* body = List(dict, TavDict);
    ASSERT_EQ(body->count, 4);
    // The last pair moves into the gap: A, B, C without A becomes C, B. Removal therefore does not
    // keep the order of the entries.
    EXPECT_EQ(TavListSlots(body)[0].b, c);
    EXPECT_EQ(TavDictKnown(dict, a), 0);
    TavDictRemove(dict, a);  // absent: nothing
    EXPECT_EQ(List(dict, TavDict)->count, 4);
    // Known only when the value is not null, nor a reference to a free object.
    const TavObj gone = TavNewInteger(doc_, 1, 5);
    TavDictPut(dict, a, TavNewNull());
    EXPECT_EQ(TavDictKnown(dict, a), 0);
    TavDictPut(dict, a, gone);
    EXPECT_EQ(TavDictKnown(dict, a), 1);
    TavObjFree(gone);
    EXPECT_EQ(TavDictKnown(dict, a), 0);
    // An indirect name serves as a key; a key that is no name is refused.
    TavListSlots(List(dict, TavDict))[0] = TavNewName(doc_, 1, Atom("D"));
    // Slot 0 held the key C, and its value 3 is untouched, so it is now found under D.
    EXPECT_EQ(TavIntegerValue(TavDictGet(dict, Atom("D"))), 3);
    TavListSlots(List(dict, TavDict))[0] = TavNewInteger(nullptr, 0, 1);
    EXPECT_EQ(Code([&] { TavDictGet(dict, Atom("D")); }), kExpectedName);
}

TEST_P(ObjectsTest, ContainerRule)
{
    const TavObj inner = TavNewDict(doc_, 0, 1);
    const TavObj first = TavNewArray(doc_, 0, 1);
    const TavObj second = TavNewArray(doc_, 1, 1);
    TavArrayPut(first, 0, inner);
    // A direct object has at most one container; putting it in again is refused even for the slot
    // it is already in.
    EXPECT_EQ(Code([&] { TavArrayPut(second, 0, inner); }), kInvalidAssignment);
    EXPECT_EQ(Code([&] { TavArrayPut(first, 0, inner); }), kInvalidAssignment);
    // The check comes before the array grows, so a refused put leaves the length as it was.
    EXPECT_EQ(TavArrayLength(second), 0u);
    // Replaced, it may go in again, here or elsewhere.
    TavArrayPut(first, 0, TavNewNull());
    TavArrayPut(second, 0, inner);
    // Taking the object out of its container releases it just as overwriting does, so the
    // dictionary on the next line may accept it.
    TavArrayRemoveObj(second, inner);
    TavDictPut(TavNewDict(doc_, 0, 1), Atom("K"), inner);

    // Indirect objects may be in any number of containers of their document.
    const TavObj shared = TavNewDict(doc_, 1, 1);
    TavArrayPut(first, 1, shared);
    TavArrayPut(second, 0, shared);

    // Nothing but scalars from another document.
    TavDoc* other = TavDocNew(0);
    others_.push_back(other);
    // The integer is indirect and so belongs to the other document; a direct one belongs to none
    // and is accepted below.
    EXPECT_EQ(Code([&] { TavArrayPut(first, 2, TavNewInteger(other, 1, 1)); }), kInvalidAssignment);
    EXPECT_EQ(Code([&] { TavDictPut(shared, Atom("X"), TavNewString(other, 0, "x", 1)); }), kInvalidAssignment);
    TavArrayPut(first, 2, TavNewInteger(nullptr, 0, 1));

    // No composite inside itself or its own descendant.
    const TavObj outer = TavNewArray(doc_, 0, 1);
    const TavObj middle = TavNewArray(doc_, 0, 1);
    TavArrayPut(outer, 0, middle);
    // outer is in no container yet, so only the search through the ancestors of middle can refuse
    // this.
    EXPECT_EQ(Code([&] { TavArrayPut(middle, 0, outer); }), kInvalidAssignment);
    EXPECT_EQ(Code([&] { TavArrayPut(outer, 1, outer); }), kInvalidAssignment);
}

TEST_P(ObjectsTest, MarkingClimbsToTheIndirectContainer)
{
    // Object 7 of the indirect table holds a dictionary holding an array.
    TavObj holder{};
    // Number 0 heads the free list, so in a new document the seventh object gets number 7.
    for (int i = 0; i < 7; ++i)
        holder = TavNewArray(doc_, 1, 1);
    ASSERT_EQ(TavObjNumber(holder), 7u);
    const TavObj dict = TavNewDict(doc_, 0, 1);
    const TavObj arr = TavNewArray(doc_, 0, 1);
    TavDictPut(dict, Atom("A"), arr);
    TavArrayPut(holder, 0, dict);
    // As if all three were read from a file and never changed.
    for (const TavObj& obj : {holder, dict, arr}) {
        // Both flags are cleared and the position set to a plain value, so that what is found
        // after the put must come from the marking.
        Entry(obj)->flags &= static_cast<uint8_t>(~(kTavEntryModified | kTavEntryNew));
        Entry(obj)->position = 100;
    }
    TavBlockRecord* record = TavStoreBlockRecord(doc_, 7, 1);
    record->tempPosition = -2;
    doc_->dirty = 0;

    // Only the innermost array is changed; the mark has to climb through the dictionary to the
    // indirect holder.
    TavArrayPut(arr, 0, TavNewInteger(nullptr, 0, 1));
    for (const TavObj& obj : {holder, dict, arr}) {
        EXPECT_EQ(Entry(obj)->position, -3);
        EXPECT_EQ(Entry(obj)->flags & (kTavEntryModified | kTavEntryNew), kTavEntryModified | kTavEntryNew);
    }
    // The record of the block that holds object 7 must change along with the entries.
    EXPECT_EQ(record->tempPosition, -1);
    EXPECT_EQ(doc_->dirty, 1);
}

TEST_P(ObjectsTest, NestingIsCappedAt256Levels)
{
    // A chain of 255 direct arrays under an indirect one: 256 levels.
    const TavObj top = TavNewArray(doc_, 1, 1);
    TavObj bottom = top;
    for (int level = 2; level <= 256; ++level) {
        const TavObj next = TavNewArray(doc_, 0, 1);
        TavArrayPut(bottom, 0, next);
        bottom = next;
    }
    EXPECT_EQ(TavObjDirectDepth(bottom), 256u);
    // bottom is at level 256, so a direct child would be at 257.
    EXPECT_EQ(Code([&] { TavArrayPut(bottom, 0, TavNewArray(doc_, 0, 1)); }), kListOverflow);
    // The type is checked before the depth, so an array passed as a dictionary gives the type
    // error.
    EXPECT_EQ(Code([&] { TavDictPut(bottom, 1, TavNewDict(doc_, 0, 1)); }), kExpectedDict);
    TavArrayPut(bottom, 0, TavNewInteger(nullptr, 0, 1));  // a scalar adds no level
    TavArrayPut(bottom, 1, TavNewArray(doc_, 1, 1));       // nor an indirect object

    // A tree of 2 levels does not go below level 255.
    const TavObj pair = TavNewArray(doc_, 0, 1);
    TavArrayPut(pair, 0, TavNewDict(doc_, 0, 1));
    // The height of the tree being put in counts as well: 256 + 2 is past the cap, even though
    // pair itself has few levels.
    EXPECT_EQ(TavObjDirectHeight(pair), 2u);
    EXPECT_EQ(Code([&] { TavArrayPut(bottom, 2, pair); }), kListOverflow);

    // The deep chain is destroyed without recursing past the cap.
    const uint32_t before = doc_->bodyBytes;
    TavObjDestroyTree(top, -1);
    // The last array of the chain is freed along with the top, so the whole direct chain has been
    // followed.
    EXPECT_EQ(TavObjGetType(bottom), TavNull);
    EXPECT_LT(doc_->bodyBytes, before);
}

// Returns 0 from the second pair on, which stops the enumeration; the enumerator then returns 0 to
// its caller as well.
uint16_t CountUntil(TavObj a, TavObj b, void* clientData)
{
    auto* seen = static_cast<std::vector<std::pair<TavObj, TavObj>>*>(clientData);
    seen->push_back({a, b});
    return seen->size() < 2 ? 1 : 0;
}

uint16_t CountAll(TavObj a, TavObj b, void* clientData)
{
    static_cast<std::vector<std::pair<TavObj, TavObj>>*>(clientData)->push_back({a, b});
    return 1;
}

TEST_P(ObjectsTest, Enumeration)
{
    const TavObj dict = TavNewDict(doc_, 0, 3);
    for (const char* key : {"A", "B", "C"})
        TavDictPut(dict, Atom(key), TavNewInteger(nullptr, 0, key[0]));
    std::vector<std::pair<TavObj, TavObj>> seen;
    EXPECT_EQ(TavObjEnum(dict, CountAll, &seen), 1);
    ASSERT_EQ(seen.size(), 3u);
    // Pairs come in the order they were put: A, B, C.
    EXPECT_EQ(seen[1].first.b, Atom("B"));
    EXPECT_EQ(TavIntegerValue(seen[1].second), 'B');
    seen.clear();
    EXPECT_EQ(TavObjEnum(dict, CountUntil, &seen), 0);
    EXPECT_EQ(seen.size(), 2u);

    const TavObj arr = TavNewArray(doc_, 0, 2);
    TavArrayPut(arr, 0, TavNewInteger(nullptr, 0, 1));
    TavArrayPut(arr, 1, TavNewInteger(nullptr, 0, 2));
    seen.clear();
    EXPECT_EQ(TavObjEnum(arr, CountAll, &seen), 1);
    ASSERT_EQ(seen.size(), 2u);
    // For an array the element is passed first and the second argument is null.
    EXPECT_EQ(TavObjGetType(seen[0].second), TavNull);
    seen.clear();
    // A scalar has nothing to visit, so the callback is not called and the result is that of a
    // complete run.
    EXPECT_EQ(TavObjEnum(TavNewInteger(nullptr, 0, 1), CountAll, &seen), 1);
    EXPECT_TRUE(seen.empty());
}

TEST_P(ObjectsTest, DestroyTreeDepths)
{
    // An indirect array holding a direct dictionary and an indirect string.
    auto make = [&](TavObj* dict, TavObj* str) {
        const TavObj arr = TavNewArray(doc_, 1, 2);
        *dict = TavNewDict(doc_, 0, 1);
        *str = TavNewString(doc_, 1, "s", 1);
        // A direct string inside the direct dictionary, so the tree has a further level below
        // dict.
        TavDictPut(*dict, Atom("S"), TavNewString(doc_, 0, "d", 1));
        TavArrayPut(arr, 0, *dict);
        TavArrayPut(arr, 1, *str);
        return arr;
    };
    TavObj dict{}, str{};
    TavObj arr = make(&dict, &str);
    TavObjDestroyTree(arr, -1);
    EXPECT_EQ(TavObjGetType(arr), TavNull);
    EXPECT_EQ(TavObjGetType(dict), TavNull);
    EXPECT_EQ(TavObjGetType(str), TavString);  // indirect children stay
    arr = make(&dict, &str);
    // Unlike the call with -1 above, this one follows references to indirect objects too, so the
    // string goes as well.
    TavObjDestroy(arr);
    EXPECT_EQ(TavObjGetType(dict), TavNull);
    EXPECT_EQ(TavObjGetType(str), TavNull);

    // Indirect cycles end by the depth.
    const TavObj a = TavNewArray(doc_, 1, 1);
    const TavObj b = TavNewArray(doc_, 1, 1);
    TavArrayPut(a, 0, b);
    TavArrayPut(b, 0, a);
    TavObjDestroy(a);
    EXPECT_EQ(TavObjGetType(a), TavNull);
    EXPECT_EQ(TavObjGetType(b), TavNull);
}

TEST_P(ObjectsTest, BodiesAreChargedAndCredited)
{
    const uint32_t start = doc_->bodyBytes;
    // Strings are charged 3 bytes plus their length, lists 4 bytes plus 8 per slot: 4 + 8 x 10 =
    // 84. A size of 0 gets 4 slots, hence 36. An indirect integer has no body and costs nothing.
    const struct {
        const char* what;
        // A function, so that the object is made between the two readings of bodyBytes and not
        // when the table is built.
        std::function<TavObj()> make;
        uint32_t charge;
    } cases[] = {
        {"string of 10", [&] { return TavNewString(doc_, 0, "0123456789", 10); }, 13},
        {"empty string", [&] { return TavNewString(doc_, 1, "", 0); }, 3},
        {"array of 4", [&] { return TavNewArray(doc_, 0, 0); }, 36},
        {"array of 10", [&] { return TavNewArray(doc_, 1, 10); }, 84},
        {"dictionary of 2 entries", [&] { return TavNewDict(doc_, 0, 0); }, 36},
        {"indirect integer", [&] { return TavNewInteger(doc_, 1, 0); }, 0},
    };
    for (const auto& c : cases) {
        const uint32_t before = doc_->bodyBytes;
        const TavObj obj = c.make();
        EXPECT_EQ(doc_->bodyBytes - before, c.charge) << c.what;
        TavObjFree(obj);
        EXPECT_EQ(doc_->bodyBytes, before) << c.what;
    }
    const TavObj arr = TavNewArray(doc_, 0, 1);
    TavArrayPut(arr, 4, TavNewNull());
    // Growing from 1 slot to 5 must give back the charge for the old body, leaving 44 bytes and
    // not the sum of both.
    EXPECT_EQ(doc_->bodyBytes - start, 4u + 8u * 5u);
    TavObjFree(arr);
    EXPECT_EQ(doc_->bodyBytes, start);
}

// Runs the whole suite once per mode, so a test must hold with purging on and may not rely on a
// body staying in place.
INSTANTIATE_TEST_SUITE_P(Budgets, ObjectsTest,
                         ::testing::Values(kLibraryBudget, kSmallestBudget, kPurgeAtEveryCharge));

}  // namespace
