// Reads a tagged-record message from a file and writes what it read to
// another: the exit code is TLRead's result (then 0 when written), so a
// script can hold the library against an independent codec both ways.
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "enroll/tl/TLMessage.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: tlcat <in> <out>\n");
        return 64;
    }
    FILE* in = fopen(argv[1], "rb");
    if (!in)
        return 66;
    std::vector<char> bytes;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, in)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    fclose(in);
    TLMemStream input;
    TLMemStreamOver(&input, bytes.data(), static_cast<long>(bytes.size()));
    TLMessage* message = TLCreate(kTLModeRead, &kTLMemStreamOps, &input, nullptr, nullptr);
    int result = TLRead(message);
    if (result == kTLOk) {
        TLMemStream output{};
        message->streamHandle = &output;
        result = TLWrite(message);
        FILE* out = fopen(argv[2], "wb");
        if (!out || fwrite(output.buffer, 1, output.count, out) != static_cast<size_t>(output.count))
            result = 73;
        if (out)
            fclose(out);
        TLMemStreamFree(&output);
    }
    TLDestroy(message);
    return result;
}
