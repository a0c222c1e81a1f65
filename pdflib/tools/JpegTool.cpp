// The DCT filter streams on files, for the peer checks:
//   pdflib-jpeg decode IN.jpg OUT.raw [COLORTRANSFORM]
//     writes the lines the decoder delivers and prints "LINES LINEBYTES";
//     exits 1 (after writing what was delivered) when the filter raised.
//   pdflib-jpeg encode IN.raw OUT.jpg COLUMNS ROWS COLORS [QFACTOR [SAMPLING [COLORTRANSFORM]]]
//     SAMPLING is HxV per component, comma-separated (2x2,1x1,1x1).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pdflib/core/QSStm.h"
#include "pdflib/core/filters/JpegFilters.h"
#include "pdflib/tools/ToolSupport.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Answers 2 when an argument is missing or a file cannot be read or written, 1 when the filter
// raised, and 0 otherwise.
int Decode(int argc, char** argv)
{
    Bytes input;
    if (argc < 4 || !ToolReadFile(argv[2], &input)) {
        fprintf(stderr, "cannot read %s\n", argc > 2 ? argv[2] : "");
        return 2;
    }
    JpegParams params;
    if (argc > 4)
        params.colorTransform = atoi(argv[4]);
    Bytes output;
    int lineBytes = 0;
    // Both pointers live outside the guarded block so that they can still be closed after a raise;
    // whichever is set shows how far the opening got.
    QSStm* base = nullptr;
    QSStm* top = nullptr;
    const QSErrorCode code = QSGuarded([&] {
        base = QSMemStmOpen(input.data(), static_cast<uint32_t>(input.size()));
        top = TavDCTDecodeStmOpen(base, params);
        uint8_t chunk[4096];
        for (;;) {
            const uint32_t n = QSStmRead(chunk, 1, sizeof chunk, top);
            // The line size is taken at the first read that delivers bytes. If none arrive it
            // stays 0, and the final print tests for that before dividing.
            if (!lineBytes && n)
                lineBytes = top->bufferSize;
            output.insert(output.end(), chunk, chunk + n);
            // A short read marks the end: 10000 bytes arrive as 4096, 4096 and 1808, and the third
            // read stops the loop. A length that is a multiple of 4096 takes one more read, of 0
            // bytes.
            if (n < sizeof chunk)
                break;
        }
    });
    if (top)
        QSStmClose(top);
    else if (base)
        QSStmClose(base);
    // Written before the error code is looked at, so the lines delivered ahead of a raise still
    // reach the file.
    if (!ToolWriteFile(argv[3], output))
        return 2;
    printf("%d %d\n", lineBytes ? static_cast<int>(output.size() / lineBytes) : 0, lineBytes);
    if (code) {
        fprintf(stderr, "raised 0x%08X\n", static_cast<unsigned>(code));
        return 1;
    }
    return 0;
}

int Encode(int argc, char** argv)
{
    Bytes input;
    if (argc < 7 || !ToolReadFile(argv[2], &input)) {
        fprintf(stderr, "usage: encode IN.raw OUT.jpg COLUMNS ROWS COLORS [QFACTOR [SAMPLING [CT]]]\n");
        return 2;
    }
    JpegParams params;
    params.columns = atoi(argv[4]);
    params.rows = atoi(argv[5]);
    params.colors = atoi(argv[6]);
    // Base 0 accepts hexadecimal and octal as well as decimal: "0x10" gives 16 and "010" gives 8.
    if (argc > 7)
        params.qFactor = static_cast<int32_t>(strtol(argv[7], nullptr, 0));
    if (argc > 8) {
        const char* text = argv[8];
        // For "2x2,1x1,1x1" each round reads H at text and V after the 'x', then moves past the
        // comma. The third round finds no comma and stops, so the fourth component keeps the value
        // JpegParams gave it. An item without an 'x' sets H alone and ends the list.
        for (int i = 0; i < 4 && *text; ++i) {
            params.hSamples[i] = atoi(text);
            const char* x = strchr(text, 'x');
            if (!x)
                break;
            params.vSamples[i] = atoi(x + 1);
            const char* comma = strchr(x, ',');
            if (!comma)
                break;
            text = comma + 1;
        }
    }
    if (argc > 9)
        params.colorTransform = atoi(argv[9]);
    Bytes output;
    ToolCollector collector(&output);
    // Stays -1 when a raise skips the close, so a close that was never reached counts as a failure
    // too.
    int closed = -1;
    const QSErrorCode code = QSGuarded([&] {
        QSStm* top = TavDCTEncodeStmOpen(&collector.stm, params);
        QSStmWrite(input.data(), 1, static_cast<uint32_t>(input.size()), top);
        // The collector's stream is named as the limit because it is a member of the local
        // collector and is still needed by Drain below.
        closed = QSStmCloseAbove(top, &collector.stm);
    });
    collector.Drain();
    if (!ToolWriteFile(argv[3], output))
        return 2;
    if (code || closed) {
        fprintf(stderr, "failed: 0x%08X, close %d\n", static_cast<unsigned>(code), closed);
        return 1;
    }
    return 0;
}

}  // namespace

// The arguments are handed on unshifted, so both commands find their own operands from argv[2] on.
int main(int argc, char** argv)
{
    if (argc > 1 && !strcmp(argv[1], "decode"))
        return Decode(argc, argv);
    if (argc > 1 && !strcmp(argv[1], "encode"))
        return Encode(argc, argv);
    fprintf(stderr, "usage: pdflib-jpeg decode|encode ...\n");
    return 2;
}
