/*
 * Implements a table of graphics callbacks that a module draws through, and records what it draws
 * as text for comparison. Each callback receives its page as the context pointer and changes the
 * page's state: path, matrix, colour, width and calibration. Path points are kept in page space,
 * while an attached port receives the same calls in user space and applies its own matrix.
 * Painting turns the gathered path into an item, and Text prints the items in the order they were
 * added. Bad input is noted as a fault and the call is dropped, so the module keeps running.
 */
#include "host/CallbackPage.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "hostapi/KGMColourServices.h"
#include "hostapi/KGMPort.h"

namespace {

// Faults past this count are dropped silently, so a full list means "at least 100".
constexpr int32 largestFaults = 100;
constexpr size_t largestSegments = 10000000;  // per page: a module looping on points stops there

// 16.16 fixed point to float: 0x00018000 is 98304, and 98304 / 65536 = 1.5.
float FromFixed(Fixed value)
{
    return (float)value / 65536.0f;
}

// The cast checks nothing: context must be the CallbackPage's own address as a void pointer.
CallbackPage& PageOf(void* context)
{
    return *static_cast<CallbackPage*>(context);
}

// A slot of the page's port, when it has one.
template <int Slot, class... Args>
void ToPort(CallbackPage& page, Args... args)
{
    if (page.port) KGMPortProc<Slot>(page.port)(page.port, args...);
}

// A segment in user space: the port keeps the same matrix (entry 14 is its
// PortConcat), so its text and images line up with the paths.
void SendSegment(CallbackPage& page, char op, const float* user)
{
    if (op == 'm') ToPort<portMoveTo>(page, user[0], user[1]);
    else if (op == 'l') ToPort<portLineTo>(page, user[0], user[1]);
    else if (op == 'c') ToPort<portCurveTo>(page, user[0], user[1], user[2], user[3], user[4], user[5]);
    else ToPort<portClosePath>(page);
}

// Maps each point through the matrix for the page's path and passes the unmapped point to the
// port. With a matrix of {2, 0, 0, 2, 10, 20}, the user point (3, 4) is stored as (2*3 + 10, 2*4 +
// 20) = (16, 28), but the port is sent (3, 4), since it would otherwise apply the matrix twice.
void AddSegment(CallbackPage& page, char op, const FixedPoint* const* points, int count)
{
    CallbackPage::State& s = page.state;
    PageSegment segment{op, {0, 0, 0, 0, 0, 0}};
    float user[6] = {0, 0, 0, 0, 0, 0};
    for (int i = 0; i < count; ++i) {
        // Points are checked before anything is stored or sent, so a curve whose third point is
        // null leaves both the path and the port untouched.
        if (!points[i]) {
            page.Fault("a null point");
            return;
        }
        const float x = FromFixed(points[i]->x), y = FromFixed(points[i]->y);
        user[2 * i] = x;
        user[2 * i + 1] = y;
        segment.points[2 * i] = s.ctm[0] * x + s.ctm[2] * y + s.ctm[4];
        segment.points[2 * i + 1] = s.ctm[1] * x + s.ctm[3] * y + s.ctm[5];
    }
    if (s.path.size() >= largestSegments) {
        page.Fault("more than ten million path segments");
        return;
    }
    // A line or curve with no current point starts at the origin, as a move.
    if (op != 'm' && op != 'h' && !s.hasPoint) {
        // The user-space origin lands on the matrix's translation, entries 4 and 5. The port is
        // sent the same move, so both paths begin alike.
        s.path.push_back({'m', {s.ctm[4], s.ctm[5], 0, 0, 0, 0}});
        const float origin[2] = {0, 0};
        SendSegment(page, 'm', origin);
    }
    s.path.push_back(segment);
    SendSegment(page, op, user);
    // A close has no points and leaves the current point as it was.
    if (count > 0) {
        s.hasPoint = true;
        s.pointX = segment.points[2 * (count - 1)];
        s.pointY = segment.points[2 * (count - 1) + 1];
    }
}

void PIAPI EndPath(void* c)
{
    ToPort<portNewPath>(PageOf(c));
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
// Closing an empty path does nothing and is not a fault.
void PIAPI ClosePath(void* c)
{
    if (!PageOf(c).state.path.empty()) AddSegment(PageOf(c), 'h', nullptr, 0);
}
void PIAPI Clip(void* c) { PageOf(c).Paint("clip"); }
void PIAPI EOClip(void* c) { PageOf(c).Paint("eoclip"); }
void PIAPI Fill(void* c) { PageOf(c).Paint("fill"); }
void PIAPI EOFill(void* c) { PageOf(c).Paint("eofill"); }
void PIAPI Stroke(void* c) { PageOf(c).Paint("stroke"); }

// Copies the whole state, including the path under construction. A save refused for depth is not
// passed to the port either, so neither side holds a level the other lacks.
void PIAPI Save(void* c)
{
    CallbackPage& page = PageOf(c);
    if (page.saved.size() >= 10000) {
        page.Fault("graphics states saved 10000 deep");
        return;
    }
    page.saved.push_back(page.state);
    ToPort<portGSave>(page);
}

// Brings back path, current point, matrix, colour, width and calibration together. An unmatched
// restore is kept from the port as well.
void PIAPI Restore(void* c)
{
    CallbackPage& page = PageOf(c);
    if (page.saved.empty()) {
        page.Fault("a restore without a save");
        return;
    }
    page.state = page.saved.back();
    page.saved.pop_back();
    ToPort<portGRestore>(page);
}

// Points meet the new matrix before the old one. With {2, 0, 0, 2, 10, 20} current, a given shift
// {1, 0, 0, 1, 5, 0} makes entry 4 equal 5*2 + 10 = 20: five user units become ten page units. The
// result is built in a separate array because each entry still needs the old values.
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
    const float given[6] = {a, b, cc, d, h, v};
    ToPort<portConcat>(page, (const float*)given);
}

// Only remembered here; Paint sends the width to the port just before a stroke.
void PIAPI LineWidth(void* c, Fixed width) { PageOf(c).state.width = FromFixed(width); }
// The limit of six matches the local array below. A count of zero is accepted with null lengths.
// The dash is not part of the recorded state, so without a port it is checked and then has no
// effect.
void PIAPI Dash(void* c, Fixed phase, int32 count, const Fixed* lengths)
{
    CallbackPage& page = PageOf(c);
    if (count < 0 || count > 6 || (count > 0 && !lengths)) {
        page.Fault("a dash of " + std::to_string(count) + " lengths");
        return;
    }
    float values[6];
    for (int32 i = 0; i < count; ++i) values[i] = FromFixed(lengths[i]);
    ToPort<portSetDash>(page, FromFixed(phase), count, (const float*)values);
}
void PIAPI LineCap(void* c, int32 cap) { ToPort<portSetLineCap>(PageOf(c), cap); }
void PIAPI LineJoin(void* c, int32 join) { ToPort<portSetLineJoin>(PageOf(c), join); }
void PIAPI MiterLimit(void* c, Fixed limit) { ToPort<portSetMiterLimit>(PageOf(c), FromFixed(limit)); }

// Components past count are set to zero, so nothing of a previous four-component colour lingers.
void SetColour(void* c, int32 model, int count, Fixed v0, Fixed v1, Fixed v2, Fixed v3)
{
    CallbackPage::State& s = PageOf(c).state;
    const Fixed values[4] = {v0, v1, v2, v3};
    s.colourModel = model;
    for (int i = 0; i < 4; ++i) s.colour[i] = i < count ? FromFixed(values[i]) : 0;
    // Glyph runs go to the port without passing here: the colour the
    // module sets before a run must be the port's by then.
    if (PageOf(c).port) PageOf(c).SendColour();
}
void PIAPI DeviceGray(void* c, Fixed g) { SetColour(c, callbackDeviceGray, 1, g, 0, 0, 0); }
void PIAPI DeviceRGB(void* c, Fixed r, Fixed g, Fixed b) { SetColour(c, callbackDeviceRGB, 3, r, g, b, 0); }
void PIAPI DeviceCMYK(void* c, Fixed cy, Fixed m, Fixed y, Fixed k) { SetColour(c, callbackDeviceCMYK, 4, cy, m, y, k); }
void PIAPI CalGray(void* c, Fixed g) { SetColour(c, callbackCalGray, 1, g, 0, 0, 0); }
void PIAPI CalRGB(void* c, Fixed r, Fixed g, Fixed b) { SetColour(c, callbackCalRGB, 3, r, g, b, 0); }
void PIAPI Lab(void* c, Fixed l, Fixed a, Fixed b) { SetColour(c, callbackLab, 3, l, a, b, 0); }
// Stores the values without sending a colour; they count from the next SendColour in a calibrated
// model. The three calibrated models share this one array, so the latest call decides what it
// holds.
template <int count>
void PIAPI Parameters(void* c, const Fixed* values)
{
    CallbackPage& page = PageOf(c);
    if (!values) {
        page.Fault("null colour-space parameters");
        return;
    }
    for (int i = 0; i < count; ++i) page.state.calibration[i] = FromFixed(values[i]);
}

// The inverse of the module's image matrix (pixels onto user space): user
// space back onto image pixels, as the port takes it.
bool InverseImageMatrix(const Fixed* m, float out[6])
{
    const float f[6] = {FromFixed(m[0]), FromFixed(m[1]), FromFixed(m[2]), FromFixed(m[3]), FromFixed(m[4]),
                        FromFixed(m[5])};
    const float det = f[0] * f[3] - f[1] * f[2];
    // The entries are multiples of 1/65536, so a determinant that is not zero is at least about
    // 2.3e-10 and passes this limit.
    if (!(std::fabs(det) > 1e-12f)) return false;
    out[0] = f[3] / det;
    out[1] = -f[1] / det;
    out[2] = -f[2] / det;
    out[3] = f[0] / det;
    // The translation is undone after scaling. For {2, 0, 0, 4, 10, 20} the determinant is 8 and
    // the result is {0.5, 0, 0, 0.25, -5, -5}, which takes the user point (10, 20) back to pixel
    // (0, 0).
    out[4] = (f[2] * f[5] - f[3] * f[4]) / det;
    out[5] = (f[1] * f[4] - f[0] * f[5]) / det;
    return true;
}

// A null space selects the port's plain image call. Null arguments are noted even with no port,
// while the matrix is only inverted, and so only faulted, when there is a port to paint on.
void SendImage(CallbackPage& page, const ImageBand* band, void* space, const Fixed* matrix, int32 mode)
{
    if (!band || !matrix) {
        page.Fault("an image band or matrix that is null");
        return;
    }
    if (!page.port) return;
    float inverse[6];
    if (!InverseImageMatrix(matrix, inverse)) {
        page.Fault("an image matrix that cannot be inverted");
        return;
    }
    KGMImageBand kgm{};
    kgm.x0 = band->left;
    kgm.y0 = band->top;
    kgm.x1 = band->right;
    kgm.y1 = band->bottom;
    // The rows are handed over by pointer, so the band's pixels must stay valid during the port
    // call.
    kgm.rows = band->pixels;
    kgm.rowBytes = band->bytesPerRow;
    kgm.colourKind = band->colourKind == 0 ? kgmImageOneComponent
                     : band->colourKind == 2 ? kgmImageFourComponents
                                             : kgmImageThreeComponents;
    kgm.bitsPerPixel = band->bitsPerPixel;
    const int32 flag = mode == imageModeMask ? kgmImageStencil : 0;
    // A stencil is painted in the current colour, so that colour has to be in the port first.
    if (flag) page.SendColour();
    if (space) KGMPortProc<portImageInSpace>(page.port)(page.port, &kgm, (KGMColourSpace*)space, inverse, flag);
    else KGMPortProc<portImage>(page.port)(page.port, &kgm, inverse, flag);
}

void PIAPI Image(void* c, const ImageBand* band, const Fixed* matrix, int32 mode)
{
    SendImage(PageOf(c), band, nullptr, matrix, mode);
}

void PIAPI ImageInSpace(void* c, const ImageBand* band, void* space, const Fixed* matrix, int32 mode)
{
    // Checked here because SendImage would take the null as a request for a plain image.
    if (!space) PageOf(c).Fault("an image band in a space that is null");
    else SendImage(PageOf(c), band, space, matrix, mode);
}

// An entry no module calls: cdecl, so answering (after noting it) is safe.
template <int entry>
void PIAPI Unexpected(void* c)
{
    PageOf(c).Fault("unexpected " + std::to_string(entry));
}

// Each slot gets its own instance of Unexpected, which is how the fault text can name the slot
// called.
template <int... n>
struct Entries {
    static void Fill(void** entries) { ((entries[n] = (void*)&Unexpected<n>), ...); }
};

// Tiny values are flattened to zero because -0.00003 would otherwise print as "-0.0000" and differ
// from "0.0000" in compared text.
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
    // Every slot listed is filled first and the real handlers then overwrite theirs; the other way
    // round would wipe them out. The list writes slots 0 to 69, so the table needs room for 70.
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
    e[callbackCalGrayParameters] = (void*)&Parameters<7>;
    e[callbackCalRGBParameters] = (void*)&Parameters<18>;
    e[callbackLabParameters] = (void*)&Parameters<10>;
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

// Takes one of the five names passed by the callbacks above. An empty path paints nothing and is
// not a fault.
void CallbackPage::Paint(const char* paint)
{
    const bool clip = !strcmp(paint, "clip") || !strcmp(paint, "eoclip");
    if (state.path.empty()) return;
    PageItem item;
    // Without keepPaths the path still reaches the port and is still cleared, but no item is made.
    if (keepPaths) {
        item.kind = PageItem::path;
        item.paint = paint;
        if (!clip) item.colour = ColourText(state);
        const float* t = state.ctm;
        // The width grows by the square root of the matrix's area scale: with {2, 0, 0, 8, 0, 0}
        // the determinant is 16, so a width of 1.5 is recorded as 6. The port gets the plain width
        // below, as it has the matrix itself.
        item.width = state.width * std::sqrt(std::fabs(t[0] * t[3] - t[1] * t[2]));
        item.segments = state.path;
    }
    if (port) {
        if (!strcmp(paint, "clip")) ToPort<portClip>(*this);
        else if (!strcmp(paint, "eoclip")) ToPort<portEOClip>(*this);
        else if (SendColour()) {
            if (!strcmp(paint, "stroke")) {
                ToPort<portSetLineWidth>(*this, state.width);
                ToPort<portStroke>(*this);
            } else {
                if (!strcmp(paint, "fill")) ToPort<portFill>(*this);
                else ToPort<portEOFill>(*this);
            }
        }
    }
    // The item is kept even when the colour could not be sent and the port painted nothing.
    if (keepPaths) items.push_back(std::move(item));
    // Clipping leaves the path in place, so a following fill or stroke can use it; otherwise
    // EndPath discards it.
    if (!clip) {
        state.path.clear();
        state.hasPoint = false;
    }
}

// Gives text such as "rgb 1.0000 0.5000 0.0000". The model is used as an index counted from
// callbackDeviceGray, so the table must follow the order of the callback numbers, and the state
// must hold one of the models SetColour is given.
std::string CallbackPage::ColourText(const State& state)
{
    static const char* const models[] = {"gray", "rgb", "cmyk", "calgray", "calrgb", "", "lab"};
    const int model = state.colourModel - callbackDeviceGray;
    const int count = model == 0 || model == 3 ? 1 : model == 2 ? 4 : 3;
    std::string text = models[model];
    for (int i = 0; i < count; ++i) text += " " + Number(state.colour[i]);
    return text;
}

// Only calls made from now on reach the port: a matrix, path or dash set earlier is not replayed,
// so attach it before the module draws. A null port leaves the page recording only.
void CallbackPage::PaintOn(KGMPort* to, KGMColourServices* services)
{
    port = to;
    colours = services;
}

// Answers false quietly when the port or the services are absent, and with a fault when no space
// could be made, which includes a model the switch does not list. Paint skips its fill or stroke
// on false.
bool CallbackPage::SendColour()
{
    if (!port || !colours) return false;
    KGMColourSpace* space = nullptr;
    switch (state.colourModel) {
    case callbackDeviceGray: space = KGMNewDeviceSpace(colours, colourKindDeviceGray); break;
    case callbackDeviceRGB: space = KGMNewDeviceSpace(colours, colourKindDeviceRGB); break;
    case callbackDeviceCMYK: space = KGMNewDeviceSpace(colours, colourKindDeviceCMYK); break;
    case callbackCalGray: space = KGMNewCalibrated(colours, colourNewCalGray, colourKindCalGray, state.calibration); break;
    case callbackCalRGB: space = KGMNewCalibrated(colours, colourNewCalRGB, colourKindCalRGB, state.calibration); break;
    case callbackLab: space = KGMNewCalibrated(colours, colourNewLab, colourKindLab, state.calibration); break;
    }
    if (!space) {
        Fault("the colour services gave no colour space");
        return false;
    }
    // The space goes first because the components that follow are values in it. It is made anew
    // for each call, and this function's hold on it ends once the port has been given it.
    KGMPortProc<portSetColorSpace>(port)(port, space);
    KGMReleaseSpace(space);
    KGMPortProc<portSetColor>(port)(port, (const float*)state.colour);
    // Updated only after the port has the colour, so text runs are recorded with what the port was
    // really given.
    portColour = ColourText(state);
    return true;
}

// Records a glyph run without drawing it, with the position and size carried into page space by
// the current matrix. Runs are kept whatever keepPaths says.
void CallbackPage::AddTextRun(const std::string& font, float size, float x, float y)
{
    PageItem item;
    item.kind = PageItem::text;
    const float* t = state.ctm;
    item.name = font;
    // The port's last colour, not the state's, since glyph runs reach the port directly. It is
    // empty until a colour has been sent.
    item.colour = portColour;
    item.size = size * std::sqrt(std::fabs(t[0] * t[3] - t[1] * t[2]));
    item.x = t[0] * x + t[2] * y + t[4];
    item.y = t[1] * x + t[3] * y + t[5];
    items.push_back(std::move(item));
}

void CallbackPage::AddRegisteredFont(const RegisteredFontMetrics& metrics)
{
    PageItem item;
    item.kind = PageItem::font;
    // The bounded length copes with a name that fills its array and has no terminator.
    item.name.assign(metrics.name, strnlen(metrics.name, sizeof metrics.name));
    char text[160];
    snprintf(text, sizeof text, "flags %d stemv %d capheight %d xheight %d italic %d widths %d", metrics.flags,
             metrics.stemV, metrics.capHeight, metrics.xHeight, metrics.italicAngle, metrics.widthCount);
    item.metrics = text;
    items.push_back(std::move(item));
}

// Writes a line for each item and, under a path item, a line for each segment in page space, such
// as "m 16.0000 28.0000".
std::string CallbackPage::Text() const
{
    std::string text;
    for (const PageItem& item : items) {
        if (item.kind == PageItem::text) {
            text += "text " + item.name + " " + Number(item.size) + " " + Number(item.x) + " " + Number(item.y) +
                    (item.colour.empty() ? "" : " " + item.colour) + "\n";
            continue;
        }
        if (item.kind == PageItem::font) {
            text += "font " + item.name + " " + item.metrics + "\n";
            continue;
        }
        text += item.paint;
        if (!item.colour.empty()) text += " " + item.colour;
        // Width is recorded for fills and clips too, but printed only where it affects the result.
        if (item.paint == "stroke") text += " width " + Number(item.width);
        text += "\n";
        for (const PageSegment& s : item.segments) {
            // Point pairs per segment: three for a curve, none for a close, one for a move or
            // line.
            const int count = s.op == 'c' ? 3 : s.op == 'h' ? 0 : 1;
            text += s.op;
            for (int i = 0; i < 2 * count; ++i) text += " " + Number(s.points[i]);
            text += "\n";
        }
    }
    return text;
}
