// Writes the seeds of the JPEG fuzz targets (layout in JpegFuzz.h): files
// of the tests' baseline writer in several layouts and of our encoder,
// and small images behind their parameter bytes.
//   pdflib_jpeg_seeds DECODE_DIR TRIP_DIR
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "pdflib/core/filters/Jpeg.h"
#include "pdflib/fuzz/JpegFuzz.h"
#include "pdflib/tests/JpegTestWriter.h"

namespace {

// Builds JPEG files and raw sample images from one synthetic wave pattern and stores each behind
// the parameter bytes its fuzz target expects. Decode seeds come from the test writer or from the
// library's encoder, whose sink appends to a byte vector. Round trip seeds carry plain samples,
// since that target does the encoding itself.
typedef std::vector<uint8_t> Bytes;

bool Write(const std::string& path, const Bytes& header, const Bytes& body)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    fwrite(header.data(), 1, header.size(), file);
    fwrite(body.data(), 1, body.size(), file);
    // fclose flushes what is still buffered, so a write that fails only then is reported too.
    return fclose(file) == 0;
}

// Values stay between 28 and 228, so the cast to a byte never wraps; seed shifts the phase of both
// waves.
std::vector<uint8_t> Wave(int width, int height, int seed)
{
    std::vector<uint8_t> out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.push_back(static_cast<uint8_t>(128 + 100 * std::sin(x * 0.3 + seed) * std::cos(y * 0.2 - seed)));
    return out;
}

Bytes Written(int width, int height, const std::vector<std::pair<int, int>>& sampling, int restart, int segment)
{
    TestJpegRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.restartInterval = restart;
    recipe.transformSegment = segment;
    TestJpegAddComponents(recipe, sampling, Wave);
    return WriteTestJpeg(recipe).bytes;
}

int Push(const uint8_t* data, size_t size, void* client)
{
    static_cast<Bytes*>(client)->insert(static_cast<Bytes*>(client)->end(), data, data + size);
    return 0;
}

Bytes Encoded(int columns, int rows, int colors, int32_t qFactor)
{
    JpegParams params;
    params.columns = columns;
    params.rows = rows;
    params.colors = colors;
    params.qFactor = qFactor;
    params.hSamples[0] = params.vSamples[0] = colors == 3 ? 2 : 1;
    Bytes out;
    // The sink holds a pointer to out, so out has to live until the encoder is destroyed.
    JpegEncoder* encoder = JpegEncoderCreate(params, JpegSink{Push, &out}, nullptr);
    // Interleaved samples are drawn as one wide line: 30 columns of 3 colors make 90 values a row.
    const Bytes image = Wave(columns * colors, rows, 3);
    for (int y = 0; y < rows; ++y) {
        // The line buffer is asked for again for each row and must be filled before
        // JpegEncoderPutLine.
        std::copy(image.begin() + y * columns * colors, image.begin() + (y + 1) * columns * colors,
                  JpegEncoderLine(encoder));
        JpegEncoderPutLine(encoder);
    }
    JpegEncoderDestroy(encoder);
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: pdflib_jpeg_seeds DECODE_DIR TRIP_DIR\n");
        return 2;
    }
    const std::string decode = argv[1];
    const std::string trip = argv[2];
    // &= does not short-circuit, so the remaining seeds are still written after one fails.
    bool ok = true;
    ok &= Write(decode + "/grey", {0x03}, Written(19, 13, {{1, 1}}, 0, -1));
    // 0x07 has low bits 3 (ColorTransform -1) and fill value 1, so the source hands out 7 x 1 - 6
    // = 1 byte at a time.
    ok &= Write(decode + "/grey-pieces", {0x07}, Written(19, 13, {{1, 1}}, 2, -1));
    ok &= Write(decode + "/ycc420", {0x03}, Written(21, 17, {{2, 2}, {1, 1}, {1, 1}}, 0, -1));
    ok &= Write(decode + "/ycc422-raw", {0x20}, Written(20, 9, {{2, 1}, {1, 1}, {1, 1}}, 1, 0));
    ok &= Write(decode + "/odd-sampling", {0x13}, Written(23, 11, {{3, 1}, {2, 1}, {1, 3}}, 0, 0));
    ok &= Write(decode + "/ycck", {0x02}, Written(9, 9, {{1, 1}, {1, 1}, {1, 1}, {2, 2}}, 0, 2));
    ok &= Write(decode + "/encoder", {0x0B}, Encoded(30, 20, 3, 0x6148));
    ok &= Write(decode + "/encoder-grey", {0x03}, Encoded(17, 9, 1, 0x1000));
    ok &= Write(trip + "/grey", {0x00, 15, 7, 24, 0x00, 0, 0, 0}, Wave(16, 8, 1));
    // The image needs 21 x 13 x 3 = 819 samples, so the 273 given are used three times; 0x05 is 2
    // x 2 sampling.
    ok &= Write(trip + "/ycc420", {0x02, 20, 12, 24, 0x05, 0x00, 0x00, 0}, Wave(21, 13, 2));
    ok &= Write(trip + "/rgb", {0x06, 9, 9, 96, 0x00, 0x00, 0x00, 0}, Wave(10, 10, 3));
    ok &= Write(trip + "/cmyk", {0x03, 7, 5, 4, 0x00, 0x01, 0x04, 0x00}, Wave(8, 6, 4));
    ok &= Write(trip + "/tall", {0x02, 5, 40, 60, 0x0C, 0x04, 0x00, 0}, Wave(6, 41, 5));
    return ok ? 0 : 1;
}
