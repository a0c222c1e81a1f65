// The host suites of automation modules, called as a module calls them:
// descriptors, lists, references and handles over the value tree, with what each leaves alive; the new value types in the byte and
// text forms.

#include <gtest/gtest.h>

#include <cstring>

#include "host/AutomationSuites.h"
#include "host/DescriptorText.h"
#include "hostapi/SupportLibrary.h"

namespace {

// Short names for the four function tables, so that each call below goes through a table slot as a
// module's would.
const DescriptorSuite& D() { return *HostDescriptorSuite(); }
const ListSuite& L() { return *HostListSuite(); }
const ReferenceSuite& R() { return *HostReferenceSuite(); }
const HandleSuite& H() { return *HostHandleSuite(); }

// Puts one value of each kind into a descriptor, reads them back, then checks the live counts.
// Counts are compared with a snapshot taken first, so objects left by earlier tests do not disturb
// the result.
TEST(DescriptorSuite, EveryTypePutIsGotBackAndEveryMadeThingIsCounted)
{
    const SuiteObjectCounts before = LiveSuiteObjects();
    PIActionDescriptor d = nullptr, inner = nullptr, got = nullptr;
    ASSERT_EQ(D().Make(&d), 0);
    ASSERT_EQ(D().Make(&inner), 0);
    PIActionList list = nullptr, gotList = nullptr;
    PIActionReference reference = nullptr, gotReference = nullptr;
    ASSERT_EQ(L().Make(&list), 0);
    ASSERT_EQ(R().Make(&reference), 0);
    Handle path = H().New(8);
    ASSERT_TRUE(path);
    // Seven characters and the NUL make 8 bytes, filling the handle exactly. The string comparison
    // on the alias read back later relies on that NUL.
    std::memcpy(*path, "C:\\a\\b\\", 8);

    // inner gets its member before it is put into the list and the descriptor, so the value 3 can
    // be looked for in the object read back.
    EXPECT_EQ(D().PutInteger(inner, FourCC("Hrzn"), 3), 0);
    EXPECT_EQ(L().PutEnumerated(list, typeOrdinal, ordinalAll), 0);
    EXPECT_EQ(L().PutUnitFloat(list, unitPixels, 1.5), 0);
    EXPECT_EQ(L().PutObject(list, classPoint, inner), 0);
    EXPECT_EQ(R().PutProperty(reference, classProperty, keyHistory), 0);
    EXPECT_EQ(R().PutEnumerated(reference, classDocument, typeOrdinal, ordinalFirst), 0);
    EXPECT_EQ(D().PutInteger(d, FourCC("Cols"), 5), 0);
    EXPECT_EQ(D().PutFloat(d, FourCC("Flt "), 0.25), 0);
    EXPECT_EQ(D().PutUnitFloat(d, keyWidth, unitPoints, 576.5), 0);
    EXPECT_EQ(D().PutString(d, FourCC("Ttl "), "sheet"), 0);
    EXPECT_EQ(D().PutBoolean(d, FourCC("RowO"), 1), 0);
    EXPECT_EQ(D().PutList(d, FourCC("List"), list), 0);
    EXPECT_EQ(D().PutObject(d, keyPosition, classPoint, inner), 0);
    EXPECT_EQ(D().PutEnumerated(d, keySaving, typeYesNo, valueNo), 0);
    EXPECT_EQ(D().PutReference(d, keyTarget, reference), 0);
    EXPECT_EQ(D().PutClass(d, keyMode, modeLab), 0);
    EXPECT_EQ(D().PutAlias(d, FourCC("InpD"), path), 0);
    EXPECT_EQ(D().PutInteger(d, FourCC("Cols"), 6), 0) << "a second put replaces";

    int32 n = 0;
    double x = 0;
    OSType unit = 0, type = 0, value = 0;
    char text[4];
    Boolean flag = 0;
    uint32 count = 0;
    EXPECT_EQ(D().GetCount(d, &count), 0);
    // Twelve puts were made on d, but Cols was put twice and keeps one entry, so 11 keys remain.
    EXPECT_EQ(count, 11u);
    EXPECT_EQ(D().GetInteger(d, FourCC("Cols"), &n), 0);
    EXPECT_EQ(n, 6);
    EXPECT_EQ(D().GetInteger(d, keyWidth, &n), 0);
    EXPECT_EQ(n, 576) << "an integer read of a unit float truncates";
    EXPECT_EQ(D().GetUnitFloat(d, keyWidth, &unit, &x), 0);
    EXPECT_EQ(unit, unitPoints);
    EXPECT_EQ(x, 576.5);
    EXPECT_EQ(D().GetString(d, FourCC("Ttl "), text, sizeof text), 0);
    EXPECT_STREQ(text, "she") << "cut to the buffer with its NUL";
    EXPECT_EQ(D().GetBoolean(d, FourCC("RowO"), &flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(D().GetEnumerated(d, keySaving, &type, &value), 0);
    EXPECT_EQ(value, valueNo);
    EXPECT_EQ(D().GetClass(d, keyMode, &value), 0);
    EXPECT_EQ(value, modeLab);
    EXPECT_EQ(D().GetObject(d, keyPosition, &value, &got), 0);
    EXPECT_EQ(value, classPoint);
    EXPECT_EQ(D().GetInteger(got, FourCC("Hrzn"), &n), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(D().GetList(d, FourCC("List"), &gotList), 0);
    EXPECT_EQ(L().GetCount(gotList, &count), 0);
    // Elements keep the order they were put in and are indexed from 0: the enumeration, the unit
    // float, then the object. Index 3 is therefore the first one past the end.
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(L().GetEnumerated(gotList, 0, &type, &value), 0);
    EXPECT_EQ(value, ordinalAll);
    EXPECT_EQ(L().GetUnitFloat(gotList, 1, &unit, &x), 0);
    EXPECT_EQ(x, 1.5);
    EXPECT_NE(L().GetEnumerated(gotList, 1, &type, &value), 0) << "a unit float is no enumeration";
    EXPECT_NE(L().GetEnumerated(gotList, 3, &type, &value), 0) << "past the end";
    EXPECT_EQ(D().GetReference(d, keyTarget, &gotReference), 0);
    // Looks at the reference from the host's side instead of through the suite. Levels come in the
    // order they were put: the property first, then the enumerated document.
    const std::vector<ReferenceLevel> levels = HostReferenceLevels(gotReference);
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[0].key, keyHistory);
    EXPECT_EQ(levels[1].enumValue, ordinalFirst);
    Handle alias = nullptr;
    EXPECT_EQ(D().GetAlias(d, FourCC("InpD"), &alias), 0);
    ASSERT_TRUE(alias);
    EXPECT_STREQ(*alias, "C:\\a\\b\\");
    EXPECT_NE(D().GetInteger(d, FourCC("None"), &n), 0) << "a missing key";
    EXPECT_NE(D().GetBoolean(d, FourCC("Cols"), &flag), 0) << "another type";

    // Everything made is alive until freed; a second free is counted.
    SuiteObjectCounts alive = LiveSuiteObjects();
    // Reading an object, list, reference or alias makes a new one that the caller must free as
    // well. The three descriptors are d, inner and got; the other kinds each have the one made and
    // the one read back.
    EXPECT_EQ(alive.descriptors - before.descriptors, 3);
    EXPECT_EQ(alive.lists - before.lists, 2);
    EXPECT_EQ(alive.references - before.references, 2);
    EXPECT_EQ(alive.handles - before.handles, 2);
    for (PIActionDescriptor x : {d, inner, got})
        D().Free(x);
    L().Free(list), L().Free(gotList);
    R().Free(reference), R().Free(gotReference);
    H().Dispose(path), H().Dispose(alias);
    // d and path have been freed above. The second Free must answer an error, and both repeats
    // must show in badFrees, hence 2, while the live counts stay where they were before the test.
    EXPECT_NE(D().Free(d), 0);
    H().Dispose(path);
    alive = LiveSuiteObjects();
    EXPECT_EQ(alive.descriptors, before.descriptors);
    EXPECT_EQ(alive.lists, before.lists);
    EXPECT_EQ(alive.references, before.references);
    EXPECT_EQ(alive.handles, before.handles);
    EXPECT_EQ(alive.badFrees - before.badFrees, 2);
}

// previous reports the lock state before the call, not after it. It starts at 1 here so that the 0
// expected from the first lock shows that the call wrote it.
TEST(DescriptorSuite, HandleLocksGiveTheBlockOrNothing)
{
    Handle h = H().New(4);
    ASSERT_TRUE(h);
    Ptr p = nullptr;
    Boolean previous = 1;
    H().SetLock(h, 1, &p, &previous);
    EXPECT_EQ(p, *h);
    EXPECT_EQ(previous, 0);
    H().SetLock(h, 0, &p, &previous);
    EXPECT_EQ(previous, 1);
    // This switch lives in the host, beyond this test, so it has to be turned off again before the
    // test ends. The check in between is an EXPECT, so a failure there still reaches the line that
    // resets it.
    SetHandleLocksFail(true);
    H().SetLock(h, 1, &p, &previous);
    EXPECT_EQ(p, nullptr);
    SetHandleLocksFail(false);
    H().Dispose(h);
}

// Takes one list through the byte form and back, through the text form, and then parses text under
// a terminology. 576.25 is exact in binary, so plain equality can be asked of the decoded list.
TEST(DescriptorForms, NewTypesRoundTripThroughBytesAndText)
{
    DescriptorList list;
    DescriptorObject plain;
    // A list holds objects, so a bare value is wrapped in one with this class and a single member
    // under key 0. The text form shows only the value, as [Al].
    plain.classCode = kPlainElementClass;
    plain.members.AddEnumerated(0, typeOrdinal, ordinalAll);
    ReferenceLevel level;
    level.form = formProperty;
    level.desiredClass = classChannel;
    level.key = keySelection;
    list.AddUnitFloat(keyWidth, unitPoints, 576.25)
        .AddText(FourCC("Ttl "), "a sheet")
        .AddClass(keyMode, modeCMYK)
        .AddReference(keyTarget, {level})
        .AddList(FourCC("List"), {plain});
    const std::vector<uint8> bytes = EncodeDescriptorList(list);
    DescriptorList back;
    ASSERT_EQ(DecodeDescriptorList(bytes.data(), bytes.size(), back), 0);
    EXPECT_TRUE(back == list);
    // Items appear in the order they were added. Keys lose their padding spaces, so "Ttl " prints
    // as Ttl, and a text containing a space is quoted.
    EXPECT_EQ(FormatDescriptorText(list),
              "Wdth=576.25#Rlt Ttl=\"a sheet\" Md=CMYM null=ref(Chnl.fsel) List=[Al]");
    // Every shorter prefix of the body is damage, never a part read.
    for (size_t size = kDescriptorHeadSize; size < bytes.size(); ++size) {
        // Copying the prefix into its own vector means the decoder is given no more than size
        // bytes, rather than a pointer into the complete data where the missing part would still
        // follow.
        std::vector<uint8> cut(bytes.begin(), bytes.begin() + size);
        DescriptorList partial;
        EXPECT_NE(DecodeDescriptorList(cut.data(), cut.size(), partial), 0) << size;
    }
    // Unit floats, texts and classes are typed as the terminology says.
    const DescriptorKeyLookup lookup = [](OSType key, DescriptorKeyInfo& info) {
        info.type = key == keyMode ? typeClass : key == FourCC("Ttl ") ? typeText : typeUnitFloat;
        return true;
    };
    DescriptorList typed;
    std::string error;
    ASSERT_TRUE(ParseDescriptorText("Wdth=576.25#Rlt Hght=20 Md=CMYM Ttl=x", lookup, typed, error)) << error;
    // Hght=20 names no unit, and is written back with #Nne to say so. The single word x needs no
    // quotes, unlike "a sheet" above.
    EXPECT_EQ(FormatDescriptorText(typed), "Wdth=576.25#Rlt Hght=20#Nne Md=CMYM Ttl=x");
    // A unit must fit a four-character code, which Toolong does not, and the next text has a unit
    // but no number before it. Both must be refused rather than read in part.
    EXPECT_FALSE(ParseDescriptorText("Wdth=12#Toolong", lookup, typed, error));
    EXPECT_FALSE(ParseDescriptorText("Wdth=#Pxl", lookup, typed, error));
}

}  // namespace
