// Page-content objects, elements and interning through the layer's entry
// points, with the leak oracle after every test.
#include <cstring>
#include <string>
#include <vector>

#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSNotify.h"
#include "pdflib/core/QSUtil.h"
#include "pdflib/tests/content/ContentKit.h"

using contenttest::ContentTest;
using contenttest::Fix;

namespace {

// Fields run a, b, c, d, h, v in 16.16 fixed point, so this maps every point to itself.
const QSFixedMatrix kIdentity{kQSFixedOne, 0, 0, kQSFixedOne, 0, 0};

// Builds path data as 32-bit words. Positions listed in codesAt stay plain integers because they
// are segment codes; the rest become 16.16 numbers. {0, 10, 20, 1, 30, 40} with codes at {0, 3}
// gives 0, Fix(10), Fix(20), 1, Fix(30), Fix(40).
std::vector<int32_t> PathWords(std::initializer_list<double> values, std::initializer_list<int> codesAt)
{
    std::vector<int32_t> words;
    size_t i = 0;
    for (double v : values) {
        bool code = false;
        // Positions count through the whole list, codes and coordinates alike, so inserting a
        // value shifts the position of each later code.
        for (int at : codesAt)
            code = code || static_cast<size_t>(at) == i;
        words.push_back(code ? static_cast<int32_t>(v) : Fix(v));
        ++i;
    }
    return words;
}

}  // namespace

TEST_F(ContentTest, SeededRandomRepeatsInRangeAndConcatAppliesTheSecondFirst)
{
    std::vector<int32_t> first, second;
    for (auto* run : {&first, &second}) {
        // Seeding again before each run is what makes the two sequences comparable; without it the
        // second would carry on where the first stopped.
        srand(77);
        for (int i = 0; i < 2000; ++i)
            run->push_back(PDRandom());
    }
    EXPECT_EQ(first, second);
    for (int32_t r : first)
        EXPECT_TRUE(r >= 0 && r <= 32767) << r;
    // m1 scales by 2, m2 translates by 10: m2 first gives (x + 10) * 2.
    const QSFixedMatrix m1{2 * kQSFixedOne, 0, 0, 2 * kQSFixedOne, 0, 0}, m2{kQSFixedOne, 0, 0, kQSFixedOne,
                                                                         10 * kQSFixedOne, 0};
    QSFixedMatrix d;
    // For x = 1 this order gives (1 + 10) * 2 = 22. The opposite order would give 1 * 2 + 10 = 12,
    // so the single point tells the two apart.
    QSFixedMatrixConcat(&d, &m1, &m2);
    const QSFixedPoint p{kQSFixedOne, 0};
    QSFixedPoint q;
    QSFixedMatrixTransformPoint(&q, &d, &p);
    EXPECT_EQ(q.h, 22 * kQSFixedOne);
}

TEST_F(ContentTest, ReferenceCountsTheRingAndValidation)
{
    PDEObject content = reinterpret_cast<PDEObject>(PDEContentCreate());
    EXPECT_EQ(PDELiveListCount(), 1u);
    // A new object already has a count of 1, its creator's reference, so the first acquire returns
    // 2. Acquire and release both return the count after the change, and the release that returns
    // 0 takes the object off the live list.
    EXPECT_EQ(PDEObjectAcquire(content), 2);
    EXPECT_EQ(PDEObjectAcquire(content), 3);
    EXPECT_EQ(PDEObjectRelease(content), 2);
    EXPECT_EQ(PDEObjectRelease(content), 1);
    EXPECT_EQ(PDEObjectRelease(content), 0);
    EXPECT_EQ(PDELiveListCount(), 0u);
    // Releasing null is a quiet no-op that returns 0, whereas validating null, further down,
    // raises.
    EXPECT_EQ(PDEObjectRelease(nullptr), 0);
    // The ring is made again by the next object.
    PDEObject path = reinterpret_cast<PDEObject>(PDEPathCreateDefault());
    EXPECT_EQ(PDELiveListCount(), 1u);
    EXPECT_STREQ(PDEKindGetLabel(path), "Path");
    // Heads that are no live object's: a kind outside 0..14, a destroyed
    // head, a count at 0. Release refuses them before writing anything.
    struct Case {
        int16_t kind;
        int32_t count;
    };
    for (const Case& c : {Case{15, 1}, Case{-1, 1}, Case{static_cast<int16_t>(0xDDDD), 1}, Case{2, 0}}) {
        PDEObjectRec head{c.kind, c.count, nullptr};
        // The copy lets memcmp show that a refused release left the kind, the count and the
        // pointer as they were.
        const PDEObjectRec before = head;
        if (c.count > 0)
            EXPECT_EQ(Raised([&] { PDEObjectValidate(&head); }), c.kind == 2 ? 0u : 0x40100002u);
        EXPECT_EQ(Raised([&] { PDEObjectRelease(&head); }), 0x40100002u) << c.kind;
        EXPECT_EQ(std::memcmp(&head, &before, sizeof head), 0);
    }
    EXPECT_EQ(Raised([] { PDEObjectValidate(nullptr); }), 0x40100002u);
    // A second table for a kind.
    static const PDEClassProcs other{};
    // The path created above has already tied kPDEPath to its own table, so a different table
    // address for that kind raises, and the live count stays at 1. The table is static so that the
    // lambda can name it without a capture.
    EXPECT_EQ(Raised([] { PDEObjectCreate(kPDEPath, sizeof(PDEPathRec), &other); }), 0x40000003u);
    EXPECT_EQ(PDELiveListCount(), 1u);
    Release(path);
}

TEST_F(ContentTest, CreationFailsWholeWhenMemoryRunsOut)
{
    // Moves the allocation failure one step later on each pass until creation gets through, so
    // each allocation inside PDEContentCreate gets its turn to fail. After a failure the live list
    // must be empty and the outstanding blocks, allocations less frees, must equal the number
    // taken before the call.
    for (int32_t n = 0; n < 50; ++n) {
        const uint32_t before = memory_->allocations - memory_->frees;
        memory_->FailAfter(n);
        PDEContentRec* content = nullptr;
        const QSErrorCode code = Raised([&] { content = PDEContentCreate(); });
        // Failure injection is switched off before anything else runs, so that the checks and the
        // release are not hit by it.
        memory_->FailAfter(-1);
        if (code == 0) {
            EXPECT_EQ(PDELiveListCount(), 1u);
            Release(content);
            break;
        }
        EXPECT_EQ(PDELiveListCount(), 0u) << n;
        EXPECT_EQ(memory_->allocations - memory_->frees, before) << n;
    }
}

TEST_F(ContentTest, ModuleStartsAreCountedAndTheLastEndTearsDown)
{
    // Taken while the library's start is in force, so it includes the layer's one handler. A
    // nested start must leave it unchanged, and the last end must lower it by one.
    const uint32_t handlers = QSNotifyCount();
    ASSERT_EQ(PDEModuleUseCount(), 1u);  // the library's start
    PDEModuleInit();
    EXPECT_EQ(PDEModuleUseCount(), 2u);
    EXPECT_EQ(QSNotifyCount(), handlers);
    PDEModuleTerm();
    EXPECT_EQ(PDEModuleUseCount(), 1u);
    // The library's own end is the last: objects' records go and the
    // handler of notification 59 with them.
    PDEObject content = reinterpret_cast<PDEObject>(PDEContentCreate());
    PDEObjMapAdd(doc_, Obj("<< /A 1 >>"), content);
    EXPECT_EQ(PDEDocResCount(), 1u);
    // The document's record outlives this release of the content; it is the last module end below
    // that brings the record count to 0.
    Release(content);
    PDEModuleTerm();
    EXPECT_EQ(PDEModuleUseCount(), 0u);
    EXPECT_EQ(PDEDocResCount(), 0u);
    EXPECT_EQ(QSNotifyCount(), handlers - 1);
    // Puts back the start that the test ended, so that the layer is running again with its handler
    // when the fixture takes over.
    PDEModuleInit();
    EXPECT_EQ(QSNotifyCount(), handlers);
}

TEST_F(ContentTest, ContentDumpAndElementOrder)
{
    PDEContentRec* content = PDEContentCreate();
    PDEContentSetFlags(content, kPDEContentCharWidth);
    std::vector<PDEPathRec*> paths;
    for (int i = 0; i < 5; ++i)
        paths.push_back(PDEPathCreateDefault());
    // After -1: first; after 0: second; 0x7FFFFFFF and 10^6: appended.
    PDEContentAddElem(content, 0x7FFFFFFF, reinterpret_cast<PDEObject>(paths[0]));
    PDEContentAddElem(content, -1, reinterpret_cast<PDEObject>(paths[1]));
    std::vector<std::string> lines;
    // Depth 1 yields the content's own line and nothing for its elements. Depth 2, used below,
    // adds a line for each element: 1 + 5 = 6.
    PDEObjectDump(reinterpret_cast<PDEObject>(content), 1,
                  [](PDEObject, const char* line, void* data) { static_cast<std::vector<std::string>*>(data)->push_back(line); },
                  &lines);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Content flags: charwidth \tNum elems: 2");
    PDEContentAddElem(content, 0, reinterpret_cast<PDEObject>(paths[2]));
    PDEContentAddElem(content, 1000000, reinterpret_cast<PDEObject>(paths[3]));
    PDEContentAddElem(content, 0x7FFFFFFF, reinterpret_cast<PDEObject>(paths[4]));
    // Indices into paths, in final order. Adding 0 and then 1 at the front gives 1 0; adding 2
    // after position 0 gives 1 2 0; the last two additions go to the end, giving 1 2 0 3 4.
    const int order[5] = {1, 2, 0, 3, 4};
    ASSERT_EQ(PDEContentGetNumElems(content), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(PDEContentGetElem(content, i), reinterpret_cast<PDEObject>(paths[order[i]])) << i;
    // An index one past the end returns null and does not raise.
    EXPECT_EQ(PDEContentGetElem(content, 5), nullptr);
    lines.clear();
    PDEObjectDump(reinterpret_cast<PDEObject>(content), 2,
                  [](PDEObject, const char* line, void* data) { static_cast<std::vector<std::string>*>(data)->push_back(line); },
                  &lines);
    EXPECT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1].rfind("Path (2) #2 ", 0), 0u) << lines[1];
    // These are the creator's references. The content holds its own on each path and drops them
    // when it is released below.
    for (PDEPathRec* path : paths)
        Release(path);
    Release(content);
}

TEST_F(ContentTest, PathBoxes)
{
    PDEGState state;
    PDEGStateSetDefault(&state);
    state.lineWidth = 2 * kQSFixedOne;
    // 92682 / 65536 is about 1.414, so the box of the path with line width 2 is expected to grow
    // by about 1.414 on each side. Paths without a state grow by 0.25 instead.
    const QSFixed w = QSFixedMul(kQSFixedOne, 92682);
    struct Case {
        const char* name;
        std::vector<int32_t> data;
        bool withState;
        QSFixedMatrix matrix;
        QSFixedRect box;  // left top right bottom
    };
    // Top is the larger y. In "no state" the points (10, 20) and (30, 40) give 9.75 to 30.25
    // across and 19.75 to 40.25 up. In "rotated" each (x, y) becomes (-y, x), so the 10 by 20
    // rectangle covers -20 to 0 across and 0 to 10 up before the 0.25 is added. "close only" has
    // no points, so its left stays greater than its right.
    const std::vector<Case> cases = {
        {"close only", {6, 6}, false, kIdentity, {0x7FFFFFFE, static_cast<QSFixed>(0x80000001), static_cast<QSFixed>(0x80000001), 0x7FFFFFFE}},
        {"no state", PathWords({0, 10, 20, 1, 30, 40}, {0, 3}), false, kIdentity, {Fix(9.75), Fix(40.25), Fix(30.25), Fix(19.75)}},
        {"width 2", PathWords({5, 0, 0, 10, 20}, {0}), true, kIdentity, {-w, Fix(20) + w, Fix(10) + w, -w}},
        {"curve", PathWords({2, 1, 2, 3, 4, 5, 6}, {0}), false, kIdentity, {Fix(0.75), Fix(6.25), Fix(5.25), Fix(1.75)}},
        {"rotated", PathWords({5, 0, 0, 10, 20}, {0}), false, {0, kQSFixedOne, -kQSFixedOne, 0, 0, 0},
         {Fix(-20.25), Fix(10.25), Fix(0.25), Fix(-0.25)}},
    };
    for (const Case& c : cases) {
        PDEPathRec* path = PDEPathCreateDefault();
        if (c.withState)
            PDEElementSetGState(reinterpret_cast<PDEObject>(path), &state, sizeof state);
        PDEElementSetMatrix(reinterpret_cast<PDEObject>(path), &c.matrix);
        // The size is in bytes, four to a word.
        PDEPathSetData(path, c.data.data(), static_cast<uint32_t>(4 * c.data.size()));
        QSFixedRect box;
        PDEElementGetBBox(reinterpret_cast<PDEObject>(path), &box);
        if (std::string(c.name) == "close only")
            box = path->element.bbox;  // the empty box, not normalised
        EXPECT_EQ(box.left, c.box.left) << c.name;
        EXPECT_EQ(box.top, c.box.top) << c.name;
        EXPECT_EQ(box.right, c.box.right) << c.name;
        EXPECT_EQ(box.bottom, c.box.bottom) << c.name;
        Release(path);
    }
    PDEPathRec* path = PDEPathCreateDefault();
    // The first array starts with a code above 6, the highest used in these paths; the second has
    // a line code followed by one coordinate instead of two.
    const int32_t bad[3] = {7, 0, 0}, truncated[2] = {1, 0};
    EXPECT_EQ(Raised([&] { PDEPathSetData(path, bad, sizeof bad); }), 0x40000003u);
    EXPECT_EQ(Raised([&] { PDEPathSetData(path, truncated, sizeof truncated); }), 0x40000003u);
    EXPECT_EQ(Raised([&] { PDEPathSetData(path, nullptr, 8); }), 0x40000003u);
    // A null buffer of size 0 asks for the length. The answer 0 shows that none of the three
    // refused calls left data in the path.
    EXPECT_EQ(PDEPathGetData(path, nullptr, 0), 0u);
    Release(path);
}

TEST_F(ContentTest, GraphicsStatesHoldTheirMembersOnceEach)
{
    PDEColorSpaceRec* rgb = PDEColorSpaceFromFamily(A("DeviceRGB"));
    PDEExtGStateRec* ext = PDEExtGStateFromTavObj(Obj("<< /LW 3 >>"));
    PDEGState state;
    PDEGStateSetDefault(&state);
    state.fill.space = rgb;
    state.stroke.space = rgb;
    state.extGState = ext;
    PDEPathRec* a = PDEPathCreateDefault();
    PDEPathRec* b = PDEPathCreateDefault();
    PDEElementSetGState(reinterpret_cast<PDEObject>(a), &state, sizeof state);
    // Setting the same state again must not add references; the counts below would come out higher
    // if the old ones were not given back.
    PDEElementSetGState(reinterpret_cast<PDEObject>(a), &state, sizeof state);
    PDEElementSetGState(reinterpret_cast<PDEObject>(b), &state, sizeof state);
    // One reference is the creator's, and each of the two elements holds one for fill and one for
    // stroke: 1 + 2 + 2 = 5. The ExtGState is used once per state, so 1 + 1 + 1 = 3. The elements
    // share one interned record, yet each counts its own references to the members.
    EXPECT_EQ(rgb->head.refCount, 5);
    EXPECT_EQ(ext->resource.head.refCount, 3);
    EXPECT_EQ(a->element.gstate, b->element.gstate);  // one interned copy
    EXPECT_EQ(PDEInternCount(), 1u);
    PDEGState back;
    PDEElementGetGState(reinterpret_cast<PDEObject>(a), &back, sizeof back);
    EXPECT_EQ(std::memcmp(&back, a->element.gstate, sizeof back), 0);
    // Copies: flag 1 drops the state (and then no clip), flag 2 keeps the clip.
    PDEClipRec* clip = PDEClipCreate();
    PDEClipAddElem(clip, -1, reinterpret_cast<PDEObject>(b));
    PDEElementSetClip(reinterpret_cast<PDEObject>(a), clip);
    PDEObject plain = PDEElementCopy(reinterpret_cast<PDEObject>(a), 0);
    // With both flags given, dropping the state wins: the copy has no clip either, and asking for
    // its state raises.
    PDEObject noState = PDEElementCopy(reinterpret_cast<PDEObject>(a), kPDECopyNoGState | kPDECopyKeepClip);
    PDEObject withClip = PDEElementCopy(reinterpret_cast<PDEObject>(a), kPDECopyKeepClip);
    EXPECT_EQ(PDEElementGetClip(plain), nullptr);
    EXPECT_EQ(PDEElementGetClip(noState), nullptr);
    EXPECT_EQ(Raised([&] { PDEElementGetGState(noState, &back, sizeof back); }), 0x40000003u);
    EXPECT_EQ(PDEElementGetClip(withClip), clip);
    EXPECT_EQ(reinterpret_cast<PDEElementRec*>(withClip)->gstate, a->element.gstate);
    // The creator's 1, plus 2 each for a, b, plain and withClip. The copy without a state adds
    // none, and neither does the state read into back.
    EXPECT_EQ(rgb->head.refCount, 9);
    for (PDEObject o : {plain, noState, withClip})
        Release(o);
    Release(a);
    Release(b);
    // The clip still holds b, so b and its state live until this last release; the counts can be
    // back at 1 only after it.
    Release(clip);
    EXPECT_EQ(rgb->head.refCount, 1);
    EXPECT_EQ(ext->resource.head.refCount, 1);
    EXPECT_EQ(PDEInternCount(), 0u);
    Release(rgb);
    Release(ext);
}

TEST_F(ContentTest, FormsXObjectsAndMarkedContent)
{
    const QSFixedMatrix scale{2 * kQSFixedOne, 0, 0, 3 * kQSFixedOne, Fix(5), 0};
    const TavObj stream = Stream("<< /Type /XObject /Subtype /Form >>", "0 0 m");
    PDEFormRec* form = PDEFormCreate(stream, TavNewNull(), &scale);
    QSFixedRect box;
    PDEElementGetBBox(reinterpret_cast<PDEObject>(form), &box);
    // The expected box is the unit square taken through the matrix: x from 0 * 2 + 5 = 5 to 1 * 2
    // + 5 = 7, y from 0 to 1 * 3 = 3, with no margin added.
    EXPECT_EQ(box.left, Fix(5));
    EXPECT_EQ(box.right, Fix(7));
    EXPECT_EQ(box.top, Fix(3));
    EXPECT_EQ(box.bottom, 0);
    int32_t count = 0;
    QSAtom* names = PDEResNamesOfObject(doc_, stream, &count);
    ASSERT_EQ(count, 1);
    const std::string name = QSAtomGetString(names[0]);
    EXPECT_EQ(name.rfind("Fm", 0), 0u) << name;
    // The array of names belongs to the caller, who frees it.
    QSMemFree(names);
    // The stream's Name is the one recorded.
    EXPECT_EQ(TavNameValue(TavDictGet(stream, A("Name"))), A(name.c_str()));
    PDEObject formCopy = PDEElementCopy(reinterpret_cast<PDEObject>(form), 0);
    // The copied form refers to the very same stream, unlike the owned dictionary further down,
    // which must not compare equal to its copy.
    EXPECT_EQ(TavObjEqual(PDEFormGetTavObj(reinterpret_cast<PDEFormRec*>(formCopy)), stream), 1);

    PDEXObjectRec* xobject = PDEXObjectCreate(stream);
    PDEElementSetMatrix(reinterpret_cast<PDEObject>(xobject), &scale);
    PDEElementSetClip(reinterpret_cast<PDEObject>(xobject), PDEClipCreate());
    // The clip was created inside the call above, so the creator's reference is given up through
    // the getter, which adds none. The element's own reference keeps the clip alive.
    Release(PDEElementGetClip(reinterpret_cast<PDEObject>(xobject)));
    PDEObject xcopy = PDEElementCopy(reinterpret_cast<PDEObject>(xobject), kPDECopyKeepClip);
    QSFixedMatrix m;
    PDEElementGetMatrix(xcopy, &m);
    EXPECT_EQ(std::memcmp(&m, &scale, sizeof m), 0);
    // Even with the flag to keep the clip, this copy has none, though its matrix came across.
    EXPECT_EQ(PDEElementGetClip(xcopy), nullptr);

    // A container copies without its content; an owned dictionary is the
    // copy's own, so each destroys its own.
    PDEContainerRec* container = PDEContainerCreate(A("Span"), Obj("<< /ActualText (x) >>", PDEScratchDocGet()), 1);
    PDEContentRec* inner = PDEContentCreate();
    PDEContentAddElem(inner, 0x7FFFFFFF, reinterpret_cast<PDEObject>(form));
    PDEContainerSetContent(container, inner);
    Release(inner);
    PDEElementGetBBox(reinterpret_cast<PDEObject>(container), &box);
    // A container takes its box from its content, here the form whose right edge is at 7.
    EXPECT_EQ(box.right, Fix(7));
    PDEObject containerCopy = PDEElementCopy(reinterpret_cast<PDEObject>(container), 0);
    EXPECT_EQ(PDEContainerGetContent(reinterpret_cast<PDEContainerRec*>(containerCopy)), nullptr);
    const TavObj copiedDict = PDEElementGetHandle(containerCopy);
    EXPECT_EQ(TavObjEqual(copiedDict, PDEElementGetHandle(reinterpret_cast<PDEObject>(container))), 0);
    EXPECT_EQ(TavObjGetType(TavDictGet(copiedDict, A("ActualText"))), TavString);
    PDEPlaceRec* place = PDEPlaceCreate(A("Tag"), Obj("<< /MCID 3 >>"), 0);
    std::vector<PDEObject> seen;
    PDEElementEnumResources(reinterpret_cast<PDEObject>(place),
                            [](PDEObject r, PDEObject, void* data) -> uint16_t {
                                static_cast<std::vector<PDEObject>*>(data)->push_back(r);
                                return 1;
                            },
                            &seen);
    // A place reports itself as its one resource.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], reinterpret_cast<PDEObject>(place));
    for (PDEObject o : {formCopy, xcopy, containerCopy, reinterpret_cast<PDEObject>(container),
                        reinterpret_cast<PDEObject>(xobject), reinterpret_cast<PDEObject>(form),
                        reinterpret_cast<PDEObject>(place)})
        Release(o);
}

TEST_F(ContentTest, InternedRecordsAreSharedUntilTheirLastRelease)
{
    uint8_t bytes[164];
    for (int i = 0; i < 164; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7);
    const void* first = PDEInternRecord(bytes, sizeof bytes);
    const void* second = PDEInternRecord(bytes, sizeof bytes);
    EXPECT_EQ(first, second);
    EXPECT_NE(first, static_cast<const void*>(bytes));
    uint8_t other[164];
    std::memcpy(other, bytes, sizeof other);
    // One flipped bit in the last byte must yield a separate record, so the comparison has to
    // reach the full length.
    other[163] ^= 1;
    const void* third = PDEInternRecord(other, sizeof other);
    EXPECT_NE(third, first);
    // Release finds the record by its bytes, not by the pointer that interning returned. These
    // bytes were interned twice, so the first release leaves both records and the second removes
    // one.
    PDEInternRelease(bytes, sizeof bytes);
    EXPECT_EQ(PDEInternCount(), 2u);
    PDEInternRelease(bytes, sizeof bytes);
    EXPECT_EQ(PDEInternCount(), 1u);
    PDEInternRelease(other, sizeof other);
    EXPECT_EQ(PDEInternCount(), 0u);
}
