#include "host/CallbackPage.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr int32 largestFaults = 100;
constexpr size_t largestSegments = 10000000;  // per page: a module looping on points stops there

float FromFixed(Fixed value)
{
    return (float)value / 65536.0f;
}

CallbackPage& PageOf(void* context)
{
    return *static_cast<CallbackPage*>(context);
}

void AddSegment(CallbackPage& page, char op, const FixedPoint* const* points, int count)
{
    CallbackPage::State& s = page.state;
    PageSegment segment{op, {0, 0, 0, 0, 0, 0}};
    for (int i = 0; i < count; ++i) {
        if (!points[i]) {
            page.Fault("a null point");
            return;
        }
        const float x = FromFixed(points[i]->x), y = FromFixed(points[i]->y);
        segment.points[2 * i] = s.ctm[0] * x + s.ctm[2] * y + s.ctm[4];
        segment.points[2 * i + 1] = s.ctm[1] * x + s.ctm[3] * y + s.ctm[5];
    }
    if (s.path.size() >= largestSegments) {
        page.Fault("more than ten million path segments");
        return;
    }
    // A line or curve with no current point starts at the origin, as a move.
    if (op != 'm' && op != 'h' && !s.hasPoint) {
        s.path.push_back({'m', {s.ctm[4], s.ctm[5], 0, 0, 0, 0}});
    }
    s.path.push_back(segment);
    if (count > 0) {
        s.hasPoint = true;
        s.pointX = segment.points[2 * (count - 1)];
        s.pointY = segment.points[2 * (count - 1) + 1];
    }
}

void PIAPI EndPath(void* c)
{
    PageOf(c).state.path.clear();
    PageOf(c).state.hasPoint = false;
}
void PIAPI MoveTo(void* c, const FixedPoint* p)
{
    const FixedPoint* points[] = {p};
    AddSegment(PageOf(c), 'm', points, 1);
}
void PIAPI LineTo(void* c, const FixedPoint* p)
{
    const FixedPoint* points[] = {p};
    AddSegment(PageOf(c), 'l', points, 1);
}
void PIAPI CurveTo(void* c, const FixedPoint* p1, const FixedPoint* p2, const FixedPoint* p3)
{
    const FixedPoint* points[] = {p1, p2, p3};
    AddSegment(PageOf(c), 'c', points, 3);
}
void PIAPI ClosePath(void* c)
{
    if (!PageOf(c).state.path.empty()) AddSegment(PageOf(c), 'h', nullptr, 0);
}
void PIAPI Clip(void* c) { PageOf(c).Paint("clip"); }
void PIAPI EOClip(void* c) { PageOf(c).Paint("eoclip"); }
void PIAPI Fill(void* c) { PageOf(c).Paint("fill"); }
void PIAPI EOFill(void* c) { PageOf(c).Paint("eofill"); }
void PIAPI Stroke(void* c) { PageOf(c).Paint("stroke"); }

void PIAPI Save(void* c)
{
    CallbackPage& page = PageOf(c);
    if (page.saved.size() >= 10000) {
        page.Fault("graphics states saved 10000 deep");
        return;
    }
    page.saved.push_back(page.state);
}

void PIAPI Restore(void* c)
{
    CallbackPage& page = PageOf(c);
    if (page.saved.empty()) {
        page.Fault("a restore without a save");
        return;
    }
    page.state = page.saved.back();
    page.saved.pop_back();
}

void PIAPI Concat(void* c, const Fixed* m, int32)
{
    CallbackPage& page = PageOf(c);
    if (!m) {
        page.Fault("a null matrix");
        return;
    }
    float* t = page.state.ctm;
    const float a = FromFixed(m[0]), b = FromFixed(m[1]), cc = FromFixed(m[2]), d = FromFixed(m[3]),
                h = FromFixed(m[4]), v = FromFixed(m[5]);
    // The given matrix first, then the current one.
    const float r[6] = {a * t[0] + b * t[2],  a * t[1] + b * t[3],  cc * t[0] + d * t[2],
                        cc * t[1] + d * t[3], h * t[0] + v * t[2] + t[4], h * t[1] + v * t[3] + t[5]};
    memcpy(t, r, sizeof r);
}

void PIAPI LineWidth(void* c, Fixed width) { PageOf(c).state.width = FromFixed(width); }
void PIAPI Dash(void*, Fixed, int32, const Fixed*) {}
void PIAPI LineCap(void*, int32) {}
void PIAPI LineJoin(void*, int32) {}
void PIAPI MiterLimit(void*, Fixed) {}

void SetColour(void* c, int32 model, int count, Fixed v0, Fixed v1, Fixed v2, Fixed v3)
{
    CallbackPage::State& s = PageOf(c).state;
    const Fixed values[4] = {v0, v1, v2, v3};
    s.colourModel = model;
    for (int i = 0; i < 4; ++i) s.colour[i] = i < count ? FromFixed(values[i]) : 0;
}
void PIAPI DeviceGray(void* c, Fixed g) { SetColour(c, callbackDeviceGray, 1, g, 0, 0, 0); }
void PIAPI DeviceRGB(void* c, Fixed r, Fixed g, Fixed b) { SetColour(c, callbackDeviceRGB, 3, r, g, b, 0); }
void PIAPI DeviceCMYK(void* c, Fixed cy, Fixed m, Fixed y, Fixed k) { SetColour(c, callbackDeviceCMYK, 4, cy, m, y, k); }
void PIAPI CalGray(void* c, Fixed g) { SetColour(c, callbackCalGray, 1, g, 0, 0, 0); }
void PIAPI CalRGB(void* c, Fixed r, Fixed g, Fixed b) { SetColour(c, callbackCalRGB, 3, r, g, b, 0); }
void PIAPI Lab(void* c, Fixed l, Fixed a, Fixed b) { SetColour(c, callbackLab, 3, l, a, b, 0); }
void PIAPI Parameters(void*, const Fixed*) {}

void ImageMatrix(const CallbackPage& page, const Fixed* m, float out[6])
{
    const float* t = page.state.ctm;
    const float a = FromFixed(m[0]), b = FromFixed(m[1]), c = FromFixed(m[2]), d = FromFixed(m[3]),
                h = FromFixed(m[4]), v = FromFixed(m[5]);
    out[0] = a * t[0] + b * t[2];
    out[1] = a * t[1] + b * t[3];
    out[2] = c * t[0] + d * t[2];
    out[3] = c * t[1] + d * t[3];
    out[4] = h * t[0] + v * t[2] + t[4];
    out[5] = h * t[1] + v * t[3] + t[5];
}

void PIAPI Image(void* c, const ImageBand* band, const Fixed* matrix, int32 mode)
{
    CallbackPage& page = PageOf(c);
    if (!band || !matrix) {
        page.Fault("an image band or matrix that is null");
        return;
    }
    if (!page.raster) return;
    float m[6];
    ImageMatrix(page, matrix, m);
    page.raster->Image(*band, nullptr, m, mode, page.state.colour, page.state.colourModel);
}

void PIAPI ImageInSpace(void* c, const ImageBand* band, void* space, const Fixed* matrix, int32 mode)
{
    CallbackPage& page = PageOf(c);
    if (!band || !matrix) {
        page.Fault("an image band or matrix that is null");
        return;
    }
    if (!page.raster) return;
    float m[6];
    ImageMatrix(page, matrix, m);
    page.raster->Image(*band, space, m, mode, page.state.colour, page.state.colourModel);
}

// An entry no module calls: cdecl, so answering (after noting it) is safe.
template <int entry>
void PIAPI Unexpected(void* c)
{
    PageOf(c).Fault("unexpected " + std::to_string(entry));
}

template <int... n>
struct Entries {
    static void Fill(void** entries) { ((entries[n] = (void*)&Unexpected<n>), ...); }
};

std::string Number(float value)
{
    char text[32];
    snprintf(text, sizeof text, "%.4f", std::fabs(value) < 0.00005f ? 0.0f : value);
    return text;
}

}  // namespace

CallbackPage::CallbackPage()
{
    table.version = graphicsCallbackVersion;
    table.count = graphicsCallbackCount;
    Entries<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
            29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55,
            56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69>::Fill(table.entries);
    void** e = table.entries;
    e[callbackEndPath] = (void*)&EndPath;
    e[callbackMoveTo] = (void*)&MoveTo;
    e[callbackLineTo] = (void*)&LineTo;
    e[callbackCurveTo] = (void*)&CurveTo;
    e[callbackClosePath] = (void*)&ClosePath;
    e[callbackClip] = (void*)&Clip;
    e[callbackEOClip] = (void*)&EOClip;
    e[callbackSave] = (void*)&Save;
    e[callbackRestore] = (void*)&Restore;
    e[callbackConcat] = (void*)&Concat;
    e[callbackLineWidth] = (void*)&LineWidth;
    e[callbackDash] = (void*)&Dash;
    e[callbackLineCap] = (void*)&LineCap;
    e[callbackLineJoin] = (void*)&LineJoin;
    e[callbackMiterLimit] = (void*)&MiterLimit;
    e[callbackDeviceGray] = (void*)&DeviceGray;
    e[callbackDeviceRGB] = (void*)&DeviceRGB;
    e[callbackDeviceCMYK] = (void*)&DeviceCMYK;
    e[callbackCalGray] = (void*)&CalGray;
    e[callbackCalRGB] = (void*)&CalRGB;
    e[callbackLab] = (void*)&Lab;
    e[callbackCalGrayParameters] = (void*)&Parameters;
    e[callbackCalRGBParameters] = (void*)&Parameters;
    e[callbackLabParameters] = (void*)&Parameters;
    e[callbackFill] = (void*)&Fill;
    e[callbackEOFill] = (void*)&EOFill;
    e[callbackStroke] = (void*)&Stroke;
    e[callbackImage] = (void*)&Image;
    e[callbackImageInSpace] = (void*)&ImageInSpace;
}

void CallbackPage::Fault(const std::string& text)
{
    if ((int32)faults.size() < largestFaults) faults.push_back(text);
}

void CallbackPage::Paint(const char* paint)
{
    const bool clip = !strcmp(paint, "clip") || !strcmp(paint, "eoclip");
    if (state.path.empty()) return;
    PageItem item;
    item.kind = PageItem::path;
    item.paint = paint;
    static const char* const models[] = {"gray", "rgb", "cmyk", "calgray", "calrgb", "", "lab"};
    const int model = state.colourModel - callbackDeviceGray;
    const int count = model == 0 || model == 3 ? 1 : model == 2 ? 4 : 3;
    if (!clip) {
        item.colour = models[model];
        for (int i = 0; i < count; ++i) item.colour += " " + Number(state.colour[i]);
    }
    const float* t = state.ctm;
    item.width = state.width * std::sqrt(std::fabs(t[0] * t[3] - t[1] * t[2]));
    item.segments = state.path;
    items.push_back(std::move(item));
    if (!clip) {
        state.path.clear();
        state.hasPoint = false;
    }
}

void CallbackPage::AddTextRun(const std::string& font, float size, float x, float y)
{
    PageItem item;
    item.kind = PageItem::text;
    item.name = font;
    item.size = size;
    item.x = x;
    item.y = y;
    items.push_back(item);
}

void CallbackPage::AddRegisteredFont(const RegisteredFontMetrics& metrics)
{
    PageItem item;
    item.kind = PageItem::font;
    item.name.assign(metrics.name, strnlen(metrics.name, sizeof metrics.name));
    char text[160];
    snprintf(text, sizeof text, "flags %d stemv %d capheight %d xheight %d italic %d widths %d", metrics.flags,
             metrics.stemV, metrics.capHeight, metrics.xHeight, metrics.italicAngle, metrics.widthCount);
    item.metrics = text;
    items.push_back(item);
}

std::string CallbackPage::Text() const
{
    std::string text;
    for (const PageItem& item : items) {
        if (item.kind == PageItem::text) {
            text += "text " + item.name + " " + Number(item.size) + " " + Number(item.x) + " " + Number(item.y) + "\n";
            continue;
        }
        if (item.kind == PageItem::font) {
            text += "font " + item.name + " " + item.metrics + "\n";
            continue;
        }
        text += item.paint;
        if (!item.colour.empty()) text += " " + item.colour;
        if (item.paint == "stroke") text += " width " + Number(item.width);
        text += "\n";
        for (const PageSegment& s : item.segments) {
            const int count = s.op == 'c' ? 3 : s.op == 'h' ? 0 : 1;
            text += s.op;
            for (int i = 0; i < 2 * count; ++i) text += " " + Number(s.points[i]);
            text += "\n";
        }
    }
    return text;
}
