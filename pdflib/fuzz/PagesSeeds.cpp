// Writes the seed corpora of the document layer's fuzz targets into the
// folders given: files of page trees (nested, inherited boxes and
// rotations, Count 0 and negative, every cycle shape), thumbnails and
// annotations laid out by the test kit; thumbnail dictionaries with their
// data; FileSpec objects.
// Usage: pdflib_pages_seeds PAGES_FOLDER THUMB_FOLDER FILE_SPEC_FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "pdflib/tests/PdfBuilder.h"

namespace {

// Generates page tree files, thumbnail inputs and file specifications, one folder for each kind.
// Page trees are described as nodes and laid out by the test kit, while thumbnail images are used
// twice: inside a whole PDF and as a bare dictionary with its data. Sample bytes follow a fixed
// arithmetic pattern (11, 48, 85, ...), so every run gives the same data.
std::string Samples(size_t n)
{
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>(i * 37 + 11);
    return bytes;
}

std::string Tree(const PdfPageNode& root)
{
    PdfObjects objects;
    PdfAddPageTree(&objects, root);
    return objects.build();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: pdflib_pages_seeds PAGES_FOLDER THUMB_FOLDER FILE_SPEC_FOLDER\n");
        return 1;
    }
    const std::string pages = argv[1], thumbs = argv[2], specs = argv[3];
    using N = PdfPageNode;
    // The second page's own /Rotate 90 overrides the root's -90, which the other two inherit; the
    // boxes come from the inner node.
    PdfBuilder::WriteFile(pages + "/nested", Tree(N::Node({N::Page(), N::Node({N::Page("/Rotate 90"), N::Page()},
                                                                                  "/MediaBox [0 0 300 400] /CropBox [10 10 200 300]")},
                                                          "/Rotate -90")));
    N zero = N::Node({N::Node({N::Page(), N::Page()}), N::Page()});
    // Only the root's count is overridden, so it contradicts the three pages that are really below
    // it.
    zero.count = "0";
    PdfBuilder::WriteFile(pages + "/count-zero", Tree(zero));
    zero.count = "-3";
    PdfBuilder::WriteFile(pages + "/count-negative", Tree(zero));
    // 45 is not a multiple of 90, as a page rotation has to be, and the box is very narrow and
    // tall.
    PdfBuilder::WriteFile(pages + "/out-of-range", Tree(N::Node({N::Page("/MediaBox [0 0 50 5000] /Rotate 45")})));
    for (const PdfTreeFault& fault : PdfPageTreeFaults()) {
        std::string name = fault.name;
        // The fault names contain spaces, which become hyphens in the file names.
        for (char& c : name)
            if (c == ' ')
                c = '-';
        PdfBuilder::WriteFile(pages + "/" + name, fault.file);
    }
    // The indexed palette runs to index 15: 16 entries of 3 bytes are 48 bytes, or 96 hex digits.
    // Its rows are 7 x 4 = 28 bits, rounded up to 4 bytes, so two rows take 8.
    const std::vector<std::pair<std::string, std::string>> images = {
        {"/Width 4 /Height 3 /BitsPerComponent 8 /ColorSpace /DeviceGray", Samples(12)},
        {"/Width 5 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceRGB", Samples(32)},
        {"/Width 7 /Height 2 /BitsPerComponent 4 /ColorSpace [/Indexed /DeviceRGB 15 <" + std::string(96, 'A') + ">]",
         Samples(8)},
        {"/Width 3 /Height 3 /BitsPerComponent 1 /ColorSpace [/DeviceGray]", Samples(3)},
    };
    for (size_t i = 0; i < images.size(); ++i) {
        PdfObjects objects;
        // The stream and annotation are added before the page tree because the page's text needs
        // their object numbers.
        const int thumb = objects.addStream(images[i].first, images[i].second);
        const int annot = objects.add("<< /Type /Annot /Subtype /Text /Rect [0 0 5 5] /F 4 >>");
        // The 3 and (x) in /Annots are deliberately no annotation dictionaries.
        PdfAddPageTree(&objects, N::Node({N::Page("/Thumb @" + std::to_string(thumb) + " /Annots [@" +
                                                  std::to_string(annot) + " 3 (x)]")}));
        PdfBuilder::WriteFile(pages + "/thumb-" + std::to_string(i), objects.build());
        // A zero byte parts the dictionary entries from the data; it is built as a string of
        // length 1 because a "\0" literal would append nothing.
        PdfBuilder::WriteFile(thumbs + "/image-" + std::to_string(i), images[i].first + std::string(1, '\0') + images[i].second);
    }
    // Plain strings, platform-specific names and a URL, then entries of the wrong type, such as a
    // number for /F or /FS.
    const char* fileSpecs[] = {"(sub/a.pdf)", "<< /F (f.pdf) /DOS (d.pdf) >>", "<< /FS /URL /F (http://x) >>",
                               "<< /F 12 /Unix (u) >>", "12", "<< /FS 3 >>"};
    for (size_t i = 0; i < sizeof fileSpecs / sizeof fileSpecs[0]; ++i)
        PdfBuilder::WriteFile(specs + "/filespec-" + std::to_string(i), fileSpecs[i]);
    return 0;
}
