// PNG through libpng. libpng reports errors by longjmp, so each step that can
// fail runs in a function of its own whose locals need no destructor; the
// C++ work (checks, allocation, messages) happens between those steps.

#include <png.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>
#include <vector>

#include "host/codecs/Utf8File.h"

#include "host/codecs/ByteSource.h"

namespace codecs {
namespace {

// One filter for every row and a low compression level: on photographs and
// filter results this writes several times faster than libpng's defaults
// (level 6, filter chosen per row) for files about 10% larger.
constexpr int kWriteCompressionLevel = 2;
constexpr int kWriteFilters = PNG_FILTER_PAETH;

// Serves as both the error pointer and the I/O pointer of a libpng struct. Reading sets source and
// writing sets file; message stays empty until something fails, which EncodePngFile relies on.
struct PngState {
    ByteSource* source = nullptr;
    FILE* file = nullptr;
    char message[256] = "";
};

// The text is copied before the jump because libpng's string need not outlive the call; anything
// beyond 255 characters is cut off. libpng does not allow an error handler to return.
void PNGCBAPI OnError(png_structp png, png_const_charp message)
{
    PngState* state = static_cast<PngState*>(png_get_error_ptr(png));
    snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

// Warnings are about ancillary chunks (colour profiles, text), never pixels.
void PNGCBAPI OnWarning(png_structp, png_const_charp) {}

// libpng expects exactly length bytes and has no way to accept fewer, so a short read becomes an
// error. png_error does not return: it goes through OnError to the step that is running.
void PNGCBAPI OnRead(png_structp png, png_bytep data, size_t length)
{
    PngState* state = static_cast<PngState*>(png_get_io_ptr(png));
    if (state->source->read(data, length) != length)
        png_error(png, state->source->failed() ? "cannot read the file" : "the file ends early");
}

void PNGCBAPI OnWrite(png_structp png, png_bytep data, size_t length)
{
    PngState* state = static_cast<PngState*>(png_get_io_ptr(png));
    if (fwrite(data, 1, length, state->file) != length)
        png_error(png, "cannot write the file (disk full?)");
}

void PNGCBAPI OnFlush(png_structp) {}

// Each byte is widened before the shift, as a first byte of 128 or more shifted by 24 would not
// fit a signed int. The bytes 0, 0, 1, 0 give 256.
uint32_t BigEndian32(const uint8_t* p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

// Reads the header and sets the transformations to 8-bit grey, grey + alpha,
// RGB or RGBA; reports whether the samples had 16 bits.
bool ReadHeader(png_structp png, png_infop info, bool& sixteenBit)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr);
    sixteenBit = depth == 16;
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    // Transparency adds a channel: grey becomes grey + alpha, while RGB and expanded palette
    // images become RGBA.
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    // Scaling rounds instead of dropping the low byte: a sample of 255 out of 65535 becomes 1,
    // where dropping it would give 0.
    if (depth == 16)
        png_set_scale_16(png);
    // Lets png_read_image make all the passes of an interlaced file. It has to come before
    // png_read_update_info.
    png_set_interlace_handling(png);
    // Applies the transformations to info, so the channel count and row size that DecodePng asks
    // for next describe the output, not the file.
    png_read_update_info(png, info);
    return true;
}

// Takes pointers to all rows at once because an interlaced image is filled in over several passes,
// each returning to earlier rows. The caller owns the pointer array, so a jump leaves it intact.
bool ReadPixels(png_structp png, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_image(png, rows);
    return true;
}

bool WriteHeader(png_structp png, png_infop info, PngState& state, const ImageLayout& layout)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    // Indexed by channel count. Entry 0 is a filler; EncodePngFile has turned away counts outside
    // 1 to 4 before this is reached.
    static const int colourTypes[5] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                       PNG_COLOR_TYPE_RGB_ALPHA};
    png_set_write_fn(png, &state, OnWrite, OnFlush);
    png_set_IHDR(png, info, (png_uint_32)layout.width, (png_uint_32)layout.height, 8, colourTypes[layout.channels],
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, kWriteCompressionLevel);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, kWriteFilters);
    // A 128 KiB buffer means fewer, larger data chunks and fewer calls to OnWrite. Like the level
    // and filter, it is set before any image data is compressed.
    png_set_compression_buffer_size(png, 1 << 17);
    png_write_info(png, info);
    return true;
}

// Sets the jump point for each row, since the one set by WriteHeader died when that function
// returned. The caller fetches the row before this call, so a jump never crosses the row source's
// code.
bool WriteRow(png_structp png, const uint8_t* row)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_write_row(png, row);
    return true;
}

bool WriteEnd(png_structp png, png_infop info)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_write_end(png, info);
    return true;
}

}  // namespace

bool DecodePng(ByteSource& source, const PixelAllocator& allocate, DecodeReport& report)
{
    // The sides sit at fixed places in the first chunk: refuse an image
    // without pixels or too large before libpng sets anything up.
    size_t available = 0;
    const uint8_t* head = source.next(available);
    // The signature takes 8 bytes and the chunk length 4, which puts the name at 12, the width at
    // 16 and the height at 20. The channel count is not known yet, so 1 is assumed: that can only
    // let through too much, never refuse an image the later check would accept. If the bytes are
    // not there, libpng judges the file.
    if (available >= 24 && memcmp(head + 12, "IHDR", 4) == 0) {
        std::string reason = CheckLayout(BigEndian32(head + 16), BigEndian32(head + 20), 1);
        if (!reason.empty()) {
            report.error = "PNG: " + reason;
            return false;
        }
    }
    PngState state;
    state.source = &source;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Covers both failures: png_destroy_read_struct accepts a null png and frees it when only info
    // is missing.
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        report.error = "PNG: out of memory";
        return false;
    }
    // The host's own limits are checked below, with its own message.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_read_fn(png, &state, OnRead);

    bool ok = false;
    bool sixteenBit = false;
    if (ReadHeader(png, info, sixteenBit)) {
        ImageLayout layout;
        layout.width = (int32_t)png_get_image_width(png, info);
        layout.height = (int32_t)png_get_image_height(png, info);
        layout.channels = png_get_channels(png, info);
        // Checked again with the real channel count: 20000 x 20000 passes the early check at
        // 400,000,000 bytes, but as RGBA it needs 1,600,000,000 and is refused.
        std::string reason = CheckLayout(layout.width, layout.height, layout.channels);
        uint8_t* pixels = nullptr;
        if (!reason.empty())
            report.error = "PNG: " + reason;
        else if (png_get_rowbytes(png, info) != (size_t)layout.width * layout.channels)
            report.error = "PNG: unexpected row layout";
        else if (!(pixels = allocate(layout)))
            report.error = "out of memory for the image";
        else {
            std::vector<png_bytep> rows((size_t)layout.height);
            const size_t rowBytes = (size_t)layout.width * layout.channels;
            for (int32_t y = 0; y < layout.height; ++y)
                rows[y] = pixels + (size_t)y * rowBytes;
            ok = ReadPixels(png, rows.data());
            if (ok && sixteenBit)
                report.warnings += "16-bit samples read as 8 bits\n";
        }
    }
    if (!ok && report.error.empty())
        report.error = std::string("PNG: ") + state.message;
    png_destroy_read_struct(&png, &info, nullptr);
    return ok;
}

bool EncodePngFile(const std::string& path, const ImageLayout& layout, const RowSource& rows, std::string& error)
{
    // The layout is checked before the file is opened, because opening with "wb" empties an
    // existing file; a refused layout leaves it untouched.
    std::string reason = CheckLayout(layout.width, layout.height, layout.channels);
    if (layout.channels < 1 || layout.channels > 4)
        reason = "PNG holds 1 to 4 channels";
    if (!reason.empty()) {
        error = path + ": " + reason;
        return false;
    }
    PngState state;
    state.file = OpenUtf8File(path, "wb");
    if (!state.file) {
        error = path + ": cannot create the file";
        return false;
    }
    // The buffer has to be set before the first write to the stream.
    setvbuf(state.file, nullptr, _IOFBF, 1 << 17);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = info && WriteHeader(png, info, state, layout);
    // Each row is written before the next is requested, as a RowSource pointer is valid only until
    // the following call. The first failure ends the loop.
    for (int32_t y = 0; ok && y < layout.height; ++y)
        ok = WriteRow(png, rows(y));
    ok = ok && WriteEnd(png, info);
    png_destroy_write_struct(&png, &info);
    // The last bytes may still sit in the stream's buffer, so a full disk can show up only on
    // closing. The file is closed in either case, but an earlier error keeps its own message.
    if (fclose(state.file) != 0 && ok) {
        ok = false;
        snprintf(state.message, sizeof state.message, "cannot write the file (disk full?)");
    }
    if (!ok) {
        remove(path.c_str());
        // An empty message means no libpng error was raised, which happens when creating its
        // structs failed.
        error = path + ": cannot write PNG: " + (state.message[0] ? state.message : "out of memory");
    }
    return ok;
}

}  // namespace codecs
