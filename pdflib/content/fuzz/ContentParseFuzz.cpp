// Content parsed over fixed resources (a simple, a Type0 and a Type 3
// font, an image, a form that draws itself, a pattern, a glyph that shows
// its own font), every element walked through its accessors with forms
// expanded; the same content cut into an array of up to three streams at
// chosen token boundaries parses to the same objects (or fails with the
// same code). The leak oracle runs after every input; the first two bytes
// choose the cuts.
#include <cstdint>
#include <string>
#include <vector>

#include "pdflib/content/PEParse.h"
#include "pdflib/content/fuzz/InterpreterFuzz.h"
#include "pdflib/tools/ContentObjectsDump.h"
#include "pdflib/tools/DisplayListDump.h"

using contentfuzz::Check;

namespace {

struct Result {
    QSErrorCode code = 0;
    std::string dump;
};

TavObj Resources(TavDoc* doc)
{
    const TavObj resources = contentfuzz::Parse(
        doc,
        "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> "
        "/F0 << /Type /Font /Subtype /Type0 /BaseFont /Han /Encoding /Identity-H /DescendantFonts "
        "[<< /Subtype /CIDFontType2 /BaseFont /Han /DW 1000 /W [1 [500 600]] >>] >> >> "
        "/Pattern << /P0 << /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] "
        "/Function << /FunctionType 2 /Domain [0 1] /N 1 >> >> >> >> "
        "/ExtGState << /G0 << /LW 2 /CA 0.5 >> >> /Properties << /M0 << /MCID 1 >> >> "
        "/ColorSpace << /C0 [/Indexed /DeviceRGB 1 <ff000000ff00>] >> >>");
    QSGuarded([&] {
        const TavObj fonts = TavDictGet(resources, QSAtomFromString("Font"));
        const TavObj type3 = contentfuzz::Parse(
            doc, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 10 10] /FontMatrix [0.1 0 0 0.1 0 0] "
                 "/FirstChar 65 /LastChar 66 /Widths [10 10] /Encoding << /Differences [65 /sq /self] >> >>");
        const TavObj procs = contentfuzz::Parse(doc, "<< >>");
        TavDictPut(procs, QSAtomFromString("sq"), interpreterfuzz::NewStream(doc, "<< >>", "10 0 d0 0 0 10 10 re f"));
        TavDictPut(procs, QSAtomFromString("self"),
                   interpreterfuzz::NewStream(doc, "<< >>", "10 0 d0 BT /T3 1 Tf (B) Tj ET"));
        TavDictPut(type3, QSAtomFromString("CharProcs"), procs);
        TavDictPut(fonts, QSAtomFromString("T3"), type3);
        const TavObj xobjects = contentfuzz::Parse(doc, "<< >>");
        TavDictPut(xobjects, QSAtomFromString("Im1"),
                   interpreterfuzz::NewStream(
                       doc, "<< /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray >>",
                       "abcd"));
        const TavObj form = interpreterfuzz::NewStream(
            doc, "<< /Subtype /Form /BBox [0 0 10 10] /Matrix [0.5 0 0 0.5 1 1] >>", "0 0 5 5 re f /Fm1 Do");
        TavDictPut(xobjects, QSAtomFromString("Fm1"), form);
        TavDictPut(resources, QSAtomFromString("XObject"), xobjects);
    });
    return resources;
}

Result ParseWalk(TavDoc* doc, TavObj resources, const std::vector<std::string>& parts)
{
    Result result;
    const TavObj contents = interpreterfuzz::NewContents(doc, parts);
    PDEContentRec* content = nullptr;
    result.code = QSGuarded([&] {
        content = PDEContentCreateFromStream(contents, resources);
        ContentObjectsOptions options;
        options.expandForms = true;
        QSFixedMatrix identity;
        QSFixedMatrixSetIdentity(&identity);
        result.dump = ContentObjectsText(content, identity, options);
    });
    PDEObjectRelease(reinterpret_cast<PDEObject>(content));
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    contentfuzz::Start();
    if (size < 2 || size > 20000)
        return 0;
    const std::string content(reinterpret_cast<const char*>(data) + 2, size - 2);
    TavDoc* doc = nullptr;
    Check(QSGuarded([&] { doc = TavDocNewEmpty(0); }) == 0);
    const TavObj resources = Resources(doc);
    const Result whole = ParseWalk(doc, resources, {content});
    const std::vector<std::string> parts = interpreterfuzz::CutInThree(content, data[0], data[1]);
    if (!parts.empty()) {
        const Result split = ParseWalk(doc, resources, parts);
        Check(split.code == whole.code);
        Check(split.dump == whole.dump);
    }
    interpreterfuzz::CloseDoc(doc);
    return 0;
}
