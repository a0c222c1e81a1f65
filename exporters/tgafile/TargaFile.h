// Targa files: the header, footer and developer directory, the colour map,
// band reading in every orientation with run-length packets carried across
// rows, the layout of a new file and its writing. Plain C++ behind a small
// byte source and sink, so it builds natively; the module supplies the
// file, the buffers and the host's callbacks.
#pragma once
#include <cstddef>
#include <cstdint>

namespace targa {

// Results, as the host's 16-bit result word takes them.
enum : int16_t {
    kOk = 0,
    kReadError = -19,
    kWriteError = -20,
    kUserCancel = -128,
    kBadSelector = -30500,
    kCannotRead = -30501,
};

enum : int {
    kHeaderBytes = 18,
    kFooterBytes = 26,
    kDeveloperDirectoryBytes = 14,  // count, then one tag: tag, offset, size
    kHostBlockTag = 20,
    kMaxSide = 30000,
    kMaxBufferBytes = 65532,        // one I/O piece (a wider file row gets its own size)
    kBandBytes = 65536,
};

enum : int16_t { kModeGrey = 1, kModeIndexed = 2, kModeRGB = 3 };

extern const char kSignature[17];   // "TRUEVISION-XFILE" and its terminator

// The file, positioned and read or written in pieces. Each call answers a
// result; read and write update the count to what was transferred.
struct ByteSource {
    void* context;
    int16_t (*size)(void* context, uint32_t* bytes);
    int16_t (*seek)(void* context, uint32_t offset);
    int16_t (*read)(void* context, void* buffer, uint32_t* count);
};

struct ByteSink {
    void* context;
    int16_t (*seek)(void* context, uint32_t offset);
    int16_t (*write)(void* context, const void* buffer, uint32_t* count);
};

// Polled before each row: nonzero stops with kUserCancel. Progress after
// each row (or band) with rows done and the height. Either may be null.
struct RowCallbacks {
    void* context;
    int (*cancel)(void* context);
    void (*progress)(void* context, int32_t done, int32_t total);
};

// What a reader found in a file and how the host is to take its pixels.
struct ReadInfo {
    int16_t imageMode;           // grey, indexed or RGB
    int16_t rows, columns;
    int16_t planes;              // planes exchanged (16-bit files: 3)
    int16_t hostPlanes;          // planes of the host image
    int16_t columnBytes;         // bytes between exchanged pixels
    int16_t planeMap[3];         // host plane of exchange planes 0, 1, 2
    uint32_t hostRowBytes;       // bytes of one exchanged row
    uint8_t colourTable[768];    // indexed: reversed planes, red, green, blue
    bool footerFound;
    uint32_t tagOffset, tagSize; // host block (tag 20); size 0 when none
};

// The reader's state between band calls; buffers belong to the caller.
struct Reader {
    // From the header and footer.
    uint8_t depth, descriptor, imageType, colourMapType, colourMapEntrySize, idLength;
    bool runLength, rightToLeft, bottomUp, footerFound;
    int16_t colourMapFirst, colourMapLength;
    uint16_t width, height;
    uint32_t fileSize, dataOffset, fileRowBytes, hostRowBytes;
    uint32_t bytesLeft;          // image-data bytes not yet read from the file
    uint32_t tagOffset, tagSize;
    // Buffers: file data, and one row of run-length pixels plus its excess.
    uint8_t* io;
    uint32_t ioSize, ioPosition, ioFill;
    uint8_t* scratch;
    uint32_t scratchSize, scratchFill;
    int32_t rowsDone;
};

// Reads the footer, developer directory, header and colour map; fills the
// reader and info, and says how large the buffers must be. The host modes
// are a bit set (bit m: mode m taken). Any refusal leaves nothing to free.
int16_t ReadStart(Reader& reader, ReadInfo& info, const ByteSource& source, uint16_t supportedModes);

// Buffer sizes the reader needs once ReadStart succeeded (0: none).
uint32_t IoBufferSize(const Reader& reader);
inline uint32_t ScratchSize(const Reader& reader) { return reader.scratchSize; }
// Rows per band: min(rows x row bytes, 65536) / row bytes, at least 1.
int16_t BandCapacity(int32_t rows, uint32_t rowBytes);

// Reads the host block (tag 20) into memory of tagSize bytes.
int16_t ReadHostBlock(Reader& reader, const ByteSource& source, void* block);

// Hands the reader its buffers and positions the source at the image data.
int16_t BeginData(Reader& reader, const ByteSource& source, uint8_t* io, uint8_t* scratch);

// Decodes the next band, at most capacity rows, into band (hostRowBytes
// apart) and says which host rows it covers: [*top, *top + *bandRows);
// *bandRows is 0 when every row is done.
int16_t ReadBand(Reader& reader, const ByteSource& source, uint8_t* band, int32_t capacity,
                 const RowCallbacks& callbacks, int32_t* top, int32_t* bandRows);

// ---- writing --------------------------------------------------------------------

// The file a write produces, from the estimate: offsets -1 when absent.
struct FileLayout {
    int32_t fileSize;
    int32_t idOffset, colourMapOffset, imageDataOffset, developerOffset, extensionOffset;
    int32_t footerOffset;
    uint8_t idLength;
    int32_t colourMapSize, imageDataSize, developerSize, extensionSize;
    uint8_t optionsChosen;
    uint8_t chosenDepth;         // 16, 24 or 32
};

// The depth of an RGB image saved without options.
inline uint8_t DefaultDepth(int32_t planeCount)
{
    int32_t depth = planeCount * 8;
    return (uint8_t)(depth >= 40 ? 32 : depth);
}

// What a file of this module may hold: the sides its reader takes back.
inline bool WritableSize(int32_t rows, int32_t columns)
{
    return rows >= 1 && rows <= kMaxSide && columns >= 1 && columns <= kMaxSide;
}

struct WriteImage {
    int16_t imageMode;
    int16_t rows, columns;
    int16_t planeCount;
    bool hasHostBlock;
    uint32_t hostBlockSize;
};

// Computes the layout (the estimate): the chosen depth counts when the
// options flag is set, which this clears.
void ComputeLayout(FileLayout& layout, const WriteImage& image);

// How the host hands rows to a writer.
struct WriteExchange {
    int16_t firstPlane, lastPlane, columnBytes;
    int32_t planeBytes;
    int16_t planeMap[3];
    uint32_t rowBytes;
};

struct Writer {
    uint8_t depth, imageType;
    int16_t imageMode, planeCount;
    uint16_t width, height;
    uint32_t fileRowBytes, hostRowBytes;
    bool converts;               // rows pass through the I/O buffer
    bool planar;                 // host rows are three plane rows
    uint8_t* io;
    uint32_t ioSize, ioFill;
    uint32_t bytesToConvert;
    int32_t rowsDone;
    int32_t developerOffset, footerOffset;
    uint32_t hostBlockSize;
};

// Sets up the exchange from the layout; says how large the I/O buffer must
// be (0: none).
void WriteSetup(Writer& writer, WriteExchange& exchange, const FileLayout& layout, const WriteImage& image);
uint32_t WriteIoBufferSize(const Writer& writer);

// Writes the header and, for indexed images, the colour map from the host
// table (256 red, 256 green, 256 blue).
int16_t WriteStart(Writer& writer, const ByteSink& sink, uint8_t* io, const uint8_t* colourTable);

// The host rows of the next band to fill: [*top, *top + *bandRows); false
// when no rows are left.
bool NextWriteBand(const Writer& writer, int16_t bandCapacity, int32_t* top, int32_t* bandRows);

// Writes the band the host filled (its rows are reordered in place for
// straight writes), bottom row first.
int16_t WriteBand(Writer& writer, const ByteSink& sink, uint8_t* band, int32_t bandRows,
                  const RowCallbacks& callbacks);

// After the last band: the rest of the I/O buffer, the developer area with
// the host block (null: none) and the footer.
int16_t WriteEnd(Writer& writer, const ByteSink& sink, const void* hostBlock);

// ---- pixel conversions, shared with the tests -------------------------------------
inline uint8_t Widen5(uint32_t x) { return (uint8_t)((x << 3) | (x >> 2)); }
// A 15/16-bit pixel (lo, hi) as red, green, blue.
inline void Unpack16(uint8_t lo, uint8_t hi, uint8_t* rgb)
{
    rgb[0] = Widen5((hi >> 2) & 31);
    rgb[1] = Widen5(((hi & 3u) << 3) | (lo >> 5));
    rgb[2] = Widen5(lo & 31u);
}
// Written pixels are opaque: the 16-bit attribute bit set, the 32-bit
// alpha byte of a 3-plane image 255 (the descriptor declares 1 and 8
// attribute bits; a reader that honours them shows the image, not nothing).
constexpr uint8_t kOpaqueAlpha = 255;
constexpr uint8_t kAttributeBit = 0x80;   // of the high byte
inline void Pack16(uint8_t red, uint8_t green, uint8_t blue, uint8_t* loHi)
{
    loHi[0] = (uint8_t)(((green << 2) & 0xE0) | (blue >> 3));
    loHi[1] = (uint8_t)(kAttributeBit | ((red >> 3) << 2) | (green >> 6));
}

}  // namespace targa
