// The test side of the fax filters: the code words of the fax standards
// typed as bit strings, a writer of code streams bit by bit, rows of pixels
// as text ('.' white, 'X' black) and a one-strip TIFF writer for the peer
// checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace faxtest {

// Terminating codes by run length.
inline const char* const kWhiteTerminating[64] = {
    "00110101", "000111",   "0111",     "1000",     "1011",     "1100",     "1110",     "1111",
    "10011",    "10100",    "00111",    "01000",    "001000",   "000011",   "110100",   "110101",
    "101010",   "101011",   "0100111",  "0001100",  "0001000",  "0010111",  "0000011",  "0000100",
    "0101000",  "0101011",  "0010011",  "0100100",  "0011000",  "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100",
};

inline const char* const kBlackTerminating[64] = {
    "0000110111",   "010",          "11",           "10",           "011",          "0011",
    "0010",         "00011",        "000101",       "000100",       "0000100",      "0000101",
    "0000111",      "00000100",     "00000111",     "000011000",    "0000010111",   "0000011000",
    "0000001000",   "00001100111",  "00001101000",  "00001101100",  "00000110111",  "00000101000",
    "00000010111",  "00000011000",  "000011001010", "000011001011", "000011001100", "000011001101",
    "000001101000", "000001101001", "000001101010", "000001101011", "000011010010", "000011010011",
    "000011010100", "000011010101", "000011010110", "000011010111", "000001101100", "000001101101",
    "000011011010", "000011011011", "000001010100", "000001010101", "000001010110", "000001010111",
    "000001100100", "000001100101", "000001010010", "000001010011", "000000100100", "000000110111",
    "000000111000", "000000100111", "000000101000", "000001011000", "000001011001", "000000101011",
    "000000101100", "000001011010", "000001100110", "000001100111",
};

// Make-up codes for 64, 128, ... 1728.
inline const char* const kWhiteMakeup[27] = {
    "11011",     "10010",     "010111",    "0110111",   "00110110",  "00110111",  "01100100",
    "01100101",  "01101000",  "01100111",  "011001100", "011001101", "011010010", "011010011",
    "011010100", "011010101", "011010110", "011010111", "011011000", "011011001", "011011010",
    "011011011", "010011000", "010011001", "010011010", "011000",    "010011011",
};

inline const char* const kBlackMakeup[27] = {
    "0000001111",    "000011001000",  "000011001001",  "000001011011",  "000000110011",
    "000000110100",  "000000110101",  "0000001101100", "0000001101101", "0000001001010",
    "0000001001011", "0000001001100", "0000001001101", "0000001110010", "0000001110011",
    "0000001110100", "0000001110101", "0000001110110", "0000001110111", "0000001010010",
    "0000001010011", "0000001010100", "0000001010101", "0000001011010", "0000001011011",
    "0000001100100", "0000001100101",
};

// Make-up codes of both colours for 1792, 1856, ... 2560.
inline const char* const kSharedMakeup[13] = {
    "00000001000",  "00000001100",  "00000001101",  "000000010010", "000000010011",
    "000000010100", "000000010101", "000000010110", "000000010111", "000000011100",
    "000000011101", "000000011110", "000000011111",
};

inline const char* const kEol = "000000000001";
inline const char* const kPass = "0001";
inline const char* const kHorizontal = "001";
// Vertical codes for a1 - b1 = -3 ... 3.
inline const char* const kVertical[7] = {"0000010", "000010", "010", "1", "011", "000011", "0000011"};

// A code stream written bit by bit, most significant bit first.
class BitWriter {
public:
    // '0' and '1' are bits; anything else (spaces) is skipped.
    BitWriter& Bits(const std::string& text)
    {
        for (char c : text) {
            if (c == '0' || c == '1')
                bits_.push_back(c == '1');
        }
        return *this;
    }
    // One run in make-up codes (2560 as often as needed, then one of
    // 64-2496) and a terminating code.
    BitWriter& Run(int colour, int length)
    {
        while (length >= 2560) {
            Bits(kSharedMakeup[12]);
            length -= 2560;
        }
        if (length >= 1792)
            Bits(kSharedMakeup[(length - 1792) / 64]);
        else if (length >= 64)
            Bits((colour ? kBlackMakeup : kWhiteMakeup)[length / 64 - 1]);
        return Bits((colour ? kBlackTerminating : kWhiteTerminating)[length % 64]);
    }
    BitWriter& White(int length) { return Run(0, length); }
    BitWriter& Black(int length) { return Run(1, length); }
    BitWriter& Eol() { return Bits(kEol); }
    BitWriter& Pass() { return Bits(kPass); }
    BitWriter& Horizontal(int first, int second, int colour = 0)
    {
        Bits(kHorizontal);
        Run(colour, first);
        return Run(colour ^ 1, second);
    }
    BitWriter& Vertical(int offset) { return Bits(kVertical[offset + 3]); }
    // Zero bits up to the next byte boundary.
    BitWriter& Align()
    {
        while (bits_.size() % 8)
            bits_.push_back(false);
        return *this;
    }
    BitWriter& Byte(uint8_t byte)
    {
        for (int i = 7; i >= 0; --i)
            bits_.push_back((byte >> i) & 1);
        return *this;
    }
    size_t size() const { return bits_.size(); }
    // The bytes, the last one filled with zero bits.
    std::string Bytes() const
    {
        std::string out((bits_.size() + 7) / 8, '\0');
        for (size_t i = 0; i < bits_.size(); ++i) {
            if (bits_[i])
                out[i / 8] = static_cast<char>(out[i / 8] | (0x80 >> (i % 8)));
        }
        return out;
    }
    const std::vector<bool>& bits() const { return bits_; }

private:
    std::vector<bool> bits_;
};

// Packs a row of '.' and 'X' into bytes: white 1 unless blackIs1, the bits
// after the row 0.
inline std::string PackRow(const std::string& pixels, bool blackIs1 = false)
{
    std::string out((pixels.size() + 7) / 8, '\0');
    for (size_t i = 0; i < pixels.size(); ++i) {
        const bool black = pixels[i] == 'X';
        if (black == blackIs1)
            out[i / 8] = static_cast<char>(out[i / 8] | (0x80 >> (i % 8)));
    }
    return out;
}

// A row of runs: white first, alternating.
inline std::string RunsRow(std::initializer_list<int> runs)
{
    std::string pixels;
    bool black = false;
    for (int run : runs) {
        pixels.append(static_cast<size_t>(run), black ? 'X' : '.');
        black = !black;
    }
    return pixels;
}

// A baseline TIFF of one strip holding `data`: 1-bit pixels, min-is-white,
// with the compression and its options as given (3: one-dimensional or
// mixed coding, with the options word; 4: two-dimensional coding).
inline std::string OneStripTiff(uint32_t width, uint32_t height, uint16_t compression, uint32_t t4Options,
                                const std::string& data)
{
    struct Field {
        uint16_t tag, type;
        uint32_t count, value;
    };
    std::vector<Field> fields = {
        {256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 1, 1}, {259, 3, 1, compression},
        {262, 3, 1, 0},     {273, 4, 1, 0},      {277, 3, 1, 1}, {278, 4, 1, height},
        {279, 4, 1, static_cast<uint32_t>(data.size())},
    };
    if (compression == 3)
        fields.push_back({292, 4, 1, t4Options});
    const uint32_t dataOffset = 8;
    const uint32_t ifdOffset = dataOffset + static_cast<uint32_t>((data.size() + 1) & ~size_t{1});
    for (Field& f : fields) {
        if (f.tag == 273)
            f.value = dataOffset;
    }
    std::string out;
    auto put16 = [&](uint32_t v) {
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    out += "II";
    put16(42);
    put32(ifdOffset);
    out += data;
    if (data.size() & 1)
        out.push_back('\0');
    put16(static_cast<uint32_t>(fields.size()));
    for (const Field& f : fields) {
        put16(f.tag);
        put16(f.type);
        put32(f.count);
        if (f.type == 3) {
            put16(f.value);
            put16(0);
        } else {
            put32(f.value);
        }
    }
    put32(0);
    return out;
}

}  // namespace faxtest
