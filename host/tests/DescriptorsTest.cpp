// The host's scripting parameters: procedures as modules call them, the byte
// form against damage, and the Key=Value text form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "host/Descriptors.h"
#include "host/DescriptorText.h"
#include "hostapi/SupportLibraryTesting.h"

namespace {

// The parameter is a reference to an array of five characters, so just a literal of exactly four
// characters plus its terminator compiles. Shorter codes must be padded with blanks by hand, as in
// "Rd  " or "Scl ".
constexpr OSType C(const char (&s)[5]) { return FourCC(s); }

ReadDescriptorProcs& R() { return *HostDescriptorReader(); }
WriteDescriptorProcs& W() { return *HostDescriptorWriter(); }

// Every test must give back every handle, reader and writer it took.
class Descriptors : public ::testing::Test {
protected:
    // Blocks already live before the test are counted here, so TearDown compares against them and
    // not against zero.
    void SetUp() override { baseline_ = PIMemoryLiveBlocks(); }
    void TearDown() override
    {
        // A fatal ASSERT can leave a test while an allocation failure is still armed. Switching it
        // off first keeps it from reaching into the next test.
        PIMemoryFailAfter(0);
        EXPECT_EQ(PIMemoryLiveBlocks(), baseline_) << "handles leaked";
        // Readers and writers are compared with zero and not with a baseline, because none may
        // stay open from one test to the next.
        EXPECT_EQ(OpenDescriptorReaders(), 0);
        EXPECT_EQ(OpenDescriptorWriters(), 0);
    }
    int32 baseline_ = 0;
};

// The handle holds just the bytes of the string, zeros inside included and no terminator added.
// The caller disposes of it.
Handle TextHandle(const std::string& bytes)
{
    Handle h = NewHandle((int32)bytes.size());
    // An empty string needs no copy, and skipping it avoids relying on the master pointer of a
    // handle of size zero.
    if (!bytes.empty())
        std::memcpy(*h, bytes.data(), bytes.size());
    return h;
}

// A point object written through a nested writer, as the plug-in library does.
Handle PointHandle(double h, double v)
{
    // Horizontal goes in before vertical. MakePoint adds them in the same order and ExpectPoint
    // reads them back by position, so the three must change together. The caller owns the handle
    // that comes back.
    const int32 w = W().openWriteDescriptorProc();
    EXPECT_EQ(W().putFloatProc(w, keyHorizontal, &h), 0);
    EXPECT_EQ(W().putFloatProc(w, keyVertical, &v), 0);
    Handle out = nullptr;
    EXPECT_EQ(W().closeWriteDescriptorProc(w, &out), 0);
    return out;
}

// The in-memory twin of PointHandle: a list decoded from written point handles is compared with
// objects made here.
DescriptorObject MakePoint(double h, double v)
{
    DescriptorObject p;
    p.classCode = classPoint;
    p.members.AddFloat(keyHorizontal, h).AddFloat(keyVertical, v);
    return p;
}

// Reads a point object handle back through a nested reader.
void ExpectPoint(Handle object, double h, double v)
{
    const int32 r = R().openReadDescriptorProc(object, nullptr);
    OSType key, type;
    // Neither coordinate expected by the callers is -1, so a read that answers 0 without storing a
    // value still fails the comparison at the end.
    double got[2] = {-1, -1};
    // The two floats are told apart by their place alone: the first is taken as horizontal, the
    // second as vertical.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(R().getKeyProc(r, &key, &type, nullptr));
        EXPECT_EQ(type, typeFloat);
        EXPECT_EQ(R().getFloatProc(r, &got[i]), 0);
    }
    // A third key would mean the object carries more than its two coordinates.
    EXPECT_FALSE(R().getKeyProc(r, &key, &type, nullptr));
    EXPECT_EQ(R().closeReadDescriptorProc(r), 0);
    EXPECT_EQ(got[0], h);
    EXPECT_EQ(got[1], v);
}

// A path with blanks, GBK bytes and a zero inside.
std::string PathBytes()
{
    // The escape \0 ends at the x, which is no octal digit, so the text holds a zero byte followed
    // by the letter x. That makes 16 bytes: 12 up to the second backslash, two GBK bytes, the zero
    // and the x.
    static const char bytes[] = "C:\\My Files\\\xD6\xD0\0x";
    // The length is given because a string built from the pointer alone would stop at the zero
    // after 14 bytes. One is taken off sizeof for the literal's own terminator.
    return std::string(bytes, sizeof bytes - 1);
}

// The list every round trip uses: each type, extremes, a repeated key.
DescriptorList Sample()
{
    DescriptorList inner;
    // An object inside an object makes the round trip pass through nested encoding twice.
    inner.AddFloat(C("Rd  "), 0.25).AddObject(C("Deep"), C("Clss"), DescriptorList().AddInteger(C("Amnt"), 7));
    DescriptorList list;
    // The two Amnt items hold different values, so merging or swapping repeated keys would show.
    // The empty alias and the list without elements cover lengths and counts of zero. WriteSample
    // must put the same items in the same order, since its result is compared with this list as a
    // whole.
    list.AddInteger(C("Amnt"), std::numeric_limits<int32>::min())
        .AddInteger(C("Amnt"), std::numeric_limits<int32>::max())
        .AddFloat(C("Scl "), -1.0e-300)
        .AddBoolean(C("Flag"), true)
        .AddEnumerated(C("SphM"), C("SphM"), C("HrzO"))
        .AddAlias(C("DspF"), PathBytes())
        .AddAlias(C("Empt"), "")
        .AddObject(C("AmbC"), C("RGBC"), inner)
        .AddList(C("Pnts"), {MakePoint(1.5, -2), MakePoint(0, 1e9)})
        .AddList(C("None"), {});
    return list;
}

// Writes Sample() through the writer procedures.
Handle WriteSample()
{
    WriteDescriptorProcs& w = W();
    const int32 t = w.openWriteDescriptorProc();
    EXPECT_NE(t, 0);
    EXPECT_EQ(w.putIntegerProc(t, C("Amnt"), std::numeric_limits<int32>::min()), 0);
    EXPECT_EQ(w.putIntegerProc(t, C("Amnt"), std::numeric_limits<int32>::max()), 0);
    // The float procedure takes the address of its value, so the number needs a variable of its
    // own.
    const double scale = -1.0e-300;
    EXPECT_EQ(w.putFloatProc(t, C("Scl "), &scale), 0);
    EXPECT_EQ(w.putBooleanProc(t, C("Flag"), 1), 0);
    EXPECT_EQ(w.putEnumeratedProc(t, C("SphM"), C("SphM"), C("HrzO")), 0);
    // The put procedures do not take the handles over. Both are disposed of here while the writer
    // is still open, and the finished list must still hold their bytes.
    Handle path = TextHandle(PathBytes());
    Handle empty = NewHandle(0);
    EXPECT_EQ(w.putAliasProc(t, C("DspF"), path), 0);
    EXPECT_EQ(w.putAliasProc(t, C("Empt"), empty), 0);
    DisposeHandle(path);
    DisposeHandle(empty);

    // An object holding an object.
    const int32 deep = w.openWriteDescriptorProc();
    // Nested objects are built from the inside out, because putObjectProc wants the finished
    // handle of the inner list.
    EXPECT_EQ(w.putIntegerProc(deep, C("Amnt"), 7), 0);
    Handle deepHandle = nullptr;
    EXPECT_EQ(w.closeWriteDescriptorProc(deep, &deepHandle), 0);
    const int32 inner = w.openWriteDescriptorProc();
    // Two writers are open at this point, so their tokens must differ or the inner items would
    // land in the outer list.
    EXPECT_NE(inner, t);
    const double radius = 0.25;
    EXPECT_EQ(w.putFloatProc(inner, C("Rd  "), &radius), 0);
    EXPECT_EQ(w.putObjectProc(inner, C("Deep"), C("Clss"), deepHandle), 0);
    DisposeHandle(deepHandle);
    Handle innerHandle = nullptr;
    EXPECT_EQ(w.closeWriteDescriptorProc(inner, &innerHandle), 0);
    EXPECT_EQ(w.putObjectProc(t, C("AmbC"), C("RGBC"), innerHandle), 0);
    DisposeHandle(innerHandle);

    // The count opens a list under Pnts, and the next two objects put under the same key become
    // its elements. The count of 0 for None below is complete at once and needs no object.
    EXPECT_EQ(w.putCountProc(t, C("Pnts"), 2), 0);
    const double points[2][2] = {{1.5, -2}, {0, 1e9}};
    for (const auto& p : points) {
        Handle object = PointHandle(p[0], p[1]);
        EXPECT_EQ(w.putObjectProc(t, C("Pnts"), classPoint, object), 0);
        DisposeHandle(object);
    }
    EXPECT_EQ(w.putCountProc(t, C("None"), 0), 0);
    Handle out = nullptr;
    EXPECT_EQ(w.closeWriteDescriptorProc(t, &out), 0);
    return out;
}

// FNV-1a sealed head over a hand-made body, to reach the body parser.
Handle Sealed(const std::vector<uint8>& body)
{
    // The sum starts at the FNV-1a offset basis. For each byte it is XORed and then multiplied by
    // the FNV prime, with uint32 wrapping modulo 2^32. An empty body leaves the start value as it
    // is.
    uint32 sum = 2166136261u;
    for (uint8 b : body)
        sum = (sum ^ b) * 16777619u;
    // The head is 12 bytes: four characters, the length of the body and the checksum. Both numbers
    // go lowest byte first, so a body of 16 bytes gives 10 00 00 00 for its length.
    std::vector<uint8> bytes = {'L', 'D', 's', 'c'};
    for (uint32 word : {(uint32)body.size(), sum})
        for (int i = 0; i < 4; ++i)
            bytes.push_back((uint8)(word >> (8 * i)));
    bytes.insert(bytes.end(), body.begin(), body.end());
    return TextHandle(std::string(bytes.begin(), bytes.end()));
}

// Writes the lowest byte first: a count of 1 becomes 01 00 00 00. Keys and types go through here
// too, as the numbers FourCC makes of them.
void Put32(std::vector<uint8>& out, uint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back((uint8)(v >> (8 * i)));
}

// A damaged handle: a reader with nothing to walk that reports the damage.
void ExpectDamaged(Handle h, const char* what)
{
    // Damage is checked along both ways in: decoding the handle directly, which must give no
    // partial list, and opening a reader on it.
    DescriptorList list;
    EXPECT_EQ(DescriptorListFromHandle(h, list), descErrDamaged) << what;
    EXPECT_TRUE(list.empty()) << what;
    const int32 r = R().openReadDescriptorProc(h, nullptr);
    // Opening succeeds even on damaged bytes. The error is held back until close, so a module that
    // simply walks the keys sees an empty list first and the reason last.
    ASSERT_NE(r, 0) << what;
    OSType key, type;
    EXPECT_FALSE(R().getKeyProc(r, &key, &type, nullptr)) << what;
    EXPECT_EQ(R().closeReadDescriptorProc(r), descErrDamaged) << what;
}

}  // namespace

// The sample is written with the writer procedures and checked twice: once decoded as a whole
// against Sample(), then item by item through a reader. The calls below therefore have to follow
// the order of the items in Sample().
TEST_F(Descriptors, EveryTypeRoundTripsThroughWriterHandleAndReader)
{
    Handle h = WriteSample();
    ASSERT_NE(h, nullptr);
    DescriptorList decoded;
    ASSERT_EQ(DescriptorListFromHandle(h, decoded), 0);
    EXPECT_TRUE(decoded == Sample()) << FormatDescriptorText(decoded);

    // The reader walks the keys in order and gives each value by its type.
    ReadDescriptorProcs& r = R();
    const int32 t = r.openReadDescriptorProc(h, nullptr);
    ASSERT_NE(t, 0);
    OSType key = 0, type = 0;
    // Starting flags at -1 shows that getKeyProc really stores the 0. Later calls pass null for
    // the flags, which the procedure accepts.
    int32 flags = -1, n = 0;
    double d = 0;
    Boolean b = 0;
    OSType e = 0;
    Handle alias = nullptr;

    ASSERT_TRUE(r.getKeyProc(t, &key, &type, &flags));
    EXPECT_EQ(key, C("Amnt"));
    EXPECT_EQ(type, typeInteger);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(r.getIntegerProc(t, &n), 0);
    EXPECT_EQ(n, std::numeric_limits<int32>::min());
    // Each call moves on by one item, not to the next different key, so the second Amnt comes up
    // on its own with its own value.
    ASSERT_TRUE(r.getKeyProc(t, &key, &type, nullptr));
    EXPECT_EQ(r.getIntegerProc(t, &n), 0);
    EXPECT_EQ(n, std::numeric_limits<int32>::max());
    ASSERT_TRUE(r.getKeyProc(t, &key, &type, nullptr));
    EXPECT_EQ(type, typeFloat);
    EXPECT_EQ(r.getFloatProc(t, &d), 0);
    // The comparison is exact on purpose: the byte form has to carry a double without any
    // rounding.
    EXPECT_EQ(d, -1.0e-300);
    ASSERT_TRUE(r.getKeyProc(t, &key, &type, nullptr));
    EXPECT_EQ(type, typeBoolean);
    EXPECT_EQ(r.getBooleanProc(t, &b), 0);
    EXPECT_EQ(b, 1);
    ASSERT_TRUE(r.getKeyProc(t, &key, &type, nullptr));
    EXPECT_EQ(type, typeEnumerated);
    EXPECT_EQ(r.getEnumeratedProc(t, &e), 0);
    EXPECT_EQ(e, C("HrzO"));
    // Two items are read here: DspF with its 16 bytes, where the zero inside must not cut the
    // length, and Empt with none.
    for (const std::string& expected : {PathBytes(), std::string()}) {
        ASSERT_TRUE(r.getKeyProc(t, &key, &type, nullptr));
        EXPECT_EQ(type, typeAlias);
        ASSERT_EQ(r.getAliasProc(t, &alias), 0);
        ASSERT_EQ(GetHandleSize(alias), (int32)expected.size());
        // The master pointer of an empty handle may be null, so an empty literal stands in for it
        // when the string is built.
        EXPECT_EQ(std::string(*alias ? *alias : "", expected.size()), expected);
        // Each read of an alias or an object hands out a handle that the caller must dispose of,
        // or TearDown reports a leak.
        DisposeHandle(alias);
    }

    // The object, and the object inside it.
    ASSERT_TRUE(r.getKeyProc(t, &key, &type, nullptr));
    EXPECT_EQ(type, typeObject);
    OSType classCode = 0;
    Handle object = nullptr;
    // The members come back as a handle of their own, which needs a second reader. The outer
    // reader keeps its place while that one is open.
    ASSERT_EQ(r.getObjectProc(t, &classCode, &object), 0);
    EXPECT_EQ(classCode, C("RGBC"));
    const int32 inner = r.openReadDescriptorProc(object, nullptr);
    EXPECT_NE(inner, t);
    ASSERT_TRUE(r.getKeyProc(inner, &key, &type, nullptr));
    EXPECT_EQ(r.getFloatProc(inner, &d), 0);
    EXPECT_EQ(d, 0.25);
    ASSERT_TRUE(r.getKeyProc(inner, &key, &type, nullptr));
    Handle deep = nullptr;
    ASSERT_EQ(r.getObjectProc(inner, &classCode, &deep), 0);
    EXPECT_EQ(classCode, C("Clss"));
    DescriptorList deepList;
    EXPECT_EQ(DescriptorListFromHandle(deep, deepList), 0);
    EXPECT_TRUE(deepList == DescriptorList().AddInteger(C("Amnt"), 7));
    DisposeHandle(deep);
    EXPECT_EQ(r.closeReadDescriptorProc(inner), 0);
    DisposeHandle(object);

    // The point list: the count, then one object per element, then no more.
    ASSERT_TRUE(r.getKeyProc(t, &key, &type, nullptr));
    EXPECT_EQ(key, C("Pnts"));
    EXPECT_EQ(type, typeValueList);
    uint32 count = 0;
    // Reading the count leaves the reader at the first element. Each getObjectProc call after it
    // gives one element and moves to the next, without a getKeyProc call in between.
    ASSERT_EQ(r.getCountProc(t, &count), 0);
    ASSERT_EQ(count, 2u);
    const double points[2][2] = {{1.5, -2}, {0, 1e9}};
    for (const auto& p : points) {
        ASSERT_EQ(r.getObjectProc(t, &classCode, &object), 0);
        EXPECT_EQ(classCode, classPoint);
        ExpectPoint(object, p[0], p[1]);
        DisposeHandle(object);
    }
    // The list holds two elements, so the third read is refused. The variable still holds the old
    // handle value before the call, so the null shows that the output is cleared. Unlike a read of
    // the wrong type, this error is not reported again at close.
    EXPECT_EQ(r.getObjectProc(t, &classCode, &object), descErrBadList);
    EXPECT_EQ(object, nullptr);

    ASSERT_TRUE(r.getKeyProc(t, &key, &type, nullptr));
    EXPECT_EQ(r.getCountProc(t, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(r.getKeyProc(t, &key, &type, nullptr));
    EXPECT_EQ(r.closeReadDescriptorProc(t), 0);
    DisposeHandle(h);
}

// After putCountProc, objects put under the list's key fill the list until the count is reached.
// The cases cover other keys in between, a list that is full, a list left short and arguments that
// are refused.
TEST_F(Descriptors, ListRuleOfTheWriter)
{
    WriteDescriptorProcs& w = W();
    // Another key between the elements is a plain object; the list keeps its place.
    int32 t = w.openWriteDescriptorProc();
    // The count of 2 is filled by a and later by b. Pstn and Amnt come between them without ending
    // the list, and the last a finds it full.
    EXPECT_EQ(w.putCountProc(t, C("Pnts"), 2), 0);
    Handle a = PointHandle(1, 2), b = PointHandle(3, 4);
    EXPECT_EQ(w.putObjectProc(t, C("Pnts"), classPoint, a), 0);
    EXPECT_EQ(w.putObjectProc(t, C("Pstn"), classPoint, b), 0);
    EXPECT_EQ(w.putIntegerProc(t, C("Amnt"), 5), 0);
    EXPECT_EQ(w.putObjectProc(t, C("Pnts"), classPoint, b), 0);
    EXPECT_EQ(w.putObjectProc(t, C("Pnts"), classPoint, a), 0);   // list full: a plain object
    Handle out = nullptr;
    EXPECT_EQ(w.closeWriteDescriptorProc(t, &out), 0);
    DescriptorList list;
    EXPECT_EQ(DescriptorListFromHandle(out, list), 0);
    DisposeHandle(out);
    DescriptorList expected;
    // The list stands first, where its count was put, although its second element was written
    // after Pstn and Amnt.
    expected.AddList(C("Pnts"), {MakePoint(1, 2), MakePoint(3, 4)})
        .AddObject(C("Pstn"), classPoint, MakePoint(3, 4).members)
        .AddInteger(C("Amnt"), 5)
        .AddObject(C("Pnts"), classPoint, MakePoint(1, 2).members);
    EXPECT_TRUE(list == expected) << FormatDescriptorText(list);

    // A list left short, whether by close or by the next count, fails the close.
    for (bool secondCount : {false, true}) {
        // A count of 3 with one object leaves two missing. In the second round another count
        // follows that is complete in itself, and the close must still remember that Pnts fell
        // short.
        t = w.openWriteDescriptorProc();
        EXPECT_EQ(w.putCountProc(t, C("Pnts"), 3), 0);
        EXPECT_EQ(w.putObjectProc(t, C("Pnts"), classPoint, a), 0);
        if (secondCount) {
            EXPECT_EQ(w.putCountProc(t, C("Othr"), 0), 0);
        }
        // The output starts as a live handle, so the null afterwards can only come from the failed
        // close. The handle a itself still belongs to the test and is disposed of below.
        out = a;
        EXPECT_EQ(w.closeWriteDescriptorProc(t, &out), descErrBadList);
        EXPECT_EQ(out, nullptr);
    }

    // A nested handle that is no list is refused and leaves nothing behind.
    t = w.openWriteDescriptorProc();
    Handle junk = TextHandle("not a list at all");
    // These refusals are answered on the spot and are not remembered: the close below gives 0 and
    // an empty list. Only a short list carries over to the close.
    EXPECT_EQ(w.putObjectProc(t, C("Pnts"), classPoint, junk), descErrDamaged);
    EXPECT_EQ(w.putObjectProc(t, C("Pnts"), classPoint, nullptr), descErrBadArgument);
    EXPECT_EQ(w.putFloatProc(t, C("Scl "), nullptr), descErrBadArgument);
    EXPECT_EQ(w.putAliasProc(t, C("DspF"), nullptr), descErrBadArgument);
    EXPECT_EQ(w.putTextProc(t, C("Txt "), "x"), descErrUnsupported);
    EXPECT_EQ(w.closeWriteDescriptorProc(t, &out), 0);
    EXPECT_EQ(DescriptorListFromHandle(out, list), 0);
    EXPECT_TRUE(list.empty());
    DisposeHandle(out);
    DisposeHandle(junk);
    DisposeHandle(a);
    DisposeHandle(b);
}

TEST_F(Descriptors, NestingDeeperThanTheLimitIsRefusedByWriterAndReader)
{
    // Through the writer: each level wraps the last one.
    Handle level = NewEmptyDescriptorHandle();
    // The empty list made above counts as level 1, and each accepted wrap adds one.
    int depth = 1;
    int16 err = 0;
    // The extra five levels end the loop when the writer never refuses, so that the checks below
    // fail instead of the loop running on.
    while (err == 0 && depth < kDescriptorMaxDepth + 5) {
        const int32 t = W().openWriteDescriptorProc();
        err = W().putObjectProc(t, C("Next"), C("Levl"), level);
        Handle wrapped = nullptr;
        EXPECT_EQ(W().closeWriteDescriptorProc(t, &wrapped), 0);
        // The writer keeps its own copy of what it was given, so the old level can go once it is
        // wrapped. After a refusal the wrapper is an empty list and is dropped, and level keeps
        // the deepest nesting that was accepted.
        if (err == 0) {
            DisposeHandle(level);
            level = wrapped;
            ++depth;
        } else {
            DisposeHandle(wrapped);
        }
    }
    EXPECT_EQ(err, descErrBadList);
    EXPECT_EQ(depth, kDescriptorMaxDepth);
    DescriptorList list;
    // Nesting exactly at the limit must still decode, so the writer cannot produce a list that the
    // reader refuses.
    EXPECT_EQ(DescriptorListFromHandle(level, list), 0);
    DisposeHandle(level);

    // Hand-made bytes nesting a hundred thousand levels: refused, no stack overflow.
    std::vector<uint8> body;
    // Each level takes four words: a count of 1, the key, the type and the class. With the closing
    // count of 0 that makes 100000 * 16 + 4 = 1600004 bytes. A parser that went one call deeper
    // per level without a limit would run out of stack.
    const int levels = 100000;
    for (int i = 0; i < levels; ++i) {
        Put32(body, 1);
        Put32(body, C("Next"));
        Put32(body, typeObject);
        Put32(body, C("Levl"));
    }
    Put32(body, 0);
    Handle bomb = Sealed(body);
    ExpectDamaged(bomb, "deep nesting");
    DisposeHandle(bomb);
}

// The handle holds one item of each type, and each read procedure is tried against all of them. A
// mismatch must answer descErrWrongType, leave the output alone and come up again at close.
TEST_F(Descriptors, WrongTypeReadsFailWithoutTouchingTheOutput)
{
    DescriptorList one;
    one.AddInteger(C("Amnt"), 1)
        .AddFloat(C("Scl "), 2)
        .AddBoolean(C("Flag"), false)
        .AddEnumerated(C("SphM"), C("SphM"), C("Nrml"))
        .AddAlias(C("DspF"), "x")
        .AddObject(C("AmbC"), C("RGBC"), DescriptorList())
        .AddList(C("Pnts"), {MakePoint(1, 2)});
    Handle h = DescriptorListToHandle(one);
    ReadDescriptorProcs& r = R();

    // Each read procedure against each stored type: only the matching ones succeed.
    struct Attempt {
        const char* name;
        // A plain function pointer, which a lambda can only become when it captures nothing.
        int16 (*read)(int32 token);
        std::vector<OSType> accepts;
    };
    // The lambdas below cannot capture, so the variables they read into are static.
    static int32 n;
    static double d;
    static Boolean b;
    static OSType e, cls;
    static uint32 count;
    // Each attempt presets its output with a value that is not stored in the list, and on an error
    // checks that it is still there. For handles that value is null. The object read also accepts
    // a value list, because it gives the first element even when the count was not asked for.
    const Attempt attempts[] = {
        {"integer", [](int32 t) { n = 12345; int16 err = R().getIntegerProc(t, &n); if (err) { EXPECT_EQ(n, 12345); } return err; }, {typeInteger}},
        {"pinned", [](int32 t) { n = 12345; int16 err = R().getPinnedIntegerProc(t, -5, 5, &n); if (err) { EXPECT_EQ(n, 12345); } return err; }, {typeInteger}},
        {"float", [](int32 t) { d = 0.5; int16 err = R().getFloatProc(t, &d); if (err) { EXPECT_EQ(d, 0.5); } return err; }, {typeFloat}},
        {"boolean", [](int32 t) { b = 7; int16 err = R().getBooleanProc(t, &b); if (err) { EXPECT_EQ(b, 7); } return err; }, {typeBoolean}},
        {"enumerated", [](int32 t) { e = 99; int16 err = R().getEnumeratedProc(t, &e); if (err) { EXPECT_EQ(e, 99u); } return err; }, {typeEnumerated}},
        {"alias", [](int32 t) { Handle a = nullptr; int16 err = R().getAliasProc(t, &a); if (err) { EXPECT_EQ(a, nullptr); } DisposeHandle(a); return err; }, {typeAlias}},
        {"count", [](int32 t) { count = 77; int16 err = R().getCountProc(t, &count); if (err) { EXPECT_EQ(count, 77u); } return err; }, {typeValueList}},
        {"object", [](int32 t) { Handle o = nullptr; cls = 0; int16 err = R().getObjectProc(t, &cls, &o); if (err) { EXPECT_EQ(o, nullptr); } DisposeHandle(o); return err; }, {typeObject, typeValueList}},
    };
    for (const Attempt& attempt : attempts) {
        // The reader remembers a wrong-type read until it is closed, so each attempt gets a fresh
        // one.
        const int32 t = r.openReadDescriptorProc(h, nullptr);
        // Before the first key there is nothing to read.
        EXPECT_EQ(attempt.read(t), descErrWrongType) << attempt.name;
        OSType key, type;
        while (r.getKeyProc(t, &key, &type, nullptr)) {
            // Keys are walked whether or not the read succeeded: a refused read must not move the
            // reader or stop the walk.
            const bool accepted = std::find(attempt.accepts.begin(), attempt.accepts.end(), type) != attempt.accepts.end();
            EXPECT_EQ(attempt.read(t), accepted ? 0 : descErrWrongType) << attempt.name << " of "
                                                                        << DescriptorCodeText(key);
        }
        EXPECT_EQ(attempt.read(t), descErrWrongType) << attempt.name << " after the last key";
        EXPECT_EQ(r.closeReadDescriptorProc(t), descErrWrongType) << attempt.name;
    }

    // Unused slots, null out pointers and tokens that are not open.
    const int32 t = r.openReadDescriptorProc(h, nullptr);
    OSType key, type;
    ASSERT_TRUE(r.getKeyProc(t, &key, &type, nullptr));
    EXPECT_EQ(r.getTextProc(t, &n), descErrUnsupported);
    EXPECT_EQ(r.getIntegerProc(t, nullptr), descErrBadArgument);
    EXPECT_EQ(r.closeReadDescriptorProc(t), 0);   // neither counts as a wrong-type read
    // The token t was closed just above, so it is tested as a stale one beside values that were
    // not handed out here. The writer must refuse the same numbers, and a close on them still
    // clears its output handle.
    for (int32 bad : {0, t, 5000, -1}) {
        EXPECT_FALSE(r.getKeyProc(bad, &key, &type, nullptr));
        EXPECT_EQ(r.getIntegerProc(bad, &n), descErrNotFound);
        EXPECT_EQ(r.closeReadDescriptorProc(bad), descErrNotFound);
        EXPECT_EQ(W().putIntegerProc(bad, C("Amnt"), 1), descErrNotFound);
        Handle out = h;
        EXPECT_EQ(W().closeWriteDescriptorProc(bad, &out), descErrNotFound);
        EXPECT_EQ(out, nullptr);
    }
    DisposeHandle(h);
}

// Values outside the range are moved to the nearer end: -250 in -100..100 gives -100. A range of
// one value pins everything to it, so 3 in 7..7 gives 7.
TEST_F(Descriptors, PinnedIntegerClampsIntoTheRange)
{
    struct Case { int32 stored, min, max, expected; };
    const Case cases[] = {
        {50, -100, 100, 50},
        {-250, -100, 100, -100},
        {101, -100, 100, 100},
        {std::numeric_limits<int32>::min(), 0, 10, 0},
        {std::numeric_limits<int32>::max(), 0, 10, 10},
        {3, 7, 7, 7},
    };
    for (const Case& c : cases) {
        Handle h = DescriptorListToHandle(DescriptorList().AddInteger(C("Amnt"), c.stored));
        const int32 t = R().openReadDescriptorProc(h, nullptr);
        OSType key, type;
        ASSERT_TRUE(R().getKeyProc(t, &key, &type, nullptr));
        int32 value = 0;
        // Clamping is not an error: the read answers 0, and the close below has nothing to report.
        EXPECT_EQ(R().getPinnedIntegerProc(t, c.min, c.max, &value), 0);
        EXPECT_EQ(value, c.expected) << c.stored << " in " << c.min << ".." << c.max;
        EXPECT_EQ(R().closeReadDescriptorProc(t), 0);
        DisposeHandle(h);
    }
}

// Damage is tried in layers: bytes cut off, changed or added, which the head gives away, then
// bodies under a correct head, which the body parser has to refuse on its own.
TEST_F(Descriptors, DamagedOrTruncatedBytesGiveAnEmptyReader)
{
    const std::vector<uint8> good = EncodeDescriptorList(Sample());
    const std::string bytes(good.begin(), good.end());
    // Starts at 1 because a handle of size zero is an empty list and not damage, as the end of
    // this test shows.
    for (size_t length = 1; length < bytes.size(); ++length) {
        Handle h = TextHandle(bytes.substr(0, length));
        ExpectDamaged(h, ("truncated to " + std::to_string(length)).c_str());
        DisposeHandle(h);
    }
    // Changes the lowest and the highest bit of each byte, head included. In the body a single
    // changed byte always changes the checksum: XOR and multiplying by an odd number modulo 2^32
    // can both be undone, so two different sums never meet again over equal bytes.
    for (size_t at = 0; at < bytes.size(); ++at)
        for (uint8 flip : {0x01, 0x80}) {
            std::string damaged = bytes;
            damaged[at] ^= flip;
            Handle h = TextHandle(damaged);
            ExpectDamaged(h, ("byte flipped at " + std::to_string(at)).c_str());
            DisposeHandle(h);
        }
    // The length in the head must match the bytes exactly; it is not enough that the body fits.
    Handle longer = TextHandle(bytes + '\0');
    ExpectDamaged(longer, "one byte too many");
    DisposeHandle(longer);

    // Something that is no handle at all.
    char* master = (char*)"LDsc";
    // The address has the type of a handle and leads to the right four characters, but NewHandle
    // did not make it. The decoder has to notice that before it asks for a size.
    ExpectDamaged(&master, "not a handle");

    // Sealed bodies that lie: counts and lengths beyond the bytes, unknown
    // types, a boolean that is neither 0 nor 1.
    std::vector<std::vector<uint8>> lies;
    std::vector<uint8> body;
    // Claims 2147483647 items in a body that ends right after the count.
    Put32(body, 0x7FFFFFFF);
    lies.push_back(body);
    body.clear();
    // The length is chosen to wrap: 16 bytes of the body are read by then, and 16 + 0xFFFFFFF0 is
    // 0 in 32 bits. A check that adds the two would pass; the length has to be compared with the
    // bytes left.
    Put32(body, 1), Put32(body, C("DspF")), Put32(body, typeAlias), Put32(body, 0xFFFFFFF0);
    lies.push_back(body);
    body.clear();
    // Claims 268435456 elements with no bytes behind them, so the count must be refused before
    // memory is set aside for it.
    Put32(body, 1), Put32(body, C("Pnts")), Put32(body, typeValueList), Put32(body, 0x10000000);
    lies.push_back(body);
    body.clear();
    Put32(body, 1), Put32(body, C("Txt ")), Put32(body, C("Xtyp")), Put32(body, 0);   // a type the byte form does not have
    lies.push_back(body);
    body.clear();
    // Accepting 2 as true would also break the rule that decoded bytes encode back the same, since
    // it would be written as 1.
    Put32(body, 1), Put32(body, C("Flag")), Put32(body, typeBoolean), body.push_back(2);
    lies.push_back(body);
    for (const auto& lie : lies) {
        Handle h = Sealed(lie);
        ExpectDamaged(h, "sealed lie");
        DisposeHandle(h);
    }

    // Random sealed bodies: never a crash; what decodes encodes back the same.
    std::mt19937 random(7);
    // The generator has a fixed seed and its sequence is set by the C++ standard, so a failing
    // round comes up again in the next run. Bodies are 4 to 63 bytes long.
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8> noise(4 + random() % 60);
        for (uint8& byte : noise)
            byte = (uint8)random();
        noise[0] = (uint8)(random() % 4);   // small item counts, so parsing goes deep
        noise[1] = noise[2] = noise[3] = 0;
        const uint32 types[] = {typeInteger, typeFloat, typeBoolean, typeEnumerated, typeAlias, typeObject, typeValueList};
        // The type of the first item sits at offset 8, after the count and the key, so the body
        // needs 12 bytes to hold it. A real type there gets more rounds past the first check.
        if (noise.size() >= 12) {
            const uint32 type = types[random() % 7];
            std::memcpy(&noise[8], &type, 4);
        }
        Handle h = Sealed(noise);
        DescriptorList list;
        // Refusal is as good as success here, so the error itself is not checked.
        if (DescriptorListFromHandle(h, list) == 0) {
            const std::vector<uint8> again = EncodeDescriptorList(list);
            // This also catches bytes left over after the last item: if a count of 0 followed by
            // noise were accepted, it would encode back shorter than it came.
            EXPECT_EQ(std::string(again.begin(), again.end()), std::string(*h, GetHandleSize(h)));
        }
        DisposeHandle(h);
    }

    // Empty handles are empty lists, not damage.
    Handle empty = NewHandle(0);
    DescriptorList list;
    EXPECT_EQ(DescriptorListFromHandle(empty, list), 0);
    EXPECT_EQ(DescriptorListFromHandle(nullptr, list), 0);
    DisposeHandle(empty);
}

// Opens 100 readers and 100 writers in turn, so even places in tokens hold readers and odd places
// hold writers.
TEST_F(Descriptors, ManyReadersAndWritersOpenAtOnce)
{
    Handle h = DescriptorListToHandle(DescriptorList().AddInteger(C("Amnt"), 3));
    std::vector<int32> tokens;
    for (int i = 0; i < 100; ++i) {
        tokens.push_back(R().openReadDescriptorProc(h, nullptr));
        tokens.push_back(W().openWriteDescriptorProc());
    }
    for (size_t i = 0; i < tokens.size(); i += 2) {
        EXPECT_GT(tokens[i], 0);
        // Readers and writers number their tokens separately, so each number is expected twice. A
        // token therefore means something only together with the side it came from.
        EXPECT_EQ(std::count(tokens.begin(), tokens.end(), tokens[i]), 2) << "one reader and one writer each";
    }
    // Close every other one, then walk the rest: each reader has its own place.
    for (size_t i = 0; i < tokens.size(); i += 4) {
        EXPECT_EQ(R().closeReadDescriptorProc(tokens[i]), 0);
        // A close without an output is refused, yet it still ends the writer: the token is not
        // closed again, and TearDown expects no open writers.
        EXPECT_EQ(W().closeWriteDescriptorProc(tokens[i + 1], nullptr), descErrBadArgument);
    }
    // Steps of four take every second pair. The loop above took those starting at 0, this one
    // those starting at 2, so each pair is closed once.
    for (size_t i = 2; i < tokens.size(); i += 4) {
        OSType key, type;
        int32 value = 0;
        ASSERT_TRUE(R().getKeyProc(tokens[i], &key, &type, nullptr));
        EXPECT_EQ(R().getIntegerProc(tokens[i], &value), 0);
        EXPECT_EQ(value, 3);
        EXPECT_EQ(R().closeReadDescriptorProc(tokens[i]), 0);
        Handle out = nullptr;
        EXPECT_EQ(W().closeWriteDescriptorProc(tokens[i + 1], &out), 0);
        DisposeHandle(out);
    }
    DisposeHandle(h);
}

// Fails a handle allocation once in the reader and once in the writer. Both must answer
// memFullErr, clear the output and leave nothing that TearDown would count.
TEST_F(Descriptors, OutOfMemoryIsAnErrorWithNothingLeftBehind)
{
    Handle h = WriteSample();
    const int32 t = R().openReadDescriptorProc(h, nullptr);
    OSType key, type;
    // Stops at AmbC, the first object of the sample. getKeyProc has to come first in the
    // condition, because it sets the type that is compared.
    while (R().getKeyProc(t, &key, &type, nullptr) && type != typeObject) {
    }
    Handle object = h;
    // Armed only now, so that the next handle allocation is the one that fails; the setup above
    // needs its own to succeed.
    PIMemoryFailAfter(1);
    // A null class pointer is accepted: the answer is the memory error and not descErrBadArgument.
    EXPECT_EQ(R().getObjectProc(t, nullptr, &object), memFullErr);
    EXPECT_EQ(object, nullptr);
    PIMemoryFailAfter(0);
    // Running out of memory is answered once and not repeated at close, unlike a wrong-type read.
    EXPECT_EQ(R().closeReadDescriptorProc(t), 0);

    const int32 w = W().openWriteDescriptorProc();
    EXPECT_EQ(W().putIntegerProc(w, C("Amnt"), 1), 0);
    PIMemoryFailAfter(1);
    Handle out = h;
    // The writer ends even when its handle cannot be made. Its token is not closed again, and
    // TearDown still expects none open.
    EXPECT_EQ(W().closeWriteDescriptorProc(w, &out), memFullErr);
    EXPECT_EQ(out, nullptr);
    PIMemoryFailAfter(0);
    DisposeHandle(h);
}

// Follows one record through several runs: HandOver puts a list into it, the module replaces the
// handle, and TakeBack keeps the result for the next run.
TEST_F(Descriptors, ModuleParametersAreHandedOverAndKeptBetweenRuns)
{
    ModuleDescriptors owner;
    DescriptorAccess* access = owner.Record();
    EXPECT_EQ(access->DescriptorReader, HostDescriptorReader());
    EXPECT_EQ(access->DescriptorWriter, HostDescriptorWriter());

    // Nothing kept yet: a dialog run gets none, a silent run an empty list.
    EXPECT_EQ(owner.HandOver(nullptr, false), 0);
    EXPECT_EQ(access->DescriptorHandle, nullptr);
    EXPECT_EQ(owner.HandOver(nullptr, true), 0);
    DescriptorList got;
    ASSERT_NE(access->DescriptorHandle, nullptr);
    EXPECT_EQ(DescriptorListFromHandle(access->DescriptorHandle, got), 0);
    EXPECT_TRUE(got.empty());

    // A run as a module does it: read and dispose, write, leave the new list.
    DescriptorList given;
    given.AddInteger(C("Amnt"), 40).AddEnumerated(C("SphM"), C("SphM"), C("VrtO"));
    owner.SetPlayMode(playDialogRequired);
    EXPECT_EQ(access->DescriptorPlayMode, playDialogRequired);
    EXPECT_EQ(owner.HandOver(&given, false), 0);   // replaces the empty list left in the record
    const int32 r = access->DescriptorReader->openReadDescriptorProc(access->DescriptorHandle, nullptr);
    OSType key, type;
    int32 amount = 0;
    ASSERT_TRUE(access->DescriptorReader->getKeyProc(r, &key, &type, nullptr));
    EXPECT_EQ(access->DescriptorReader->getIntegerProc(r, &amount), 0);
    EXPECT_EQ(amount, 40);
    EXPECT_EQ(access->DescriptorReader->closeReadDescriptorProc(r), 0);
    // From the hand-over on the handle belongs to the module. The pointer in the record is cleared
    // with it, or TakeBack would work on a handle that is gone.
    DisposeHandle(access->DescriptorHandle);
    access->DescriptorHandle = nullptr;
    access->DescriptorRecordMode = 0;
    const int32 w = access->DescriptorWriter->openWriteDescriptorProc();
    EXPECT_EQ(access->DescriptorWriter->putIntegerProc(w, C("Amnt"), 41), 0);
    // The writer stores its handle straight into the record, which is where TakeBack looks for the
    // module's answer.
    EXPECT_EQ(access->DescriptorWriter->closeWriteDescriptorProc(w, &access->DescriptorHandle), 0);
    // Decodes the handle in the record, disposes of it and keeps the list. What is kept is the
    // module's 41, not the 40 it was given.
    EXPECT_EQ(owner.TakeBack(true), 0);
    EXPECT_EQ(access->DescriptorHandle, nullptr);
    ASSERT_TRUE(owner.HasLast());
    EXPECT_TRUE(owner.Last() == DescriptorList().AddInteger(C("Amnt"), 41));

    // The next run gets the kept list; a failed run or damaged bytes keep it.
    EXPECT_EQ(owner.HandOver(nullptr, true), 0);
    EXPECT_EQ(DescriptorListFromHandle(access->DescriptorHandle, got), 0);
    EXPECT_TRUE(got == owner.Last());
    // After a failed run the handle is still disposed of and the record cleared, but its content
    // does not replace the kept list.
    EXPECT_EQ(owner.TakeBack(false), 0);
    EXPECT_EQ(access->DescriptorHandle, nullptr);
    access->DescriptorHandle = TextHandle("garbage");
    // The garbage is disposed of as well, although it does not decode; TearDown would count it
    // otherwise.
    EXPECT_EQ(owner.TakeBack(true), descErrDamaged);
    EXPECT_TRUE(owner.Last() == DescriptorList().AddInteger(C("Amnt"), 41));

    // A handle left in the record goes with the owner.
    {
        ModuleDescriptors scoped;
        // The handle is not taken back before the scope ends, so the owner's destructor has to
        // dispose of it.
        EXPECT_EQ(scoped.HandOver(&given, false), 0);
    }
    // The same name must always give the same object, since that is how a list lasts from run to
    // run. The part after the # counts too, so two modules of one file do not share parameters.
    EXPECT_EQ(&DescriptorsOfModule("bulge.dll#0"), &DescriptorsOfModule("bulge.dll#0"));
    EXPECT_NE(&DescriptorsOfModule("bulge.dll#0"), &DescriptorsOfModule("bulge.dll#1"));
}

// The text does not say what type a value has; the lookup does, and the parser reads each value by
// its answer. Good texts must also survive being formatted and parsed again.
TEST_F(Descriptors, TextParsesByTheModulesTypesAndFormatsBack)
{
    // False means the module does not know the key. For enumerations the third field lists the
    // values allowed; SphM takes only three, while Shp has an empty list and accepts any code.
    const DescriptorKeyLookup lookup = [](OSType key, DescriptorKeyInfo& info) {
        if (key == C("Amnt")) info.type = typeInteger;
        else if (key == C("Scl ")) info.type = typeFloat;
        else if (key == C("Flag")) info.type = typeBoolean;
        else if (key == C("DspF")) info.type = typeAlias;
        else if (key == C("SphM")) info = {typeEnumerated, C("SphM"), {C("Nrml"), C("HrzO"), C("VrtO")}};
        else if (key == C("Shp ")) info = {typeEnumerated, C("Shp "), {}};
        else if (key == C("Pnts")) info.type = typeValueList;
        else return false;
        return true;
    };

    struct Good { const char* text; DescriptorList expected; const char* formatted; };
    // Paths are stored with a closing zero that the text does not show: 10 characters and the zero
    // make 11, 19 and the zero make 20. The lengths are given so that the zero becomes part of the
    // string.
    const std::string path("/some/path\0", 11), spaced("C:\\My Files\\a b.png\0", 20);
    // Short codes are padded with blanks when read and trimmed when printed, so Sq is stored as
    // "Sq  ". Some texts come back in another form: TRUE prints as true, 0 as false, and tabs and
    // outer blanks become single blanks between pairs. Quotes return only where the path holds a
    // blank.
    const Good goods[] = {
        {"Amnt=50 SphM=HrzO", DescriptorList().AddInteger(C("Amnt"), 50).AddEnumerated(C("SphM"), C("SphM"), C("HrzO")),
         "Amnt=50 SphM=HrzO"},
        {" Amnt=-2147483648\tScl=1.5 ", DescriptorList().AddInteger(C("Amnt"), INT32_MIN).AddFloat(C("Scl "), 1.5),
         "Amnt=-2147483648 Scl=1.5"},
        {"Scl=0.1 Flag=TRUE", DescriptorList().AddFloat(C("Scl "), 0.1).AddBoolean(C("Flag"), true),
         "Scl=0.1 Flag=true"},
        {"Flag=0 Shp=Sq", DescriptorList().AddBoolean(C("Flag"), false).AddEnumerated(C("Shp "), C("Shp "), C("Sq  ")),
         "Flag=false Shp=Sq"},
        {"DspF=/some/path", DescriptorList().AddAlias(C("DspF"), path), "DspF=/some/path"},
        {"DspF=\"C:\\My Files\\a b.png\"", DescriptorList().AddAlias(C("DspF"), spaced), "DspF=\"C:\\My Files\\a b.png\""},
        {"", DescriptorList(), ""},
    };
    for (const Good& g : goods) {
        DescriptorList list;
        std::string error;
        ASSERT_TRUE(ParseDescriptorText(g.text, lookup, list, error)) << g.text << ": " << error;
        EXPECT_TRUE(list == g.expected) << g.text << " gave " << FormatDescriptorText(list);
        EXPECT_EQ(FormatDescriptorText(list), g.formatted);
        DescriptorList again;
        ASSERT_TRUE(ParseDescriptorText(FormatDescriptorText(list), lookup, again, error)) << error;
        EXPECT_TRUE(again == list) << g.text;
    }
    // Floats print in their shortest exact form.
    DescriptorList floats;
    // The formatter prints repeated keys as they come, although the parser refuses a key given
    // twice, so this text is not parsed back.
    floats.AddFloat(C("Scl "), 1.0 / 3).AddFloat(C("Scl "), -1e-300).AddFloat(C("Scl "), 2);
    EXPECT_EQ(FormatDescriptorText(floats), "Scl=0.3333333333333333 Scl=-1e-300 Scl=2");

    struct Bad { const char* text; const char* message; };
    // Each message is only a part that the full error must contain. 3000000000 is a whole number
    // but lies above the int32 maximum of 2147483647, and 1e999 is too large for a double and so
    // not finite.
    const Bad bads[] = {
        {"Amtn=5", "unknown key 'Amtn'"},
        {"Amount=5", "'Amount'"},
        {"=5", "is not a key"},
        {"Amnt", "not Key=Value"},
        {"Amnt=5x", "Amnt: '5x' is not a whole number"},
        {"Amnt=", "Amnt: '' is not a whole number"},
        {"Amnt=3000000000", "Amnt: '3000000000'"},
        {"Amnt=1.5", "Amnt: '1.5'"},
        {"Scl=abc", "Scl: 'abc' is not a finite number"},
        {"Scl=nan", "Scl: 'nan'"},
        {"Scl=1e999", "Scl: '1e999'"},
        {"Flag=yes", "Flag: 'yes' is not true, false, 1 or 0"},
        {"SphM=Horizontal", "SphM: 'Horizontal' is not a value of 1 to 4"},
        {"SphM=Diag", "SphM: 'Diag' is not one of Nrml HrzO VrtO"},
        {"Amnt=1 Amnt=2", "key 'Amnt' is given twice"},
        {"Pnts=1", "Pnts: values of type 'VlLs' cannot be given as text"},
        {"DspF=\"C:\\open", "unterminated quote"},
    };
    for (const Bad& b : bads) {
        DescriptorList list;
        // The old item shows that a failed parse empties the list it was given and does not leave
        // earlier content in place.
        list.AddInteger(C("Old "), 1);
        std::string error;
        EXPECT_FALSE(ParseDescriptorText(b.text, lookup, list, error)) << b.text;
        EXPECT_NE(error.find(b.message), std::string::npos) << b.text << " said: " << error;
        EXPECT_TRUE(list.empty()) << b.text;
    }

    // Objects and lists print for diagnostics; odd codes print in hex.
    DescriptorList nested;
    // "A B " has a blank in the middle, which would split the word, so it prints as the hex of its
    // characters: 41 20 42 20. Blanks that only pad the end, as in "Rd  ", are just dropped.
    nested.AddList(C("Pnts"), {MakePoint(1, 2), MakePoint(0.5, -3)})
        .AddObject(C("AmbC"), C("RGBC"), DescriptorList().AddInteger(C("Rd  "), 255))
        .AddEnumerated(0x00000001, C("SphM"), C("A B "));
    EXPECT_EQ(FormatDescriptorText(nested),
              "Pnts=[Pnt{Hrzn=1 Vrtc=2} Pnt{Hrzn=0.5 Vrtc=-3}] AmbC=RGBC{Rd=255} 0x00000001=0x41204220");
}

// A lookup can name a class besides the type. With the point class, lists and single objects can
// be typed as coordinates, and FormatDescriptorWords prints them so that they parse again.
TEST_F(Descriptors, PointsAndNumbersReadAndPrintInTheirTypedForm)
{
    const DescriptorKeyLookup lookup = [](OSType key, DescriptorKeyInfo& info) {
        // The branch for Scl sets only the type, so the other fields are reset first.
        info = DescriptorKeyInfo();
        if (key == C("ShrP")) info = {typeValueList, 0, {}, classPoint};
        else if (key == C("Cntr")) info = {typeObject, 0, {}, classPoint};
        else if (key == C("Othr")) info = {typeValueList, 0, {}, C("RGBC")};
        else if (key == C("Scl ")) info.type = typeFloat;
        else return false;
        return true;
    };
    struct Good { const char* text; DescriptorList expected; const char* typed; };
    // Semicolons part the points and a comma parts x from y, with x going to the horizontal key:
    // 10.5,64 becomes MakePoint(10.5, 64).
    const Good goods[] = {
        {"ShrP=0,1;10.5,64;-3,128", DescriptorList().AddList(C("ShrP"), {MakePoint(0, 1), MakePoint(10.5, 64), MakePoint(-3, 128)}),
         "ShrP=0,1;10.5,64;-3,128"},
        {"ShrP=1e2,0.25", DescriptorList().AddList(C("ShrP"), {MakePoint(100, 0.25)}), "ShrP=100,0.25"},
        {"Cntr=-7,8", DescriptorList().AddObject(C("Cntr"), classPoint, MakePoint(-7, 8).members), "Cntr=-7,8"},
        {"Scl=1e2 ShrP=0,0;0,128", DescriptorList().AddFloat(C("Scl "), 100).AddList(C("ShrP"), {MakePoint(0, 0), MakePoint(0, 128)}),
         "Scl=100 ShrP=0,0;0,128"},
    };
    for (const Good& g : goods) {
        DescriptorList list;
        std::string error;
        ASSERT_TRUE(ParseDescriptorText(g.text, lookup, list, error)) << g.text << ": " << error;
        EXPECT_TRUE(list == g.expected) << g.text << " gave " << FormatDescriptorText(list);
        // FormatDescriptorText would print these points with brackets and braces for diagnostics,
        // a form that is not typed in.
        EXPECT_EQ(FormatDescriptorWords(list), g.typed);
        DescriptorList again;
        ASSERT_TRUE(ParseDescriptorText(FormatDescriptorWords(list), lookup, again, error)) << error;
        EXPECT_TRUE(again == list) << g.text;
    }

    struct Bad { const char* text; const char* message; };
    // A semicolon at the end promises a point that is not there, 1;2 gives two points without a y,
    // and Cntr takes one point, not two. Othr is a list like ShrP but of another class, so it is
    // refused for its type before its value is read.
    const Bad bads[] = {
        {"ShrP=", "ShrP: '' is not a list of points x,y;x,y;..."},
        {"ShrP=1,2;", "ShrP: '1,2;'"},
        {"ShrP=1;2", "ShrP: '1;2'"},
        {"ShrP=1,2,3", "ShrP: '1,2,3'"},
        {"ShrP=a,1", "ShrP: 'a,1'"},
        {"ShrP=1,nan", "ShrP: '1,nan'"},
        {"ShrP=1,1e999", "ShrP: '1,1e999'"},
        {"Cntr=1,2;3,4", "Cntr: '1,2;3,4' is not a point x,y"},
        {"Othr=1,2", "Othr: values of type 'VlLs' cannot be given as text"},
    };
    for (const Bad& b : bads) {
        DescriptorList list;
        std::string error;
        EXPECT_FALSE(ParseDescriptorText(b.text, lookup, list, error)) << b.text;
        EXPECT_NE(error.find(b.message), std::string::npos) << b.text << " said: " << error;
        EXPECT_TRUE(list.empty()) << b.text;
    }

    // Numbers: the shortest text that reads back, in fixed notation where
    // that is short, and a widened 32-bit float by the float's own digits.
    struct Number { double value; const char* text; };
    // 33.3f widened to double is about 33.2999992, yet it prints as 33.3, the shortest text that
    // gives the same float. 16777217 is 2^24 + 1, which a float cannot hold, so it must keep all
    // its digits and not become 16777216.
    const Number numbers[] = {
        {100, "100"}, {1e6, "1000000"}, {123456789012.0, "123456789012"}, {0.1, "0.1"}, {-2.5, "-2.5"},
        {0, "0"}, {1.0 / 3, "0.3333333333333333"}, {(double)33.3f, "33.3"}, {(double)0.1f, "0.1"},
        {(double)-1234.567f, "-1234.567"}, {33.3, "33.3"}, {1e-300, "1e-300"}, {1e20, "1e+20"}, {0.0001, "0.0001"},
        {16777217.0, "16777217"},
    };
    for (const Number& n : numbers) {
        EXPECT_EQ(NumberText(n.value), n.text) << n.text;
        // Every printed form reads back to the stored value, or to its float.
        const double back = std::strtod(NumberText(n.value).c_str(), nullptr);
        // The second comparison is for the widened floats: "33.3" reads back as the double 33.3,
        // which differs from the stored value but rounds to the same float.
        EXPECT_TRUE(back == n.value || (float)back == (float)n.value) << n.text;
    }
}
