// Cells, the operand stack, the object operations and the composite
// builders, through token loops over text.
#include <string>
#include <vector>

#include "curveimport/reader/tests/ReaderFixture.h"

namespace {

using CellsTest = ReaderTest;

// Checks what the reader's operations leave on the operand stack and which error code they raise.
// Most tests parse a short text with ParseText, then inspect or operate on the stack inside
// ImportRun, which answers 0 or the raised code. The stack outlives each run, so tests empty it
// before the next case; otherwise depths and indexes would be off. The last test uses the
// fixture's memory record to refuse allocations one by one.
TEST_F(CellsTest, BracketsBuildOrRefuse)
{
    // A dictionary's count takes in keys and values, so two pairs give 4; a hex string's count is
    // its bytes, so 414 gives 2.
    struct Case {
        const char* text;
        int32_t code;
        int16_t kind;   // of the top cell when code is 0
        int32_t count;  // its count
    } cases[] = {
        {"[1 2]", 0, kCellArray, 2},
        {"{1 2}", 0, kCellArray, 2},
        {"[]", 0, kCellArray, 0},
        {"<< /A 1 /B 2 >>", 0, kCellDictionary, 4},
        {"[1 2}", kImportErrBrackets, 0, 0},
        {"]", kImportErrBrackets, 0, 0},
        {"<< /A 1 /B >>", kImportErrBrackets, 0, 0},
        {"[ << /A >> ]", kImportErrBrackets, 0, 0},
        {"<414>", 0, kCellBytes, 2},
        {"<>", 0, kCellBytes, 0},
        {"5 0 R", 0, kCellReference, 2},
        {"5 R", kImportErrUnderflow, 0, 0},
        {"(a) 0 R", kImportErrType, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseText(c.text), c.code) << c.text;
        if (c.code == 0) {
            ImportRun([&] {
                EXPECT_EQ(StackDepth(), 1) << c.text;
                EXPECT_EQ(CellKind(StackCell(0)), c.kind) << c.text;
                EXPECT_EQ(CellCount(StackCell(0)), c.count) << c.text;
            });
        }
        // A refused text can leave operands behind, which would break the depth of 1 expected of
        // the next case.
        ImportRun([] { DropAndFreeStack(); });
    }
}

// Digits pair up across white space and token borders, so 4, 1, 4, 2 in separate runs still give
// 41 42. An odd last digit is taken as the high half of a byte: 414 gives 41 40.
TEST_F(CellsTest, HexStringsJoinTheirDigitRuns)
{
    struct Case {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"<414>", "\x41\x40"},
        {"<41 42>", "\x41\x42"},
        {"<4\n1\t4 2>", "\x41\x42"},
        {"<>", ""},
        {"<0>", std::string(1, '\0')},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(ParseText(c.text), 0) << c.text;
        ImportRun([&] { EXPECT_EQ(CellText(StackCell(0)), c.bytes) << c.text; });
        ImportRun([] { DropAndFreeStack(); });
    }
    // A run holding a character that is no digit (the scanner never makes one).
    EXPECT_EQ(ImportRun([] {
        PushMark(kMarkHex);
        PushCell(MakeText(kCellToken, "4G"));
        BuildHexString();
    }), kImportErrRange);
}

TEST_F(CellsTest, StackLimitsAndIndexes)
{
    EXPECT_EQ(ImportRun([] {
        // Filling the stack to exactly its size is allowed; the next push is the one that
        // overflows.
        for (int32_t i = 0; i < kImportStackSize; ++i)
            PushInteger(i);
    }), 0);
    EXPECT_EQ(ImportRun([] { PushInteger(0); }), kImportErrOverflow);
    // A negative index answers the overflow code, not the range code that OpGet gives for a bad
    // array index.
    EXPECT_EQ(ImportRun([] { StackCell(-1); }), kImportErrOverflow);
    ImportRun([] { DropAndFreeStack(); });
    EXPECT_EQ(ImportRun([] { PopCell(); }), kImportErrUnderflow);
    EXPECT_EQ(ImportRun([] { PushBoolean(2); }), kImportErrRange);
    EXPECT_EQ(ImportRun([] { MakeScalar(kCellName, 0); }), kImportErrRange);

    // The two nearest misses around the valid indexes 0 and 1 of a two-element array.
    for (int32_t index : {-1, 2}) {
        ASSERT_EQ(ParseText("[1 2]"), 0);
        EXPECT_EQ(ImportRun([&] {
            PushInteger(index);
            OpGet();
        }), kImportErrRange) << index;
        ImportRun([] { DropAndFreeStack(); });
    }
    // Signatures: too few cells 10, a wrong kind 15.
    ASSERT_EQ(ParseText("1 /N"), 0);
    // Three letters ask for three cells, but the stack holds two.
    EXPECT_EQ(ImportRun([] { CheckSignature("?il"); }), kImportErrUnderflow);
    EXPECT_EQ(ImportRun([] { CheckSignature("ll"); }), kImportErrType);
    EXPECT_EQ(ImportRun([] { CheckSignature("xl"); }), 0);
}

TEST_F(CellsTest, PoppedValues)
{
    ASSERT_EQ(ParseText("1 2.5 3 4 [0 0 612 792]"), 0);
    ImportRun([] {
        PushInteger(0);
        OpGet();
        EXPECT_EQ(PopInteger(), 0);
        DropAndFreeStack();
    });
    ASSERT_EQ(ParseText("10 20 30 40"), 0);
    // Starts as zeros, so the comparisons below fail if PopRectangle raises.
    FixedBox box{};
    ImportRun([&] { box = PopRectangle(); });
    // Integers on the stack come out as 16.16 values, so 10 becomes 655360.
    EXPECT_EQ(box.left, 10 << 16);
    EXPECT_EQ(box.bottom, 20 << 16);
    EXPECT_EQ(box.right, 30 << 16);
    EXPECT_EQ(box.top, 40 << 16);
    ASSERT_EQ(ParseText("1 0 0 1 5.5 -2"), 0);
    FixedMatrix m{};
    ImportRun([&] { m = PopMatrix(); });
    EXPECT_EQ(m.a, 0x10000);
    // 5.5 * 65536 = 360448, which is 0x58000.
    EXPECT_EQ(m.h, 0x58000);
    EXPECT_EQ(m.v, -0x20000);

    // Each run fits the 255-byte token limit, but together the 750 digits make 375 bytes, too many
    // for the 256-byte buffer.
    const std::string run(250, '4');
    ASSERT_EQ(ParseText("<" + run + " " + run + " " + run + ">"), 0);
    uint8_t buffer[256];
    EXPECT_EQ(ImportRun([&] { PopString(buffer); }), kImportErrSyntax);
    ImportRun([] { DropAndFreeStack(); });
    ASSERT_EQ(ParseText("(abc)"), 0);
    int32_t length = 0;
    ImportRun([&] { length = PopString(buffer); });
    EXPECT_EQ(length, 3);
    EXPECT_STREQ(reinterpret_cast<char*>(buffer), "abc");
}

TEST_F(CellsTest, SharedCellsAreFreedOnceWhenTheStackIsEmptied)
{
    // dup, get and dictget hand out cells that share storage; emptying the
    // stack frees each block once (the fixture sees every free).
    ASSERT_EQ(ParseText("<< /A [1 (two) <33>] /B << /C /D >> >>"), 0);
    ASSERT_EQ(ImportRun([] {
        OpDup();
        OpDup();
        DictGetResolved("A");
        OpDup();
        PushInteger(1);
        OpGet();
        EXPECT_EQ(CellText(StackCell(0)), "two");
        // Indexes count from the top, so 3 reaches a dictionary below the values just looked up.
        ImportCell dictionary = StackCell(3);
        // Pushed as borrowed, so that popping this cell doesn't free storage that the cell further
        // down still uses.
        PushCell(BorrowCell(dictionary));
        DictGetResolved("B");
        DictGetResolved("C");
        char name[256];
        PopName(name);
        EXPECT_STREQ(name, "D");
        PushCell(BorrowCell(dictionary));
        // A missing key answers a null cell and raises nothing.
        DictGetResolved("Missing");
        EXPECT_EQ(CellKind(StackCell(0)), kCellNull);
    }), 0);
    // An owned container gives its element away and is freed.
    ImportRun([] { DropAndFreeStack(); });
    ASSERT_EQ(ParseText("[1 (two) 3]"), 0);
    ImportRun([] {
        PushInteger(1);
        OpGet();
        EXPECT_EQ(StackDepth(), 1);
        EXPECT_EQ(CellText(StackCell(0)), "two");
        EXPECT_FALSE(CellBorrowed(StackCell(0)));
    });
}

ImportCell Loop(int32_t number, int32_t, void*)
{
    // Every object is a reference to the next.
    ImportCell* parts = static_cast<ImportCell*>(ImportAlloc(2 * sizeof(ImportCell)));
    // Asked for object 1 this answers a reference to object 2, and so on, so no lookup arrives at
    // a value.
    parts[0] = MakeScalar(kCellInteger, number + 1);
    parts[1] = MakeScalar(kCellInteger, 0);
    return MakeComposite(kCellReference, parts, 2);
}

TEST_F(CellsTest, ResolveStopsOnAChainOfReferences)
{
    SetImportResolver(Loop, nullptr);
    ASSERT_EQ(ParseText("1 0 R"), 0);
    // Resolving has to give up with an error here; following the chain to its end would not
    // finish.
    EXPECT_EQ(ImportRun([] { OpResolve(); }), kImportErrSyntax);
    // The resolver is set apart from any one run, so it is taken out again before other tests
    // resolve references.
    SetImportResolver(nullptr, nullptr);
}

TEST_F(CellsTest, RefusedAllocationsInBuildersLeakNothing)
{
    const std::string text = "<< /A [1 (two) <33 34>] /B << /C 5 0 R >> /D /E >>";
    ASSERT_EQ(ParseText(text), 0);
    ImportRun([] { DropAndFreeStack(); });
    // The unrestricted parse gives the number of allocations to refuse in turn.
    const int32_t needed = memory.allocations;
    // Guards against a loop that passes because it hardly runs.
    ASSERT_GT(needed, 8);
    for (int32_t n = 0; n < needed; ++n) {
        memory.allocations = 0;
        // The first n requests succeed and the next is refused. As n stays below the number
        // needed, every parse has to fail, from the very first allocation to the last.
        memory.succeedFor = n;
        EXPECT_EQ(ParseText(text), kImportErrNoMemory) << n;
        // -1 lifts the limit before the cleanup.
        memory.succeedFor = -1;
        ImportRun([] { DropAndFreeStack(); });
        // Whatever the failed parse had built must be either freed already or still reachable from
        // the stack just emptied.
        EXPECT_TRUE(memory.live.empty()) << "after " << n << " allocations";
    }
    EXPECT_EQ(memory.lastTag, "FoliJrMemory");
}

}  // namespace
