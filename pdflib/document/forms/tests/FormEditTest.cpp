// Edits of the field tree: widgets filed under dotted names, merged into
// fields of their name, refused where the tree cannot take them; partial
// names set; fields flattened; flags; and inserted pages' widgets filed
// through the pages-inserted notification start-up registers.
#include <gtest/gtest.h>

#include <cstring>

#include "pdflib/document/forms/tests/FormTestSupport.h"
#include "pdflib/tests/InsertKit.h"

namespace {

using formtest::FormTest;

// Edits field trees built from short dictionary bodies, in which #n stands for body n, and checks
// both sides of each edit: the PDField records with their parents and full names, and the
// dictionaries with their T, Parent, Kids and Fields entries. Tests that edit an existing field
// mostly acquire it first through PDFieldFromDict, so that the edit finds its record. The last
// test inserts pages from a second document and sends the notification that files their widgets.
// kWidget holds the entries that make a body a widget.
const std::string kWidget = "/Type /Annot /Subtype /Widget /Rect [0 0 10 10] ";

class FormEditTest : public FormTest {};

TEST_F(FormEditTest, FilingUnderADottedNameMakesTheFieldsOnTheWay)
{
    PDDoc* doc = OpenForm({"<< " + kWidget + "/FT /Tx >>"}, "");
    // A writable array, so that a change to the caller's text would show. The two trailing dots
    // add no empty parts: the name gives a, b and c.
    char name[] = "a.b.c..";
    PDField* c = PDFieldCreateForWidget(Body(doc, 0), name);
    EXPECT_STREQ(name, "a.b.c..");  // the caller's text stays
    ASSERT_TRUE(PDFieldIsValid(c));
    EXPECT_EQ(NameOf(c), "a.b.c");
    // The widget's T holds only the last part; a and b get dictionaries of their own and are
    // reached through the parent links.
    EXPECT_EQ(Text(TavDictGet(Body(doc, 0), Atom("T"))), "c");
    PDField* b = c->parent;
    ASSERT_TRUE(b && b->parent);
    EXPECT_EQ(NameOf(b), "a.b");
    EXPECT_EQ(NameOf(b->parent), "a");
    EXPECT_TRUE((b->state & kPDFieldNonTerminal) && (b->parent->state & kPDFieldNonTerminal));
    const TavObj fields = TavDictGet(PDDocGetFormDict(doc), Atom("Fields"));
    // The form starts with no fields. Only the topmost field, a, belongs in Fields; b and c hang
    // below it.
    ASSERT_EQ(TavArrayLength(fields), 1u);
    EXPECT_TRUE(TavObjEqual(TavArrayGet(fields, 0), b->parent->dict));
    EXPECT_EQ(PDFormFindField(doc, "a.b.c"), c);
}

TEST_F(FormEditTest, ASecondWidgetMakesANewParentHoldingBoth)
{
    PDDoc* doc = OpenForm({"<< " + kWidget + "/T (a) /FT /Tx /DA (/Helv 9 Tf 0 g) /V (v) >>",
                           "<< " + kWidget + "/FT /Tx /DA (/Helv 9 Tf 0 g) >>"},
                          "#0");
    // Acquiring body 0 files a record named a, the one the second widget is then merged with.
    ASSERT_TRUE(PDFieldIsValid(PDFieldFromDict(Body(doc, 0))));
    PDField* second = PDFieldCreateForWidget(Body(doc, 1), "a");
    ASSERT_TRUE(PDFieldIsValid(second));
    PDField* parent = second->parent;
    ASSERT_NE(parent, nullptr);
    // The parent's dictionary is a new one that takes over the name, type and value of the first
    // widget, leaving both widgets as its kids.
    const TavObj field = parent->dict;
    EXPECT_EQ(Text(TavDictGet(field, Atom("T"))), "a");
    EXPECT_EQ(TavNameValue(TavDictGet(field, Atom("FT"))), Atom("Tx"));
    EXPECT_EQ(Text(TavDictGet(field, Atom("V"))), "v");
    const TavObj kids = TavDictGet(field, Atom("Kids"));
    ASSERT_EQ(TavArrayLength(kids), 2u);
    for (int k : {0, 1}) {
        const TavObj widget = Body(doc, k);
        // Without a T of their own, both widgets take the full name a from the parent.
        EXPECT_FALSE(TavDictKnown(widget, Atom("T"))) << k;
        EXPECT_TRUE(TavObjEqual(TavDictGet(widget, Atom("Parent")), field)) << k;
        // The kid's DA equal to its parent's is removed.
        EXPECT_FALSE(TavDictKnown(widget, Atom("DA"))) << k;
    }
    EXPECT_EQ(Text(TavDictGet(field, Atom("DA"))), "/Helv 9 Tf 0 g");
    const TavObj fields = TavDictGet(PDDocGetFormDict(doc), Atom("Fields"));
    // The new parent takes the place of the first widget in Fields, so the count stays at one.
    ASSERT_EQ(TavArrayLength(fields), 1u);
    EXPECT_TRUE(TavObjEqual(TavArrayGet(fields, 0), field));
    // The parent still counts as terminal, because its kids bear its own name.
    EXPECT_TRUE(PDFieldIsTerminal(PDFormFindField(doc, "a")));
}

TEST_F(FormEditTest, RefusalsLeaveTheWidgetAsItWas)
{
    // A terminal a refuses a.b.c; a.b files the widget as kid b.
    PDDoc* doc = OpenForm({"<< /T (a) /FT /Tx /Kids [#1] >>", "<< " + kWidget + "/Parent #0 >>",
                           "<< " + kWidget + "/T (w) >>", "<< " + kWidget + "/FT /Btn >>"},
                          "#0");
    ASSERT_TRUE(PDFieldIsTerminal(PDFieldFromDict(Body(doc, 0))));
    // The name a.b.c would need a field b between the terminal a and the widget, so nothing is
    // filed, and body 2 can be used again in the next call.
    EXPECT_EQ(PDFieldCreateFromName(Body(doc, 2), "a.b.c"), nullptr);
    PDField* b = PDFieldCreateFromName(Body(doc, 2), "a.b");
    ASSERT_TRUE(PDFieldIsValid(b));
    EXPECT_EQ(NameOf(b), "a.b");
    // The last part replaces the widget's old T (w).
    EXPECT_EQ(Text(TavDictGet(Body(doc, 2), Atom("T"))), "b");
    // Tx cannot take a Btn widget.
    PDDoc* typed = OpenForm({"<< " + kWidget + "/T (x) /FT /Btn >>", "<< " + kWidget + "/FT /Tx /T (y) >>"}, "#0");
    PDField* x = PDFieldFromDict(Body(typed, 0));
    ASSERT_TRUE(PDFieldIsValid(x));
    // A result of 1 means refused: x is a Btn and the widget a Tx.
    EXPECT_EQ(PDFieldMergeWidget(x, Body(typed, 1)), 1);
    EXPECT_EQ(PDFieldCreateFromName(Body(typed, 1), "x"), nullptr);
    // Body 1 came with T (y). After the refusal it has neither T nor Parent, so it is not left
    // half attached to x.
    EXPECT_FALSE(TavDictKnown(Body(typed, 1), Atom("T")));
    EXPECT_FALSE(TavDictKnown(Body(typed, 1), Atom("Parent")));
}

TEST_F(FormEditTest, ExplodingGivesDottedParentlessFields)
{
    PDDoc* doc = OpenForm({"<< /T (a) /FT /Tx /DA (/Helv 5 Tf 0 g) /Kids [#1 #2] >>",
                           "<< " + kWidget + "/T (b) /Parent #0 >>",
                           "<< " + kWidget + "/T (c) /Parent #0 /DA (/Cour 7 Tf 0 g) >>"},
                          "#0");
    PDFieldFromDict(Body(doc, 1));
    // Exploding pushes what the kids inherit down into them, writes each full name into T and cuts
    // the links, so each kid stands alone. The old parent loses T and Kids.
    PDFieldExplode(Body(doc, 0));
    const TavObj a = Body(doc, 0);
    EXPECT_FALSE(TavDictKnown(a, Atom("T")));
    EXPECT_FALSE(TavDictKnown(a, Atom("Kids")));
    const char* names[] = {"a.b", "a.c"};
    // Kid b has no DA and gets its parent's; kid c keeps its own.
    const char* das[] = {"/Helv 5 Tf 0 g", "/Cour 7 Tf 0 g"};
    for (int k : {1, 2}) {
        const TavObj kid = Body(doc, k);
        EXPECT_EQ(Text(TavDictGet(kid, Atom("T"))), names[k - 1]);
        EXPECT_FALSE(TavDictKnown(kid, Atom("Parent")));
        EXPECT_FALSE(TavDictKnown(kid, Atom("Kids")));
        EXPECT_EQ(TavNameValue(TavDictGet(kid, Atom("FT"))), Atom("Tx"));
        EXPECT_EQ(Text(TavDictGet(kid, Atom("DA"))), das[k - 1]);
    }
    // The dotted name is now in the kid's T, but the record filed under a.b is gone, so a lookup
    // by name finds nothing.
    EXPECT_EQ(PDFormFindField(doc, "a.b"), nullptr);
}

TEST_F(FormEditTest, PartialNamesAndFlags)
{
    PDDoc* doc = OpenForm({"<< /T (a) /FT /Tx /Ff 2 /Kids [#1] >>", "<< " + kWidget + "/T (b) /Parent #0 /FT /Tx /Ff 2 >>"},
                          "#0");
    ASSERT_NE(PDFieldFromDict(Body(doc, 1)), nullptr);
    const TavObj renamed = TavNewString(doc->tavDoc, 0, "z", 1);
    // Use the record returned from here on: the rename refiles the widget, so the old name no
    // longer finds anything and the new one finds z.
    PDField* z = PDFieldSetPartialName(Body(doc, 1), renamed);
    ASSERT_TRUE(PDFieldIsValid(z));
    EXPECT_EQ(NameOf(z), "a.z");
    EXPECT_EQ(PDFormFindField(doc, "a.b"), nullptr);
    EXPECT_EQ(PDFormFindField(doc, "a.z"), z);
    // FT and Ff equal to the parent's are dropped.
    EXPECT_FALSE(TavDictKnown(Body(doc, 1), Atom("FT")));
    EXPECT_FALSE(TavDictKnown(Body(doc, 1), Atom("Ff")));
    // The record holds the effective flags, so it still reads 2, inherited from the parent, after
    // the widget's own Ff is dropped.
    EXPECT_EQ(z->fieldFlags, 2u);
    // The second argument picks the flags: 1 sets the field flags, 0 the annotation flags. As 6
    // differs from the parent's 2, Ff is written to the widget again.
    PDFieldSetFlags(z, 1, 6);
    EXPECT_EQ(z->fieldFlags, 6u);
    EXPECT_EQ(TavIntegerValue(TavDictGet(Body(doc, 1), Atom("Ff"))), 6);
    PDFieldSetFlags(z, 0, 4);
    EXPECT_EQ(z->annotFlags, 4u);
    EXPECT_EQ(PDAnnotGetFlags(Body(doc, 1)), 4);
}

TEST_F(FormEditTest, InsertedPagesWidgetsAreFiledOrRemoved)
{
    const std::string target = FormKitDocument({"<< " + kWidget + "/T (a) /FT /Tx >>"}, "#0");
    // a duplicates the target's a; (b.) with a dot under a parent cannot be
    // filed, nor can the button, which stays all the same.
    const std::string source = FormKitDocument(
        {"<< " + kWidget + "/T (a) /FT /Tx >>", "<< " + kWidget + "/T (n) /FT /Ch >>",
         "<< /T (p) /Kids [#3 #4] >>", "<< " + kWidget + "/T (b.) /Parent #2 /FT /Tx >>",
         "<< " + kWidget + "/T (c.) /Parent #2 /FT /Btn >>"},
        "#0 #1 #2");
    PDDoc* destination = OpenBytes(target);
    PDDoc* from = OpenBytes(source);
    ASSERT_TRUE(destination && from);
    ASSERT_EQ(PdfInsertPages(destination, from, 0, 0), 1);
    // The notification comes after the insertion, since it files widgets that must already be on
    // the destination's pages.
    PDNotifyPagesInserted(destination, 0, from, 0, 0, 0);
    // The target's own page stays at index 0, so the inserted one is page 1.
    PDPage* page = PDDocAcquirePage(destination, 1);
    std::vector<std::string> left;
    for (int32_t i = 0; i < PDPageGetNumAnnots(page); ++i) {
        PDField* field = PDFieldFromWidget(PDPageGetAnnot(page, i));
        left.push_back(field ? NameOf(field) : "unfiled");
    }
    PDPageRelease(page);
    // Four widgets came in and three are left: the text field (b.) was taken off the page, while
    // the button (c.) stays without a record.
    EXPECT_EQ(left, (std::vector<std::string>{"a", "n", "unfiled"}));
    const TavObj form = PDDocGetFormDict(destination);
    EXPECT_EQ(TavBooleanValue(TavDictGet(form, Atom("NeedAppearances"))), 1);
    // Both a widgets under one a now.
    PDField* a = PDFormFindField(destination, "a");
    ASSERT_NE(a, nullptr);
    // The target's a and the inserted a are both kids of one field, as when a second widget is
    // filed under a used name.
    EXPECT_EQ(TavArrayLength(TavDictGet(a->dict, Atom("Kids"))), 2u);
    // With the skip flag only NeedAppearances is set.
    TavDictRemove(form, Atom("NeedAppearances"));
    // NeedAppearances is removed first, so the check below shows what this call alone sets.
    PDNotifyPagesInserted(destination, 0, from, 0, 0, 1);
    EXPECT_EQ(TavBooleanValue(TavDictGet(form, Atom("NeedAppearances"))), 1);
}

}  // namespace
