// Copies of objects between documents: the recursive copies, the
// pair-list copy and the graph copy, over graphs laid out by the test
// builder and read back through the object layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pdflib/core/QSAtoms.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavStream.h"
#include "pdflib/document/PDObjCopy.h"
#include "pdflib/tests/CopyTestSupport.h"
#include "pdflib/tests/DocumentFixture.h"
#include "pdflib/tests/PdfBuilder.h"

namespace {

using copytest::CanonOf;
using copytest::ReadStream;

constexpr QSErrorCode kListOverflow = 0x40000004;

QSAtom Atom(const char* name)
{
    return QSAtomFromString(name);
}

class CopyTest : public objtest::OpenedDocumentsTest {
protected:
    void SetUp() override
    {
        OpenedDocumentsTest::SetUp();
        target_ = TavDocNewEmpty(0);
        docs_.push_back(target_);
    }

    // The objects opened as a document; object n as a handle.
    TavDoc* Open(const PdfObjects& objects)
    {
        TavDoc* doc = TavDocNew(0);
        docs_.push_back(doc);
        TavDocOpenFromStm(doc, Keep(objects.build()), nullptr, 1, 0, 0);
        return doc;
    }
    static TavObj Object(TavDoc* doc, int number)
    {
        // The catalogue names every other object under /O<n>.
        return TavDictGet(TavDocGetRoot(doc), Atom(("O" + std::to_string(number)).c_str()));
    }
    // A document whose objects 2.. have the given bodies.
    TavDoc* OpenBodies(const std::vector<std::string>& bodies, const std::vector<std::string>& streams = {})
    {
        PdfObjects objects;
        std::string names;
        for (const std::string& body : bodies) {
            const int n = objects.add(body);
            names += " /O" + std::to_string(n) + " @" + std::to_string(n);
        }
        for (size_t i = 0; i + 1 < streams.size(); i += 2) {
            const int n = objects.addStream(streams[i], streams[i + 1]);
            names += " /O" + std::to_string(n) + " @" + std::to_string(n);
        }
        objects.catalog(names);
        return Open(objects);
    }

    TavDoc* target_ = nullptr;
};

TEST_F(CopyTest, RecursiveCopiesFollowTheElementRule)
{
    TavDoc* source = OpenBodies({"<< /I 5 /N /Name /D << /X 1 >> /R @3 >>", "<< /Y 2 >>", "[7 @3 (s)]"});
    const TavObj dict = Object(source, 2);

    const TavObj shallow = TavObjCopyDeep(target_, dict, 0);
    EXPECT_EQ(CanonOf(shallow), "<< /I 5 /N /Name >>");
    EXPECT_FALSE(TavObjIsIndirect(shallow));

    const TavObj whole = TavObjCopyDeepEx(target_, dict, 1);
    EXPECT_TRUE(TavObjIsIndirect(whole));
    EXPECT_EQ(TavObjGetDoc(whole), target_);
    EXPECT_EQ(CanonOf(whole), CanonOf(dict));
    const TavObj r = TavDictGet(whole, Atom("R"));
    EXPECT_TRUE(TavObjIsIndirect(r));
    EXPECT_EQ(TavObjGetDoc(r), target_);

    // Without copy-indirect, an indirect element of another document has
    // no copy (and leaves no gap); one of the target is itself.
    const TavObj foreign = TavObjCopy(target_, Object(source, 4), -1, 1, 0);
    EXPECT_EQ(CanonOf(foreign), "#1=[ 7 (s) ]");
    const TavObj local = TavNewDict(target_, 1, 1);
    TavObj mixed = TavNewArray(target_, 0, 2);
    TavArrayPut(mixed, 0, TavNewInteger(target_, 0, 7));
    TavArrayPut(mixed, 1, local);
    const TavObj copy = TavObjCopy(target_, mixed, -1, 1, 0);
    ASSERT_EQ(TavArrayLength(copy), 2u);
    EXPECT_TRUE(TavObjEqual(TavArrayGet(copy, 1), local));
}

TEST_F(CopyTest, RecursiveCopyCopiesPerPathAndRefusesCyclesAndBlowUps)
{
    TavDoc* source = OpenBodies({"[@3 @3]", "<< /Z 1 >>", "<< /Other @5 >>", "<< /Other @4 >>"});
    const TavObj twice = TavObjCopyDeepEx(target_, Object(source, 2), 0);
    ASSERT_EQ(TavArrayLength(twice), 2u);
    EXPECT_FALSE(TavObjEqual(TavArrayGet(twice, 0), TavArrayGet(twice, 1)));
    EXPECT_EQ(CanonOf(twice), "[ #1=<< /Z 1 >> #2=<< /Z 1 >> ]");

    EXPECT_EQ(QSGuarded([&] { TavObjCopyDeepEx(target_, Object(source, 4), 0); }), kListOverflow);

    // 20 levels that each name the next twice: 2^21 - 1 paths.
    std::vector<std::string> levels;
    for (int level = 0; level < 20; ++level)
        levels.push_back("[@" + std::to_string(level + 3) + " @" + std::to_string(level + 3) + "]");
    levels.push_back("<< >>");
    TavDoc* wide = OpenBodies(levels);
    EXPECT_EQ(QSGuarded([&] { TavObjCopyDeepEx(target_, Object(wide, 2), 0); }), kListOverflow);
    // Ten levels are copied whole: below the direct top copy, 2^10 - 2
    // indirect arrays and 2^10 leaves, each a copy of its own.
    const TavObj ten = TavObjCopyDeepEx(target_, Object(wide, 12), 0);
    const std::string canon = CanonOf(ten);
    EXPECT_EQ(std::count(canon.begin(), canon.end(), '#'), (1 << 10) - 2 + (1 << 10));
}

TEST_F(CopyTest, PairListCopySharesWhatItCopiedAndKeepsTheTargetsOwn)
{
    TavDoc* source = OpenBodies({"[@3 @3 (text) 1.5]", "<< /Self @3 /Z 1 >>"});
    const TavObj copy = PDObjCopyShared(target_, Object(source, 2), 0);
    ASSERT_EQ(TavArrayLength(copy), 4u);
    EXPECT_TRUE(TavObjEqual(TavArrayGet(copy, 0), TavArrayGet(copy, 1)));
    EXPECT_EQ(CanonOf(copy), "#1=[ #2=<< /Self @2 /Z 1 >> @2 (text) f98304 ]");

    // A target's object: itself with the share flag, or when kept; copied
    // otherwise.
    const TavObj own = TavNewDict(target_, 1, 1);
    TavDictPut(own, Atom("K"), TavNewInteger(target_, 0, 3));
    EXPECT_TRUE(TavObjEqual(PDObjCopyShared(target_, own, 1), own));
    EXPECT_FALSE(TavObjEqual(PDObjCopyShared(target_, own, 0), own));
    int asked = 0;
    const PDObjKeepProc keep = [](TavObj, void* data) -> uint16_t {
        ++*static_cast<int*>(data);
        return 1;
    };
    EXPECT_TRUE(TavObjEqual(PDObjCopyWithKeep(target_, own, keep, &asked), own));
    EXPECT_EQ(asked, 1);
}

TEST_F(CopyTest, PairListCopyGivesNullPastItsNestingLimit)
{
    struct Case {
        int levels;
        bool copied;
    };
    for (const Case& c : {Case{200, true}, Case{300, false}}) {
        std::vector<std::string> chain;
        for (int level = 0; level < c.levels; ++level)
            chain.push_back("[@" + std::to_string(level + 3) + "]");
        chain.push_back("7");
        TavDoc* source = OpenBodies(chain);
        const TavObj copy = PDObjCopyShared(target_, Object(source, 2), 0);
        EXPECT_EQ(TavObjGetType(copy) == TavArray, c.copied) << c.levels;
    }
}

// A client that substitutes chosen objects and records what it was told.
struct Client {
    std::vector<std::pair<TavObj, int32_t>> answers;  // child, answer
    TavObj replacement{0, 0};
    std::vector<TavObj> copied;
    std::vector<std::string> fixups;

    static int32_t Substitute(void* data, TavObj child, TavObj, QSAtom, int32_t, TavObj* out)
    {
        Client* c = static_cast<Client*>(data);
        for (const auto& answer : c->answers)
            if (TavObjEqual(answer.first, child)) {
                *out = c->replacement;
                return answer.second;
            }
        return 1;
    }
    static void Copied(void* data, TavObj, TavObj copy) { static_cast<Client*>(data)->copied.push_back(copy); }
    static void Fixup(void* data, TavObj, TavObj, QSAtom key, int32_t index)
    {
        static_cast<Client*>(data)->fixups.push_back(
            std::string(key ? QSAtomGetString(key) : "") + "/" + std::to_string(index));
    }
};
constexpr TavCopyProcs kClientProcs = {Client::Substitute, Client::Copied, Client::Fixup};

TEST_F(CopyTest, GraphCopyKeepsValuesAndSharing)
{
    // Mixed nesting: direct composites inside indirect ones, indirect
    // scalars, shared objects, a cycle through a stream's dictionary.
    TavDoc* source = OpenBodies(
        {"<< /A 1 /B [2 << /C @3 /D [@4 @4] >> (s)] /E @5 /F @6 /G @7 >>", "<< /Back @2 /V 3.25 >>", "[@3 /n]",
         "17", "<< /Peer @7 >>"},
        {"/Filter /ASCIIHexDecode /Cycle @6 /Owner @2", "414243>"});
    const TavObj root = Object(source, 2);
    Client client;
    const TavObj copy = TavObjCopyGraph(root, target_, &kClientProcs, &client);
    EXPECT_EQ(TavObjGetDoc(copy), target_);
    EXPECT_EQ(CanonOf(copy), CanonOf(root));
    // Every indirect object reached was announced once.
    EXPECT_EQ(client.copied.size(), 6u);
    EXPECT_TRUE(client.fixups.empty());

    // The stream kept its filter and its encoded bytes.
    const TavObj stream = TavDictGet(copy, Atom("G"));
    ASSERT_EQ(TavObjGetType(stream), TavStream);
    EXPECT_EQ(ReadStream(stream, kTavStreamDeciphered), "414243>");
    EXPECT_EQ(ReadStream(stream, kTavStreamDecoded), "ABC");
}

TEST_F(CopyTest, GraphCopyKeepsAMutualPairMutual)
{
    TavDoc* source = OpenBodies({"<< /Other @3 >>", "<< /Other @2 >>"});
    const TavObj a = TavObjCopyGraph(Object(source, 2), target_, nullptr, nullptr);
    const TavObj b = TavDictGet(a, Atom("Other"));
    EXPECT_TRUE(TavObjIsIndirect(b));
    EXPECT_TRUE(TavObjEqual(TavDictGet(b, Atom("Other")), a));
    EXPECT_EQ(CanonOf(a), "#1=<< /Other #2=<< /Other @1 >> >>");
}

TEST_F(CopyTest, GraphCopySubstitutions)
{
    TavDoc* source = OpenBodies({"<< /Drop @3 /Keep @4 /Swap @3 /List [@3 @4] >>", "<< /X 1 >>", "<< /Y 2 >>"});
    const TavObj root = Object(source, 2);
    const TavObj dropped = Object(source, 3);
    const TavObj kept = TavNewDict(target_, 1, 1);
    struct Case {
        int32_t answer;
        const char* canon;
        size_t fixups;
    };
    const Case cases[] = {
        {0, "#1=<< /Keep #2=<< /Y 2 >> /List [ null @2 ] >>", 0},
        {3, "#1=<< /Drop #2=<< >> /Keep #3=<< /Y 2 >> /List [ @2 @3 ] /Swap @2 >>", 0},
        // Answer 2 records each slot the child was reached from: Drop,
        // Swap and the list's first element.
        {2, "#1=<< /Drop #2=<< >> /Keep #3=<< /Y 2 >> /List [ @2 @3 ] /Swap @2 >>", 3},
    };
    for (const Case& c : cases) {
        Client client;
        client.answers = {{dropped, c.answer}};
        client.replacement = kept;
        const TavObj copy = TavObjCopyGraph(root, target_, &kClientProcs, &client);
        EXPECT_EQ(CanonOf(copy), c.canon) << c.answer;
        EXPECT_EQ(client.fixups.size(), c.fixups) << c.answer;
        if (c.answer != 0) {
            EXPECT_TRUE(TavObjEqual(TavDictGet(copy, Atom("Drop")), kept));
        }
    }
}

TEST_F(CopyTest, GraphCopyPutsChildrenOnTheResultStackInEntryOrder)
{
    // A filled copy takes its children from the result stack first entry
    // first: a wrong order shows as values under the wrong keys.
    TavDoc* source = OpenBodies({"[@3 [@4 5 @5] << /P @4 /Q [6 @3] /R 8 >> @5]", "<< /K 1 >>", "(four)", "[9]"});
    const TavObj root = Object(source, 2);
    EXPECT_EQ(CanonOf(TavObjCopyGraph(root, target_, nullptr, nullptr)), CanonOf(root));
    EXPECT_EQ(CanonOf(root), "#1=[ #2=<< /K 1 >> [ #3=(four) 5 #4=[ 9 ] ] << /P @3 /Q [ 6 @2 ] /R 8 >> @4 ]");
}

}  // namespace
