// Writes the seeds of the reader's fuzz targets: token texts, small
// documents laid out by the test kit (page trees, inheritance, several
// sections, filtered content), filter inputs behind their parameter bytes
// (FiltersFuzz.cpp) and small JPEG files.
// Usage: curveimport_reader_seeds TOKENS DOCUMENT FILTERS DCT
#include <zlib.h>

#include <string>
#include <vector>

#include "pdflib/tests/JpegTestWriter.h"
#include "pdflib/tests/PdfBuilder.h"

namespace {

// Builds every seed in memory and writes each one to the folder of the target that takes it.
// Documents are templates with placeholders in braces, which PdfBuilder turns into bytes, so
// offsets and lengths needn't be worked out by hand. Filter seeds are a seven-byte prefix followed
// by encoded data, and must stay in step with how FiltersFuzz.cpp reads its first bytes. One JPEG
// serves both the DCT folder and, behind a prefix, the filter folder.
void Write(const std::string& folder, const std::string& name, const std::string& bytes)
{
    PdfBuilder::WriteFile(folder + "/" + name, bytes);
}

std::string Deflate(const std::string& data)
{
    // compress needs room for the worst case and then sets size to the bytes it wrote; the resize
    // below cuts off the unused tail.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(data.data()),
             static_cast<uLong>(data.size()));
    out.resize(size);
    return out;
}

const std::string kHead = "%PDF-1.4\n%{junk 256}\n";

// Bodies become objects 1, 2, 3 and so on in list order, so references inside them depend on their
// position, and the default trailer needs the catalog first. Four bodies give the table 0-4 and
// /Size 5, as object 0 counts too.
std::string Document(const std::vector<std::string>& bodies, const std::string& trailer = "/Root 1 0 R")
{
    std::string tmpl = kHead;
    for (size_t i = 0; i < bodies.size(); ++i)
        tmpl += "{obj " + std::to_string(i + 1) + "}\n" + bodies[i] + "\nendobj\n";
    tmpl += "{xref 0-" + std::to_string(bodies.size()) + "}trailer\n<< /Size " + std::to_string(bodies.size() + 1) +
            " " + trailer + " >>\nstartxref\n{off xref}\n%%EOF\n";
    PdfBuilder builder;
    return builder.build(tmpl);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    const std::string tokens = argv[1], document = argv[2], filters = argv[3], dct = argv[4];

    Write(tokens, "composites", "[1 2.5 -.5 (a\\nb) <41 42> /A#20B << /K [true false null] >> 5 0 R {x}]");
    // Both numbers lie past their limits: 40000.0 is more than 16.16 can hold and 99999999999 more
    // than 32 bits.
    Write(tokens, "strings", "(a(b) (\\101\\7\\\r\n) <4G> >> ) % comment\n40000.0 99999999999");
    Write(tokens, "content", "q 1 0 0 1 10 20 cm 0 0 m 10 10 l S Q BT /F1 12 Tf (Hi) Tj ET");

    const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    Write(document, "one-page", Document({catalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
                                          "<< /Length 3 >>\nstream\n0 g\nendstream"}));
    // The boxes, Rotate and Resources sit on different tree levels: object 4 has to collect them
    // from 3 and 2, while object 5 sets its own Rotate. Object 4 also lists the same content
    // stream twice.
    Write(document, "inherited",
          Document({catalog, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 3 /Rotate 90 /MediaBox [0 0 100 200] >>",
                    "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R] /Count 1 /CropBox [1 1 50 50] /Resources << >> >>",
                    "<< /Type /Page /Parent 3 0 R /Contents [6 0 R 6 0 R] >>",
                    "<< /Type /Page /Parent 2 0 R /Rotate -270 >>",
                    "<< /Length 9 >>\nstream\n1 2 3 4 x\nendstream"}));
    const std::string flate = Deflate("0 0 m 100 100 l S BT (text) Tj ET");
    PdfBuilder builder;
    builder.blob("data", flate);
    // Written out without Document because the stream needs the blob, and its Length is a
    // reference to object 5, which comes after it.
    Write(document, "filtered",
          builder.build(kHead + "{obj 1}\n" + catalog + "\nendobj\n{obj 2}\n<< /Kids [3 0 R] /Count 1 >>\nendobj\n"
                        "{obj 3}\n<< /MediaBox [0 0 10 10] /Contents 4 0 R >>\nendobj\n"
                        "{obj 4}\n<< /Length 5 0 R /Filter [/Fl] /DecodeParms [null] >>\nstream\n{blob data}\nendstream\nendobj\n"
                        "{obj 5}\n{blen data}\nendobj\n"
                        "{xref 0-5}trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n{off xref}\n%%EOF\n"));

    // The explicit length 7 keeps the zero bytes, at which a plain literal would end. The last
    // byte, 32, makes chunks of 1 + 32 = 33 bytes. In the Flate prefix 2, 4, 3, 3 select Predictor
    // 10, Columns 4, Colors 3 and 1 << 3 = 8 bits.
    const std::string prefix[] = {std::string("\0\0\0\0\0\0\x20", 7), std::string("\1\0\0\0\0\0\x20", 7),
                                  std::string("\2\0\0\0\0\0\x20", 7), std::string("\3\0\0\0\0\0\x20", 7),
                                  std::string("\6\2\4\3\3\0\x20", 7)};
    Write(filters, "hex", prefix[0] + "41 42 4>");
    Write(filters, "base85", prefix[1] + "9jqo^z9j~>");
    Write(filters, "lzw", prefix[2] + "\x80\x0B\x60\x50\x22\x0C\x0C\x85\x01");
    // The literal is split because a, b and c would otherwise extend the hex escape. Length byte 2
    // copies three bytes, 0xFD repeats x 257 - 253 = 4 times and 0x80 ends the data: abcxxxx.
    Write(filters, "runlength", prefix[3] + std::string("\x02" "abc\xFDx\x80", 7));
    std::string rows;
    for (int r = 0; r < 8; ++r)
        rows += std::string(1, '\x02') + std::string(12, static_cast<char>(r * 3));
    Write(filters, "flate-png", prefix[4] + Deflate(rows));

    TestJpegRecipe recipe;
    // 17 by 9 is one past a multiple of 8 both ways, so the edge blocks are only partly covered by
    // the picture.
    recipe.width = 17;
    recipe.height = 9;
    TestJpegAddComponents(recipe, {{2, 2}, {1, 1}, {1, 1}}, [](int w, int h, int index) {
        std::vector<uint8_t> s(static_cast<size_t>(w * h));
        for (int i = 0; i < w * h; ++i)
            s[static_cast<size_t>(i)] = static_cast<uint8_t>(i * (index + 5));
        return s;
    });
    const TestJpeg jpeg = WriteTestJpeg(recipe);
    Write(dct, "ycc-2x2", std::string(jpeg.bytes.begin(), jpeg.bytes.end()));
    const std::string dctPrefix("\5\0\0\0\0\0\x40", 7);
    Write(filters, "dct", dctPrefix + std::string(jpeg.bytes.begin(), jpeg.bytes.end()));
    return 0;
}
