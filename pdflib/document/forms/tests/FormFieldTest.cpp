// Field records through opened documents: full names (strings, integers,
// AI numbering, the length limit, dots), records of one name, the
// terminal test, inherited and defaulted values, form validity, the name
// hash, and the guards against cycles and closed documents.
#include <gtest/gtest.h>

#include <cstring>

#include "pdflib/document/forms/tests/FormTestSupport.h"

namespace {

using formtest::FormTest;

// Opens documents whose form is given as dictionary bodies, with #n standing for body n, and
// checks the records that PDFieldFromDict files for them. Acquiring one dictionary also files its
// ancestors, and records of one full name are chained through sameNameNext. The tests cover how
// names are built, which values are inherited, defaulted or taken from the form, and when no
// record is given at all. The later ones delete fields, close a document while its table exists,
// and read typed entries.
const std::string kWidget = "/Type /Annot /Subtype /Widget /Rect [0 0 10 10] ";

class FormFieldTest : public FormTest {};

TEST_F(FormFieldTest, FullNamesAndRecordsOfOneName)
{
    struct Case {
        const char* what;
        std::vector<std::string> bodies;
        int acquire;                     // body acquired first
        std::vector<std::string> names;  // full name of bodies 0, 1, ... ("" none)
    };
    const std::string longT(255, 'x');
    // Kids without T share the parent's name unless the parent has AI, which numbers them: AI [1 9
    // 90] gives 10, 9, 8 and AI [1 9] gives 1, 2, 3. The last two cases reach 255 characters and
    // get no name, one with a single T, the other with 250 characters, a dot and "abcd". In the
    // joined case the parent keeps its own name.
    const std::vector<Case> cases = {
        {"two widgets without T", {"<< /T (a) /Kids [#1 #2] >>", "<< " + kWidget + "/Parent #0 >>", "<< " + kWidget + "/Parent #0 >>"}, 1, {"a", "a", "a"}},
        {"a kid with T", {"<< /T (a) /Kids [#1] >>", "<< " + kWidget + "/T (b) /Parent #0 >>"}, 1, {"a", "a.b"}},
        {"an integer T", {"<< /T (a) /Kids [#1] >>", "<< " + kWidget + "/T 7 /Parent #0 >>"}, 1, {"a", "a.7"}},
        {"AI downward", {"<< /T (a) /AI [1 9 90] /Kids [#1 #2 #3] >>", "<< " + kWidget + "/Parent #0 >>", "<< " + kWidget + "/Parent #0 >>", "<< " + kWidget + "/Parent #0 >>"}, 1, {"a", "a.10", "a.9", "a.8"}},
        {"AI upward", {"<< /T (a) /AI [1 9] /Kids [#1 #2 #3] >>", "<< " + kWidget + "/Parent #0 >>", "<< " + kWidget + "/Parent #0 >>", "<< " + kWidget + "/Parent #0 >>"}, 1, {"a", "a.1", "a.2", "a.3"}},
        {"255 characters", {"<< " + kWidget + "/T (" + longT + ") >>"}, 0, {""}},
        {"254 characters joined past the limit", {"<< /T (" + std::string(250, 'p') + ") /Kids [#1] >>", "<< " + kWidget + "/T (abcd) /Parent #0 >>"}, 1, {std::string(250, 'p'), ""}},
    };
    for (const Case& c : cases) {
        PDDoc* doc = OpenForm(c.bodies, "#0");
        ASSERT_NE(doc, nullptr) << c.what;
        // The result is not checked here, because in some cases this body has no valid name and
        // gives null. The loop below judges every listed body.
        PDFieldFromDict(Body(doc, c.acquire));
        for (size_t k = 0; k < c.names.size(); ++k) {
            // The caller owns the text returned and frees it with QSMemFree; null means that no
            // name could be built.
            char* built = PDFieldBuildFullName(Body(doc, static_cast<int>(k)));
            EXPECT_EQ(built ? std::string(built) : "", c.names[k]) << c.what << " body " << k;
            QSMemFree(built);
            PDField* field = PDFieldFromDict(Body(doc, static_cast<int>(k)));
            // A record exists exactly when a full name can be built.
            EXPECT_EQ(field != nullptr, !c.names[k].empty()) << c.what << " body " << k;
            if (field)
                EXPECT_EQ(NameOf(field), c.names[k]) << c.what << " body " << k;
        }
    }
}

TEST_F(FormFieldTest, TheFieldComesFirstAmongItsWidgetsAndIsTerminal)
{
    PDDoc* doc = OpenForm({"<< /T (a) /FT /Tx /Kids [#1 #2] >>", "<< " + kWidget + "/Parent #0 >>",
                           "<< " + kWidget + "/Parent #0 >>"},
                          "#0");
    // Only the second widget is acquired, yet the field and the other widget are filed too, as the
    // count of 3 below shows.
    ASSERT_NE(PDFieldFromDict(Body(doc, 2)), nullptr);
    PDField* first = PDFormFindField(doc, "a");
    ASSERT_NE(first, nullptr);
    // The field's own dictionary heads the chain, although a widget was acquired first. Lookups by
    // name depend on this order, since they answer the head.
    EXPECT_TRUE(TavObjEqual(first->dict, Body(doc, 0)));
    int count = 0;
    for (PDField* same = first; same; same = same->sameNameNext) {
        ++count;
        EXPECT_TRUE(same->state & kPDFieldSharesName);
        // The widgets carry no FT; their records take Tx from the parent.
        EXPECT_EQ(same->fieldType, Atom("Tx"));
    }
    EXPECT_EQ(count, 3);
    // Kids that share the field's name are its widgets and not subfields, so the field is
    // terminal.
    EXPECT_TRUE(PDFieldIsTerminal(first));

    // With a kid of another name the parent is not terminal.
    PDDoc* other = OpenForm({"<< /T (a) /Kids [#1] >>", "<< " + kWidget + "/T (b) /Parent #0 >>"}, "#0");
    PDField* b = PDFieldFromDict(Body(other, 1));
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->parent->state & kPDFieldNonTerminal);
    EXPECT_FALSE(PDFieldIsTerminal(b->parent));
    EXPECT_TRUE(PDFieldIsTerminal(b));
}

TEST_F(FormFieldTest, DotsInPartialNames)
{
    // Under a parent a dot is refused with the code.
    PDDoc* doc = OpenForm({"<< /T (a) /Kids [#1] >>", "<< " + kWidget + "/T (b.c) /Parent #0 >>"}, "#0");
    // Building the name raises the error, while PDFieldFromDict answers null for the same
    // dictionary.
    EXPECT_EQ(Raised([&] { QSMemFree(PDFieldBuildFullName(Body(doc, 1))); }), 0x20020017u);
    EXPECT_EQ(PDFieldFromDict(Body(doc, 1)), nullptr);

    // A top-level widget (b.c) is filed as b with the kid c.
    PDDoc* top = OpenForm({"<< " + kWidget + "/T (b.c) /FT /Tx >>"}, "#0");
    // Acquiring this widget changes the document: b is made as a new parent, and the widget's T is
    // cut from b.c to c.
    PDField* c = PDFieldFromDict(Body(top, 0));
    ASSERT_TRUE(PDFieldIsValid(c));
    EXPECT_EQ(NameOf(c), "b.c");
    EXPECT_EQ(Text(TavDictGet(Body(top, 0), Atom("T"))), "c");
    ASSERT_NE(c->parent, nullptr);
    EXPECT_EQ(NameOf(c->parent), "b");
    EXPECT_TRUE(c->parent->state & kPDFieldNonTerminal);
}

TEST_F(FormFieldTest, EffectiveValues)
{
    // The third argument of OpenForm adds entries to the form dictionary. Its V is bait: a field
    // must not inherit it, although DA is inherited from there.
    PDDoc* doc = OpenForm({"<< " + kWidget + "/T (check) /FT /Btn >>",
                           "<< " + kWidget + "/T (push) /FT /Btn /Ff 65536 >>",
                           "<< /T (text) /FT /Tx /Q 2 /Kids [#3] >>", "<< " + kWidget + "/Parent #2 >>"},
                          "#0 #1 #2", "/DA (/Helv 0 Tf 0 g) /V (never)");
    PDField* check = PDFieldFromDict(Body(doc, 0));
    PDField* push = PDFieldFromDict(Body(doc, 1));
    PDField* widget = PDFieldFromDict(Body(doc, 3));
    ASSERT_TRUE(check && push && widget);
    // A button without V reads as the name Off, the state of an unchecked box.
    const TavObj off = PDFieldGetAttr(check, kPDFieldAttrV);
    ASSERT_EQ(TavObjGetType(off), TavName);
    EXPECT_EQ(TavNameValue(off), Atom("Off"));
    // Ff 65536 is bit 17, the pushbutton flag. A pushbutton holds no value, so no Off is made up
    // for it.
    EXPECT_EQ(TavObjGetType(PDFieldGetAttr(push, kPDFieldAttrV)), TavNull);
    // DA from the form when no ancestor has it; V never from the form.
    EXPECT_EQ(Text(PDFieldGetAttr(widget, kPDFieldAttrDA)), "/Helv 0 Tf 0 g");
    EXPECT_EQ(TavObjGetType(PDFieldGetAttr(widget, kPDFieldAttrV)), TavNull);
    // Q comes from body 2, the widget's parent.
    EXPECT_EQ(TavIntegerValue(PDFieldGetAttr(widget, kPDFieldAttrQ)), 2);
    EXPECT_EQ(widget->fieldType, Atom("Tx"));
    EXPECT_EQ(TavObjGetType(PDFieldGetInherited(widget, Atom("Q"))), TavInteger);
}

TEST_F(FormFieldTest, FormVersions)
{
    // Only a numeric AcroForm version that is too low makes the form invalid: 0.5 fails and 0.8
    // passes, while a missing version or one that is not a number is accepted.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true}, {"/AcroForm 1", true}, {"/AcroForm 0.5", false}, {"/AcroForm 0.8", true}, {"/AcroForm (x)", true}};
    for (const auto& c : cases) {
        PDDoc* doc = OpenForm({"<< " + kWidget + "/T (a) >>"}, "#0", c.first);
        EXPECT_EQ(PDFormDictIsValid(PDDocGetFormDict(doc)), c.second ? 1 : 0) << c.first;
        // Registering a field remakes an invalid form without its version.
        EXPECT_NE(PDFieldFromDict(Body(doc, 0)), nullptr) << c.first;
        EXPECT_TRUE(PDFormDictIsValid(PDDocGetFormDict(doc))) << c.first;
    }
}

TEST_F(FormFieldTest, NameHash)
{
    const char high[] = {static_cast<char>(0x80), 0};
    // The character counts as signed, so 0x80 is -128 and widens to 4294967168. Eight times that
    // plus 1 wraps to 4294966273, and the remainder by 23 is 1.
    EXPECT_EQ(PDFormNameHash(high, 1), static_cast<uint16_t>((8u * static_cast<uint32_t>(-128) + 1u) % 23u));
    EXPECT_EQ(PDFormNameHash(high, 1), 1);
    EXPECT_EQ(PDFormNameHash("", 0), 0);
    // 97 * 31 + 98 is 3105, which is 135 * 23, so "ab" falls in bucket 0. Results run from 0 to
    // 22.
    EXPECT_EQ(PDFormNameHash("ab", 2), (97u * 31u + 98u) % 23u);
}

TEST_F(FormFieldTest, CyclesAndLongChainsGiveNoRecord)
{
    // A Parent chain that comes back on itself, and one of 70 levels.
    PDDoc* cycle = OpenForm({"<< " + kWidget + "/T (a) /Parent #1 >>", "<< /T (b) /Parent #0 /Kids [#0] >>"}, "#1");
    // Each dictionary names the other as its parent, so a climb to the top never ends by itself;
    // the answer is null instead of a hang.
    EXPECT_EQ(PDFieldFromDict(Body(cycle, 0)), nullptr);
    std::vector<std::string> chain = {"<< /T (f0) /Kids [#1] >>"};
    // Every body is the only kid of the one before it, and the last gets no Kids.
    for (int i = 1; i < 70; ++i)
        chain.push_back("<< " + kWidget + "/T (f" + std::to_string(i) + ") /Parent #" + std::to_string(i - 1) +
                        (i + 1 < 70 ? " /Kids [#" + std::to_string(i + 1) + "]" : "") + " >>");
    PDDoc* deep = OpenForm(chain, "#0");
    EXPECT_EQ(PDFieldFromDict(Body(deep, 69)), nullptr);
    // The same chain still gives a record at body 10, so it is not the shape of the tree that is
    // refused.
    EXPECT_NE(PDFieldFromDict(Body(deep, 10)), nullptr);
}

TEST_F(FormFieldTest, EnumerationLookupAndDelete)
{
    PDDoc* doc = OpenForm({"<< /T (a) /Kids [#1 #2] >>", "<< " + kWidget + "/T (b) /Parent #0 >>",
                           "<< " + kWidget + "/T (c) /Parent #0 >>"},
                          "#0");
    PDFieldFromDict(Body(doc, 1));
    PDFieldFromDict(Body(doc, 2));
    // The records are a, a.b and a.c; with leaves only, a drops out.
    EXPECT_EQ(Records(doc).size(), 3u);
    EXPECT_EQ(Records(doc, 1).size(), 2u);
    // Buckets from 22 down.
    std::vector<PDField*> all = Records(doc);
    for (size_t i = 1; i < all.size(); ++i)
        EXPECT_GE(PDFormNameHash(PDFieldNameText(all[i - 1]->name), all[i - 1]->name->length),
                  PDFormNameHash(PDFieldNameText(all[i]->name), all[i]->name->length));
    // Deleting a record edits the document as well: the kid leaves the Kids array of a, which
    // stays because a.c is still below it.
    PDFieldDelete(PDFormFindField(doc, "a.b"));
    EXPECT_EQ(PDFormFindField(doc, "a.b"), nullptr);
    EXPECT_EQ(TavArrayLength(TavDictGet(Body(doc, 0), Atom("Kids"))), 1u);
    // The last kid takes its parent with it, out of Fields.
    PDFieldDelete(PDFormFindField(doc, "a.c"));
    EXPECT_EQ(PDFormFindField(doc, "a"), nullptr);
    EXPECT_EQ(TavArrayLength(TavDictGet(PDDocGetFormDict(doc), Atom("Fields"))), 0u);
    EXPECT_EQ(Records(doc).size(), 0u);
}

TEST_F(FormFieldTest, AClosedDocumentsTableAnswersNothingMore)
{
    PDDoc* doc = OpenForm({"<< " + kWidget + "/T (a) >>"}, "#0");
    ASSERT_NE(PDFieldFromDict(Body(doc, 0)), nullptr);
    PDFormTable* table = PDFormTableFind(doc->tavDoc);
    ASSERT_NE(table, nullptr);
    // The pointer is saved before the close and afterwards serves only as a key for the lookup; it
    // must not be followed.
    TavDoc* tavDoc = doc->tavDoc;
    PDDocClose(doc);
    // The document is already closed, so the fixture must not keep it in its list.
    open_.clear();
    EXPECT_EQ(PDFormTableFind(tavDoc), nullptr);
    // The next document (perhaps at the same address) gets a table of its own.
    PDDoc* next = OpenForm({"<< " + kWidget + "/T (z) >>"}, "#0");
    // A table left over from the closed document would still answer for a here.
    EXPECT_EQ(PDFormFindField(next, "a"), nullptr);
    EXPECT_NE(PDFieldFromDict(Body(next, 0)), nullptr);
    EXPECT_NE(PDFormFindField(next, "z"), nullptr);
}

TEST_F(FormFieldTest, TypedReads)
{
    PDDoc* doc = OpenForm({"<< /I 3 /R 1.5 /B true /N /Name /S (s) >>"}, "");
    const TavObj dict = Body(doc, 0);
    // The output variable has to match the type asked for: int32_t for integers, QSFixed for fixed
    // numbers, uint16_t for booleans and names, TavObj for strings.
    int32_t i = 0;
    QSFixed f = 0;
    uint16_t b = 0, n = 0;
    TavObj s = TavNewNull();
    EXPECT_EQ(PDFormGetTyped(dict, Atom("I"), TavInteger, &i), 0);
    EXPECT_EQ(i, 3);
    // An integer can be read as a fixed number, 3 becoming 3 << 16. The reverse is refused: 1.5
    // read as an integer gives 1, the same answer as a missing key.
    EXPECT_EQ(PDFormGetTyped(dict, Atom("I"), TavFixed, &f), 0);
    EXPECT_EQ(f, 3 << 16);
    EXPECT_EQ(PDFormGetTyped(dict, Atom("R"), TavFixed, &f), 0);
    EXPECT_EQ(f, 0x18000);
    EXPECT_EQ(PDFormGetTyped(dict, Atom("R"), TavInteger, &i), 1);
    EXPECT_EQ(PDFormGetTyped(dict, Atom("B"), TavBoolean, &b), 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(PDFormGetTyped(dict, Atom("N"), TavName, &n), 0);
    EXPECT_EQ(n, Atom("Name"));
    EXPECT_EQ(PDFormGetTyped(dict, Atom("S"), TavString, &s), 0);
    EXPECT_EQ(Text(s), "s");
    EXPECT_EQ(PDFormGetTyped(dict, Atom("Missing"), TavString, &s), 1);
}

}  // namespace
