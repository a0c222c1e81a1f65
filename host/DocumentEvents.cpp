/*
 * Opens pages of PDF files as blank documents, saves documents as layered files and converts their
 * mode and depth, reading its options from descriptor lists. A document's pixels come from its
 * mode planes when these have a width, otherwise from its layers, and the functions here keep to
 * that rule. Opening fills just a layer; a mode change to anything but RGB fills the planes and
 * leaves one layer as their RGBA view. Saving gathers the planes first, then lays them out one
 * channel after another for the writer.
 */
#include "host/DocumentEvents.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "host/PdfPageBox.h"

namespace {

constexpr OSType keyPageNumber = FourCC("PgNm");
constexpr OSType keyFlatten = FourCC("Fltt");
constexpr OSType typeColourSpace = FourCC("ClrS");
constexpr int32 kLargestSide = 30000;
constexpr int64_t kLargestPixels = (int64_t)1 << 28;   // 1 GiB of RGBA

// The colour spaces an open names (enumerated Md of type ClrS).
OSType ModeOfColourSpace(OSType value)
{
    // A value not listed here opens as RGB, so an unknown colour space is no error.
    switch (value) {
    case FourCC("ECMY"):
    case FourCC("CMSF"): return modeCMYK;
    case FourCC("LbCl"):
    case FourCC("LbCF"): return modeLab;
    case FourCC("Grys"):
    case FourCC("Gryc"):
    case FourCC("GryX"): return modeGrey;
    default: return modeRGB;
    }
}

}  // namespace

// Looks at the first item with the key only: if that has another type the answer is null, even
// when a later duplicate would match. The pointer leads into d and lasts only while d is
// unchanged.
const DescriptorValue* ValueOf(const DescriptorList& d, OSType key, OSType type)
{
    const DescriptorItem* item = d.Find(key);
    return item && item->value.type == type ? &item->value : nullptr;
}

// Leaves value untouched when it answers false, so callers preset their default and may ignore the
// answer.
bool NumberOf(const DescriptorList& d, OSType key, double& value)
{
    const DescriptorItem* item = d.Find(key);
    if (!item)
        return false;
    if (item->value.type == typeInteger)
        value = item->value.integer;
    else if (item->value.type == typeFloat || item->value.type == typeUnitFloat)
        value = item->value.number;
    else
        return false;
    return true;
}

DocumentMode ModeOfDocument(const AutomationDocument& doc)
{
    // RGB stands when ModeOfClass does not set a mode, since its answer is not looked at.
    DocumentMode mode = DocumentMode::rgb;
    ModeOfClass(doc.mode, mode);
    return mode;
}

int32 ChannelsOfDocument(const AutomationDocument& doc)
{
    if (doc.planes.image.width > 0)
        return doc.planes.image.colourPlanes;
    // Without planes the count comes from the mode's table entry, with 3 for a mode that gives
    // none.
    const int32 channels = ModeInfo(ModeOfDocument(doc)).channels;
    return channels > 0 ? channels : 3;
}

int16 OpenPdfPage(const std::string& path, const DescriptorList& options, std::unique_ptr<AutomationDocument>& doc,
                  std::string& error)
{
    double resolution = 72, page = 1;
    NumberOf(options, keyResolution, resolution);
    NumberOf(options, keyPageNumber, page);
    // Written as negated ranges so that a NaN, which fails every comparison, is refused too. The
    // upper page limit keeps the cast to int32 below defined.
    if (!(resolution >= 1 && resolution <= 10000) || !(page >= 1 && page <= 2147483647.0)) {
        error = "the resolution or page number is out of range";
        return kEventBadParameters;
    }
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        error = path + ": no such file";
        return fnfErr;
    }
    PdfPageBox box;
    switch (ReadPdfPageBox(path, (int32)page, box, error)) {
    case PdfPageRead::pastLastPage: return eofErr;
    case PdfPageRead::unreadable: error = path + ": " + error; return openErr;
    case PdfPageRead::ok: break;
    }
    int32 width = PdfPagePixels(box.width, resolution), height = PdfPagePixels(box.height, resolution);
    // A quarter turn swaps the sides, so this comes after both are in pixels and before the size
    // is stored.
    if (box.rotate == 90 || box.rotate == 270)
        std::swap(width, height);
    // Both limits matter: 30000 x 30000 passes the side test but is 900,000,000 pixels, over the
    // 268,435,456 allowed.
    if (width < 1 || height < 1 || width > kLargestSide || height > kLargestSide ||
        (int64_t)width * height > kLargestPixels) {
        error = path + ": the page is too large at this resolution";
        return kEventBadParameters;
    }
    doc.reset(new AutomationDocument);
    // With no separator find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // path as the name.
    doc->name = path.substr(path.find_last_of("\\/") + 1);
    doc->width = width;
    doc->height = height;
    doc->resolution = resolution;
    const DescriptorValue* mode = ValueOf(options, keyMode, typeEnumerated);
    // Only the mode is recorded; the layer stays RGB and planes stay empty, so DocumentPlanes
    // converts when the pixels are asked for.
    doc->mode = mode ? ModeOfColourSpace(mode->enumValue) : modeRGB;
    AutomationLayer layer;
    layer.image = HostImage::make(width, height, plugInModeRGBColor, 3, 1);
    std::fill(layer.image.pixels.begin(), layer.image.pixels.end(), (uint8)255);   // white until drawn
    doc->layers.push_back(std::move(layer));
    return noErr;
}

ModePlanes DocumentPlanes(const AutomationDocument& doc)
{
    if (doc.planes.image.width > 0)
        return doc.planes;
    // A flat layer is converted directly; otherwise the layers are flattened first.
    if (const HostImage* flat = AutomationApp::FlatLayer(doc))
        return PlanesFromRgb(*flat, ModeOfDocument(doc));
    return PlanesFromRgb(AutomationApp::Flattened(doc), ModeOfDocument(doc));
}

LayeredImage LayeredOfDocument(const AutomationDocument& doc, LayeredFileOptions& options)
{
    const ModePlanes planes = DocumentPlanes(doc);
    const HostImage& image = planes.image;
    LayeredImage out;
    out.rows = image.height;
    out.columns = image.width;
    out.channels = image.colourPlanes;
    out.colourMode = ModeInfo(planes.mode).fileMode;
    const int32 n = image.colourPlanes;
    const size_t area = (size_t)image.width * image.height;
    options = LayeredFileOptions();
    if (planes.mode == DocumentMode::bitmap) {
        // One bit a pixel, 1 black, rows padded to whole bytes.
        out.bits = 1;
        // A width of 10 gives 2 bytes a row; the pixel at x = 9 lands in byte 1 under mask 0x40,
        // leftmost pixel in the highest bit.
        const int32 rowBytes = (image.width + 7) / 8;
        out.planes.assign((size_t)rowBytes * image.height, 0);
        for (int32 y = 0; y < image.height; ++y) {
            const uint8* s = image.row(y);
            uint8* d = out.planes.data() + (size_t)y * rowBytes;
            for (int32 x = 0; x < image.width; ++x)
                if (s[x] < 128)
                    d[x >> 3] |= (uint8)(0x80 >> (x & 7));
        }
        return out;
    }
    const bool wide = doc.depth == 16;
    out.bits = wide ? 16 : 8;
    out.planes.resize(area * n * (wide ? 2 : 1));
    for (int32 c = 0; c < n; ++c) {
        // Samples are interleaved in the image but planar in the file: for 100 x 50 pixels, plane
        // 2 starts at byte 10000, or 20000 at 16 bits.
        uint8* d = out.planes.data() + area * c * (wide ? 2 : 1);
        for (int32 y = 0; y < image.height; ++y) {
            const uint8* s = image.row(y) + c;
            for (int32 x = 0; x < image.width; ++x, s += n) {
                *d++ = *s;
                if (wide)
                    *d++ = *s;   // v x 257, big-endian
            }
        }
    }
    options.packed = !wide;
    if (planes.mode == DocumentMode::indexed) {
        options.defaultColourData = false;
        options.colourData = image.colourTable;
    }
    return out;
}

int16 SaveLayered(const AutomationDocument& doc, const std::string& path, std::string& error)
{
    LayeredFileOptions options;
    const LayeredImage image = LayeredOfDocument(doc, options);
    return WriteLayeredFile(path, image, options, error) ? noErr : writErr;
}

// Every check comes before the first change, so a refusal leaves doc and result as they were.
int16 ConvertDocumentMode(AutomationDocument& doc, const DescriptorList& d, DescriptorList& result, bool& hasResult)
{
    const DocumentMode from = ModeOfDocument(doc);
    const int32 channels = ChannelsOfDocument(doc);
    int32 depth = doc.depth;
    double asked = 0;
    if (NumberOf(d, keyDepth, asked)) {
        // Compared as a double, so 8.5 is refused rather than cut to 8.
        if (asked != 8 && asked != 16)
            return kEventBadParameters;
        depth = (int32)asked;
    }
    DocumentMode to = from;
    OSType toClass = 0;
    DescriptorList toOptions;
    // The target may be a bare class or an object with options. With neither, toClass stays 0 and
    // only the depth can change.
    if (const DescriptorValue* mode = ValueOf(d, keyTo, typeClass))
        toClass = mode->classCode;
    else if (const DescriptorValue* object = ValueOf(d, keyTo, typeObject)) {
        toClass = object->object.classCode;
        toOptions = object->object.members;
    }
    if (toClass && !ModeOfClass(toClass, to))
        return kEventBadParameters;
    // The depth changes first, in the present mode; then the mode at that depth.
    if (!DepthAllowed(from, depth) || !DepthAllowed(to, depth))
        return kEventBadParameters;
    std::string why;
    if (!DirectModeChange(from, depth, channels, to, why))
        return kEventBadParameters;
    if (to != from) {
        ModePlanes changed;
        // Existing planes are the first choice, then an RGB document's flat layer; otherwise
        // DocumentPlanes builds planes in the present mode before the change.
        if (doc.planes.image.width > 0)
            changed = ChangeMode(doc.planes, to);
        else if (const HostImage* flat = from == DocumentMode::rgb ? AutomationApp::FlatLayer(doc) : nullptr)
            changed = PlanesFromRgb(*flat, to);
        else
            changed = ChangeMode(DocumentPlanes(doc), to);
        AutomationLayer view;
        // Must be built before changed is moved into doc.planes, and the old layers cleared only
        // after they have served as the source.
        view.image = RgbaOfPlanes(changed);
        doc.layers.clear();
        doc.layers.push_back(std::move(view));
        // RGB keeps its planes empty, which sends later readers to the layer.
        doc.planes = to == DocumentMode::rgb ? ModePlanes() : std::move(changed);
        doc.mode = ModeInfo(to).modeClass;
    }
    doc.depth = depth;
    if (toClass) {
        // What the change used, for a later change of the same kind.
        DescriptorList used = toOptions;
        if (to == DocumentMode::indexed && !used.Find(FourCC("Clrs")))
            used.AddInteger(FourCC("Clrs"), 256);
        // Reported even when the mode was already the one asked for.
        result.AddObject(keyTo, ModeInfo(to).modeClass, used);
        if (const DescriptorValue* flatten = ValueOf(d, keyFlatten, typeBoolean))
            result.AddBoolean(keyFlatten, flatten->boolean);
        hasResult = true;
    }
    return noErr;
}
