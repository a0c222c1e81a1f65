// The content interpreter's machine and operator table through its entry:
// compile slices, stream arrays, chunks, strings, unknown operators, play
// with deadlines and recursion, and what each operator's compile writes.
#include <cstring>
#include <string>
#include <vector>

#include "pdflib/core/QSUtil.h"
#include "pdflib/tests/content/MachineKit.h"

using contenttest::MachineTest;
using contenttest::PageCode;

namespace {

// The part n times over; zero or less gives an empty string. Parts end in a space where their
// tokens must not run together, and the slice tests rely on the token counts this gives.
std::string Repeat(const std::string& part, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += part;
    return s;
}

// The time FakeTicks reports. It stands still until a test writes it, so whether a deadline has
// passed does not depend on the machine's speed.
uint32_t gTicks = 0;
uint32_t FakeTicks()
{
    return gTicks;
}

}  // namespace

// Walks the operator table by its index, which starts at 1, and requires that looking up an
// entry's name finds that same entry, not merely an equal one.
TEST_F(MachineTest, EveryOperatorHashesToItsEntry)
{
    ASSERT_EQ(PageOpTableCount(), 80u);
    EXPECT_EQ(gPageLongestSignature, 6u);
    for (uint16_t i = 1; i <= 80; ++i) {
        const PageOpEntry* entry = PageOpAt(i);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->index, i);
        EXPECT_EQ(PageOpLookup(nullptr, entry->name), entry) << entry->name;
    }
    // The hash is the last character plus 32 times the one before it less 32, cut to 8 bits. For
    // BT that is 84 + 34 * 32 = 1172, which leaves 148. A leading space contributes nothing, so "
    // x" hashes as x.
    EXPECT_EQ(PageOpHash("q"), 'q' - 32);
    EXPECT_EQ(PageOpHash("BT"), ('T' + ('B' - 32) * 32) & 0xFF);
    EXPECT_EQ(PageOpHash(" x"), 'x');
    EXPECT_EQ(PageOpLookup(nullptr, "qq"), nullptr);
}

// Separates two kinds of failure: a raised code ends the slice and comes back from RunAll, while a
// reported code goes to the error procedure and compiling goes on.
TEST_F(MachineTest, CompiledOperationsAndTheirChecks)
{
    struct Case {
        const char* content;
        const char* dump;
        QSErrorCode raised;                 // the slice's result
        std::vector<QSErrorCode> reported;
    };
    // An operator takes its operands from the top, so 1 2 3 m moves to 2 3. The count is checked
    // before the types: /X m has too few, /X /Y m has the wrong type. Five numbers before sc are
    // reported and the first four kept. W n without a path writes nothing. An unknown operator
    // inside a path ends the current path record, so the last case dumps two.
    const std::vector<Case> cases = {
        {"1 2 3 m 4 5 l S", "path 0x10 m 2 3 l 4 5\n", 0, {}},
        {"1 2 3 4 5 sc", "sc n=4 1 2 3 4\n", 0, {PageCode(pageErrTooManyArgs)}},
        {"1 0 0.5 RG 0.25 g", "RG n=3 1 0 0.5\ng n=1 0.25\n", 0, {}},
        {"[2 3] 0 d [] 1.5 d", "d [2 3] 0\nd [] 1.5\n", 0, {}},
        {"[0 0] 0 d", "", PageCode(pageErrInvalidDash), {}},
        {"[-1] 0 d", "", PageCode(pageErrInvalidDash), {}},
        {"[1 1 1 1 1 1 1 1 1 1 1 1] 0 d", "", PageCode(pageErrArrayLenWrong), {}},
        {"[1] 40000 d", "", PageCode(pageErrNumberOutOfRange), {}},
        {"[1 [2] 3] 0 d", "", PageCode(pageErrTooFewOps), {}},
        {"0 0 10 10 re W n", "path 0x81 re 0 0 10 10\n", 0, {}},
        {"0 0 m 5 5 l h W* B*", "path 0x1a m 0 0 l 5 5 h\n", 0, {}},
        {"W n 3 Tr", "Tr 3\n", 0, {}},
        {"8 Tr", "", PageCode(pageErrOpTooLarge), {}},
        {"-1 Tr", "", PageCode(pageErrNumberOutOfRange), {}},
        {"-1 j", "", PageCode(pageErrNumberOutOfRange), {}},
        {"2 J 1.5 j", "", PageCode(pageErrWrongOpType), {}},
        {"0.5 M", "", PageCode(pageErrNumberOutOfRange), {}},
        {"1 M 0 w 100 i", "M 1\nw 0\ni 100\n", 0, {}},
        {"-1 w", "", PageCode(pageErrNumberOutOfRange), {}},
        {"(abc) Tj (d) ' 1 2 (e) \"", "Tj <616263>\n' <64>\n\" 1 2 <65>\n", 0, {}},
        {"[(a) -120 (b)] TJ", "TJ [<61> -120 <62>]\n", 0, {}},
        {"/F1 12 Tf /P0 cs /G0 gs /Im Do", "Tf /F1 12\ncs /P0\ngs /G0\nDo /Im\n", 0, {}},
        {"1 2 3 4 5 6 cm 1 2 d0", "cm 1 2 3 4 5 6\nd0 1 2\n", 0, {}},
        {"/OC << /A 1 >> BDC 1 g EMC", "g n=1 1\n", 0, {}},
        {"Tj", "", PageCode(pageErrTooFewOps), {}},
        {"5 Tj", "", PageCode(pageErrWrongOpType), {}},
        {"/X m", "", PageCode(pageErrTooFewOps), {}},
        {"/X /Y m", "", PageCode(pageErrWrongOpType), {}},
        {"scn", "", 0, {PageCode(pageErrTooFewOps)}},
        {"0.5 scn", "scn - n=1 0.5\n", 0, {}},
        {"/P9 scn", "", 0, {PageCode(pageErrPatternNotFound)}},
        {"EX", "", 0, {PageCode(pageErrUnexpectedOpInDisplay)}},
        {"(x) PS", "PS <78>\n", 0, {}},
        {"0 0 m foo 1 1 l S", "path 0x00 m 0 0\npath 0x10 l 1 1\n", 0, {PageCode(pageErrUnrecognizedToken)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        // The fixture's report list grows across machines, so each case starts by emptying it.
        reports_.clear();
        QSErrorCode code = 0;
        // Passing &code makes Dump hand the slice result back; without it Dump would itself expect
        // zero.
        const std::string dump = Dump(c.content, "<< >>", &code);
        EXPECT_EQ(code, c.raised) << std::hex << code;
        // After a raised code the dump is not compared, so the empty string in those rows states
        // nothing about the list.
        if (!c.raised)
            EXPECT_EQ(dump, c.dump);
        EXPECT_EQ(Codes(), c.reported);
    }
}

TEST_F(MachineTest, OperandsBelowASignatureStay)
{
    PageMachine* machine = OpenText("1 2 3 m");
    ASSERT_EQ(RunAll(machine), 0u);
    // m takes the 2 and the 3 and leaves the 1 below them. Leftover operands raise no error at the
    // end of the content.
    ASSERT_EQ(PageOperandCount(machine), 1u);
    EXPECT_EQ(PageOperandAt(machine, 0)->value, 1);
    // An inner array is built; the outer bracket meets it and empties the stack.
    PageMachine* nested = OpenText("[ [1 2] ]");
    ASSERT_EQ(RunAll(nested), 0u);
    EXPECT_EQ(PageOperandCount(nested), 0u);
    PageMachine* inner = OpenText("[ [1 2]");
    ASSERT_EQ(RunAll(inner), 0u);
    // The two entries are the open outer bracket and the finished inner array. The array is at
    // index 0, so PageOperandAt counts from the top of the stack.
    ASSERT_EQ(PageOperandCount(inner), 2u);
    EXPECT_EQ(PageOperandAt(inner, 0)->tag, PageTagArray);
}

TEST_F(MachineTest, NumbersFollowTheFixedRules)
{
    struct Case {
        PageOperand operand;
        QSFixed fixed;
    };
    // Integers and fixed values have different limits. An integer is held to 32767, so 40000 also
    // gives 0x7FFF0000. A fixed value is held to 0x7F9BFFFE or its negative, 0x80640002, a
    // slightly narrower range.
    const std::vector<Case> cases = {
        {{32767, PageTagInteger}, 0x7FFF0000},
        {{40000, PageTagInteger}, 0x7FFF0000},
        {{-32768, PageTagInteger}, static_cast<QSFixed>(0x80000000u)},
        {{-5, PageTagInteger}, -5 * 65536},
        {{0x7FFFFFFF, PageTagFixed}, 0x7F9BFFFE},
        {{0x7F9BFFFE, PageTagFixed}, 0x7F9BFFFE},
        {{static_cast<int32_t>(0x80000001u), PageTagFixed}, static_cast<QSFixed>(0x80640002u)},
        {{0x12345, PageTagFixed}, 0x12345},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PageOperandFixed(&c.operand), c.fixed) << c.operand.value;
    // The compiled list keeps both integer extremes, so the narrower limit for fixed values is not
    // applied to them on the way.
    EXPECT_EQ(Dump("32767 g -32768 G"), "g n=1 32767\nG n=1 -32768\n");
}

TEST_F(MachineTest, SlicesResumeWhereTheyStopped)
{
    // 151 tokens: two slices, the second taking the last one.
    PageMachine* machine = OpenText(Repeat("q ", 151));
    // A slice takes at most 150 tokens. The call succeeds with one token left over, and done, not
    // the return value, tells the caller whether to run again.
    EXPECT_EQ(PageMachineRun(machine, 1), 0u);
    EXPECT_EQ(machine->done, 0u);
    EXPECT_EQ(PageMachineRun(machine, 1), 0u);
    EXPECT_EQ(machine->done, 1u);
    EXPECT_EQ(machine->endState, 2u);
    EXPECT_EQ(PageDumpDisplayList(machine), Repeat("q\n", 151));
    // Three streams of 150 tokens in all: one slice, as one stream's content.
    const std::string whole = Repeat("1 g ", 25) + Repeat("Q ", 100);
    const TavObj array = Obj("[]");
    // The first stream ends in an operand whose operator opens the second, so operands must
    // survive the change of stream. The tokens are 21 + 29 + 100 = 150.
    const std::vector<std::string> parts = {Repeat("1 g ", 10) + "1", " g " + Repeat("1 g ", 14),
                                             Repeat("Q ", 100)};
    for (const std::string& part : parts)
        TavArrayPut(array, static_cast<int32_t>(TavArrayLength(array)), Stream("<< >>", part));
    PageMachine* split = Open(array);
    EXPECT_EQ(PageMachineRun(split, 1), 0u);
    EXPECT_EQ(split->done, 0u);  // the 150 tokens are taken; the end is seen next
    EXPECT_EQ(PageMachineRun(split, 1), 0u);
    EXPECT_EQ(split->done, 1u);
    PageMachine* one = OpenText(whole);
    ASSERT_EQ(RunAll(one), 0u);
    EXPECT_EQ(PageDumpDisplayList(split), PageDumpDisplayList(one));
    // The array is filled after the machine was opened, and the first slice still sees the
    // streams: they are looked up when the slice runs. With three tokens, the end is reached in
    // that same slice.
    PageMachine* short3 = Open(Obj("[]"));
    for (const char* part : {"q ", "Q ", "q"})
        TavArrayPut(short3->contents, static_cast<int32_t>(TavArrayLength(short3->contents)), Stream("<< >>", part));
    EXPECT_EQ(PageMachineRun(short3, 1), 0u);
    EXPECT_EQ(short3->done, 1u);
    EXPECT_EQ(PageDumpDisplayList(short3), "q\nQ\nq\n");
}

TEST_F(MachineTest, LongListsChainChunks)
{
    // Operations and strings far past one 64 KB list each.
    std::string content, expected;
    // 12000 colour operations, with a 1000-byte string after every fiftieth: 240 strings, or
    // 240000 bytes. The values repeat from 0 to 199 and the letters vary, so a chunk that is lost
    // or out of order shows in the dump.
    for (int i = 0; i < 12000; ++i) {
        const int v = i % 200;
        content += std::to_string(v) + " 0 0 RG ";
        expected += "RG n=3 " + std::to_string(v) + " 0 0\n";
        if (i % 50 == 0) {
            const std::string text(1000, static_cast<char>('a' + i % 26));
            content += "(" + text + ") Tj ";
            std::string hex = "<";
            for (char ch : text) {
                static const char digits[] = "0123456789abcdef";
                hex += digits[static_cast<uint8_t>(ch) >> 4];
                hex += digits[ch & 15];
            }
            expected += "Tj " + hex + ">\n";
        }
    }
    PageMachine* machine = OpenText(content);
    ASSERT_EQ(RunAll(machine), 0u);
    // The pool's count is in bytes, so dividing by the pointer size gives the number of lists.
    EXPECT_GT(machine->pool.count / sizeof(QSList*), 10u);
    EXPECT_EQ(PageDumpDisplayList(machine), expected);
    EXPECT_EQ(PlayAll(machine), 0u);
    // A play that crossed the chunks correctly stops exactly at the recorded end of the list.
    EXPECT_EQ(machine->position, machine->end[0]);
}

TEST_F(MachineTest, StringsHaveALimit)
{
    // The limit counts the characters between the parentheses: 32766 are accepted and one more
    // fails the slice.
    for (const size_t length : {size_t{32766}, size_t{32767}}) {
        SCOPED_TRACE(length);
        PageMachine* machine = OpenText("(" + std::string(length, 'z') + ") Tj");
        EXPECT_EQ(RunAll(machine), length == 32766 ? 0u : 0x40000004u);
    }
}

TEST_F(MachineTest, UnknownOperatorsAreReportedOnceAndCounted)
{
    PageMachine* machine = OpenText("foo 1 bar g");
    ASSERT_EQ(RunAll(machine), 0u);
    // Both foo and bar are unknown, but just the first is reported; the second merely raises the
    // count.
    EXPECT_EQ(Codes(), std::vector<QSErrorCode>{PageCode(pageErrUnrecognizedToken)});
    EXPECT_EQ(reports_[0].text, "foo");
    EXPECT_EQ(machine->unknownCount, 2u);
    EXPECT_EQ(PageDumpDisplayList(machine), "g n=0\n");  // the 1 went with bar
    reports_.clear();
    // BX sections nest. After the first EX one section is still open, so baz is as quiet as foo
    // and bar, and none of the three is counted.
    PageMachine* quiet = OpenText("BX foo BX bar EX baz EX q");
    ASSERT_EQ(RunAll(quiet), 0u);
    EXPECT_TRUE(reports_.empty());
    EXPECT_EQ(quiet->unknownCount, 0u);
    // Without an error procedure the report is raised.
    PageMachine* raising = OpenText("foo", "<< >>", true);
    EXPECT_EQ(RunAll(raising), PageCode(pageErrUnrecognizedToken));
}

TEST_F(MachineTest, BytesNotReadySuspendAProgressiveSlice)
{
    struct Source {
        const char* text;
        bool sent;
    } source{"q Q q ", false};
    // A stream that delivers six bytes on the first read and raises on the next, as a download
    // does when it has caught up with the sender.
    QSStm* stm = QSProcStmOpen(
        [](uint8_t* buffer, int16_t size, void* data) -> int16_t {
            Source* s = static_cast<Source*>(data);
            if (s->sent)
                QSRaise(0x400A0013u);  // the rest has not arrived
            s->sent = true;
            const int16_t n = static_cast<int16_t>(strlen(s->text));
            memcpy(buffer, s->text, static_cast<size_t>(n < size ? n : size));
            return n;
        },
        &source);
    PageMachine* machine = OpenText("");
    machine->client.mode = kPageModeProgressive;
    // The machine is given this stream directly, and its contents are cleared so that the empty
    // stream it was opened with is not read.
    machine->stm = stm;
    machine->contents = TavNewNull();
    // In progressive mode the missing bytes are no failure: the slice returns zero and sets
    // waiting. The operators already delivered are not in the list yet.
    EXPECT_EQ(PageMachineRun(machine, 1), 0u);
    EXPECT_EQ(machine->waiting, 1u);
    EXPECT_EQ(machine->done, 0u);
    EXPECT_EQ(PageDumpDisplayList(machine), "");
    // Not progressive: the slice fails with the code.
    machine->client.mode = 0;
    // The source has sent its text by now, so this read raises at once, and without progressive
    // mode the code reaches the caller.
    EXPECT_EQ(PageMachineRun(machine, 1), 0x400A0013u);
}

TEST_F(MachineTest, PlayStopsAtTheDeadlineOfATopLevelMachineOnly)
{
    QSSetTickSource(FakeTicks);
    gTicks = 1000;
    const std::string content = Repeat("q ", 40);
    PageMachine* top = OpenText(content);
    ASSERT_EQ(RunAll(top), 0u);
    // Set after compiling, and earlier than the fake time of 1000, so the deadline has passed
    // before the first play starts.
    top->client.deadline = 500;  // passed already
    PagePosition starts[4];
    PageMachineGetStarts(top, starts);
    int plays = 0;
    // Even with the deadline gone a play makes progress, so repeated plays reach the end. The
    // bound of 20 keeps a play that stands still from looping for ever.
    for (; plays < 20; ++plays) {
        ASSERT_EQ(QSGuarded([&] { PageMachinePlay(top, starts, 0, 0); }), 0u);
        // A stopped play leaves its positions in saved; the next one has to start from them, or it
        // would repeat the first steps.
        memcpy(starts, top->saved, sizeof starts);
        if (top->position == top->end[0])
            break;
    }
    // The break skips the increment, so the fifth play, which finishes the 40 operations, leaves
    // the counter at 4.
    EXPECT_EQ(plays, 4);  // 8 steps a play: 8, 16, 24, 32 and the last 8
    // A nested machine with the same deadline plays to its end at once.
    PageMachine* nested = PageMachineNewNested(top, 1);
    // Machines created outside Open must be added by hand, so that TearDown frees them.
    machines_.push_back(nested);
    PageMachineSetContents(nested, Stream("<< >>", content), TavNewNull());
    ASSERT_EQ(QSGuarded([&] { PageMachineCompile(nested, 1); }), 0u);
    // The nested machine took over the deadline of the machine it was made from, yet does not stop
    // for it.
    EXPECT_EQ(nested->client.deadline, 500u);
    EXPECT_EQ(PlayAll(nested), 0u);
    EXPECT_EQ(nested->position, nested->end[0]);
    // The tick source is set for the whole library, so it is put back for the tests that follow.
    QSSetTickSource(nullptr);
}

TEST_F(MachineTest, PlayingAPlayingMachineIsRefused)
{
    PageMachine* machine = OpenText("q Q");
    ASSERT_EQ(RunAll(machine), 0u);
    // Static because the callbacks are plain function pointers and their lambdas cannot capture.
    // The value is set separately, since a static's initializer runs once per process.
    static QSErrorCode inner;
    inner = 0;
    // Called while the machine plays, it tries to play the same machine again. The guard catches
    // the refusal, so the outer play goes on, and clearing the pointer ends the continuation.
    machine->continuation = [](PageMachine* m, int16_t, void*) {
        PagePosition starts[4];
        PageMachineGetStarts(m, starts);
        inner = QSGuarded([&] { PageMachinePlay(m, starts, 0, 0); });
        m->continuation = nullptr;
    };
    static int ended;
    ended = 0;
    machine->endProc = [](PageMachine*, int32_t, void*) { ++ended; };
    EXPECT_EQ(PlayAll(machine), 0u);
    EXPECT_EQ(inner, PageCode(pageErrRecursiveMachine));
    // The playing mark must be cleared at the end, or the next play would be refused as recursive.
    EXPECT_EQ(machine->playing, 0u);
    // A play that raises ends a pending continuation through the end callback, once.
    machine->continuation = [](PageMachine*, int16_t, void*) { QSRaise(0x40000001u); };
    EXPECT_EQ(PlayAll(machine), 0x40000001u);
    // The count was not reset after the first play, so this also shows that a continuation which
    // ended normally did not reach endProc.
    EXPECT_EQ(ended, 1);
    // Nothing is pending any more, so a further call must not run endProc a second time.
    PageMachineEndCallback(machine);
    EXPECT_EQ(ended, 1);
}

TEST_F(MachineTest, CompileRaisesForItsCaller)
{
    PageMachine* machine = OpenText("8 Tr");
    // The slice result for 8 Tr is pageErrOpTooLarge; PageMachineCompile raises
    // pageErrParseContextError in its place and marks the machine as failed.
    EXPECT_EQ(Raised([&] { PageMachineCompile(machine, 1); }), PageCode(pageErrParseContextError));
    EXPECT_EQ(machine->status & kPageStatusFailed, kPageStatusFailed);
    PageMachine* good = OpenText("q 1 g Q");
    EXPECT_EQ(Raised([&] { PageMachineCompile(good, 1); }), 0u);
    EXPECT_EQ(PageDumpDisplayList(good), "q\ng n=1 1\nQ\n");
    // No contents: nothing to draw.
    PageMachine* empty = Open(TavNewNull());
    EXPECT_EQ(Raised([&] { PageMachineCompile(empty, 1); }), 0u);
    EXPECT_EQ(PageDumpDisplayList(empty), "");
    // A reset machine is empty again and compiles anew.
    PageMachineReset(good, 1);
    EXPECT_EQ(PageDumpDisplayList(good), "");
    EXPECT_EQ(good->done, 0u);
}
