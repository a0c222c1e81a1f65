// JPEG through libjpeg. Its errors leave by longjmp, so the steps that can
// fail run in functions whose locals need no destructor. A file that ends
// early is an error; damage libjpeg can pass over is a warning.

#include <setjmp.h>
#include <stdio.h>
#include <string.h>
#include <vector>

#include <jpeglib.h>

#include "host/codecs/ByteSource.h"

namespace codecs {
namespace {

// Progressive files may carry thousands of tiny scans, each costing a pass
// over the whole image; real files carry a few dozen at most.
constexpr int kMaxScans = 1000;

// State for one decode, which the callbacks reach through client_data. Each step that can fail
// sets jump again before calling libjpeg, because a jump is valid only while the function that
// called setjmp is still running.
struct JpegState {
    jpeg_error_mgr errors;
    jpeg_source_mgr input;
    jpeg_progress_mgr progress;
    jmp_buf jump;
    ByteSource* source = nullptr;
    size_t given = 0;  // bytes of the source's buffer handed to libjpeg
    char message[JMSG_LENGTH_MAX] = "";
    char warning[JMSG_LENGTH_MAX] = "";
    long warnings = 0;
};

JpegState& StateOf(j_common_ptr info) { return *reinterpret_cast<JpegState*>(info->client_data); }

// libjpeg requires that error_exit does not return. The text is formatted before the jump, while
// info still holds the error's code and parameters.
void OnError(j_common_ptr info)
{
    JpegState& state = StateOf(info);
    info->err->format_message(info, state.message);
    longjmp(state.jump, 1);
}

// libjpeg gives warnings a negative level. The first one's text is kept and later ones are only
// counted, so a badly damaged file cannot flood the report.
void OnMessage(j_common_ptr info, int level)
{
    if (level >= 0)
        return;  // trace output
    JpegState& state = StateOf(info);
    if (state.warnings++ == 0)
        info->err->format_message(info, state.warning);
}

// libjpeg calls this repeatedly while it works, which allows a decode to be stopped between scans.
// Scan 1000 is still accepted; reaching scan 1001 ends the decode.
void OnProgress(j_common_ptr info)
{
    j_decompress_ptr decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->is_decompressor && decompress->input_scan_number > kMaxScans) {
        snprintf(StateOf(info).message, sizeof StateOf(info).message, "more than %d scans", kMaxScans);
        longjmp(StateOf(info).jump, 1);
    }
}

void InitSource(j_decompress_ptr) {}

// libjpeg calls this once it has used up its buffer, so the bytes handed over last time are taken
// from the source before the next ones are asked for; without that, next would offer the same
// bytes again. At the end of the data it jumps out, since returning FALSE would tell libjpeg to
// suspend and try later.
boolean FillInput(j_decompress_ptr info)
{
    JpegState& state = StateOf(reinterpret_cast<j_common_ptr>(info));
    state.source->take(state.given);
    size_t available = 0;
    const uint8_t* bytes = state.source->next(available);
    state.given = available;
    if (available == 0) {
        snprintf(state.message, sizeof state.message, "%s",
                 state.source->failed() ? "cannot read the file" : "the file ends early");
        longjmp(state.jump, 1);
    }
    info->src->next_input_byte = bytes;
    info->src->bytes_in_buffer = available;
    return TRUE;
}

// A skip may run past the buffer, so it uses up whole buffers first. To skip 100 with 30 bytes
// left and refills of 50: 70 remain after the first buffer, 20 after the second, and the third is
// advanced by 20, leaving 30 to read.
void SkipInput(j_decompress_ptr info, long count)
{
    while (count > (long)info->src->bytes_in_buffer) {
        count -= (long)info->src->bytes_in_buffer;
        info->src->next_input_byte += info->src->bytes_in_buffer;
        info->src->bytes_in_buffer = 0;
        FillInput(info);
    }
    if (count > 0) {
        info->src->next_input_byte += count;
        info->src->bytes_in_buffer -= (size_t)count;
    }
}

void TermSource(j_decompress_ptr) {}

bool Create(jpeg_decompress_struct& info, JpegState& state)
{
    if (setjmp(state.jump))
        return false;
    jpeg_create_decompress(&info);
    return true;
}

// libjpeg does not convert CMYK or YCCK to RGB, so both come out as CMYK and ReadRows does the
// rest. Passing TRUE makes a file that holds only tables, without an image, an error.
bool ReadHeader(jpeg_decompress_struct& info, JpegState& state)
{
    if (setjmp(state.jump))
        return false;
    jpeg_read_header(&info, TRUE);
    if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK)
        info.out_color_space = JCS_CMYK;
    else if (info.num_components == 1)
        info.out_color_space = JCS_GRAYSCALE;
    else
        info.out_color_space = JCS_RGB;
    return true;
}

// For a file with several scans, libjpeg reads all of them in this call, so the scan limit and an
// early end of the file mostly show up here, before the caller is asked for pixels.
bool Start(jpeg_decompress_struct& info, JpegState& state)
{
    if (setjmp(state.jump))
        return false;
    jpeg_start_decompress(&info);
    return true;
}

// Reads all rows into pixels; CMYK rows go through cmykRow and become RGB.
bool ReadRows(jpeg_decompress_struct& info, JpegState& state, uint8_t* pixels, size_t rowBytes, uint8_t* cmykRow)
{
    if (setjmp(state.jump))
        return false;
    // An Adobe marker says the samples are stored inverted (255 is no ink).
    const bool inverted = info.saw_Adobe_marker;
    while (info.output_scanline < info.output_height) {
        // The row's place is worked out afresh each time from output_scanline, which
        // jpeg_read_scanlines advances; the CMYK loop below moves row itself.
        uint8_t* row = pixels + (size_t)info.output_scanline * rowBytes;
        JSAMPROW target = cmykRow ? cmykRow : row;
        if (jpeg_read_scanlines(&info, &target, 1) != 1) {
            snprintf(state.message, sizeof state.message, "no rows decoded");
            return false;
        }
        if (!cmykRow)
            continue;
        const uint8_t* in = cmykRow;
        for (JDIMENSION x = 0; x < info.output_width; ++x, in += 4, row += 3) {
            unsigned c = in[0], m = in[1], y = in[2], k = in[3];
            // Samples without the marker are flipped, so that from here on 255 means no ink in
            // either case.
            if (!inverted) {
                c = 255 - c;
                m = 255 - m;
                y = 255 - y;
                k = 255 - k;
            }
            // Ink and black multiply, and adding 127 rounds to the nearest value: c = 200 with k =
            // 128 gives (25600 + 127) / 255 = 100, and 255 with 255 stays 255.
            row[0] = (uint8_t)((c * k + 127) / 255);
            row[1] = (uint8_t)((m * k + 127) / 255);
            row[2] = (uint8_t)((y * k + 127) / 255);
        }
    }
    return true;
}

}  // namespace

bool DecodeJpeg(ByteSource& source, const PixelAllocator& allocate, DecodeReport& report)
{
    JpegState state;
    state.source = &source;
    jpeg_decompress_struct info;
    memset(&info, 0, sizeof info);
    info.err = jpeg_std_error(&state.errors);
    state.errors.error_exit = OnError;
    state.errors.emit_message = OnMessage;
    info.client_data = &state;
    if (!Create(info, state)) {
        report.error = std::string("JPEG: ") + state.message;
        return false;
    }
    // The source and progress monitor are attached only now because jpeg_create_decompress clears
    // the struct, keeping just err and client_data.
    state.input.init_source = InitSource;
    state.input.fill_input_buffer = FillInput;
    state.input.skip_input_data = SkipInput;
    state.input.resync_to_restart = jpeg_resync_to_restart;
    state.input.term_source = TermSource;
    // The first buffer is lent here, and given records its length so that the first FillInput
    // takes exactly these bytes. This is why InitSource has nothing to do.
    state.input.next_input_byte = source.next(state.input.bytes_in_buffer);
    state.given = state.input.bytes_in_buffer;
    info.src = &state.input;
    state.progress.progress_monitor = OnProgress;
    info.progress = &state.progress;

    bool ok = false;
    if (ReadHeader(info, state)) {
        ImageLayout layout;
        layout.width = (int32_t)info.image_width;
        layout.height = (int32_t)info.image_height;
        layout.channels = info.out_color_space == JCS_GRAYSCALE ? 1 : 3;
        // Checking before Start refuses an oversized image before libjpeg sets up its own working
        // buffers.
        std::string reason = CheckLayout(layout.width, layout.height, layout.channels);
        std::vector<uint8_t> cmykRow;
        uint8_t* pixels = nullptr;
        if (!reason.empty())
            report.error = "JPEG: " + reason;
        else if (!Start(info, state))
            ;
        else if (!(pixels = allocate(layout)))
            report.error = "out of memory for the image";
        else {
            // An empty cmykRow tells ReadRows to decode straight into the pixels. The vector lives
            // here, outside the steps, so a jump cannot skip its destructor.
            if (info.out_color_space == JCS_CMYK)
                cmykRow.resize((size_t)layout.width * 4);
            ok = ReadRows(info, state, pixels, (size_t)layout.width * layout.channels,
                          cmykRow.empty() ? nullptr : cmykRow.data());
        }
    }
    // An error raised inside a step left its text in state.message; reasons found here are already
    // in the report and are kept.
    if (!ok && report.error.empty())
        report.error = std::string("JPEG: ") + state.message;
    // With three warnings, the line holds the first text followed by "(and 2 more)".
    if (ok && state.warnings > 0)
        report.warnings += std::string("JPEG: ") + state.warning +
                           (state.warnings > 1 ? " (and " + std::to_string(state.warnings - 1) + " more)" : "") + "\n";
    jpeg_destroy_decompress(&info);
    return ok;
}

}  // namespace codecs
