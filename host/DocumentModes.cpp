/*
 * Converts a document's flattened pixels between the eight modes and decides which changes may be
 * made directly. One table describes the modes, and the rest of the code looks up their classes,
 * plane counts and depths there. DirectModeChange only judges a change, while ChangeMode carries
 * it out without asking, so callers must check first. Most pixel work reads a pixel as RGB and
 * writes it in the new mode, with shorter paths for indexed, multichannel, dithered bitmap and
 * RGBA to CMYK. Pixels are handled as one byte a plane, and large images are split into bands of
 * rows that run on several threads.
 */
#include "host/DocumentModes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "host/ImageOps.h"

namespace {

using M = DocumentMode;

// ModeInfo indexes this table with the enum's value, so the rows must stand in the order of
// DocumentMode. The 0 channels of multichannel mean that the plane count comes from the source
// image.
const DocumentModeInfo kModes[] = {
    {modeBitmap, FourCC("Btmp"), plugInModeBitmap, 1, false, false},
    {modeGrey, FourCC("Gryc"), plugInModeGrayScale, 1, true, true},
    {modeDuotone, FourCC("Dtn "), plugInModeDuotone, 1, false, false},
    {modeIndexed, FourCC("Indl"), plugInModeIndexedColor, 1, false, false},
    {modeRGB, FourCC("RGBC"), plugInModeRGBColor, 3, true, true},
    {modeCMYK, FourCC("ECMY"), plugInModeCMYKColor, 4, true, true},
    {modeLab, FourCC("LbCl"), plugInModeLabColor, 3, true, true},
    {modeMultichannel, FourCC("Mlth"), plugInModeMultichannel, 0, false, true},
};
// This checks the number of rows only; two rows swapped would still compile and give each mode the
// other's data.
static_assert(sizeof kModes / sizeof kModes[0] == (size_t)DocumentMode::count, "one row a mode");

// Rows split into bands over the machine's processors; band 0 runs here.
template <class Band>
void ForBands(int32 rows, Band band)
{
    // hardware_concurrency may answer 0 when the count is unknown, hence the floor of 1.
    const int32 threads = (int32)std::min<unsigned>(std::max(1u, std::thread::hardware_concurrency()), 8u);
    // Starting threads costs more than it saves on small images, and rows / 64 keeps at least 64
    // rows in a band: 256 rows make at most 4 bands.
    const int32 bands = rows >= 256 ? std::min(threads, rows / 64) : 1;
    if (bands <= 1) {
        band(0, rows);
        return;
    }
    std::vector<std::thread> workers;
    // The last band takes the remainder: 1001 rows in 8 bands give a step of 125, and the last one
    // runs from 875 to 1001.
    const int32 step = rows / bands;
    for (int32 b = 1; b < bands; ++b)
        workers.emplace_back(band, b * step, b == bands - 1 ? rows : (b + 1) * step);
    // The bands hold references to the caller's locals, so all workers must be joined before this
    // returns.
    band(0, step);
    for (std::thread& t : workers)
        t.join();
}

HostImage PlanesImage(int32 width, int32 height, const DocumentModeInfo& info, int32 channels)
{
    return HostImage::make(width, height, info.fileMode, (int16)channels);
}

// ---- RGB <-> Lab (sRGB, D65; L x 2.55, a and b + 128) ---------------------------------
struct LabTables {
    // sRGB byte to linear light, tabulated because the power function is too slow to call three
    // times a pixel.
    float linear[256];
    LabTables()
    {
        for (int i = 0; i < 256; ++i) {
            const double v = i / 255.0;
            // The straight part of the sRGB curve covers bytes 0 to 10 (10 / 255 = 0.039); from 11
            // on the power applies.
            linear[i] = (float)(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
        }
    }
};
// Built at the first call; the language makes that initialisation safe when several bands arrive
// at once.
const LabTables& Lab() { static const LabTables t; return t; }

// The D65 white point relative to Y = 1, which is why Y needs no divisor.
constexpr double kWhiteX = 0.95047, kWhiteZ = 1.08883;

// Near black a straight line replaces the cube root, whose slope has no bound at 0. For t = 0 it
// gives 16 / 116, which makes L exactly 0.
inline double LabF(double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; }
// Chooses its branch by the same threshold as LabF, so the two stay inverses on both sides of it.
inline double LabFInverse(double f) { return f * f * f > 216.0 / 24389 ? f * f * f : (116 * f - 16) * 27 / 24389; }
// Clamps before the cast, as converting an out-of-range double to uint8 is undefined, and rounds
// halves up: 127.5 becomes 128.
inline uint8 Byte(double v) { return (uint8)(v <= 0 ? 0 : v >= 255 ? 255 : (int)(v + 0.5)); }
inline uint8 Companded(double linear)
{
    // Lab bytes can describe colours outside sRGB, whose linear values fall below 0 or above 1;
    // they are clipped to the nearest end.
    linear = linear <= 0 ? 0 : linear >= 1 ? 1 : linear;
    return Byte(255 * (linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055));
}

// Neutral colours land on 128 in both a and b: white gives x = y = z = 1 and so 255, 128, 128,
// black gives 0, 128, 128.
void RgbToLab(const uint8* rgb, uint8* lab)
{
    const LabTables& t = Lab();
    const double r = t.linear[rgb[0]], g = t.linear[rgb[1]], b = t.linear[rgb[2]];
    const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / kWhiteX;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / kWhiteZ;
    const double fx = LabF(x), fy = LabF(y), fz = LabF(z);
    lab[0] = Byte((116 * fy - 16) * 2.55);
    lab[1] = Byte(500 * (fx - fy) + 128);
    lab[2] = Byte(200 * (fy - fz) + 128);
}

void LabToRgb(const uint8* lab, uint8* rgb)
{
    // Undoes the byte scaling of RgbToLab: an L byte of 255 is 100, so fy is 116 / 116 = 1.
    const double fy = (lab[0] / 2.55 + 16) / 116;
    const double fx = fy + (lab[1] - 128) / 500.0, fz = fy - (lab[2] - 128) / 200.0;
    const double x = LabFInverse(fx) * kWhiteX, y = LabFInverse(fy), z = LabFInverse(fz) * kWhiteZ;
    rgb[0] = Companded(3.2404542 * x - 1.5371385 * y - 0.4985314 * z);
    rgb[1] = Companded(-0.9692660 * x + 1.8760108 * y + 0.0415560 * z);
    rgb[2] = Companded(0.0556434 * x - 0.2040259 * y + 1.0572252 * z);
}

// The weights add up to 1000 and the 500 rounds, so white stays 255 and pure red gives 76745 /
// 1000 = 76.
inline uint8 GreyOf(const uint8* rgb) { return (uint8)((299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2] + 500) / 1000); }

// ---- CMYK by the naive formula: K the least ink, C M Y the rest over 1 - K ---
// (ink - k) x 255 / (255 - k), truncated as ImageMagick's naive model does,
// for every k and every ink - k: one lookup a channel.
struct InkScale {
    uint8 rest[256][256];
    InkScale()
    {
        // k = 255 would divide by zero, and d above 255 - k cannot come from a byte of ink; both
        // entries are 0.
        for (int k = 0; k < 256; ++k)
            for (int d = 0; d < 256; ++d)
                rest[k][d] = k == 255 || d > 255 - k ? 0 : (uint8)(d * 255 / (255 - k));
    }
};
// Filled during static initialisation, before a document can be changed, so the bands read it
// without a lock.
const InkScale kInk;

inline void ToCmyk(const uint8* rgb, uint8* d)
{
    // For RGB 200, 100, 50 the inks are 55, 155, 205 and k is 55. The rest is 0, 100 x 255 / 200 =
    // 127 and 150 x 255 / 200 = 191, giving 0, 127, 191, 55.
    const uint32 c = 255 - rgb[0], m = 255 - rgb[1], y = 255 - rgb[2];
    const uint32 k = std::min(c, std::min(m, y));
    const uint8* rest = kInk.rest[k];
    d[0] = rest[c - k];
    d[1] = rest[m - k];
    d[2] = rest[y - k];
    d[3] = (uint8)k;
}

// Both images must have four interleaved planes; the fourth byte of the source is stepped over,
// not blended.
void RgbaRowsToCmyk(const HostImage& rgba, HostImage& out, int32 y0, int32 y1)
{
    for (int32 y = y0; y < y1; ++y) {
        const uint8* s = rgba.row(y);
        uint8* d = out.row(y);
        for (int32 x = 0; x < rgba.width; ++x, s += 4, d += 4)
            ToCmyk(s, d);
    }
}

ModePlanes CmykFromRgba(const HostImage& rgba)
{
    ModePlanes out;
    out.mode = M::cmyk;
    out.image = PlanesImage(rgba.width, rgba.height, ModeInfo(M::cmyk), 4);
    // Each band writes only its own rows of the output, so no locking is needed.
    ForBands(rgba.height, [&](int32 y0, int32 y1) { RgbaRowsToCmyk(rgba, out.image, y0, y1); });
    return out;
}

inline void CmykToRgb(const uint8* cmyk, uint8* rgb)
{
    // The 127 rounds the division, which makes up for ToCmyk's truncation here: 0, 127, 191, 55
    // has w = 200 and returns to 200, 100, 50.
    const uint32 w = 255 - cmyk[3];
    for (int i = 0; i < 3; ++i)
        rgb[i] = (uint8)(((255 - cmyk[i]) * w + 127) / 255);
}

// ---- a mode's pixel to RGB and back, for the changes through RGB -----------------
void PixelToRgb(const ModePlanes& p, const uint8* s, uint8* rgb)
{
    // Bitmap, grey, duotone and multichannel with fewer than three planes leave the switch and use
    // their first plane as a grey.
    switch (p.mode) {
    case M::rgb: std::memcpy(rgb, s, 3); return;
    case M::cmyk: CmykToRgb(s, rgb); return;
    case M::lab: LabToRgb(s, rgb); return;
    case M::indexed:
        // The table holds 256 reds, then 256 greens, then 256 blues. Without a full table the
        // index itself is taken as a grey.
        for (int i = 0; i < 3; ++i)
            rgb[i] = p.image.colourTable.size() == 768 ? p.image.colourTable[(size_t)i * 256 + s[0]] : s[0];
        return;
    case M::multichannel:
        if (p.image.colourPlanes >= 3) {
            std::memcpy(rgb, s, 3);
            return;
        }
        break;
    default: break;
    }
    rgb[0] = rgb[1] = rgb[2] = s[0];
}

// Planes of one of the modes that take an RGB pixel by itself (not indexed).
void RgbToPixel(DocumentMode mode, const uint8* rgb, uint8* d)
{
    // d must have room for the mode's planes, up to four for CMYK. Grey and duotone share the
    // default.
    switch (mode) {
    case M::rgb:
    case M::multichannel: std::memcpy(d, rgb, 3); return;
    case M::cmyk: ToCmyk(rgb, d); return;
    case M::lab: RgbToLab(rgb, d); return;
    case M::bitmap: d[0] = GreyOf(rgb) >= 128 ? 255 : 0; return;
    default: d[0] = GreyOf(rgb); return;
    }
}

// Indexed planes of RGB pixels: the exact colours when there are at most
// 256, else a uniform palette of 8 x 8 x 4 levels.
ModePlanes IndexedOf(const ModePlanes& from)
{
    const int32 w = from.image.width, h = from.image.height;
    ModePlanes out;
    out.mode = M::indexed;
    out.image = PlanesImage(w, h, ModeInfo(M::indexed), 1);
    out.image.colourTable.assign(768, 0);
    // Indices are given in order of first appearance, so this pass runs on one thread and its
    // result does not depend on the machine.
    std::unordered_map<uint32, uint8> colours;
    const int32 planes = from.image.planes();
    uint8 rgb[3];
    bool exact = true;
    for (int32 y = 0; y < h && exact; ++y) {
        const uint8* s = from.image.row(y);
        uint8* d = out.image.row(y);
        for (int32 x = 0; x < w; ++x, s += planes) {
            PixelToRgb(from, s, rgb);
            const uint32 key = (uint32)rgb[0] << 16 | (uint32)rgb[1] << 8 | rgb[2];
            auto found = colours.find(key);
            if (found == colours.end()) {
                // The 257th colour ends the exact attempt. The break leaves only the inner loop;
                // the flag stops the outer one.
                if (colours.size() == 256) {
                    exact = false;
                    break;
                }
                // The size before insertion is the next free index, at most 255 here, so it fits a
                // byte.
                const uint8 index = (uint8)colours.size();
                found = colours.emplace(key, index).first;
                for (int i = 0; i < 3; ++i)
                    out.image.colourTable[(size_t)i * 256 + index] = rgb[i];
            }
            d[x] = found->second;
        }
    }
    if (exact)
        return out;
    // The uniform palette overwrites the whole table, and the loop below every index, so nothing
    // of the failed attempt remains.
    for (int32 i = 0; i < 256; ++i) {
        out.image.colourTable[(size_t)i] = (uint8)((i >> 5) * 255 / 7);
        out.image.colourTable[256 + (size_t)i] = (uint8)(((i >> 2) & 7) * 255 / 7);
        out.image.colourTable[512 + (size_t)i] = (uint8)((i & 3) * 255 / 3);
    }
    for (int32 y = 0; y < h; ++y) {
        const uint8* s = from.image.row(y);
        uint8* d = out.image.row(y);
        for (int32 x = 0; x < w; ++x, s += planes) {
            PixelToRgb(from, s, rgb);
            // Red takes the top three bits, green the next three, blue the low two. RGB 200, 100,
            // 50 gives levels 5, 3 and 1, so index 160 + 12 + 1 = 173, which the table shows as
            // 182, 109, 85.
            d[x] = (uint8)(((rgb[0] * 7 + 127) / 255) << 5 | ((rgb[1] * 7 + 127) / 255) << 2 | (rgb[2] * 3 + 127) / 255);
        }
    }
    return out;
}

}  // namespace

// The index is not checked, so count must not be passed.
const DocumentModeInfo& ModeInfo(DocumentMode mode) { return kModes[(size_t)mode]; }

bool ModeOfClass(OSType modeClass, DocumentMode& mode)
{
    for (size_t i = 0; i < (size_t)DocumentMode::count; ++i)
        if (kModes[i].modeClass == modeClass) {
            mode = (DocumentMode)i;
            return true;
        }
    // mode is left untouched when no class matches.
    return false;
}

bool DepthAllowed(DocumentMode mode, int32 depth)
{
    return depth == 8 || (depth == 16 && ModeInfo(mode).sixteenBits);
}

// The host's own rules, kept apart from any module's table: a 16-bit
// greyscale document changes only its depth, 16-bit RGB and CMYK only
// into each other; bitmaps are made from and turned into greyscale alone,
// duotones from greyscale; indexed colour comes from RGB, greyscale or
// duotone; multichannel documents of fewer than three planes change only
// into greyscale, of three only into modes their planes can be.
bool DirectModeChange(DocumentMode from, int32 depth, int32 channels, DocumentMode to, std::string& why)
{
    why.clear();
    // Staying in the same mode passes before the depth test, so a change of depth alone is not
    // refused at 16 bits.
    if (from == to)
        return true;
    // 16-bit Lab and multichannel are not stopped here and go on to the tests below.
    if (depth == 16 && (from == M::grey || (from == M::rgb && to != M::cmyk) || (from == M::cmyk && to != M::rgb))) {
        why = "a 16-bit document changes to 8 bits first";
        return false;
    }
    if (from == M::bitmap && to != M::grey) {
        why = "a bitmap changes to greyscale first";
        return false;
    }
    // Duotone and multichannel sources pass as well; a multichannel one must still have three
    // planes for the test further down.
    if (to == M::bitmap && !(from == M::grey || from == M::duotone || from == M::multichannel)) {
        why = "a bitmap is made from greyscale";
        return false;
    }
    if (to == M::duotone && from != M::grey) {
        why = "a duotone is made from greyscale";
        return false;
    }
    if (from == M::multichannel && channels < 3 && to != M::grey) {
        why = "a multichannel document of fewer than three planes changes to greyscale first";
        return false;
    }
    // Bitmap sources were turned away above, so grey, duotone and RGB are what remains.
    if (to == M::indexed && (from == M::cmyk || from == M::lab || from == M::multichannel)) {
        why = "indexed colour is made from RGB";
        return false;
    }
    if (from == M::indexed && to == M::multichannel) {
        why = "an indexed document changes to RGB first";
        return false;
    }
    // Four or more planes are accepted, because ChangeMode can copy the first four as C, M, Y and
    // K.
    if (from == M::multichannel && channels == 3 && to == M::cmyk) {
        why = "three planes change to RGB first";
        return false;
    }
    return true;
}

ModePlanes PlanesFromRgb(const HostImage& rgba, DocumentMode mode)
{
    if (mode == M::cmyk && rgba.planes() == 4)
        return CmykFromRgba(rgba);   // the common change, in one pass
    ModePlanes rgb;
    rgb.mode = M::rgb;
    rgb.image = PlanesImage(rgba.width, rgba.height, ModeInfo(M::rgb), 3);
    const int32 planes = rgba.planes();
    // Drops any plane after the third without blending it, so transparency must already be
    // flattened.
    ForBands(rgba.height, [&](int32 y0, int32 y1) {
        for (int32 y = y0; y < y1; ++y) {
            const uint8* s = rgba.row(y);
            uint8* d = rgb.image.row(y);
            for (int32 x = 0; x < rgba.width; ++x, s += planes, d += 3)
                std::memcpy(d, s, 3);
        }
    });
    return mode == M::rgb ? rgb : ChangeMode(rgb, mode);
}

HostImage RgbaOfPlanes(const ModePlanes& p)
{
    // Three colour planes and one more make the stride of 4 used below; that last plane is filled
    // with 255, opaque.
    HostImage out = HostImage::make(p.image.width, p.image.height, plugInModeRGBColor, 3, 1);
    const int32 planes = p.image.planes();
    ForBands(p.image.height, [&](int32 y0, int32 y1) {
        for (int32 y = y0; y < y1; ++y) {
            const uint8* s = p.image.row(y);
            uint8* d = out.row(y);
            for (int32 x = 0; x < p.image.width; ++x, s += planes, d += 4) {
                PixelToRgb(p, s, d);
                d[3] = 255;
            }
        }
    });
    return out;
}

ModePlanes ChangeMode(const ModePlanes& from, DocumentMode to)
{
    if (from.mode == to)
        return from;
    // A palette depends on the whole image, so this cannot go through the pixel by pixel loop
    // below.
    if (to == M::indexed)
        return IndexedOf(from);
    const int32 w = from.image.width, h = from.image.height, planes = from.image.planes();
    ModePlanes out;
    out.mode = to;
    // Multichannel keeps the planes it is given, and gives its first planes
    // to a mode that has as many.
    if (to == M::multichannel) {
        // The samples are only relabelled: RGB becomes three planes, CMYK four.
        out.image = from.image;
        out.image.mode = ModeInfo(to).fileMode;
        out.image.colourTable.clear();
        return out;
    }
    const int32 channels = ModeInfo(to).channels;
    out.image = PlanesImage(w, h, ModeInfo(to), channels);
    if (to == M::bitmap) {
        // The greyscale dithered by error diffusion through the disp table;
        // rows wider than its routines take are thresholded at half.
        const ModePlanes grey = ChangeMode(from, M::grey);
        HostImage dithered;
        std::string error;
        // The call for grey recurses once at most, as its target is not a bitmap. When dithering
        // fails, the loop below thresholds instead, through RgbToPixel.
        if (DitherThroughTables(grey.image, true, dithered, error)) {
            for (int32 y = 0; y < h; ++y)
                std::memcpy(out.image.row(y), dithered.row(y), (size_t)w);
            return out;
        }
    }
    // Four planes to CMYK or three to Lab are copied unchanged, and grey takes the first plane. A
    // bitmap is excluded because its samples must be 0 or 255.
    const bool firstPlanes = from.mode == M::multichannel && planes >= channels && to != M::bitmap;
    ForBands(h, [&](int32 y0, int32 y1) {
        // Declared inside the band so that each thread has its own.
        uint8 rgb[3];
        for (int32 y = y0; y < y1; ++y) {
            const uint8* s = from.image.row(y);
            uint8* d = out.image.row(y);
            for (int32 x = 0; x < w; ++x, s += planes, d += channels) {
                if (firstPlanes) {
                    std::memcpy(d, s, (size_t)channels);
                    continue;
                }
                // A grey of 100 going to CMYK becomes RGB 100, 100, 100 and then 0, 0, 0, 155.
                PixelToRgb(from, s, rgb);
                RgbToPixel(to, rgb, d);
            }
        }
    });
    return out;
}

