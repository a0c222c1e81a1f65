// The core's own timings and the quality pipeline, outside the host:
//   gifbench reduce <in.ppm> <out.gif> [colours]
//       the RGB export's arithmetic: exact colours when they fit, else an
//       adaptive palette by median cut, inverse map, error diffusion, write
//       (GIFBENCH_BINS set: adaptive entries stay at median cut's bin values).
//   gifbench lzw <in.ppm> <out.gif> <repetitions>
//       reduces once (untimed), then times GIF89aWriter alone, to a file.
// Built by quality.sh and bench.sh with the host's compiler, optimised.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "exporters/indexedexport/ColourReduction.h"
#include "exporters/indexedexport/GifWriter.h"

using namespace indexedexport;

namespace {

// Reads a picture into memory, reduces it to palette indexes and writes those as a GIF, timing
// either the whole reduction and writing or the writing alone. ReadPpm fills an Image, Reduce
// turns it into a Reduced, and WriteGif hands that to GIF89aWriter through FileSink's callbacks.
// The refinement switch is a global that main has to settle before it calls Reduce.
struct Image {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// Accepts sides from 1 to 32767, which is what lets WriteGif narrow them to int16_t. Returns false
// for a file that cannot be opened, a header that does not match or too few samples.
bool ReadPpm(const char* path, Image& image) {
    FILE* in = fopen(path, "rb");
    if (!in) return false;
    int maxval = 0;
    // The fgetc takes the single whitespace byte after 255. Left unread, it would shift all the
    // samples by one byte.
    bool ok = fscanf(in, "P6 %d %d %d", &image.width, &image.height, &maxval) == 3 && maxval == 255 &&
              fgetc(in) != EOF && image.width > 0 && image.height > 0 && image.width < 32768 && image.height < 32768;
    if (ok) {
        // The product is formed in size_t, because 32767 x 32767 x 3 is 3,221,028,867 and does not
        // fit a 32-bit int.
        image.rgb.resize(size_t(image.width) * image.height * 3);
        ok = fread(image.rgb.data(), 1, image.rgb.size(), in) == image.rgb.size();
    }
    fclose(in);
    return ok;
}

// One index byte per pixel without row padding. The palette has no initial value and is meaningful
// only after Reduce has run.
struct Reduced {
    std::vector<uint8_t> indexes;
    uint8_t palette[kPaletteBytes];
    int32_t count = 0;
};

// The host hands the image over in bands; here it is one band.
int16_t ReadImage(void* context, BandVisit visit, void* visitContext) {
    const Image& image = *static_cast<const Image*>(context);
    visit(visitContext, image.rgb.data(), image.width * 3, image.height, image.width);
    return 0;
}

// Passed on in Reduce's palette request.
bool gRefine = true;

void Reduce(const Image& image, int32_t colours, Reduced& out) {
    ExactColourList list;
    ExactListReset(list);
    // Exact colours need both a successful scan and a count within the request: 20 colours are
    // exact for a limit of 256 but not for 16.
    bool exact = CollectExactColours(list, image.rgb.data(), image.width * 3, image.height, image.width, 3) == 0 &&
                 list.count <= colours;
    std::vector<int32_t> histogram(kHistogramCells);
    std::vector<uint8_t> map(kInverseMapBytes), distance(kInverseMapBytes);
    PaletteRequest request = {exact, false, false, colours, &list, nullptr, 0, false, {193, 193, 193},
                              gRefine, map.data(), distance.data()};
    int16_t transparent = -1;
    // The cast only satisfies the callback's untyped context; ReadImage turns it back into a const
    // Image and does not write to it.
    AssemblePalette(request, histogram.data(), ReadImage, const_cast<Image*>(&image), out.palette, out.count,
                    transparent);
    // Has to follow AssemblePalette, whose final palette and count it takes, and precede
    // DitherRows, which looks colours up in the map.
    BuildInverseColourMap(out.palette, map.data(), distance.data(), out.count);
    out.indexes.assign(size_t(image.width) * image.height, 0);
    // DitherErrorBytes counts bytes, so half of it gives the number of int16_t entries. They start
    // at zero.
    std::vector<int16_t> errors(DitherErrorBytes(image.width) / 2, 0);
    DitherBand band = {image.rgb.data(), image.width * 3, 3, out.indexes.data(), image.width, image.height,
                       image.width, 0, out.palette, map.data(), errors.data(), {193, 193, 193}, 0};
    DitherRows(band);
}

// Adapts a FILE to the writer's plain function pointers. It does not own the file: WriteGif opens
// and closes it. Write returns the bytes actually written, so a full disk shows as a smaller
// count.
struct FileSink {
    FILE* file;
    static int32_t Write(void* context, const uint8_t* bytes, int32_t count) {
        return static_cast<int32_t>(fwrite(bytes, 1, count, static_cast<FileSink*>(context)->file));
    }
    static bool Rewind(void* context) { return fseek(static_cast<FileSink*>(context)->file, 0, SEEK_SET) == 0; }
};

// Returns -23 if the file cannot be opened, -20 if only closing it fails, and otherwise the
// writer's own result.
int16_t WriteGif(const char* path, const Image& image, const Reduced& reduced) {
    FileSink file = {fopen(path, "wb")};
    if (!file.file) return -23;
    // The stream uses this 65,536-byte buffer until fclose, so it must live that long, and setvbuf
    // must come before the first write.
    std::vector<char> buffer(1 << 16);
    setvbuf(file.file, buffer.data(), _IOFBF, buffer.size());
    GifByteSink sink = {&file, FileSink::Write, FileSink::Rewind};
    GifImage gif = {static_cast<int16_t>(image.height), static_cast<int16_t>(image.width), reduced.indexes.data(),
                    image.width, false, -1, reduced.palette, static_cast<int16_t>(reduced.count), nullptr};
    int16_t result = GIF89aWriter(sink, gif);
    // The last buffered bytes are written here, so a failed close counts as a failed write. An
    // earlier error from the writer is kept.
    if (fclose(file.file) != 0 && result == 0) result = -20;
    return result;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s reduce <in.ppm> <out.gif> [colours] | lzw <in.ppm> <out.gif> <repetitions>\n", argv[0]);
        return 2;
    }
    std::string mode = argv[1];
    Image image;
    if (!ReadPpm(argv[2], image)) {
        fprintf(stderr, "%s: not a binary PPM of 8-bit samples\n", argv[2]);
        return 1;
    }
    Reduced reduced;
    // The variable's presence alone counts, so GIFBENCH_BINS=0 also switches refinement off.
    if (getenv("GIFBENCH_BINS")) gRefine = false;
    if (mode == "reduce") {
        // Clamped to 2..256: 1 becomes 2 and 1000 becomes 256.
        int32_t colours = argc > 4 ? std::max(2, std::min(256, atoi(argv[4]))) : 256;
        auto start = std::chrono::steady_clock::now();
        Reduce(image, colours, reduced);
        int16_t result = WriteGif(argv[3], image, reduced);
        printf("reduce %dx%d: %d colours, %.3f s, result %d\n", image.width, image.height, reduced.count,
               Seconds(start), result);
        return result == 0 ? 0 : 1;
    }
    if (mode == "lzw" && argc > 4) {
        Reduce(image, 256, reduced);
        int32_t repetitions = std::max(1, atoi(argv[4]));
        for (int32_t i = 0; i < repetitions; ++i) {
            auto start = std::chrono::steady_clock::now();
            int16_t result = WriteGif(argv[3], image, reduced);
            double seconds = Seconds(start);
            if (result != 0) return 1;
            // For example, 2000 x 1000 pixels in 0.05 s print as 40.0 Mpixel/s.
            printf("lzw %dx%d: %.3f s, %.1f Mpixel/s\n", image.width, image.height, seconds,
                   image.width * double(image.height) / seconds / 1e6);
        }
        return 0;
    }
    fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
