// pnm-sample-diff A.pnm B.pnm LIMIT: the samples of two binary PNM images
// (P5 or P6, 8 bits) of one size that differ by more than LIMIT, printed
// as "DIFFERING TOTAL"; exit status 2 when they cannot be read or differ
// in size.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool ReadPnm(const char* path, std::string* header, std::vector<unsigned char>* samples)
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
        const size_t count = static_cast<size_t>(width) * height * (magic[1] == '6' ? 3 : 1);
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
    std::vector<unsigned char> a, b;
    if (!ReadPnm(argv[1], &headerA, &a) || !ReadPnm(argv[2], &headerB, &b) || headerA != headerB) {
        fprintf(stderr, "pnm-sample-diff: %s and %s are not two images of one size\n", argv[1], argv[2]);
        return 2;
    }
    const int limit = atoi(argv[3]);
    size_t differing = 0;
    for (size_t i = 0; i < a.size(); ++i)
        differing += abs(static_cast<int>(a[i]) - static_cast<int>(b[i])) > limit ? 1 : 0;
    printf("%zu %zu\n", differing, a.size());
    return 0;
}
