// pnm-sample-diff A.pnm B.pnm LIMIT: the samples of two binary PNM images
// (P5 or P6, 8 bits) of one size that differ by more than LIMIT, printed
// as "DIFFERING TOTAL SHIFTED", where SHIFTED counts those of them that
// also differ so from every sample of the other image one pixel around
// (either way): what a renderer's snapping of a glyph or an edge to its
// pixel grid does not explain. Exit status 2 when they cannot be read or
// differ in size.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Image {
    int width = 0, height = 0, channels = 0;
    std::vector<unsigned char> samples;
};

// Whether sample (x, y, c) of one image lies within limit of the other's
// same sample or of a neighbour's.
bool NearOther(const Image& one, const Image& other, int x, int y, int c, int limit)
{
    const int value = one.samples[(static_cast<size_t>(y) * one.width + x) * one.channels + c];
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= other.width || ny >= other.height)
                continue;
            const int near = other.samples[(static_cast<size_t>(ny) * other.width + nx) * other.channels + c];
            if (abs(near - value) <= limit)
                return true;
        }
    return false;
}

bool ReadPnm(const char* path, std::string* header, Image* image)
{
    FILE* file = fopen(path, "rb");
    if (!file)
        return false;
    char magic[3] = {0, 0, 0};
    int width = 0, height = 0, maximum = 0;
    const bool ok = fscanf(file, "%2s %d %d %d", magic, &width, &height, &maximum) == 4 && fgetc(file) != EOF &&
                    (std::string(magic) == "P5" || std::string(magic) == "P6") && maximum == 255 && width > 0 &&
                    height > 0;
    if (ok) {
        image->width = width;
        image->height = height;
        image->channels = magic[1] == '6' ? 3 : 1;
        std::vector<unsigned char>* samples = &image->samples;
        const size_t count = static_cast<size_t>(width) * height * image->channels;
        samples->resize(count);
        *header = std::string(magic) + " " + std::to_string(width) + " " + std::to_string(height);
        const bool read = fread(samples->data(), 1, count, file) == count;
        fclose(file);
        return read;
    }
    fclose(file);
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: pnm-sample-diff A.pnm B.pnm LIMIT\n");
        return 1;
    }
    std::string headerA, headerB;
    Image a, b;
    if (!ReadPnm(argv[1], &headerA, &a) || !ReadPnm(argv[2], &headerB, &b) || headerA != headerB) {
        fprintf(stderr, "pnm-sample-diff: %s and %s are not two images of one size\n", argv[1], argv[2]);
        return 2;
    }
    const int limit = atoi(argv[3]);
    size_t differing = 0, shifted = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < a.channels; ++c) {
                const size_t i = (static_cast<size_t>(y) * a.width + x) * a.channels + c;
                if (abs(static_cast<int>(a.samples[i]) - static_cast<int>(b.samples[i])) <= limit)
                    continue;
                ++differing;
                if (!NearOther(a, b, x, y, c, limit) || !NearOther(b, a, x, y, c, limit))
                    ++shifted;
            }
    printf("%zu %zu %zu\n", differing, a.samples.size(), shifted);
    return 0;
}
