/*
 * Runs an automation module against a small in-memory model of documents and reports what it did.
 * RunAutomation opens the inputs, registers the suites, makes the application current through gApp
 * and calls the module's entry. The module calls back through the action control suite; PlayProc
 * and GetProc turn its descriptors into lists and pass them to Play, which traces and times the
 * event and hands it to PlayEvent. Documents are stacks of RGBA layers, bottom first, which Over
 * blends and ResampleBicubic scales. After the entry returns, object counts from before and after
 * the call give the leaks.
 */
#include "host/AutomationHost.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/DescriptorText.h"
#include "host/DocumentEvents.h"
#include "host/ImageOps.h"
#include "host/ImageResolution.h"
#include "host/Paths.h"
#include "host/kdm/DialogManager.h"
#include "host/kdm/SuiteRegistry.h"
#include "hostapi/SupportLibrary.h"

namespace {

// Seconds from an arbitrary start, so only the difference of two calls means anything.
double Now()
{
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return (double)counter.QuadPart / (double)frequency.QuadPart;
}

HostImage Rgba(int32 width, int32 height) { return HostImage::make(width, height, plugInModeRGBColor, 3, 1); }

// The image as RGBA, whatever its planes.
HostImage ToRgba(const HostImage& image)
{
    // Already in the layout the other routines expect, so the pixels are returned unchanged.
    if (image.colourPlanes == 3 && image.transparencyPlanes == 1 && image.planes() == 4)
        return image;
    HostImage out = Rgba(image.width, image.height);
    const int32 planes = image.planes();
    const bool grey = image.colourPlanes < 3;
    const bool alpha = image.transparencyPlanes > 0;
    const uint8* s = image.pixels.data();
    uint8* d = out.pixels.data();
    for (size_t i = 0, n = (size_t)image.width * image.height; i < n; ++i, s += planes, d += 4) {
        d[0] = s[0];
        d[1] = grey ? s[0] : s[1];
        d[2] = grey ? s[0] : s[2];
        // Transparency follows the colour planes: for grey with alpha it is s[1], for RGB it would
        // be s[3]. An image without it becomes fully opaque.
        d[3] = alpha ? s[image.colourPlanes] : 255;
    }
    return out;
}

// src over dst (both RGBA), src placed at left, top of dst: the rows they
// share through the host's blend record routine.
void Over(HostImage& dst, const HostImage& src, int32 left, int32 top)
{
    // The shared rectangle in dst coordinates. With left -10, a source 100 wide and a destination
    // 50 wide, x runs from 0 to 50 and reading starts at source column 10.
    const int32 x0 = std::max(0, left), y0 = std::max(0, top);
    const int32 x1 = std::min(dst.width, left + src.width), y1 = std::min(dst.height, top + src.height);
    // No overlap: a layer may lie wholly outside the document, and the offsets below would then
    // point outside the images.
    if (x1 <= x0 || y1 <= y0)
        return;
    OverThroughTables(src.at(x0 - left, y0 - top), src.rowBytes(), dst.at(x0, y0), dst.rowBytes(), x1 - x0, y1 - y0);
}

// The bit depth a file states: 16 for PNG files of 16-bit samples, else 8.
int32 FileDepth(const std::vector<uint8>& head)
{
    static const uint8 kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // After the 8-byte signature come the first chunk's length, its type at byte 12, width at 16,
    // height at 20 and the bit depth at 24, so 25 bytes are enough.
    if (head.size() >= 25 && std::memcmp(head.data(), kPng, 8) == 0 && std::memcmp(head.data() + 12, "IHDR", 4) == 0)
        return head[24] == 16 ? 16 : 8;
    return 8;
}

}  // namespace

// ---- resampling ------------------------------------------------------------------------

namespace {

constexpr int kWeightBits = 14;

// For each output position, its first source index and taps weights (sum 1 << kWeightBits).
struct Taps {
    // The number of weights is the same for each output position, so position o has its weights at
    // o * count.
    int32 count = 0;
    std::vector<int32> first;
    std::vector<int32> weights;
};

// The cubic kernel: 1 at distance 0 and 0 at distances 1 and 2, so a position that falls on a
// source pixel reproduces it. Halfway between two pixels the near ones weigh 0.5625 each and the
// far ones -0.0625 each.
double CatmullRom(double t)
{
    t = std::fabs(t);
    const double a = -0.5;
    if (t < 1)
        return (a + 2) * t * t * t - (a + 3) * t * t + 1;
    if (t < 2)
        return a * t * t * t - 5 * a * t * t + 8 * a * t - 4 * a;
    return 0;
}

// Both sizes must be at least 1. Halving 100 pixels to 50 gives stretch 2, support 4 and 9 taps;
// enlarging keeps the kernel at its own width and needs 5.
Taps MakeTaps(int32 in, int32 out)
{
    Taps taps;
    const double scale = (double)out / in;
    const double stretch = scale < 1 ? 1 / scale : 1;   // the kernel widened when shrinking
    const double support = 2 * stretch;
    // Never more taps than source pixels, so that a run of count pixels fits in a small image.
    taps.count = std::min<int32>((int32)std::ceil(support * 2) + 1, in + 0);
    taps.count = std::max<int32>(taps.count, 1);
    taps.first.resize((size_t)out);
    taps.weights.resize((size_t)out * taps.count);
    std::vector<double> w((size_t)taps.count);
    for (int32 o = 0; o < out; ++o) {
        // Pixel centres lie at half positions. Halving, output 10 has its centre at 10.5 / 0.5 -
        // 0.5 = 20.5, and its first tap is floor(16.5) + 1 = 17.
        const double centre = (o + 0.5) / scale - 0.5;
        int32 first = (int32)std::floor(centre - support) + 1;
        // The run is shifted to lie inside the image, so the loops that read pixels need no bounds
        // test. Weights are worked out for the shifted positions, and dividing by their sum makes
        // up for the part of the kernel that falls outside.
        first = std::max(0, std::min(first, in - taps.count));
        double sum = 0;
        for (int32 k = 0; k < taps.count; ++k)
            sum += w[(size_t)k] = CatmullRom((first + k - centre) / stretch);
        int32 total = 0, largest = 0;
        int32* dst = &taps.weights[(size_t)o * taps.count];
        for (int32 k = 0; k < taps.count; ++k) {
            dst[k] = (int32)std::lround(w[(size_t)k] / sum * (1 << kWeightBits));
            total += dst[k];
            if (dst[k] > dst[largest])
                largest = k;
        }
        // Rounding each weight alone can leave the total a little off, which would shift flat
        // areas slightly. The largest weight takes the difference, as it changes least in
        // proportion.
        dst[largest] += (1 << kWeightBits) - total;   // the weights sum exactly to one
        taps.first[(size_t)o] = first;
    }
    return taps;
}

// Adds half a unit before the shift, to round to nearest. The kernel's negative weights can push a
// sum below 0 or above 255 next to sharp edges, hence the clamp.
inline uint8 Clamp8(int32 v)
{
    v = (v + (1 << (kWeightBits - 1))) >> kWeightBits;
    return (uint8)(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

HostImage ResampleBicubic(const HostImage& image, int32 width, int32 height)
{
    const HostImage src = ToRgba(image);
    // Through the host's resampling table (an extension may split it); more
    // rows than its 16-bit row counts and source-row table reach are
    // resampled here.
    HostImage resized;
    std::string error;
    // On failure the error text is dropped, since the code below does the same job without the
    // tables.
    if (ResizeThroughTables(src, width, height, ResampleKernel::bicubic, resized, error))
        return resized;
    // The two directions are independent, so each gets its own weights. across serves all rows and
    // down all columns.
    const Taps across = MakeTaps(src.width, width), down = MakeTaps(src.height, height);
    // Rows first to the new width, then columns to the new height.
    HostImage middle = Rgba(width, src.height);
    for (int32 y = 0; y < src.height; ++y) {
        const uint8* row = src.row(y);
        uint8* out = middle.row(y);
        for (int32 x = 0; x < width; ++x, out += 4) {
            const int32* w = &across.weights[(size_t)x * across.count];
            const uint8* s = row + (size_t)across.first[(size_t)x] * 4;
            int32 r = 0, g = 0, b = 0, a = 0;
            for (int32 k = 0; k < across.count; ++k, s += 4) {
                r += s[0] * w[k];
                g += s[1] * w[k];
                b += s[2] * w[k];
                a += s[3] * w[k];
            }
            out[0] = Clamp8(r), out[1] = Clamp8(g), out[2] = Clamp8(b), out[3] = Clamp8(a);
        }
    }
    HostImage result = Rgba(width, height);
    const size_t stride = (size_t)width * 4;
    // One running sum for each byte of an output row. Source rows are added whole, which walks
    // memory in order instead of jumping down the columns.
    std::vector<int32> sums(stride);
    for (int32 y = 0; y < height; ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        const int32* w = &down.weights[(size_t)y * down.count];
        for (int32 k = 0; k < down.count; ++k) {
            const uint8* s = middle.row(down.first[(size_t)y] + k);
            const int32 weight = w[k];
            for (size_t i = 0; i < stride; ++i)
                sums[i] += s[i] * weight;
        }
        uint8* out = result.row(y);
        for (size_t i = 0; i < stride; ++i)
            out[i] = Clamp8(sums[i]);
    }
    return result;
}

// ---- the document model ----------------------------------------------------------------

namespace {


// A number key in pixels: unitPixels as it is, unitPoints at resolution,
// plain numbers and integers as pixels; false when missing or another unit.
bool PixelsOf(const DescriptorList& d, OSType key, double resolution, double& pixels)
{
    const DescriptorItem* item = d.Find(key);
    if (!item)
        return false;
    const DescriptorValue& v = item->value;
    if (v.type == typeInteger) {
        pixels = v.integer;
        return true;
    }
    if (v.type == typeFloat || (v.type == typeUnitFloat && (v.unit == unitPixels || v.unit == unitNone))) {
        pixels = v.number;
        return true;
    }
    if (v.type == typeUnitFloat && v.unit == unitPoints) {
        pixels = v.number * resolution / 72;
        return true;
    }
    return false;
}


bool Names(const std::vector<ReferenceLevel>& r, size_t level, OSType form, OSType classCode)
{
    return r.size() > level && r[level].form == form && r[level].desiredClass == classCode;
}

bool IsTargetOf(const std::vector<ReferenceLevel>& r, OSType classCode)
{
    return r.size() == 1 && Names(r, 0, formEnumerated, classCode) && r[0].enumValue == ordinalTarget;
}

// A code ModeOfClass does not know becomes RGB, so a new document always has a mode the rest can
// work with.
OSType ModeOfCode(OSType code)
{
    DocumentMode mode;
    return ModeOfClass(code, mode) ? code : modeRGB;
}

constexpr int32 kLargestSide = 30000;

}  // namespace

// 72 points make an inch, so 72 points at a resolution of 300 are 300 pixels.
int32 AutomationApp::PixelsOfPoints(double points, double resolution)
{
    return (int32)std::lround(points * resolution / 72);
}

// Adds a document with a single layer at 0, 0. Nothing is added until the image has loaded, so a
// failure leaves the open documents as they were.
int16 AutomationApp::OpenFile(const std::string& path, std::string& error)
{
    // The :: picks the free function; the plain name would find this method.
    FILE* f = ::OpenFile(path, "rb");
    if (!f) {
        error = path + ": no such file";
        return fnfErr;
    }
    std::vector<uint8> head(1 << 16);
    // Only the first 64 KB are kept, cut to what was read. They serve the resolution and bit
    // depth; LoadImageFile reads the file itself by its path.
    head.resize(std::fread(head.data(), 1, head.size(), f));
    std::fclose(f);
    HostImage image;
    std::string warnings;
    if (!LoadImageFile(path, image, error, warnings) || image.width < 1 || image.height < 1) {
        if (error.empty())
            error = path + ": the image has no pixels";
        return openErr;
    }
    std::unique_ptr<AutomationDocument> doc(new AutomationDocument);
    // Without a separator find_last_of gives npos, and npos + 1 is 0, so the whole path is the
    // name.
    doc->name = path.substr(path.find_last_of("\\/") + 1);
    doc->width = image.width;
    doc->height = image.height;
    const double resolution = FileResolution(head.data(), head.size());
    // A missing or unusable resolution becomes 72, where a point equals a pixel. It must not be 0,
    // as Get and ImageSize work with it.
    doc->resolution = resolution >= 1 ? resolution : 72;
    doc->mode = image.colourPlanes == 1 ? modeGrey : modeRGB;
    doc->depth = FileDepth(head);
    AutomationLayer layer;
    layer.image = ToRgba(image);
    doc->layers.push_back(std::move(layer));
    documents_.push_back(std::move(doc));
    return noErr;
}

// Layers are laid on from the bottom up, each at its own offset; parts beyond the document's edges
// are cut off by Over.
HostImage AutomationApp::Composite(const AutomationDocument& document)
{
    HostImage out = Rgba(document.width, document.height);
    for (const AutomationLayer& layer : document.layers)
        Over(out, layer.image, layer.left, layer.top);
    return out;
}

Handle AutomationApp::KeptHandle(void* module) const
{
    const auto found = keptHandles_.find(module);
    return found == keptHandles_.end() ? nullptr : (Handle)found->second.get();
}

// Takes ownership of handle. Replacing or erasing an entry disposes of the handle it held, so the
// handle passed must not be the one already kept; RunAutomation compares the two first.
void AutomationApp::KeepHandle(void* module, Handle handle)
{
    if (!handle) {
        keptHandles_.erase(module);
        return;
    }
    keptHandles_[module] = std::shared_ptr<void>(handle, [](void* h) { HostHandleSuite()->Dispose((Handle)h); });
}

// The document's one layer when it covers the document exactly and is opaque throughout, else
// null. Callers can then use its pixels without compositing. The pointer goes into the document
// and holds only until its layers change.
const HostImage* AutomationApp::FlatLayer(const AutomationDocument& doc)
{
    if (doc.layers.size() != 1 || doc.layers[0].left != 0 || doc.layers[0].top != 0 ||
        doc.layers[0].image.width != doc.width || doc.layers[0].image.height != doc.height)
        return nullptr;
    const PixelBuffer& pixels = doc.layers[0].image.pixels;
    for (size_t i = 3; i < pixels.size(); i += 4)
        if (pixels[i] != 255)
            return nullptr;
    return &doc.layers[0].image;
}

HostImage AutomationApp::Flattened(const AutomationDocument& doc)
{
    HostImage flat = Rgba(doc.width, doc.height);
    // 255 in every byte is white with full opacity, so what the layers leave transparent shows as
    // white.
    std::fill(flat.pixels.begin(), flat.pixels.end(), (uint8)255);
    Over(flat, Composite(doc), 0, 0);
    return flat;
}

int16 AutomationApp::Play(OSType event, const DescriptorList* descriptor, int32 dialogOption, DescriptorList& result,
                          bool& hasResult)
{
    const double start = Now();
    // Counted from 1 and also for gets, so failPlay_ 3 makes the third call fail, whatever its
    // event. PlayEvent is then skipped and the documents stay untouched.
    ++plays_;
    hasResult = false;
    result = DescriptorList();
    // One trace line: the event, the dialog option and the descriptor as text, or a dash when the
    // module passed none. It is written before the event runs, so failed events appear too.
    trace_.push_back(DescriptorCodeText(event) + " " + std::to_string(dialogOption) + " " +
                     (descriptor ? FormatDescriptorText(*descriptor) : std::string("-")));
    int16 answer;
    if (failPlay_ == plays_) {
        answer = failCode_;
        result.AddText(keyMessage, "event " + std::to_string(plays_) + " (" + DescriptorCodeText(event) +
                                       ") failed as asked");
        hasResult = true;
    } else {
        // Set before the event, because RunInstalled hands it to an installed module as the
        // exchange mode.
        playOption_ = dialogOption;
        answer = PlayEvent(event, descriptor ? *descriptor : DescriptorList(), result, hasResult);
    }
    // Taken before the notifiers run, so their own work is not counted as time spent in this
    // event.
    eventSeconds_ += Now() - start;
    CallNotifiers(event);
    return answer;
}

int16 AutomationApp::Get(const std::vector<ReferenceLevel>& reference, DescriptorList& result)
{
    int16 answer = noErr;
    // Tried first: the document count and a title by index are two-level property references as
    // well, and the general case below would drop the property and look at the object alone.
    if (GetWizardProperty(reference, result, answer))
        return answer;
    // A property of an object: the object's properties.
    if (reference.size() == 2 && Names(reference, 0, formProperty, classProperty))
        return Get({reference[1]}, result);
    if (IsTargetOf(reference, classApplication)) {
        result.AddEnumerated(keyRulerUnits, typeRulerUnits, ruler_);
        return noErr;
    }
    if (!IsTargetOf(reference, classDocument))
        return kEventUnsupported;
    AutomationDocument* doc = Front();
    if (!doc)
        return kEventNoSuchObject;
    result.AddText(FourCC("Ttl "), doc->name);
    // Sizes are given in points: 300 pixels at a resolution of 150 are 144. PixelsOf reverses this
    // with the same resolution.
    result.AddUnitFloat(keyWidth, unitPoints, doc->width * 72.0 / doc->resolution);
    result.AddUnitFloat(keyHeight, unitPoints, doc->height * 72.0 / doc->resolution);
    result.AddUnitFloat(keyResolution, unitDensity, doc->resolution);
    result.AddInteger(keyDepth, doc->depth);
    result.AddEnumerated(keyMode, FourCC("ClrS"), ModeInfo(ModeOfDocument(*doc)).modeValue);
    result.AddInteger(FourCC("NmbO"), ChannelsOfDocument(*doc));
    result.AddInteger(FourCC("NmbL"), (int32)doc->layers.size());
    return noErr;
}

int16 AutomationApp::Make(const DescriptorList& d)
{
    const DescriptorValue* made = ValueOf(d, keyNew, typeObject);
    if (!made || made->object.classCode != classDocument)
        return kEventUnsupported;
    const DescriptorList& p = made->object.members;
    double resolution = 72, width = 0, height = 0;
    NumberOf(p, keyResolution, resolution);
    // Written as a negated range so that a NaN is refused too. The resolution is checked before
    // the sizes, which may be in points: 144 points at 300 make 600 pixels.
    if (!(resolution >= 1 && resolution <= 10000) || !PixelsOf(p, keyWidth, resolution, width) ||
        !PixelsOf(p, keyHeight, resolution, height))
        return kEventBadParameters;
    const int32 w = (int32)std::lround(width), h = (int32)std::lround(height);
    // Checked after rounding, so a width of 0.4 is refused as 0 and one of 0.6 becomes 1.
    if (w < 1 || h < 1 || w > kLargestSide || h > kLargestSide)
        return kEventBadParameters;
    std::unique_ptr<AutomationDocument> doc(new AutomationDocument);
    doc->name = "Untitled-" + std::to_string(++untitled_);
    doc->width = w;
    doc->height = h;
    doc->resolution = resolution;
    const DescriptorValue* mode = ValueOf(p, keyMode, typeClass);
    doc->mode = mode ? ModeOfCode(mode->classCode) : modeRGB;
    const DescriptorValue* fill = ValueOf(p, keyFill, typeEnumerated);
    AutomationLayer layer;
    layer.image = Rgba(w, h);
    // White unless the fill asks for transparency; no fill at all means white.
    if (!fill || fill->enumValue != fillTransparent)
        std::fill(layer.image.pixels.begin(), layer.image.pixels.end(), (uint8)255);   // white
    doc->layers.push_back(std::move(layer));
    documents_.push_back(std::move(doc));
    return noErr;
}

int16 AutomationApp::ImageSize(AutomationDocument& doc, const DescriptorList& d)
{
    double resolution = doc.resolution;
    // NumberOf leaves the document's own resolution in place when the key is missing. Points below
    // are converted at the new resolution, not the old one.
    NumberOf(d, keyResolution, resolution);
    if (!(resolution >= 1 && resolution <= 10000))
        return kEventBadParameters;
    double width = 0, height = 0;
    const bool hasWidth = PixelsOf(d, keyWidth, resolution, width);
    const bool hasHeight = PixelsOf(d, keyHeight, resolution, height);
    const DescriptorValue* constrain = ValueOf(d, keyConstrain, typeBoolean);
    // With one side given the other follows the proportions: 4000 x 3000 with a width of 1000 gets
    // 1000 * 3000 / 4000 = 750. With both or neither given, or without constrain, a missing side
    // keeps its present size.
    if (constrain && constrain->boolean && hasWidth != hasHeight) {
        if (hasWidth)
            height = width * doc.height / doc.width;
        else
            width = height * doc.width / doc.height;
    } else {
        if (!hasWidth)
            width = doc.width;
        if (!hasHeight)
            height = doc.height;
    }
    const int32 w = (int32)std::lround(width), h = (int32)std::lround(height);
    if (w < 1 || h < 1 || w > kLargestSide || h > kLargestSide)
        return kEventBadParameters;
    // Kept only once the new size is accepted, so a refused event leaves no step to go back to.
    // PlayWizardEvent restores it when the previous history state is selected.
    AutomationDocument::Earlier before;
    before.width = doc.width, before.height = doc.height, before.resolution = doc.resolution;
    before.layers = doc.layers;
    doc.earlier.push_back(std::move(before));
    // When only the resolution changes the pixels stay as they are.
    if (w != doc.width || h != doc.height) {
        for (AutomationLayer& layer : doc.layers) {
            // Scaled by the document's ratio, so each layer keeps its relative size and place; a
            // thin layer keeps at least one pixel. The ratio uses the old width and height, so
            // those are updated after the loop.
            const int32 lw = std::max(1, (int32)std::lround((double)layer.image.width * w / doc.width));
            const int32 lh = std::max(1, (int32)std::lround((double)layer.image.height * h / doc.height));
            layer.image = ResampleBicubic(layer.image, lw, lh);
            layer.left = (int32)std::lround((double)layer.left * w / doc.width);
            layer.top = (int32)std::lround((double)layer.top * h / doc.height);
        }
    }
    doc.width = w;
    doc.height = h;
    doc.resolution = resolution;
    return noErr;
}

int16 AutomationApp::Save(const AutomationDocument& doc, const DescriptorList& d)
{
    // Only the layered format is written, and only when a path is given.
    const DescriptorValue* as = ValueOf(d, keyAs, typeClass);
    const DescriptorValue* path = ValueOf(d, keyIn, typeAlias);
    if (!as || as->classCode != classLayeredFile || !path)
        return kEventUnsupported;
    std::string error;
    // The alias ends at its first NUL, if it has one, and is in the ANSI code page, while
    // SaveLayered is given UTF-8.
    return SaveLayered(doc, Utf8OfAnsi(path->alias.substr(0, path->alias.find('\0'))), error);
}

int16 AutomationApp::Transform(AutomationDocument& doc, const DescriptorList& d)
{
    const DescriptorValue* target = ValueOf(d, keyTarget, typeObjectReference);
    const DescriptorValue* position = ValueOf(d, keyPosition, typeObject);
    if (!target || !IsTargetOf(target->reference, classLayer) || !position)
        return kEventUnsupported;
    double x = 0, y = 0;
    if (!NumberOf(position->object.members, keyHorizontal, x) || !NumberOf(position->object.members, keyVertical, y))
        return kEventBadParameters;
    // The position is in points; relative moves add to where the layer is.
    AutomationLayer& layer = doc.layers.back();
    // At a resolution of 300, 36 points move the layer by 150 pixels. The layer is the topmost
    // one, the last in the list, and it may end up partly or wholly outside the document.
    const int32 px = PixelsOfPoints(x, doc.resolution), py = PixelsOfPoints(y, doc.resolution);
    const DescriptorValue* relative = ValueOf(d, keyRelative, typeBoolean);
    if (relative && relative->boolean) {
        layer.left += px;
        layer.top += py;
    } else {
        layer.left = px;
        layer.top = py;
    }
    return noErr;
}

// The order matters: get, open, make and the wizard events come first because they must work, or
// answer for themselves, with no document open. What follows acts on the front document.
int16 AutomationApp::PlayEvent(OSType event, const DescriptorList& d, DescriptorList& result, bool& hasResult)
{
    const DescriptorValue* target = ValueOf(d, keyTarget, typeObjectReference);
    if (event == eventGet) {
        if (!target)
            return kEventBadParameters;
        const int16 err = Get(target->reference, result);
        hasResult = err == noErr;
        return err;
    }
    if (event == eventOpen) {
        const DescriptorValue* path = ValueOf(d, keyTarget, typeAlias);
        if (!path)
            return kEventBadParameters;
        std::string error;
        // Modules name files in the ANSI code page.
        const std::string ansi = path->alias.substr(0, path->alias.find('\0'));
        const DescriptorValue* as = ValueOf(d, keyAs, typeObject);
        int16 err;
        if (as && as->object.classCode == classPdfOpen) {
            std::unique_ptr<AutomationDocument> page;
            // The PDF reader is given the path in the ANSI code page as it came; the image reader
            // below takes UTF-8.
            err = OpenPdfPage(ansi, as->object.members, page, error);
            if (err == noErr)
                documents_.push_back(std::move(page));
        } else {
            err = OpenFile(Utf8OfAnsi(ansi), error);
        }
        if (err == noErr) {
            result.AddText(FourCC("Ttl "), Front()->name);
            hasResult = true;
        } else if (!error.empty()) {
            result.AddText(keyMessage, error);
            hasResult = true;
        }
        return err;
    }
    if (event == eventMake)
        return Make(d);
    int16 answer = noErr;
    if (PlayWizardEvent(event, d, result, hasResult, answer))
        return answer;
    AutomationDocument* doc = Front();
    if (!doc)
        return kEventNoSuchObject;
    // Counted here, so get, open, make and the wizard events add nothing. RunAsStepProc compares
    // this count before and after a procedure to fold its events into one.
    ++doc->historyStates;
    if (event == eventConvertMode)
        return ConvertDocumentMode(*doc, d, result, hasResult);
    if (event == eventSave)
        return Save(*doc, d);
    // The events below change the layers: a mode's own planes are made
    // from them again when they are needed.
    if (event == eventImageSize || event == eventPaste || event == eventTransform || event == eventMergeLayers)
        doc->planes = ModePlanes();
    if (event == eventFlatten) {
        // Transparency becomes white, as a flattened document has no
        // transparent pixels; an opened photograph is flat already.
        if (FlatLayer(*doc))
            return noErr;
        AutomationLayer flat;
        flat.image = Flattened(*doc);
        doc->layers.clear();
        doc->layers.push_back(std::move(flat));
        doc->planes = ModePlanes();
        return noErr;
    }
    if (event == eventImageSize)
        return ImageSize(*doc, d);
    if (event == eventSet) {
        // Selecting the whole document is the one selection understood: the target must be the
        // selection of the channel and the value all pixels.
        const DescriptorValue* to = ValueOf(d, keyTo, typeObjectReference);
        if (!target || !Names(target->reference, 0, formProperty, classChannel) ||
            target->reference[0].key != keySelection || !to || !Names(to->reference, 0, formEnumerated, typePixel) ||
            to->reference[0].enumValue != ordinalAll)
            return kEventUnsupported;
        doc->allSelected = true;
        return noErr;
    }
    if (event == eventCopy) {
        // Copy needs the selection made by eventSet; until then it has no object to act on.
        if (!doc->allSelected)
            return kEventNoSuchObject;
        // The selection is the whole document: the current layer's pixels inside it.
        const AutomationLayer& layer = doc->layers.back();
        // As large as the document, so a layer reaching past the edges is cut off and one smaller
        // than the document leaves transparent pixels around it.
        clipboard_ = Rgba(doc->width, doc->height);
        Over(clipboard_, layer.image, layer.left, layer.top);
        hasClipboard_ = true;
        return noErr;
    }
    if (event == eventPaste) {
        if (!hasClipboard_)
            return kEventNoSuchObject;
        AutomationLayer layer;
        layer.image = clipboard_;
        // Centred: a clipboard 100 wide in a document 300 wide goes to 100. A larger clipboard
        // gets a negative offset, which Over copes with.
        layer.left = (doc->width - clipboard_.width) / 2;
        layer.top = (doc->height - clipboard_.height) / 2;
        doc->layers.push_back(std::move(layer));
        return noErr;
    }
    if (event == eventTransform)
        return Transform(*doc, d);
    if (event == eventMergeLayers) {
        if (doc->layers.size() < 2)
            return kEventNoSuchObject;
        // Moved out before pop_back, which destroys the entry; below is then the new last layer.
        AutomationLayer top = std::move(doc->layers.back());
        doc->layers.pop_back();
        AutomationLayer& below = doc->layers.back();
        // The merged layer covers the document exactly and starts at 0, 0, so pixels of either
        // layer beyond the edges are gone. The lower layer goes on first.
        HostImage merged = Rgba(doc->width, doc->height);
        Over(merged, below.image, below.left, below.top);
        Over(merged, top.image, top.left, top.top);
        below.image = std::move(merged);
        below.left = below.top = 0;
        return noErr;
    }
    if (event == eventClear) {
        if (!target || !Names(target->reference, 0, formProperty, classProperty) ||
            target->reference[0].key != keyHistory || !Names(target->reference, 1, formEnumerated, classDocument))
            return kEventUnsupported;
        // Drops both the count and the kept states, so a step back is refused until the next
        // resize.
        doc->historyStates = 0;
        doc->earlier.clear();
        return noErr;
    }
    if (event == eventClose) {
        // doc may point to the document destroyed here, so it must not be used after this line.
        documents_.pop_back();
        return noErr;
    }
    return kEventUnsupported;
}

// ---- the driver -----------------------------------------------------------------------

namespace {

// The application of the run in progress. The suite procedures get no context argument, so they
// find it here; outside a run it is null.
AutomationApp* gApp = nullptr;

}  // namespace

AutomationApp* ActiveAutomationApp() { return gApp; }

namespace {

// A null descriptor is allowed and passed on as null, which the trace shows as a dash. The result
// is cleared first, so a module that ignores the error does not read an old pointer.
OSErr PIAPI PlayProc(PIActionDescriptor* result, OSType event, PIActionDescriptor descriptor, int32 dialogOption)
{
    if (result)
        *result = nullptr;
    DescriptorList given, answer;
    if (descriptor && !HostDescriptorContents(descriptor, given))
        return kEventBadParameters;
    bool hasResult = false;
    const int16 err = gApp->Play(event, descriptor ? &given : nullptr, dialogOption, answer, hasResult);
    if (hasResult && result)
        *result = MakeHostDescriptor(answer);
    return err;
}

// A get is an ordinary play of eventGet with the reference as its target, so it is traced, counted
// and announced to notifiers like any other event.
OSErr PIAPI GetProc(PIActionDescriptor* result, PIActionReference reference)
{
    if (!result)
        return kEventBadParameters;
    *result = nullptr;
    DescriptorList d;
    DescriptorList answer;
    d.AddReference(keyTarget, HostReferenceLevels(reference));
    bool hasResult = false;
    const int16 err = gApp->Play(eventGet, &d, playDialogSilent, answer, hasResult);
    if (hasResult)
        *result = MakeHostDescriptor(answer);
    return err;
}

OSErr PIAPI UnusedAction() { return kEventUnsupported; }

// The procedure's events count as one step of the target document's history.
OSErr PIAPI RunAsStepProc(PIActionReference reference, HostStepProc procedure, void* context, int32)
{
    if (!procedure)
        return kEventBadParameters;
    const std::vector<ReferenceLevel> levels = HostReferenceLevels(reference);
    if (levels.empty() || levels[0].desiredClass != classDocument)
        return kEventUnsupported;
    AutomationDocument* doc = gApp->Front();
    if (!doc)
        return kEventNoSuchObject;
    // With 3 states before and 8 after five events, the count becomes 4. It is left alone if the
    // procedure added none, cleared the history or left another document in front.
    const int32 before = doc->historyStates;
    const OSErr result = procedure(context);
    if (AutomationDocument* after = gApp->Front())
        if (after == doc && after->historyStates > before)
            after->historyStates = before + 1;
    return result;
}

// Modules call these by position, so the order must follow the suite's structure; UnusedAction
// fills the slot that has no behaviour here.
const ActionControlSuite kActionControl = {PlayProc, GetProc, AppEventIdOfKey, UnusedAction,
                                           AppAddNotifier, AppRemoveNotifier, RunAsStepProc};

// A hidden top-level window: the owner the modules give their dialogs.
HWND MainWindowOfHost()
{
    // Created on the first call and shared by later runs.
    static HWND window = nullptr;
    if (!window)
        window = CreateWindowExW(0, L"STATIC", L"Lumora", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    return window;
}

}  // namespace

// May be entered again from inside a module's call, through RunInstalled. The previous application
// and options are therefore kept and put back at the end.
AutomationReport RunAutomation(AutomationEntryProc entry, void* moduleInstance, AutomationApp& app,
                               const AutomationOptions& options)
{
    AutomationReport report;
    // Done before any global state is touched, so a file that fails to open can return straight
    // away with nothing to undo.
    for (const std::string& input : options.inputs) {
        std::string error;
        if (app.OpenFile(input, error) != noErr) {
            report.openError = error;
            report.result = openErr;
            return report;
        }
    }
    app.SetRuler(options.ruler);
    app.FailEvent(options.failPlay, options.failCode);
    // The suites, the dialog manager's among them; windows wait for a
    // person only when dialogs are allowed.
    SuiteRegistry registry;
    registry.FailAcquire(options.failSuiteAcquire);
    registry.PoisonReleased(options.poisonReleased);
    SuiteRegistry::Active registryActive(registry);
    DialogManager dialogs;
    dialogs.Register(registry);
    dialogs.AllowDialogs(options.allowDialogs);
    dialogs.ScriptChoices(options.chooserAnswers);
    dialogs.SetOwner(MainWindowOfHost());
    DialogManager::Active dialogsActive(dialogs);
    RegisterAutomationSuites(registry, MainWindowOfHost());
    registry.Add(kActionControlSuiteName, kActionControlSuiteVersion, &kActionControl,
                 (int32)(sizeof kActionControl / sizeof(void*)));
    RegisterWizardSuites(registry);
    for (const AutomationOptions::Suite& s : options.suites)
        registry.Add(s.name.c_str(), s.version, s.table, (int32)s.slots);
    SetHandleLocksFail(options.failHandleLocks);

    AutomationApp* const previous = gApp;
    gApp = &app;
    const AutomationOptions* const outerOptions = app.runOptions;
    app.runOptions = &options;
    // Counted before the given descriptor is made, so that one is part of the difference and is
    // subtracted again when the host frees it below.
    const SuiteObjectCounts before = LiveSuiteObjects();
    DescriptorExchange exchange = {};
    exchange.mode = options.exchangeMode;
    PIActionDescriptor given = options.hasParameters ? MakeHostDescriptor(options.parameters) : nullptr;
    exchange.descriptor = given;
    AutomationMessage message = {};
    message.pluginRef = dialogs.PluginFor(moduleInstance);
    message.basicSuite = options.noBasicSuite ? nullptr : registry.Procs();
    message.exchange = &exchange;
    // A handle the module left in an earlier run on the same application, or null. The module's
    // instance is the key.
    message.keptHandle = app.KeptHandle(moduleInstance);
    const Handle keptBefore = message.keptHandle;

    const double eventsBefore = app.EventSeconds();
    const double start = Now();
    report.result = entry(options.caller, options.selector, &message);
    report.callSeconds = Now() - start;
    // Stored before the objects are counted: when the module swaps its handle, the old one is
    // disposed of here and the new one takes its place in the count.
    if (message.keptHandle != keptBefore)
        app.KeepHandle(moduleInstance, message.keptHandle);
    report.eventSeconds = app.EventSeconds() - eventsBefore;

    SuiteObjectCounts after = LiveSuiteObjects();
    // The module may leave the given descriptor, replace it or clear it. What stands here
    // afterwards is read, freed and taken off the count. A given descriptor still alive beside a
    // new one is reported through staleDescriptorKept instead of as a leak.
    if (exchange.descriptor) {
        report.hasWritten = HostDescriptorContents(exchange.descriptor, report.written);
        // The given descriptor must be gone when a new one took its place.
        if (exchange.descriptor != given && given) {
            DescriptorList ignored;
            report.staleDescriptorKept = HostDescriptorContents(given, ignored);
        }
        FreeHostDescriptor(exchange.descriptor);
        --after.descriptors;
    }
    if (report.staleDescriptorKept) {
        FreeHostDescriptor(given);
        --after.descriptors;
    }
    report.leaked.descriptors = after.descriptors - before.descriptors;
    report.leaked.lists = after.lists - before.lists;
    report.leaked.references = after.references - before.references;
    // The handle the host keeps for the module is the host's, not a leak.
    report.leaked.handles = after.handles - before.handles - (message.keptHandle && !keptBefore ? 1 : 0);
    report.leaked.badFrees = after.badFrees - before.badFrees;
    // "acquire <name> <version>[ -> <result>]" and "release <name> <version>".
    for (const std::string& line : registry.Log()) {
        // Both words with their space are 8 characters long, so one substr serves either. From
        // "acquire Some Suite 2 -> 5" the result is cut first, then the version at the last space,
        // as names may hold spaces; "!Some Suite" is reported, the mark meaning failure.
        const bool acquire = line.compare(0, 8, "acquire ") == 0;
        std::string name = line.substr(8);
        const size_t failed = name.find(" -> ");
        name = name.substr(0, std::min(failed, name.size()));
        name = name.substr(0, name.find_last_of(' '));
        (acquire ? report.acquired : report.released).push_back((failed != std::string::npos ? "!" : "") + name);
    }
    report.outstandingSuites = (int32)registry.Leaks().size();
    report.staleCalls = (int32)registry.Faults().size();
    report.dialogs = dialogs.Dialogs();
    report.alerts = dialogs.Alerts();
    report.dialogFaults = dialogs.Faults();
    report.drawLog = dialogs.DrawLog();
    report.trace = app.Trace();
    // The lock setting is reset and the outer run's options and application are put back, so a
    // module that started this run finds its own application again.
    SetHandleLocksFail(false);
    app.runOptions = outerOptions;
    gApp = previous;
    return report;
}

AutomationReport RunAutomationModule(const LoadedModule& module, size_t index, AutomationApp& app,
                                     const AutomationOptions& options)
{
    // The module's handle serves as the instance, so the entries of one module share the handle
    // kept between runs.
    return RunAutomation((AutomationEntryProc)(void*)module.Entry(index), module.Handle(), app, options);
}
