// The host's graphics port (KGMPort) over cairo and pixman: a page raster
// with a white ground, the port's 83-slot table (the slots parser modules
// call are served, any other ends the run naming its number), group ports
// that record what is drawn into them for pattern cells, and PNG out.
// No Win32: it builds natively too.
//
// Port state, saved by GSave: the CTM, the current path (points are
// transformed when they are added, so a later Concat leaves them), the
// colour space and colour, the pattern, the stroke parameters and the clip.
// Fill, EOFill and Stroke consume the path; Clip and EOClip keep it.
// Concat(M) applies M before the CTM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "hostapi/KGMColourServices.h"
#include "host/raster/ColourSpaces.h"

namespace hostfonts {
class FontTechnology;
}

typedef struct _cairo_surface cairo_surface_t;

namespace raster {

// Width and height of a page box (points) at dpi as the peer renderers
// round them, and the default space: points, y up from the box's lower
// left corner, onto pixels, y down.
struct PageGeometry {
    int32_t width = 0, height = 0;
    double base[6] = {1, 0, 0, 1, 0, 0};  // a b c d e f: x' = a x + c y + e
};
// False when the box is empty, not finite or larger than a raster may be.
bool PageGeometryAt(const double box[4], double dpi, PageGeometry& geometry, std::string& error);

class GlyphMasks;

// What the page's glyph masks hold now and how many were drawn from
// outlines over its life.
struct GlyphMaskStats {
    size_t masks = 0, bytes = 0, rasterised = 0;
};

class Page {
public:
    explicit Page(const PageGeometry& geometry);
    ~Page();
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    bool Valid() const { return surface_ != nullptr; }
    int32_t Width() const { return geometry_.width; }
    int32_t Height() const { return geometry_.height; }
    const PageGeometry& Geometry() const { return geometry_; }
    // Every pixel white, as a new page starts: those drawn since the last
    // clear (what a port drew, boxed), the rest being white still.
    void Clear();
    // The box [x0, x1) x [y0, y1) of the pixels drawn since the last clear,
    // which every drawing on the page widens; empty when x0 >= x1.
    int32_t* Drawn() { return drawn_; }
    // 0xRRGGBB of a pixel.
    uint32_t Pixel(int32_t x, int32_t y) const;
    // Interleaved 8-bit RGB, top row first.
    std::vector<uint8_t> Samples() const;
    bool WritePng(const std::string& path, std::string& error) const;
    cairo_surface_t* Surface() const { return surface_; }

    // Upright (or quarter-turned) filled glyphs are drawn once each into a
    // coverage mask, kept over the page's life (its ports and the pages of
    // a range that reuse it), oldest first out past this many bytes; each
    // later copy paints the colour through its mask. 0: every glyph filled
    // from its outline.
    static constexpr size_t kGlyphMaskBytes = 4 << 20;
    void SetGlyphMaskBytes(size_t bytes);
    GlyphMaskStats GlyphMaskState() const;
    GlyphMasks* Masks() const { return masks_.get(); }

private:
    PageGeometry geometry_;
    cairo_surface_t* surface_ = nullptr;
    std::unique_ptr<GlyphMasks> masks_;
    int32_t drawn_[4] = {0, 0, 0, 0};
    bool cleared_ = false;  // whitened whole once: later clears take the drawn box
};

// page white and of geometry's size for the next page: page itself,
// cleared, when it has that geometry (a new raster costs a fresh mapping of
// its pixels every page), else a new one; false, page empty, when there is
// no memory for it.
bool WhitePageFor(std::unique_ptr<Page>& page, const PageGeometry& geometry);

struct PortOptions {
    FILE* log = nullptr;                     // every call as a line of text
    // PortShowText's glyphs: the font technology lays the run out and gives
    // each glyph's outline (cached there for the font's life), which the
    // port fills, strokes or clips. Null: PortShowText answers 11.
    hostfonts::FontTechnology* fonts = nullptr;
};

// A port drawing into page (which must outlive it), holding one reference.
KGMPort* NewPagePort(Page& page, const PortOptions& options);
// A group port: records what it is told, to be tiled by PortSetPattern.
KGMPort* NewRecordingPort(const PortOptions& options);

int32_t PortAddReference(KGMPort* port);
int32_t PortRelease(KGMPort* port);
// Ports alive in the process, for the tests' balance.
int32_t LivePorts();

// Colour services whose NewGroupPort answers recording ports with these
// options (kept by pointer).
void InitPortColourServices(ColourServices& services, const PortOptions& options);

}  // namespace raster
