// A GIF decoder for the writer's tests, written from the file format alone:
// it checks every structure it reads and logs each LZW code with the width
// it was read at, so the tests can see clears and width changes.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace gif_test {

// Turns the bytes of a GIF89a file into a record that tests can compare field by field. DecodeGif
// walks the file block by block with one read position and fills a DecodedGif; for the image it
// joins the data sub-blocks, hands them to DecodeLzw and then moves the decoded rows to their true
// places. The first failed check sets error and returns at once, so the record then holds just
// what was read up to that point.
struct LoggedCode {
    int32_t code;
    int32_t width;
};

struct DecodedGif {
    std::string error;                  // empty when the file is whole and valid
    int32_t width = 0, height = 0;
    uint8_t packed = 0;
    uint8_t background = 0;
    std::vector<uint8_t> globalTable;   // 3 bytes per entry, 2^bits entries
    bool hasComment = false;
    std::string comment;
    // The zero terminator is not listed, so an empty comment leaves this empty while hasComment is
    // true.
    std::vector<int32_t> commentBlocks; // sub-block lengths of the comment
    int32_t transparentIndex = -1;      // from a graphic control extension
    bool interlaced = false;
    int32_t minimumCodeSize = 0;
    // Clear and end codes are logged too. Logging comes before the range check, so a rejected code
    // is the last entry.
    std::vector<LoggedCode> codes;
    std::vector<int32_t> dataBlocks;    // sub-block lengths of the image data
    std::vector<int32_t> streamRows;    // rows in the order the data gave them
    std::vector<uint8_t> indexes;       // width x height, top row first
};

// Decodes the codes of one image: stream is the joined sub-block data.
inline bool DecodeLzw(const std::vector<uint8_t>& stream, int32_t minimumCodeSize, size_t pixelCount,
                      std::vector<LoggedCode>& codes, std::vector<uint8_t>& out, std::string& error) {
    // With a minimum code size of 2, codes 0 to 3 are single pixels, clear is 4, end is 5 and the
    // first string code is 6.
    const int32_t clear = 1 << minimumCodeSize, end = clear + 1;
    // A string is stored as its last pixel plus the code of the string before it; -1 ends the
    // chain and stops the walk below.
    std::vector<int32_t> prefix(4096, -1);
    std::vector<uint8_t> suffix(4096, 0), first(4096, 0);
    for (int32_t c = 0; c < clear; ++c) {
        suffix[c] = static_cast<uint8_t>(c);
        first[c] = static_cast<uint8_t>(c);
    }
    int32_t width = minimumCodeSize + 1, next = clear + 2, previous = -1;
    size_t bit = 0;
    std::vector<uint8_t> string;
    bool ended = false;
    while (!ended) {
        if (bit + width > stream.size() * 8) {
            error = "codes end without an end code";
            return false;
        }
        int32_t code = 0;
        // Codes are packed low bit first and may cross bytes: a 3-bit code at bit 6 takes bits 6
        // and 7 of byte 0, then bit 0 of byte 1.
        for (int32_t i = 0; i < width; ++i, ++bit)
            code |= ((stream[bit >> 3] >> (bit & 7)) & 1) << i;
        codes.push_back({code, width});
        // Old entries stay in the arrays, but with next back at clear + 2 they cannot be reached
        // until they are rewritten.
        if (code == clear) {
            width = minimumCodeSize + 1;
            next = clear + 2;
            previous = -1;
            continue;
        }
        if (code == end) {
            ended = true;
            break;
        }
        // A code equal to next names the entry this same step is about to add, so it needs a
        // previous string to build on.
        if (code > next || (code == next && previous < 0) || (code > end && code < clear + 2)) {
            error = "code " + std::to_string(code) + " past the table (" + std::to_string(next) + ")";
            return false;
        }
        string.clear();
        // When code equals next, the text is the previous string plus its own first pixel: after
        // {7} it is {7, 7}.
        int32_t walk = code == next ? previous : code;
        while (walk >= 0) {
            string.push_back(suffix[walk]);
            walk = prefix[walk];
        }
        std::vector<uint8_t> text(string.rbegin(), string.rend());
        if (code == next) text.push_back(text[0]);
        // The first code after a clear has no previous string and adds nothing; a full table of
        // 4096 stays as it is until a clear.
        if (previous >= 0 && next < 4096) {
            prefix[next] = previous;
            suffix[next] = text[0];
            ++next;
            // Adding entry 7 makes next 8, so the following code is read at 4 bits instead of 3.
            // Width stops at 12.
            if (next == (1 << width) && width < 12) ++width;
        }
        out.insert(out.end(), text.begin(), text.end());
        if (out.size() > pixelCount) {
            error = "more pixels than the image holds";
            return false;
        }
        previous = code;
    }
    if (out.size() != pixelCount) {
        error = "pixels " + std::to_string(out.size()) + " of " + std::to_string(pixelCount);
        return false;
    }
    // The end code must finish in the last byte: three 3-bit codes make 9 bits, and (9 + 7) / 8 is
    // 2 bytes.
    if ((bit + 7) / 8 != stream.size()) {
        error = "bytes after the end code";
        return false;
    }
    return true;
}

inline DecodedGif DecodeGif(const std::vector<uint8_t>& file) {
    DecodedGif gif;
    size_t at = 0;
    // Must come before the reads it covers, since byte and word check nothing. It also keeps at
    // within the file, so the unsigned subtraction cannot wrap.
    auto need = [&](size_t n) {
        if (file.size() - at < n) {
            if (gif.error.empty()) gif.error = "truncated at " + std::to_string(at);
            return false;
        }
        return true;
    };
    auto byte = [&]() { return file[at++]; };
    auto word = [&]() {
        int32_t v = file[at] | file[at + 1] << 8;
        at += 2;
        return v;
    };
    auto subBlocks = [&](std::vector<uint8_t>& data, std::vector<int32_t>& lengths) {
        for (;;) {
            if (!need(1)) return false;
            int32_t length = byte();
            if (length == 0) return true;
            if (!need(length)) return false;
            lengths.push_back(length);
            data.insert(data.end(), file.begin() + at, file.begin() + at + length);
            at += length;
        }
    };
    if (!need(13)) return gif;
    if (std::string(file.begin(), file.begin() + 6) != "GIF89a") {
        gif.error = "no GIF89a signature";
        return gif;
    }
    at = 6;
    gif.width = word();
    gif.height = word();
    gif.packed = byte();
    gif.background = byte();
    byte();
    // The low three bits give the table size: 0x91 has 1 there, so 1 << 2 is 4 entries in 12
    // bytes.
    if (gif.packed & 0x80) {
        size_t entries = size_t(1) << ((gif.packed & 7) + 1);
        if (!need(entries * 3)) return gif;
        gif.globalTable.assign(file.begin() + at, file.begin() + at + entries * 3);
        at += entries * 3;
    }
    for (;;) {
        if (!need(1)) return gif;
        uint8_t introducer = byte();
        if (introducer == 0x21) {
            if (!need(1)) return gif;
            uint8_t label = byte();
            std::vector<uint8_t> data;
            std::vector<int32_t> lengths;
            if (!subBlocks(data, lengths)) return gif;
            if (label == 0xFE) {
                gif.hasComment = true;
                gif.comment.assign(data.begin(), data.end());
                gif.commentBlocks = lengths;
            } else if (label == 0xF9) {
                if (lengths.size() != 1 || lengths[0] != 4) {
                    gif.error = "graphic control extension not 4 bytes";
                    return gif;
                }
                if (data[0] & 1) gif.transparentIndex = data[3];
            }
        } else if (introducer == 0x2C) {
            // Nine bytes of descriptor and the minimum code size that follows it.
            if (!need(10)) return gif;
            int32_t left = word(), top = word(), w = word(), h = word();
            uint8_t packed = byte();
            if (left != 0 || top != 0 || w != gif.width || h != gif.height || (packed & 0x80)) {
                gif.error = "unexpected image descriptor";
                return gif;
            }
            gif.interlaced = (packed & 0x40) != 0;
            gif.minimumCodeSize = byte();
            std::vector<uint8_t> data;
            if (!subBlocks(data, gif.dataBlocks)) return gif;
            std::vector<uint8_t> stream;
            size_t pixels = size_t(w) * size_t(h);
            if (!DecodeLzw(data, gif.minimumCodeSize, pixels, gif.codes, stream, gif.error)) return gif;
            // Nine interlaced rows arrive as 0, 8, then 4, then 2, 6, then 1, 3, 5, 7. A pass
            // whose start is past the last row adds nothing.
            for (int32_t pass = 0, row = 0; pass < (gif.interlaced ? 4 : 1); ++pass) {
                static const int32_t start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
                for (row = gif.interlaced ? start[pass] : 0; row < h; row += gif.interlaced ? step[pass] : 1)
                    gif.streamRows.push_back(row);
            }
            gif.indexes.assign(pixels, 0);
            for (size_t k = 0; k < gif.streamRows.size(); ++k)
                std::copy(stream.begin() + k * w, stream.begin() + (k + 1) * w,
                          gif.indexes.begin() + size_t(gif.streamRows[k]) * w);
        } else if (introducer == 0x3B) {
            if (at != file.size()) gif.error = "bytes after the trailer";
            return gif;
        } else {
            gif.error = "unknown block " + std::to_string(introducer);
            return gif;
        }
    }
}

}  // namespace gif_test
