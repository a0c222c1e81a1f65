// End to end: one generated three-page document written four ways (clean,
// shifted by seven bytes so that it must be repaired, with three
// incremental updates that rewrite objects unchanged, and in the layout of
// a linearized file) dumps the same objects, also at the smallest memory
// budget with 5,000 more objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "pdflib/core/QSStrTable.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/tests/PdfBuilder.h"
#include "pdflib/tests/ScratchName.h"
#include "pdflib/tools/ObjectDump.h"

namespace {

// Budget the store starts with and returns to after each pass at kTavMinBudget, so the reference
// dump of either round is made under this figure and only the repeated dumps meet the small one.
constexpr uint32_t kDefaultBudget = 200000;

// The document's objects 1..10 and `extra` more from 11, one template
// piece each, keyed by number.
std::vector<std::string> Bodies(uint32_t extra)
{
    // A body's index is its object number less one; Objects, Updated and Linearized all rely on
    // that. The references inside the bodies are fixed text, so inserting or reordering a body
    // here means renumbering them.
    std::vector<std::string> bodies = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 612 792] >>",
    };
    for (int page = 0; page < 3; ++page)
        bodies.push_back("<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(6 + page) +
                         " 0 R /Resources << /Font << /F1 9 0 R >> >> /Rotate 90 /UserUnit 1.5 >>");
    // The streams become objects 6, 7 and 8, which the pages above name as /Contents. The braces
    // are filled in by the builder from the blobs of the same names, so "page0" to "page2" must
    // match Builder.
    for (int page = 0; page < 3; ++page)
        bodies.push_back("<< /Length {blen page" + std::to_string(page) + "} >>\nstream\n{blob page" +
                         std::to_string(page) + "}\nendstream");
    bodies.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    bodies.push_back("<< /Title (Three pages \\(test\\)) /Producer <FEFF0041> /Real -3.25 /Name /A#20B /T true >>");
    // Even i gives a dictionary, odd i an array. For i = 3, object 14 is [ 3 (string 3) /N3 3.5 <<
    // /K 3 >> null ]; for i = 96, object 107 has a string of 96 x's. String lengths run from 0 to
    // 96 and then start over, so the objects differ in size.
    for (uint32_t i = 0; i < extra; ++i) {
        const std::string k = std::to_string(i);
        bodies.push_back(i % 2 ? "[ " + k + " (string " + k + ") /N" + k + " " + k + ".5 << /K " + k + " >> null ]"
                               : "<< /A [ " + k + " 1 0 R ] /B (" + std::string(i % 97, 'x') + ") /C " + k + " >>");
    }
    return bodies;
}

std::string Objects(const std::vector<std::string>& bodies, size_t first = 0)
{
    std::string text;
    for (size_t i = first; i < bodies.size(); ++i)
        text += "{obj " + std::to_string(i + 1) + "}\n" + bodies[i] + "\nendobj\n";
    return text;
}

PdfBuilder Builder()
{
    PdfBuilder builder;
    for (int page = 0; page < 3; ++page)
        builder.blob("page" + std::to_string(page),
                     "BT /F1 12 Tf 72 720 Td (Page " + std::to_string(page + 1) + ") Tj ET");
    return builder;
}

const char* const kHeader = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";

// The trailer's /Size is one more than the highest object number because entry 0 counts too: ten
// bodies give {xref 0-10} and /Size 11.
std::string Clean(const std::vector<std::string>& bodies)
{
    const std::string last = std::to_string(bodies.size());
    return Builder().build(std::string(kHeader) + Objects(bodies) + "{xref 0-" + last + "}trailer\n<< /Size " +
                           std::to_string(bodies.size() + 1) + " /Root 1 0 R /Info 10 0 R >>\nstartxref\n{off xref}\n%%EOF\n");
}

// Seven bytes after the header line: every offset is off, so the open
// repairs.
std::string Shifted(const std::vector<std::string>& bodies)
{
    // The insertion is made in the finished bytes, not in the template, so the offsets already
    // written are not recomputed. Position 9 is just past "%PDF-1.4\n", which leaves the version
    // line first in the file.
    std::string file = Clean(bodies);
    file.insert(9, "%shift\n");
    return file;
}

// Three updates, each rewriting one object unchanged at a new place.
std::string Updated(const std::vector<std::string>& bodies)
{
    const std::string size = std::to_string(bodies.size() + 1);
    std::string tmpl = std::string(kHeader) + Objects(bodies) + "{xref 0-" + std::to_string(bodies.size()) +
                       "}trailer\n<< /Size " + size + " /Root 1 0 R /Info 10 0 R >>\nstartxref\n{off xref1}\n%%EOF\n";
    // Object numbers, not indexes: the second page, the font and the information dictionary. None
    // is new, so /Size stays the same in every trailer.
    const int rewritten[] = {4, 9, 10};
    std::string previous = "xref1";
    for (int update = 0; update < 3; ++update) {
        const std::string number = std::to_string(rewritten[update]);
        const std::string mark = "u" + std::to_string(update), section = "s" + std::to_string(update);
        // Each update is the object, a one-entry section and a trailer. The entry has to be
        // exactly 20 bytes, which is why it ends in "\r\n" with no space before it.
        tmpl += "{mark " + mark + "}" + number + " 0 obj\n" + bodies[rewritten[update] - 1] + "\nendobj\n{mark " + section +
                "}xref\n" + number + " 1\n{off10 " + mark + "} 00000 n\r\ntrailer\n<< /Size " + size +
                " /Root 1 0 R /Info 10 0 R /Prev {off " + previous + "} >>\nstartxref\n{off " + section + "}\n%%EOF\n";
        // Moved on only after the trailer has used it, so the /Prev chain runs s2, s1, s0, xref1,
        // and the last startxref names s2.
        previous = section;
    }
    return Builder().build(tmpl);
}

// A linearized file's layout: the parameter dictionary (one number past
// the rest) and the first page's section first, whose trailer leads to the
// main section at the end.
std::string Linearized(const std::vector<std::string>& bodies)
{
    // With ten bodies the parameter dictionary is object 11 and /Size is 12.
    const std::string params = std::to_string(bodies.size() + 1);
    const std::string size = std::to_string(bodies.size() + 2);
    std::string firstPage;
    // The catalogue, the first page, its content stream and the font. The same four numbers stand
    // in the exclusion below and, with the parameter dictionary, in the first section's {xref};
    // all three places must change together.
    for (int number : {1, 3, 6, 9})
        firstPage += "{obj " + std::to_string(number) + "}\n" + bodies[number - 1] + "\nendobj\n";
    std::string rest;
    for (size_t i = 0; i < bodies.size(); ++i)
        if (i + 1 != 1 && i + 1 != 3 && i + 1 != 6 && i + 1 != 9)
            rest += "{obj " + std::to_string(i + 1) + "}\n" + bodies[i] + "\nendobj\n";
    // The closing startxref points back to the first section, near the start of the file, and that
    // section's /Prev leads to the main one. /Root and /Info stand only in the first trailer, so a
    // reader that began with the main section would find no catalogue.
    return Builder().build(std::string(kHeader) + "{obj " + params + "}\n<< /Linearized 1 /L {off end} /O 3 /E {off firstEnd} " +
                           "/N 3 /T {off xref2} /H [ 0 0 ] >>\nendobj\n{xref 1 3 6 9 " + params + "}trailer\n<< /Size " + size +
                           " /Root 1 0 R /Info 10 0 R /Prev {off xref2} >>\nstartxref\n0\n%%EOF\n" + firstPage +
                           "{mark firstEnd}" + rest + "{xref 0-" + std::to_string(bodies.size()) + "}trailer\n<< /Size " +
                           size + " >>\nstartxref\n{off xref1}\n%%EOF\n{mark end}");
}

// The dump without the lines of object `skip` (0: none).
std::string WithoutObject(const std::string& dump, uint32_t skip)
{
    if (!skip)
        return dump;
    std::istringstream in(dump);
    std::string line, out;
    // The match is anchored at the line start and includes the text after the number, so skipping
    // 11 leaves object 111 alone. It relies on the dump giving each object a single line.
    const std::string prefix = std::to_string(skip) + " 0 obj ";
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) != 0)
            out += line + "\n";
    return out;
}

// Equal dumps, or the first line where they part.
testing::AssertionResult SameDump(const std::string& got, const std::string& expected)
{
    if (got == expected)
        return testing::AssertionSuccess();
    std::istringstream a(got), b(expected);
    std::string lineA, lineB;
    for (int line = 1;; ++line) {
        const bool moreA = static_cast<bool>(std::getline(a, lineA));
        const bool moreB = static_cast<bool>(std::getline(b, lineB));
        // The dumps are known to differ here, so the loop must end: either two lines differ or one
        // dump runs out first. Lines are cut to 200 characters to keep the message readable.
        if (!moreA || !moreB || lineA != lineB)
            return testing::AssertionFailure() << "line " << line << ": got \"" << lineA.substr(0, 200)
                                               << "\", expected \"" << lineB.substr(0, 200) << "\"";
    }
}

class DocumentDumpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The store is started after the atom table and, in TearDown, ended before it.
        QSAtomTableInit();
        TavStoreInit(nullptr, nullptr, kDefaultBudget);
        folder_ = std::filesystem::temp_directory_path() / ScratchName("pdflib-dump");
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override
    {
        TavStoreTerminate();
        QSAtomTableFree();
        std::filesystem::remove_all(folder_);
    }

    std::string Dump(const std::string& name, const std::string& bytes)
    {
        const std::string path = (folder_ / name).string();
        PdfBuilder::WriteFile(path, bytes);
        std::string out;
        // A failed dump is recorded without stopping the test, so the comparison that follows may
        // fail as well.
        EXPECT_EQ(DumpDocument(path.c_str(), DumpMode::ObjectsAndStreams, out), 0) << name;
        return out;
    }

    std::filesystem::path folder_;
};

TEST_F(DocumentDumpTest, EveryLayoutDumpsTheSameObjects)
{
    for (uint32_t extra : {0u, 5000u}) {
        const std::vector<std::string> bodies = Bodies(extra);
        // The reference for this round. The checks below hold it to literal text and to one line
        // per object, since equal dumps alone would also pass if every one were empty.
        const std::string expected = Dump("clean.pdf", Clean(bodies));
        SCOPED_TRACE(extra);
        // Every object is there: the catalogue, the pages, three streams.
        EXPECT_NE(expected.find("1 0 obj << /Pages 2 0 R /Type /Catalog >>"), std::string::npos);
        // Keys come out sorted and strings in hexadecimal with their escapes resolved:
        // "\\(test\\)" in the body ends as 287465737429.
        EXPECT_NE(expected.find("10 0 obj << /Name /A#20B /Producer <feff0041> /Real -3.25000 /T true /Title "
                                "<546872656520706167657320287465737429> >>"),
                  std::string::npos);
        EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), static_cast<long>(bodies.size()));
        struct Layout {
            const char* name;
            std::string bytes;
            uint32_t skip; // an object the clean file has not
        };
        const std::vector<Layout> layouts = {
            {"shifted", Shifted(bodies), 0},
            {"updated", Updated(bodies), 0},
            {"linearized", Linearized(bodies), static_cast<uint32_t>(bodies.size() + 1)},
        };
        // The clean file is dumped again under both budgets, so a difference caused by the budget
        // shows up apart from one caused by a layout.
        for (uint32_t budget : {kDefaultBudget, kTavMinBudget}) {
            TavStoreSetBudget(budget);
            SCOPED_TRACE(budget);
            EXPECT_TRUE(SameDump(Dump("clean-again.pdf", Clean(bodies)), expected));
            for (const Layout& layout : layouts) {
                SCOPED_TRACE(layout.name);
                EXPECT_TRUE(SameDump(WithoutObject(Dump(std::string(layout.name) + ".pdf", layout.bytes), layout.skip),
                                     expected));
            }
        }
        // Without this the 5,000-object round would make its reference under the smallest budget.
        TavStoreSetBudget(kDefaultBudget);
    }
}

} // namespace
