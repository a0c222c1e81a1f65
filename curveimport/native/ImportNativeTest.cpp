// The import natively under the sanitizers, through the same selectors as
// the DLL: paths, images and text of generated pages into the recording
// table, and every refused allocation ending the import with nothing left
// allocated.
#include <gtest/gtest.h>

#include "curveimport/native/NativeImport.h"
#include "pdflib/tests/PdfBuilder.h"

namespace {

using nativeimport::NativeImport;

// A 200 x 100 page: a red rectangle filled, a curve stroked, a 100 x 1000
// gray image and "Hello" in Helvetica 12.
std::string EndToEndPage(const std::string& keys)
{
    PdfObjects objects;
    std::string ramp;
    for (int y = 0; y < 1000; ++y)
        for (int x = 0; x < 100; ++x) ramp += (char)((x + y) & 255);
    const int image = objects.addStream(
        "/Type /XObject /Subtype /Image /Width 100 /Height 1000 /ColorSpace /DeviceGray /BitsPerComponent 8", ramp);
    const int font = objects.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const int content = objects.addStream("", "1 0 0 rg 10 10 50 30 re f 20 80 m 60 95 120 60 180 90 c S "
                                              "q 100 0 0 50 90 20 cm /Im Do Q BT /F1 12 Tf 20 60 Td (Hello) Tj ET");
    PdfAddPageTree(&objects, PdfPageNode::Node({PdfPageNode::Page(
                                 keys + " /Resources << /XObject << /Im @" + std::to_string(image) +
                                 " >> /Font << /F1 @" + std::to_string(font) + " >> >> /Contents @" +
                                 std::to_string(content))}));
    return objects.build();
}

std::string Traced(NativeImport& run, int16* result)
{
    std::string trace;
    nativeimport::Trace() = &trace;
    *result = run.Run();
    nativeimport::Trace() = nullptr;
    return trace;
}

TEST(CurveImportNative, APageOfPathsImagesAndText)
{
    struct Case {
        const char* keys;
        Fixed width, height;
        const char* matrix;
    } cases[] = {
        {"/MediaBox [0 0 200 100]", 200, 100, "14[1 0 0 1 0 0]"},
        {"/MediaBox [0 0 200 100] /Rotate 90", 100, 200, "14[0 -1 1 0 0 200]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        NativeImport run(EndToEndPage(c.keys), nativeimport::DebianFonts());
        int16 result = 1;
        const std::string trace = Traced(run, &result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(CurveImportLastError(), 0);
        EXPECT_EQ(run.bounds[0], 0);
        EXPECT_EQ(run.bounds[1], 0);
        EXPECT_EQ(run.bounds[2], c.width << 16);
        EXPECT_EQ(run.bounds[3], c.height << 16);
        // 32768 / 100 rows a band: four bands; one run painted in the fill colour.
        EXPECT_EQ(trace, std::string(c.matrix) +
                             " 1(10 10) 3(60 10) 3(60 40) 3(10 40) 3(10 10) 23(1 0 0) 36 1(20 80) "
                             "4(60 95 120 60 180 90) 22(0) 38 10 39(0-327 0 8) 39(327-654 0 8) 39(654-981 0 8) "
                             "39(981-1000 0 8) 11 23(1 0 0) 58(1 20,60)");
        EXPECT_EQ(NativeImport::Live(), 0);
    }
}

TEST(CurveImportNative, EveryRefusedAllocationEndsCleanly)
{
    const std::string file = EndToEndPage("/MediaBox [0 0 200 100]");
    bool sawRefusal = false;
    for (int64_t n = 0; n < 400; ++n) {
        NativeImport run(file, nativeimport::DebianFonts());
        NativeImport::Blocks() = 0;
        NativeImport::RefuseFrom() = n;
        const int16 result = run.Run();
        NativeImport::RefuseFrom() = -1;
        EXPECT_EQ(NativeImport::Live(), 0) << n;
        if (result == 0) break;
        // Refused while preparing: not recognised; while importing: out of memory.
        EXPECT_TRUE(result == -30601 || result == -108) << n << ": " << result;
        sawRefusal |= result == -108;
    }
    EXPECT_TRUE(sawRefusal);
}

}  // namespace
