/*
 * Builds small PDF files in memory from object bodies written as text. Each builder fills a
 * PdfObjects in a fixed order: the form dictionary or a null placeholder goes in first and takes
 * number 2, the bodies or fields follow, and Pages comes last to add the page tree, set the
 * catalogue and return the file's bytes. Because numbers follow from that order alone, a body can
 * refer to another one that has not been added yet.
 */
#include "pdflib/document/forms/tests/FormKit.h"

#include <cctype>

namespace {

// Numbers 1 and 2 belong to the catalogue and the form dictionary, so body 0 becomes object 3.
// Adding anything ahead of the bodies would shift every reference that Resolve writes.
constexpr int kFirstBody = 3;

// Turns body references into the builder's "@number" references: "/Kids [#1 #2]" becomes "/Kids
// [@4 @5]". A '#' with no digit after it is copied as it stands.
std::string Resolve(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '#' && i + 1 < text.size() && isdigit(static_cast<unsigned char>(text[i + 1]))) {
            size_t end = i + 1;
            // All digits are taken together, so "#12" is body 12 and gives @15, not body 1
            // followed by a 2.
            while (end < text.size() && isdigit(static_cast<unsigned char>(text[end])))
                ++end;
            out += "@" + std::to_string(kFirstBody + std::stoi(text.substr(i + 1, end - i - 1)));
            // The loop's own ++i then lands on the first character after the digits.
            i = end - 1;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Makes one page for each inner list; an empty list still makes a page, without /Annots. Call it
// after all bodies are in, since it finishes the file.
std::string Pages(PdfObjects* objects, const std::vector<std::vector<int>>& annotsByPage,
                  const std::string& catalogKeys)
{
    std::vector<PdfPageNode> pages;
    for (const std::vector<int>& annots : annotsByPage) {
        std::string keys = "/MediaBox [0 0 612 792]";
        if (!annots.empty()) {
            keys += " /Annots [";
            for (int number : annots)
                keys += " @" + std::to_string(number);
            keys += " ]";
        }
        pages.push_back(PdfPageNode::Page(keys));
    }
    const int root = PdfAddPageTree(objects, PdfPageNode::Node(pages));
    objects->catalog("/Pages @" + std::to_string(root) + " " + catalogKeys);
    return objects->build("1.7");
}

}  // namespace

std::string FormKitDocument(const std::vector<std::string>& bodies, const std::string& fields,
                            const std::string& formKeys)
{
    PdfObjects objects;
    const bool form = formKeys != "none";
    // Without a form a null object still takes number 2, so the bodies start at 3 in both cases.
    objects.add(form ? "<< /Fields [ " + Resolve(fields) + " ] " + Resolve(formKeys) + " >>" : "null");
    std::string all;
    std::vector<int> widgets;
    for (const std::string& body : bodies) {
        const int number = objects.add(Resolve(body));
        all += " @" + std::to_string(number);
        // A plain text search: the word anywhere in the body, even inside a string, puts the
        // object on the page.
        if (body.find("/Widget") != std::string::npos)
            widgets.push_back(number);
    }
    return Pages(&objects, {widgets}, (form ? "/AcroForm @2 " : "") + std::string("/FormKitObjects [") + all + " ]");
}

std::string FormKitBenchDocument(int parents, int kids)
{
    PdfObjects objects;
    objects.add("null");
    std::string fields;
    std::vector<std::vector<int>> pages(1);
    for (int p = 0; p < parents; ++p) {
        // The parent gets its number first because its kids must name it, and its body is set only
        // after the kids' numbers are known.
        const int parent = objects.add("null");
        fields += " @" + std::to_string(parent);
        std::string kidRefs;
        for (int k = 0; k < kids; ++k) {
            // A page is opened only when another widget needs it: 250 widgets give pages of 100,
            // 100 and 50, and 200 leave no empty third page.
            if (pages.back().size() == 100)
                pages.emplace_back();
            const int kid = objects.add("<< /Type /Annot /Subtype /Widget /Rect [10 10 110 30] /Parent @" +
                                        std::to_string(parent) + " /T (f" + std::to_string(k) +
                                        ") /V (value " + std::to_string(p * kids + k) + ") >>");
            kidRefs += " @" + std::to_string(kid);
            pages.back().push_back(kid);
        }
        objects.set(parent, "<< /T (p" + std::to_string(p) + ") /FT /Tx /Ff 4096 /Kids [" + kidRefs + " ] >>");
    }
    // Replaces the null added first, now that the parents' numbers are known.
    objects.set(2, "<< /Fields [" + fields + " ] /DA (/Helv 10 Tf 0 g) >>");
    return Pages(&objects, pages, "/AcroForm @2");
}

// In "loose" the /Fields array is empty, so its two widgets can be reached through the page's
// annotations but not from the form.
std::vector<FormKitSample> FormKitSamples()
{
    const std::string w = "/Type /Annot /Subtype /Widget /Rect [0 0 20 20] ";
    return {
        {"two-widgets",
         FormKitDocument({"<< /T (a) /FT /Tx /V (hello) /Kids [#1 #2] >>", "<< " + w + "/Parent #0 >>",
                          "<< " + w + "/Parent #0 >>"},
                         "#0")},
        {"nested",
         FormKitDocument({"<< /T (a) /FT /Tx /Ff 2 /DA (/HeBo 9 Tf 0 g) /Q 1 /Kids [#1 #2] >>",
                          "<< " + w + "/T (b) /Parent #0 /V (x) /DV (y) >>",
                          "<< " + w + "/T (seven) /Parent #0 /Q 2 /Ff 4 >>"},
                         "#0", "/DA (/Helv 0 Tf 0 g) /Q 0")},
        {"buttons",
         FormKitDocument({"<< " + w + "/T (check) /FT /Btn >>", "<< " + w + "/T (push) /FT /Btn /Ff 65536 >>",
                          "<< " + w + "/T (on) /FT /Btn /V /Yes /AS /Yes >>",
                          "<< /T (radio) /FT /Btn /Ff 49152 /V /B /Kids [#4 #5] >>",
                          "<< " + w + "/Parent #3 /AS /Off >>", "<< " + w + "/Parent #3 /AS /B >>"},
                         "#0 #1 #2 #3")},
        {"choices",
         FormKitDocument({"<< " + w + "/T (list) /FT /Ch /Opt [(a) (b)] /V (b) /DV (a) >>",
                          "<< " + w + "/T (combo) /FT /Ch /Ff 131072 /V [(a)] >>"},
                         "#0 #1")},
        {"loose",
         FormKitDocument({"<< " + w + "/FT /Tx /V (one) /DA (/Helv 9 Tf 0 g) >>", "<< " + w + "/FT /Tx /DA (/Helv 9 Tf 0 g) >>"},
                         "")},
        {"deep",
         FormKitDocument({"<< /T (top) /FT /Tx /Kids [#1] >>", "<< /T (mid) /Parent #0 /Kids [#2] >>",
                          "<< /T (low) /Parent #1 /Kids [#3 #4] /V (deep) >>", "<< " + w + "/Parent #2 >>",
                          "<< " + w + "/Parent #2 /Q 2 >>"},
                         "#0", "/Q 1")},
    };
}
