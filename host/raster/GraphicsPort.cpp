/*
 * Serves a table of PDF-style drawing calls, either painting them at once through cairo or
 * recording them for replay as a pattern cell. A drawing slot packs its arguments into a PortCall,
 * and Dispatch hands it to the port's Renderer when it has one, otherwise to Record.
 * Renderer::Apply changes the graphics state or paints; a tiling pattern is made by replaying a
 * recording through nested Renderers onto a small surface. Plain filled text goes through glyph
 * masks held by the Page. A page port borrows the Page's masks and drawn box, so the Page must
 * outlive it, and Clear relies on painting being noted there.
 */
#include "host/raster/GraphicsPort.h"

#include <cairo.h>
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <utility>

#include "host/HashBytes.h"
#include "host/codecs/ImageCodecs.h"
#include "host/fonts/FontTechnology.h"

namespace raster {

// Masks keyed by the outline's serial (an outline's address may come back
// for another glyph once its font is gone; a serial never does) or, for an
// outline without one, its own points; the device images of the glyph's x
// and y units exactly; and the origin's phase in quarter pixels along the
// axis that is not snapped to whole pixels.
class GlyphMasks {
public:
    // Two views of one glyph: surface is the whole A8 image, while coverage, width, height, left
    // and top describe just its inked part. BlendMask reads coverage; cairo needs the surface and
    // so steps back by inkX and inkY. With the surface's corner at -1 and ink from column 2, left
    // is 1 and inkX is 2, and 1 - 2 gives the surface's place again. The pointers belong to the
    // cache entry.
    struct Mask {
        cairo_surface_t* surface = nullptr;  // A8 coverage
        const uint8_t* coverage = nullptr;   // its rows
        int32_t width = 0, height = 0, stride = 0;
        int32_t left = 0, top = 0;           // its corner from the origin's whole pixel
        int32_t inkX = 0, inkY = 0;          // that corner in the surface
    };
    explicit GlyphMasks(size_t limit) : limit_(limit) {}
    ~GlyphMasks() { Trim(0); }
    GlyphMasks(const GlyphMasks&) = delete;
    GlyphMasks& operator=(const GlyphMasks&) = delete;

    // A lower limit takes effect at once. With 0 the cache empties, since an entry counts at least
    // its own size, and Find then answers null for each glyph, which sends text through the path
    // fill.
    void SetLimit(size_t bytes)
    {
        limit_ = bytes;
        Trim(bytes);
    }
    GlyphMaskStats Stats() const
    {
        GlyphMaskStats stats;
        stats.masks = order_.size();
        stats.bytes = bytes_;
        // Counts drawings over the cache's life, so it does not fall when masks are dropped: a
        // figure well above masks means glyphs are being drawn again.
        stats.rasterised = rasterised_;
        return stats;
    }

    // The glyph's mask with its origin at (quarterX / 4, quarterY / 4) of a
    // pixel, drawn now when it is not held; null when masks are off or the
    // glyph is too large or not finite: it is filled as a path then. Valid
    // until the next call.
    // unitsHash: UnitsHash(units), the same for a whole run.
    static uint64_t UnitsHash(const double units[4]) { return HashBytes(kHashBytesSeed, units, 4 * sizeof(double)); }
    // Probes the table by hash and then compares the whole key, because different keys can share a
    // hash. The units are compared as bytes to agree with the hash, which is taken over their
    // bytes: 0.0 and -0.0 count as different here. A glyph that cannot be rasterised leaves no
    // entry, so it is tried again on the next call.
    const Mask* Find(const hostfonts::GlyphOutline& outline, const double units[4], uint64_t unitsHash, int quarterX,
                     int quarterY)
    {
        if (limit_ == 0) return nullptr;
        uint64_t hash = unitsHash;
        if (outline.serial) {
            hash = HashBytes(hash, &outline.serial, sizeof outline.serial);
        } else {
            hash = HashBytes(hash, outline.kinds.data(), outline.kinds.size());
            hash = HashBytes(hash, outline.points.data(), outline.points.size() * sizeof(float));
        }
        // Packs both phases into one number without clashes, each being 0 to 3: (2, 0) gives 8 and
        // (0, 2) gives 2.
        const int32_t quarters = quarterX * 4 + quarterY;
        hash = HashBytes(hash, &quarters, sizeof quarters);
        if (!slots_.empty())
            for (size_t at = Home(hash);; at = (at + 1) & (slots_.size() - 1)) {
                Entry* e = slots_[at];
                if (!e) break;
                if (e->hash == hash && e->quarterX == quarterX && e->quarterY == quarterY &&
                    memcmp(e->units, units, sizeof e->units) == 0 && e->serial == outline.serial &&
                    (e->serial || (e->kinds == outline.kinds && e->points == outline.points))) {
                    e->used = true;
                    return &e->mask;
                }
            }
        // The entry is built on its own and joins the list only after Rasterise succeeds, so a
        // failure leaves the list, the table and the byte count as they were.
        Entry e;
        if (!Rasterise(outline, units, quarterX / 4.0, quarterY / 4.0, e.mask)) return nullptr;
        ++rasterised_;
        e.hash = hash;
        memcpy(e.units, units, sizeof e.units);
        e.quarterX = quarterX;
        e.quarterY = quarterY;
        e.serial = outline.serial;
        // With a serial the key needs no outline data. Without one the points are copied, as the
        // caller's outline need not live as long as the mask.
        if (!e.serial) {
            e.kinds = outline.kinds;
            e.points = outline.points;
        }
        // Counts what the entry really holds, so the surface's full height and stride are used
        // rather than the trimmed size: a surface 9 pixels wide and 10 high has a 12-byte stride
        // and counts 120 bytes.
        e.bytes = sizeof(Entry) + e.kinds.size() + e.points.size() * sizeof(float) +
                  (size_t)cairo_image_surface_get_stride(e.mask.surface) * cairo_image_surface_get_height(e.mask.surface);
        bytes_ += e.bytes;
        order_.push_front(std::move(e));
        Entry* made = &order_.front();
        // Marked as used so that DropOldest does not pick the new mask first. If it reaches the
        // back it is sent to the front once, with the older entries, their marks now cleared,
        // behind it; they go before it does.
        made->used = true;
        Insert(made);
        // The newest stays, even alone past the bound, until it is drawn.
        while (bytes_ > limit_ && order_.size() > 1) DropOldest();
        return &made->mask;
    }

private:
    // The entry has no destructor that frees the surface, so moving it into the list hands the raw
    // pointer over without a double release. The price is that whoever removes an entry must
    // destroy its surface, as DropOldest does.
    struct Entry {
        uint64_t hash = 0;
        double units[4] = {};
        int quarterX = 0, quarterY = 0;
        uint64_t serial = 0;
        std::vector<uint8_t> kinds;
        std::vector<float> points;
        Mask mask;
        size_t bytes = 0;
        bool used = false;                // found again since it was last at the front
    };
    // Sides past this are filled as paths: few, and a mask would be large.
    static constexpr double kLargestSide = 256;

    // The table of entries by hash: linear probes over a power-of-two size,
    // at most three quarters full.
    size_t Home(uint64_t hash) const
    {
        // Folds both halves of the hash together so that the upper 32 bits count too. The mask
        // works as a remainder only because the table's size is a power of two, and the table must
        // not be empty: Find tests for that and Insert grows first.
        const uint32_t folded = (uint32_t)hash ^ (uint32_t)(hash >> 32);
        return (size_t)(folded * 2654435761u) & (slots_.size() - 1);
    }
    void Insert(Entry* entry)
    {
        // An empty table starts at 1024 slots. It takes 768 entries, and the 769th doubles it,
        // since 769 * 4 = 3076 exceeds 1024 * 3 = 3072. The free slots matter for more than speed:
        // every probe loop here ends at a null slot.
        if ((used_ + 1) * 4 > slots_.size() * 3) {
            std::vector<Entry*> old(slots_.empty() ? 1024 : 2 * slots_.size(), nullptr);
            old.swap(slots_);
            // Reset because each entry put back below counts itself again. Those inner calls
            // cannot grow the table a second time, as it has just doubled.
            used_ = 0;
            for (Entry* e : old)
                if (e) Insert(e);
        }
        size_t at = Home(entry->hash);
        while (slots_[at]) at = (at + 1) & (slots_.size() - 1);
        slots_[at] = entry;
        ++used_;
    }
    void Erase(const Entry* entry)
    {
        // The entry must be in the table, or the search for its slot would not end. Removal leaves
        // no marker behind, so the run after it has to be closed up, or a later probe would stop
        // at the gap and miss entries beyond it.
        const size_t mask = slots_.size() - 1;
        size_t hole = Home(entry->hash);
        while (slots_[hole] != entry) hole = (hole + 1) & mask;
        // Later entries of the run move back into the hole when their home
        // does not lie after it.
        for (size_t at = (hole + 1) & mask; slots_[at]; at = (at + 1) & mask) {
            // Distances are taken modulo the table size so that runs may wrap round its end. In a
            // table of 8 with the hole at 0, an entry at 1 whose home is 7 has gone 2 steps, which
            // reaches past the hole 1 step back, so it moves. An entry at 1 whose home is 1 has
            // gone 0 steps and stays, since a probe for it never passes the hole.
            const size_t home = Home(slots_[at]->hash);
            if (((at - home) & mask) >= ((at - hole) & mask)) {
                slots_[hole] = slots_[at];
                hole = at;
            }
        }
        slots_[hole] = nullptr;
        --used_;
    }

    // (gx, gy) of the outline lands at (phaseX + units[0] gx + units[2] gy,
    // phaseY + units[1] gx + units[3] gy) from the origin's whole pixel.
    static bool Rasterise(const hostfonts::GlyphOutline& outline, const double units[4], double phaseX, double phaseY,
                          Mask& mask)
    {
        // All four corners of the outline's box are mapped, because a flip or a quarter turn
        // changes which of them ends up leftmost or topmost.
        const float* box = outline.box;
        double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
        for (int corner = 0; corner < 4; ++corner) {
            const double gx = box[corner & 1 ? 2 : 0], gy = box[corner & 2 ? 3 : 1];
            const double dx = phaseX + units[0] * gx + units[2] * gy, dy = phaseY + units[1] * gx + units[3] * gy;
            x0 = std::min(x0, dx), x1 = std::max(x1, dx);
            y0 = std::min(y0, dy), y1 = std::max(y1, dy);
        }
        // A pixel of margin each side for the antialiased edge.
        x0 = std::floor(x0) - 1, y0 = std::floor(y0) - 1;
        x1 = std::ceil(x1) + 1, y1 = std::ceil(y1) + 1;
        if (!(x1 - x0 <= kLargestSide && y1 - y0 <= kLargestSide)) return false;  // NaN too
        for (float v : outline.points)
            if (!std::isfinite(v)) return false;
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, (int)(x1 - x0), (int)(y1 - y0));
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surface);
            return false;
        }
        cairo_surface_flush(surface);
        // The outline is shifted so that the mask's corner becomes pixel (0, 0). A box spanning 0
        // to 5.3 at phase 0.25 covers 0.25 to 5.55, so x0 is -1, x1 is 7, the surface is 8 wide
        // and the origin is drawn at x = 1.25. The value -1 is kept as left to undo the shift when
        // painting.
        if (!hostfonts::FillOutline(outline, units, phaseX - x0, phaseY - y0, cairo_image_surface_get_data(surface),
                                    cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface),
                                    cairo_image_surface_get_stride(surface))) {
            cairo_surface_destroy(surface);
            return false;
        }
        // FillOutline wrote to the pixels behind cairo's back; cairo has to be told before it uses
        // the surface as a mask.
        cairo_surface_mark_dirty(surface);
        mask.surface = surface;
        mask.coverage = cairo_image_surface_get_data(surface);
        mask.width = cairo_image_surface_get_width(surface);
        mask.height = cairo_image_surface_get_height(surface);
        mask.stride = cairo_image_surface_get_stride(surface);
        mask.left = (int32_t)x0;
        mask.top = (int32_t)y0;
        TrimToInk(mask);
        return true;
    }

    // The oldest mask not found again since it came to the front; those
    // found again go back to the front on the way (a second chance: a hit
    // costs no list move).
    // The mask narrowed to its rows and columns with coverage (the margin
    // is often all 0), so that each copy touches only rows it changes; the
    // surface keeps the whole.
    static void TrimToInk(Mask& mask)
    {
        // Scans each row inward from both ends. The second inner loop needs no bound, since
        // line[first] is known to be non-zero. With ink in columns 2 to 4 and rows 1 to 6, the
        // mask becomes 3 by 6 and coverage advances by one stride plus 2.
        int32_t top = mask.height, bottom = -1, left = mask.width, right = -1;
        for (int32_t row = 0; row < mask.height; ++row) {
            const uint8_t* line = mask.coverage + (size_t)row * mask.stride;
            int32_t first = 0;
            while (first < mask.width && !line[first]) ++first;
            if (first == mask.width) continue;
            int32_t last = mask.width - 1;
            while (!line[last]) --last;
            top = std::min(top, row), bottom = row;
            left = std::min(left, first), right = std::max(right, last);
        }
        if (bottom < 0) {
            // A glyph that leaves no coverage is still kept, as a mask of size 0, so it is not
            // drawn again each time; BlendMask's loops then have nothing to do.
            mask.width = mask.height = 0;
            return;
        }
        mask.coverage += (size_t)top * mask.stride + left;
        mask.left += left, mask.top += top;
        mask.inkX = left, mask.inkY = top;
        mask.width = right - left + 1, mask.height = bottom - top + 1;
    }

    void DropOldest()
    {
        // Each entry passed over loses its mark, so the loop ends after one round at the latest,
        // even when all were marked. Moving by splice leaves the node where it is in memory, and
        // the table's pointers stay good.
        while (order_.size() > 1 && order_.back().used) {
            order_.back().used = false;
            order_.splice(order_.begin(), order_, std::prev(order_.end()));
        }
        Entry& e = order_.back();
        // Erase reads the entry's hash and compares its address, so it must come before pop_back
        // frees the node.
        Erase(&e);
        bytes_ -= e.bytes;
        cairo_surface_destroy(e.mask.surface);
        order_.pop_back();
    }
    void Trim(size_t bound)
    {
        while (bytes_ > bound && !order_.empty()) DropOldest();
    }

    size_t limit_;
    size_t bytes_ = 0, rasterised_ = 0;
    // Has to stay a list: slots_ holds the addresses of its entries, and Find returns a pointer
    // into one, so entries must not move when others come or go.
    std::list<Entry> order_;  // newest first
    std::vector<Entry*> slots_;  // entries of order_ by hash
    size_t used_ = 0;
};

namespace {

// Plain counters without a lock, like the reference counts in the ports, so ports are to be made
// and released on one thread at a time.
int32_t gLivePorts = 0;
uint32_t gNextPortId = 1;

// PDF matrices [a b c d e f]: x' = a x + c y + e, y' = b x + d y + f.
struct Matrix {
    double m[6] = {1, 0, 0, 1, 0, 0};
};
// first applied, then second.
Matrix Multiply(const Matrix& first, const Matrix& second)
{
    // Order matters. A move by 10 followed by a scaling by 2 gives m[4] = 10 * 2 + 0 = 20, whereas
    // the scaling followed by the move gives 10. Concat relies on this by passing the new matrix
    // first and the CTM second.
    const double* a = first.m;
    const double* b = second.m;
    Matrix r;
    r.m[0] = a[0] * b[0] + a[1] * b[2];
    r.m[1] = a[0] * b[1] + a[1] * b[3];
    r.m[2] = a[2] * b[0] + a[3] * b[2];
    r.m[3] = a[2] * b[1] + a[3] * b[3];
    r.m[4] = a[4] * b[0] + a[5] * b[2] + b[4];
    r.m[5] = a[4] * b[1] + a[5] * b[3] + b[5];
    return r;
}
Matrix FromFloats(const float* f)
{
    Matrix r;
    for (int i = 0; i < 6; ++i) r.m[i] = f[i];
    return r;
}
// Answers false and leaves out untouched when the matrix flattens the plane or its determinant is
// not finite. For a scaling by 2 with a move by 10 the determinant is 4, and the inverse scales by
// 0.5 and moves by -(10 * 0.5) = -5.
bool Invert(const Matrix& in, Matrix& out)
{
    const double* a = in.m;
    const double det = a[0] * a[3] - a[1] * a[2];
    if (det == 0 || !std::isfinite(det)) return false;
    out.m[0] = a[3] / det;
    out.m[1] = -a[1] / det;
    out.m[2] = -a[2] / det;
    out.m[3] = a[0] / det;
    out.m[4] = -(a[4] * out.m[0] + a[5] * out.m[2]);
    out.m[5] = -(a[4] * out.m[1] + a[5] * out.m[3]);
    return true;
}
void Transform(const Matrix& t, double x, double y, double& ox, double& oy)
{
    ox = t.m[0] * x + t.m[2] * y + t.m[4];
    oy = t.m[1] * x + t.m[3] * y + t.m[5];
}
cairo_matrix_t ToCairo(const Matrix& t)
{
    cairo_matrix_t c;
    cairo_matrix_init(&c, t.m[0], t.m[1], t.m[2], t.m[3], t.m[4], t.m[5]);
    return c;
}
bool FiniteMatrix(const Matrix& t)
{
    for (double v : t.m)
        if (!std::isfinite(v)) return false;
    return true;
}

// A path segment in device space.
struct Segment {
    enum Kind : uint8_t { move, line, curve, close } kind;
    double x[3], y[3];
};

// Holds one reference to a colour space for as long as it lives, so that copying a State or a
// recorded call keeps the count right. Assignment retains the new space before it releases the old
// one, which keeps a self-assignment from freeing the object in between.
struct SpaceRef {
    ColourSpace* space = nullptr;
    SpaceRef() = default;
    explicit SpaceRef(ColourSpace* s) : space(s) { RetainSpace(s); }
    SpaceRef(const SpaceRef& o) : space(o.space) { RetainSpace(space); }
    SpaceRef& operator=(const SpaceRef& o)
    {
        RetainSpace(o.space);
        ReleaseSpace(space);
        space = o.space;
        return *this;
    }
    ~SpaceRef() { ReleaseSpace(space); }
};

struct PortObject;
// Holds a reference of its own rather than taking over the caller's, so a caller that made the
// port still has to release it. The bodies come after PortObject, whose fields they need.
struct PortRef {
    PortObject* port = nullptr;
    PortRef() = default;
    explicit PortRef(PortObject* p);
    PortRef(const PortRef& o);
    PortRef& operator=(const PortRef& o);
    ~PortRef();
};

// Shared among saved states through a shared_ptr. SetPattern makes a new one instead of changing
// this one, so a pattern set after GSave does not alter the state GRestore brings back.
struct PatternState {
    PortRef cell;
    KGMPatternRecord record{};
};

// Copied whole by GSave and moved back by GRestore, path included. Path points are stored in
// device space, already through the CTM of their time, so a later Concat does not move them; line
// width and dash lengths stay in user units and follow the CTM in force at the stroke.
struct State {
    Matrix ctm;
    std::vector<Segment> path;
    bool hasCurrent = false;
    double startX = 0, startY = 0;  // the subpath's first point, for ClosePath
    SpaceRef space;                 // null: DeviceGray
    float components[4] = {0, 0, 0, 0};
    float rgb[3] = {0, 0, 0};
    std::shared_ptr<PatternState> pattern;
    double lineWidth = 1, miterLimit = 10;
    int32_t cap = 0, join = 0;
    std::vector<double> dash;
    double dashPhase = 0;
    uint8_t paintFlag = 0, strokeFlag = 0;
    uint32_t clip = 0;              // names the clip: 0 the whole raster
};

// One call as the port's table received it; a recorded call holds copies
// of what the pointers showed.
struct PortCall {
    // Decides which of the other fields mean anything. For a call being served the pointers are
    // the caller's and hold only until it returns.
    int32_t slot = 0;
    float f[6] = {};
    int32_t i = 0;
    const float* values = nullptr;  // dash lengths, colour components, matrix
    int32_t count = 0;
    KGMColourSpace* space = nullptr;
    const KGMImageBand* band = nullptr;
    const KGMTextRecord* text = nullptr;
    const KGMPatternRecord* pattern = nullptr;
};

// Owns whatever a recorded call points to. The pointers inside call lead into this same object's
// vectors and records, so it is kept behind a unique_ptr and must not be copied or moved: the
// copy's call would still point into the old one.
struct StoredCall {
    PortCall call;
    std::vector<float> values;
    SpaceRef space;
    KGMImageBand band{};
    std::vector<uint8_t> rows;
    std::vector<float> decode;
    KGMTextRecord text{};
    std::vector<uint8_t> textBytes;
    std::vector<Fixed> design;
    KGMPatternRecord pattern{};
    PortRef cell;
};

// 0 stands for a kind it does not know, which makes Image refuse the band unless a colour space or
// the stencil flag settles the count.
int32_t BandComponents(int16_t colourKind)
{
    return colourKind == kgmImageOneComponent ? 1 : colourKind == kgmImageThreeComponents ? 3 : colourKind == kgmImageFourComponents ? 4 : 0;
}

// The band's size in bytes, or -1 when the record cannot describe pixels.
int64_t BandBytes(const KGMImageBand& band)
{
    if (band.x1 <= band.x0 || band.y1 <= band.y0 || band.rowBytes <= 0 || !band.rows) return -1;
    if (band.bitsPerPixel <= 0 || band.bitsPerPixel > 64) return -1;
    // A row's bits are rounded up to bytes: 10 pixels of 1 bit need (10 + 7) / 8 = 2 bytes. A
    // rowBytes of 4 is then accepted as padding, and 3 rows count 12 bytes, the last row's padding
    // included, so the caller's buffer has to hold that too.
    const int64_t need = ((int64_t)(band.x1 - band.x0) * band.bitsPerPixel + 7) / 8;
    if (need > band.rowBytes) return -1;
    return (int64_t)band.rowBytes * (band.y1 - band.y0);
}

// Widens drawn, the page's box of drawn pixels (null: not a page's), to
// take in the device box [x0, x1) x [y0, y1) and a pixel round it for the
// antialiased edge; a box not finite takes in the whole page.
void NoteDrawn(int32_t* drawn, cairo_t* cr, double x0, double y0, double x1, double y1)
{
    if (!drawn) return;
    cairo_surface_t* target = cairo_get_target(cr);
    const int32_t w = cairo_image_surface_get_width(target), h = cairo_image_surface_get_height(target);
    int32_t box[4] = {0, 0, w, h};
    if (std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1)) {
        // Rounds outward, adds a pixel and clamps to the raster: sides at 10.2 and 20.5 become 9
        // and 22. Clamping happens in double, before the cast, because a huge coordinate would not
        // fit an int32. Sides given in the wrong order are sorted, which can make the box too
        // large but not too small.
        box[0] = (int32_t)std::max(0.0, std::min((double)w, std::floor(std::min(x0, x1)) - 1));
        box[1] = (int32_t)std::max(0.0, std::min((double)h, std::floor(std::min(y0, y1)) - 1));
        box[2] = (int32_t)std::max(0.0, std::min((double)w, std::ceil(std::max(x0, x1)) + 1));
        box[3] = (int32_t)std::max(0.0, std::min((double)h, std::ceil(std::max(y0, y1)) + 1));
    }
    if (box[0] >= box[2] || box[1] >= box[3]) return;
    // An empty page box is replaced rather than joined; joining would stretch every first box to
    // the corner (0, 0), where Clear leaves the empty one.
    if (drawn[0] >= drawn[2] || drawn[1] >= drawn[3]) {
        memcpy(drawn, box, sizeof box);
        return;
    }
    drawn[0] = std::min(drawn[0], box[0]), drawn[1] = std::min(drawn[1], box[1]);
    drawn[2] = std::max(drawn[2], box[2]), drawn[3] = std::max(drawn[3], box[3]);
}

// The device box of the user-space box [x0, x1) x [y0, y1) under cr's matrix.
void NoteDrawnUser(int32_t* drawn, cairo_t* cr, double x0, double y0, double x1, double y1)
{
    if (!drawn) return;
    // Under a rotation any corner can be the outermost, so all four are mapped and the smallest
    // and largest taken.
    double xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
    for (int i = 0; i < 4; ++i) cairo_user_to_device(cr, &xs[i], &ys[i]);
    NoteDrawn(drawn, cr, *std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4), *std::max_element(xs, xs + 4),
              *std::max_element(ys, ys + 4));
}

class Renderer {
public:
    // base is both the starting CTM and the space that pattern matrices are relative to, and it
    // stays fixed while Concat changes the CTM. masks and drawn are borrowed. A pattern cell gets
    // the page's masks but no drawn box, since its pixels are the tile's and the paint that uses
    // the tile notes the page's own.
    Renderer(cairo_surface_t* surface, const Matrix& base, const PortOptions& options, GlyphMasks* masks,
             int tileDepth = 0, int32_t* drawn = nullptr)
        : cr_(cairo_create(surface)), base_(base), options_(options), masks_(masks), tileDepth_(tileDepth),
          drawn_(drawn)
    {
        state_.ctm = base;
        // Curves flattened to a quarter pixel, as the peers flatten them.
        // (cairo's fast 4 x 4 scan converter would halve a page of strokes'
        // time, but its edges fall outside the peers' bound.)
        cairo_set_tolerance(cr_, 0.25);
    }
    ~Renderer() { cairo_destroy(cr_); }

    // Uncoloured pattern cells: every paint in this colour.
    void ForceColour(const float rgb[3])
    {
        // From here on PlainSource answers true, so colours and patterns the cell sets still
        // change its state but no longer choose the colour of fills, strokes and stencils.
        forced_ = true;
        memcpy(forcedRGB_, rgb, sizeof forcedRGB_);
    }
    cairo_t* Context() const { return cr_; }
    // How many values PortSetColor reads now.
    int32_t ColourCount() const { return ColourComponents(state_.space.space); }

    int32_t Apply(const PortCall& c);

private:
    void Add(Segment::Kind kind, int points, const float* xy);
    void BuildPath(const std::vector<Segment>& path);
    int32_t Paint(bool evenOdd);
    int32_t Stroke();
    int32_t Clip(bool evenOdd);
    bool PlainSource() const;
    int32_t SetSource();
    void ApplyStrokeStyle();
    int32_t Image(const KGMImageBand& band, KGMColourSpace* space, const float* inverse, int32_t flag);
    int32_t ShowText(const KGMTextRecord& text, int32_t mode);
    bool WholePixelClip(int32_t edges[4]);
    cairo_pattern_t* TilePattern(const PatternState& pattern);

    cairo_t* cr_;
    Matrix base_;
    PortOptions options_;
    GlyphMasks* masks_;  // the page's; null: glyphs are filled as paths
    int tileDepth_;  // pattern cells drawn inside pattern cells
    int32_t* drawn_;     // the page's box of drawn pixels; null: not a page
    State state_;
    std::vector<State> saved_;
    bool forced_ = false;
    float forcedRGB_[3] = {};
    std::vector<uint8_t> pixels_;  // image conversion, reused
    // Lives outside State on purpose: GRestore must not wind it back. Clip makes 1, GSave, Clip
    // makes 2, GRestore returns to 1, and the next Clip makes 3; reusing 2 would find the other
    // clip's rectangle in clipRects_.
    uint32_t clips_ = 0;           // clips made: the next one's name
    // The last clips asked about: the raster's pixels within each when it
    // is one whole-pixel rectangle.
    struct ClipRect {
        // Starts at a name no clip has been given, so an unused place does not match the unclipped
        // state, whose name is 0.
        uint32_t clip = UINT32_MAX;
        bool whole = false;
        int32_t edges[4] = {};
    };
    ClipRect clipRects_[4];
    uint32_t clipRectNext_ = 0;
};

// With a renderer it is a page port and paints at once; without one it records. The KGMPort must
// stay the first member, because ObjectOf turns the module's pointer into this type by a plain
// cast.
struct PortObject {
    KGMPort head;  // first: the module's view
    int32_t references = 1;
    uint32_t id = 0;
    PortOptions options;
    std::unique_ptr<Renderer> renderer;           // page ports
    std::vector<std::unique_ptr<StoredCall>> recorded;  // group ports
    // A group port has no renderer to ask how many values SetColor reads, and that call brings no
    // count, so the number is tracked here along with GSave and GRestore. The bottom entry is 1
    // for the initial DeviceGray and is never popped.
    std::vector<int32_t> componentStack{1};       // group ports: components of SetColor
};

PortRef::PortRef(PortObject* p) : port(p)
{
    if (p) ++p->references;
}
PortRef::PortRef(const PortRef& o) : PortRef(o.port) {}
PortRef& PortRef::operator=(const PortRef& o)
{
    // The new port gets its reference before the old one is released. If both are the same port,
    // the count goes up and down again without touching 0.
    PortObject* old = port;
    port = o.port;
    if (port) ++port->references;
    if (old) PortRelease(&old->head);
    return *this;
}
PortRef::~PortRef()
{
    if (port) PortRelease(&port->head);
}

PortObject* ObjectOf(KGMPort* port) { return reinterpret_cast<PortObject*>(port); }

// ---- the renderer ------------------------------------------------------------------------

void Renderer::Add(Segment::Kind kind, int points, const float* xy)
{
    // A segment with any point that is not finite is dropped whole, before the state changes, so
    // later segments join on to the last good point. This keeps such values from reaching cairo,
    // whose contexts stay in error once they fail.
    Segment s{};
    s.kind = kind;
    for (int p = 0; p < points; ++p) Transform(state_.ctm, xy[2 * p], xy[2 * p + 1], s.x[p], s.y[p]);
    for (int p = 0; p < points; ++p)
        if (!std::isfinite(s.x[p]) || !std::isfinite(s.y[p])) return;
    if (kind != Segment::move && !state_.hasCurrent) {
        // A segment without a current point starts one where it begins.
        Segment m{};
        m.kind = Segment::move;
        m.x[0] = s.x[0];
        m.y[0] = s.y[0];
        state_.path.push_back(m);
        state_.startX = m.x[0];
        state_.startY = m.y[0];
        state_.hasCurrent = true;
    }
    if (kind == Segment::move) {
        state_.startX = s.x[0];
        state_.startY = s.y[0];
        state_.hasCurrent = true;
    }
    state_.path.push_back(s);
}

void Renderer::BuildPath(const std::vector<Segment>& path)
{
    // The identity is set because the points are in device space already; under another matrix
    // cairo would transform them twice.
    cairo_identity_matrix(cr_);
    cairo_new_path(cr_);
    for (const Segment& s : path) {
        switch (s.kind) {
        case Segment::move: cairo_move_to(cr_, s.x[0], s.y[0]); break;
        case Segment::line: cairo_line_to(cr_, s.x[0], s.y[0]); break;
        case Segment::curve: cairo_curve_to(cr_, s.x[0], s.y[0], s.x[1], s.y[1], s.x[2], s.y[2]); break;
        case Segment::close: cairo_close_path(cr_); break;
        }
    }
}

// False while a pattern paints.
bool Renderer::PlainSource() const
{
    // A pattern counts only while the current space is a Pattern space. One set under another
    // space stays stored and has no effect on painting until the space or the pattern changes.
    return forced_ || !state_.pattern || !state_.space.space || state_.space.space->kind != colourKindPattern;
}

int32_t Renderer::SetSource()
{
    if (!PlainSource()) {
        // Builds the tile anew for each paint and gives up this reference after cairo has taken
        // its own. Answer 1 means the tile could not be made, and the caller then paints nothing.
        cairo_pattern_t* tile = TilePattern(*state_.pattern);
        if (!tile) return 1;
        cairo_set_source(cr_, tile);
        cairo_pattern_destroy(tile);
        return 0;
    }
    const float* rgb = forced_ ? forcedRGB_ : state_.rgb;
    cairo_set_source_rgb(cr_, rgb[0], rgb[1], rgb[2]);
    return 0;
}

int32_t Renderer::Paint(bool evenOdd)
{
    int32_t err = 0;
    if (!state_.path.empty()) {
        BuildPath(state_.path);
        cairo_set_fill_rule(cr_, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        err = SetSource();
        if (err == 0) {
            if (drawn_) {
                // Under the identity both extents are in device pixels, and their overlap is what
                // the fill can touch. If path and clip do not meet, the sides cross over and
                // NoteDrawn sorts them, noting the gap between them: needless, but harmless to
                // Clear.
                double x0, y0, x1, y1, cx0, cy0, cx1, cy1;
                cairo_path_extents(cr_, &x0, &y0, &x1, &y1);
                cairo_clip_extents(cr_, &cx0, &cy0, &cx1, &cy1);
                NoteDrawn(drawn_, cr_, std::max(x0, cx0), std::max(y0, cy0), std::min(x1, cx1), std::min(y1, cy1));
            }
            cairo_fill(cr_);
        }
        cairo_new_path(cr_);
    }
    // Painting uses up the path even when the source failed or nothing was drawn, so a caller that
    // needs it again has to build it again, as ShowText does.
    state_.path.clear();
    state_.hasCurrent = false;
    return err;
}

void Renderer::ApplyStrokeStyle()
{
    const double* m = state_.ctm.m;
    // The square root of the determinant is the mean scale of the CTM. At 300 dpi with no other
    // scaling it is 300 / 72 = 4.1667, so a width of 0 becomes 0.24 user units, which is one
    // pixel.
    const double expansion = std::sqrt(std::fabs(m[0] * m[3] - m[1] * m[2]));
    // A width of 0 is the thinnest line the device draws: one pixel.
    double width = state_.lineWidth;
    if (width <= 0 && expansion > 0) width = 1 / expansion;
    cairo_set_line_width(cr_, width);
    cairo_set_line_cap(cr_, (cairo_line_cap_t)std::max(0, std::min(2, state_.cap)));
    cairo_set_line_join(cr_, (cairo_line_join_t)std::max(0, std::min(2, state_.join)));
    cairo_set_miter_limit(cr_, std::max(1.0, state_.miterLimit));
    // cairo puts the whole context into an error state for a negative length or a pattern that
    // adds up to 0, and nothing would be drawn after that. Such dashes, [0 0] for instance, are
    // stroked as a solid line instead.
    double total = 0;
    bool valid = true;
    for (double d : state_.dash) {
        total += d;
        valid = valid && d >= 0 && std::isfinite(d);
    }
    if (!state_.dash.empty() && valid && total > 0)
        cairo_set_dash(cr_, state_.dash.data(), (int)state_.dash.size(), state_.dashPhase);
    else
        cairo_set_dash(cr_, nullptr, 0, 0);
}

int32_t Renderer::Stroke()
{
    int32_t err = 0;
    if (!state_.path.empty()) {
        BuildPath(state_.path);
        // The path stays in device space; the width and dashes are in the
        // user space of the CTM.
        if (FiniteMatrix(state_.ctm) && state_.ctm.m[0] * state_.ctm.m[3] - state_.ctm.m[1] * state_.ctm.m[2] != 0) {
            // Set only after the path is built, so that just the pen is transformed; a CTM that
            // scales x and y differently then gives an elliptical pen. A CTM that cannot be
            // inverted would put cairo's context in error, so the test above skips the stroke and
            // the path is dropped with answer 0.
            cairo_matrix_t ctm = ToCairo(state_.ctm);
            cairo_set_matrix(cr_, &ctm);
            ApplyStrokeStyle();
            err = SetSource();
            if (err == 0) {
                if (drawn_) {
                    // The points' box and half the width each side, a
                    // mitred corner's reach included.
                    double x0, y0, x1, y1;
                    // The CTM is in force here, so the extents and the reach are both in user
                    // units and NoteDrawnUser takes them to the device. A width of 2 with a miter
                    // limit of 10 reaches 2 / 2 * 10 = 10 units on each side.
                    cairo_path_extents(cr_, &x0, &y0, &x1, &y1);
                    const double reach = cairo_get_line_width(cr_) / 2 * std::max(1.0, cairo_get_miter_limit(cr_));
                    NoteDrawnUser(drawn_, cr_, x0 - reach, y0 - reach, x1 + reach, y1 + reach);
                }
                cairo_stroke(cr_);
            }
            cairo_identity_matrix(cr_);
        }
        cairo_new_path(cr_);
    }
    state_.path.clear();
    state_.hasCurrent = false;
    return err;
}

int32_t Renderer::Clip(bool evenOdd)
{
    // cairo_clip uses up cairo's copy of the path, but state_.path is kept, so a fill or stroke
    // may follow on the same path; NewPath or a paint clears it. Clips only ever shrink, and
    // GRestore is the way back to a larger one.
    BuildPath(state_.path);
    cairo_set_fill_rule(cr_, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_clip(cr_);  // an empty path clips everything away, as it should
    state_.clip = ++clips_;
    return 0;
}

cairo_pattern_t* Renderer::TilePattern(const PatternState& pattern)
{
    const KGMPatternRecord& r = pattern.record;
    // Each level draws its cell nine times: a few levels are all a page needs.
    if (tileDepth_ >= 3) return nullptr;
    // Steps of 0 would give no tile at all. Negative steps are allowed and lose their sign below,
    // since repeating in both directions gives the same grid.
    if (!pattern.cell.port || !std::isfinite(r.xStep) || !std::isfinite(r.yStep) || r.xStep == 0 || r.yStep == 0)
        return nullptr;
    // Pattern space to device: through the page's default space.
    const Matrix toDevice = Multiply(FromFloats(r.matrix), base_);
    if (!FiniteMatrix(toDevice)) return nullptr;
    const double sx = std::hypot(toDevice.m[0], toDevice.m[1]), sy = std::hypot(toDevice.m[2], toDevice.m[3]);
    const double xStep = std::fabs(r.xStep), yStep = std::fabs(r.yStep);
    // The tile must have whole pixels, so the step is rounded and the remainder left to the source
    // matrix. A step of 10 at scale 4.1667 is 41.67 pixels; the tile is made 42 wide, drawn at 4.2
    // pixels a unit, and deviceToTile squeezes it back to 41.67.
    const double tw = std::round(xStep * sx), th = std::round(yStep * sy);
    if (!(tw >= 1 && th >= 1 && tw <= 8192 && th <= 8192)) return nullptr;
    cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, (int)tw, (int)th);
    if (cairo_surface_status(tile) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(tile);
        return nullptr;
    }
    // Pattern space onto the tile's pixels, y kept as the device has it.
    const double flipY = toDevice.m[3] < 0 ? -1 : 1;
    Matrix toTile;
    // Maps one step onto the full tile. On the usual page, where y runs up and device rows run
    // down, flipY is -1: pattern y = 0 lands at th, the bottom, and y = yStep at 0. The tile is
    // upright then, and sampling needs no further flip.
    toTile.m[0] = tw / xStep;
    toTile.m[3] = flipY * th / yStep;
    toTile.m[5] = flipY < 0 ? th : 0;
    // A cell may reach past its step: it is drawn at its eight neighbours'
    // places too, each clipped to the box.
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) {
            Matrix shift;
            shift.m[4] = i * xStep;
            shift.m[5] = j * yStep;
            // A fresh renderer for each of the nine places starts from the default state, so
            // nothing set in one replay leaks into the next; only the tile surface is shared. The
            // shift comes first in the product because it is measured in pattern units.
            Renderer cell(tile, Multiply(shift, toTile), options_, masks_, tileDepth_ + 1);
            if (r.paintType == kgmPatternUncoloured) cell.ForceColour(forced_ ? forcedRGB_ : state_.rgb);
            cairo_matrix_t m = ToCairo(Multiply(shift, toTile));
            cairo_set_matrix(cell.Context(), &m);
            // The box is traced under the cell's matrix, but the clip is made after the return to
            // the identity; cairo keeps path points in device space, so the rectangle stays put.
            cairo_rectangle(cell.Context(), r.bbox[0], r.bbox[1], r.bbox[2] - r.bbox[0], r.bbox[3] - r.bbox[1]);
            cairo_identity_matrix(cell.Context());
            cairo_clip(cell.Context());
            // The answers are not looked at: a call the cell's renderer refuses is skipped and the
            // replay goes on.
            for (const std::unique_ptr<StoredCall>& call : pattern.cell.port->recorded) cell.Apply(call->call);
        }
    cairo_surface_flush(tile);
    cairo_pattern_t* source = cairo_pattern_create_for_surface(tile);
    cairo_surface_destroy(tile);
    cairo_pattern_set_extend(source, CAIRO_EXTEND_REPEAT);
    // Device to tile pixels.
    Matrix tileToDevice, inverseTile;
    // Needs no check, since tw and th are at least 1 and the steps are finite and not 0. The
    // second inversion is checked, because toDevice holds the pattern's own matrix, which may
    // flatten the plane.
    Invert(toTile, inverseTile);
    tileToDevice = Multiply(inverseTile, toDevice);
    Matrix deviceToTile;
    if (!Invert(tileToDevice, deviceToTile)) {
        cairo_pattern_destroy(source);
        return nullptr;
    }
    cairo_matrix_t m = ToCairo(deviceToTile);
    cairo_pattern_set_matrix(source, &m);
    return source;
}

// The band's samples to premultiplied opaque pixels (or a mask for a
// stencil), then drawn through pixel space -> user -> device.
int32_t Renderer::Image(const KGMImageBand& band, KGMColourSpace* hostSpace, const float* inverse, int32_t flag)
{
    // Bands may come straight from a caller or from a recording, so the record is checked here as
    // well. Every refusal in this method comes before NewColourSpace below, which is why none of
    // them has to release anything.
    if (!inverse || BandBytes(band) < 0) return 1;
    ColourSpace* space = hostSpace ? SpaceOf(hostSpace) : nullptr;
    if (hostSpace && !space) return 1;
    const bool stencil = flag == kgmImageStencil;
    int32_t components = BandComponents(band.colourKind);
    if (space) components = ColourComponents(space);
    if (stencil) components = 1;
    if (components <= 0 || band.bitsPerPixel % components != 0) return 1;
    // Bits per component follow from the pixel's size: 24 bits with 3 components gives 8. Only
    // sizes that pack evenly into bytes, or are whole bytes, go on, and the sample reader below
    // depends on that.
    const int bpc = band.bitsPerPixel / components;
    if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16) return 1;
    ColourSpace* device = nullptr;
    if (!space && !stencil) {
        device = NewColourSpace(components == 1 ? colourKindDeviceGray : components == 3 ? colourKindDeviceRGB : colourKindDeviceCMYK);
        space = device;
    }
    const int width = band.x1 - band.x0, height = band.y1 - band.y0;
    const int stride = cairo_format_stride_for_width(stencil ? CAIRO_FORMAT_A8 : CAIRO_FORMAT_ARGB32, width);
    // Must not be resized while the image surface below exists, as that surface uses this memory
    // directly. It is kept between calls so that a run of bands does not allocate each time.
    pixels_.assign((size_t)stride * height, 0);
    const double maxSample = (double)((1u << bpc) - 1);
    const bool indexed = space && space->kind == colourKindIndexed;
    float dmin[4], dmax[4];
    for (int c = 0; c < components; ++c) {
        // Decode maps sample 0 to dmin and the largest sample to dmax. Without one, an Indexed
        // image maps samples to themselves: with 2 bits, sample 3 gives 0 + 3 * 3 / 3 = entry 3.
        // For Lab, a takes range[0] and range[1] and b takes range[2] and range[3].
        if (band.decode) {
            dmin[c] = band.decode[2 * c];
            dmax[c] = band.decode[2 * c + 1];
        } else if (space && space->kind == colourKindLab) {  // L in 0..100, a and b over their ranges
            dmin[c] = c == 0 ? 0 : space->range[2 * c - 2];
            dmax[c] = c == 0 ? 100 : space->range[2 * c - 1];
        } else {
            dmin[c] = 0;
            dmax[c] = indexed ? (float)maxSample : 1;
        }
    }
    // One-component 8-bit-or-less images through a table of every sample.
    std::vector<uint32_t> table;
    // At most 256 conversions then serve the whole band, however many pixels it has. An empty
    // table is the sign for the pixel loop to convert each pixel by itself.
    if (components == 1 && bpc <= 8 && !stencil) {
        table.resize((size_t)1 << bpc);
        for (size_t v = 0; v < table.size(); ++v) {
            float value = (float)(dmin[0] + v * (dmax[0] - dmin[0]) / maxSample), rgb[3];
            ToRGB(space, &value, rgb);
            table[v] = 0xFF000000u | ((uint32_t)std::lround(rgb[0] * 255) << 16) |
                       ((uint32_t)std::lround(rgb[1] * 255) << 8) | (uint32_t)std::lround(rgb[2] * 255);
        }
    }
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = band.rows + (size_t)y * band.rowBytes;
        uint8_t* out = pixels_.data() + (size_t)y * stride;
        uint32_t* out32 = reinterpret_cast<uint32_t*>(out);
        for (int x = 0; x < width; ++x) {
            // Samples are packed from the high bit down, and rows start on a byte. For 4-bit grey
            // at x = 1, bit is 4, the shift is 8 - 4 - 4 = 0 and the low half of byte 0 is taken.
            // 16-bit samples have their high byte first.
            auto sample = [&](int c) -> uint32_t {
                const int64_t bit = ((int64_t)x * components + c) * bpc;
                if (bpc == 8) return row[bit >> 3];
                if (bpc == 16) return (uint32_t)(row[bit >> 3] << 8 | row[(bit >> 3) + 1]);
                return (uint32_t)(row[bit >> 3] >> (8 - bpc - (bit & 7))) & ((1u << bpc) - 1);
            };
            if (stencil) {
                const float value = dmin[0] + sample(0) * (dmax[0] - dmin[0]) / (float)maxSample;
                // A stencil paints where the decoded value is 0: with the default decode that is
                // sample 0, and a decode of [1 0] turns it round.
                out[x] = value < 0.5f ? 255 : 0;
            } else if (!table.empty()) {
                out32[x] = table[sample(0)];
            } else {
                float values[4], rgb[3];
                for (int c = 0; c < components; ++c)
                    values[c] = (float)(dmin[c] + sample(c) * (dmax[c] - dmin[c]) / maxSample);
                ToRGB(space, values, rgb);
                out32[x] = 0xFF000000u | ((uint32_t)std::lround(rgb[0] * 255) << 16) |
                           ((uint32_t)std::lround(rgb[1] * 255) << 8) | (uint32_t)std::lround(rgb[2] * 255);
            }
        }
    }
    // The temporary space was needed only for ToRGB; from here on the pixels are plain sRGB.
    if (device) ReleaseSpace(device);
    cairo_surface_t* image = cairo_image_surface_create_for_data(
        pixels_.data(), stencil ? CAIRO_FORMAT_A8 : CAIRO_FORMAT_ARGB32, width, height, stride);
    // The given matrix takes the image's pixel space to user space, and the CTM goes on to the
    // device. The band is drawn at its own x0 and y0 in that space, so bands of one image line up
    // under the same matrix.
    const Matrix pixelToDevice = Multiply(FromFloats(inverse), state_.ctm);
    const double det = pixelToDevice.m[0] * pixelToDevice.m[3] - pixelToDevice.m[1] * pixelToDevice.m[2];
    int32_t err = 0;
    if (FiniteMatrix(pixelToDevice) && det != 0) {
        cairo_save(cr_);
        cairo_matrix_t m = ToCairo(pixelToDevice);
        cairo_set_matrix(cr_, &m);
        cairo_new_path(cr_);
        cairo_rectangle(cr_, band.x0, band.y0, width, height);
        cairo_clip(cr_);
        if (drawn_) {
            double x0, y0, x1, y1;
            cairo_clip_extents(cr_, &x0, &y0, &x1, &y1);
            NoteDrawnUser(drawn_, cr_, x0, y0, x1, y1);
        }
        cairo_pattern_t* source = cairo_pattern_create_for_surface(image);
        cairo_matrix_t offset;
        // A cairo source matrix goes from the drawing space to the surface, hence the minus signs:
        // pixel x0 of the image is column 0 of the band. Extending by PAD repeats the edge
        // samples, so filtering at the band's border does not mix in transparent pixels; the clip
        // keeps the repeats out of sight.
        cairo_matrix_init_translate(&offset, -band.x0, -band.y0);
        cairo_pattern_set_matrix(source, &offset);
        cairo_pattern_set_extend(source, CAIRO_EXTEND_PAD);
        // Enlarged samples stay sharp, as PDF images without interpolation
        // are drawn; reduced ones are averaged.
        cairo_pattern_set_filter(source, std::fabs(det) >= 1 ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
        if (stencil) {
            // cairo fixes a source to the matrix in force when it is set, and a pattern's tile
            // matrix starts from device space. So the colour or tile is set under the identity,
            // and the pixel matrix is put back for the mask, which is in image space.
            cairo_identity_matrix(cr_);
            err = SetSource();
            cairo_set_matrix(cr_, &m);
            if (err == 0) cairo_mask(cr_, source);
        } else {
            cairo_set_source(cr_, source);
            cairo_paint(cr_);
        }
        cairo_pattern_destroy(source);
        // Undoes the clip and the matrix and drops the context's hold on the source, so that no
        // use of pixels_ is left once the surface is destroyed below.
        cairo_restore(cr_);
    } else {
        err = 1;
    }
    cairo_surface_destroy(image);
    return err;
}

// The glyphs' outlines (text space, y up) placed at their origins through
// the run's matrix: (gx, gy) lands at (x + a gx - minusC gy, y + b gx -
// minusD gy) in user space, then through the CTM.
struct GlyphPath {
    const KGMTextRecord* text;
    const Matrix* ctm;
    std::vector<Segment>* path;
};

// Device images of the glyph's x and y units: ux uy vx vy.
void GlyphUnits(const KGMTextRecord& t, const Matrix& ctm, double units[4])
{
    const double* m = ctm.m;
    // The record holds the second column negated, so the sign is turned back here. With a = 12,
    // minusD = -12 and a CTM scaling by 2 and -2, the units are (24, 0) and (0, -24): a glyph's y
    // up goes up the page, towards smaller rows.
    units[0] = m[0] * t.a + m[2] * t.b;
    units[1] = m[1] * t.a + m[3] * t.b;
    units[2] = -(m[0] * t.minusC + m[2] * t.minusD);
    units[3] = -(m[1] * t.minusC + m[3] * t.minusD);
}

// Upright text sits on whole device rows (text turned a quarter, on whole
// columns), as both peer renderers place it: the glyph's origin moves to
// the nearest pixel across its baseline.
enum class Snap { none, rows, columns };
Snap SnapOf(const double units[4])
{
    constexpr double skew = 1e-6;
    // Compares the stray parts with the main ones, so the test does not depend on the text's size.
    // Slanted text has a vx that is no longer tiny against vy and gets Snap::none, which also
    // keeps it away from the masks.
    const double ux = units[0], uy = units[1], vx = units[2], vy = units[3];
    if (std::fabs(uy) <= skew * std::fabs(ux) && std::fabs(vx) <= skew * std::fabs(vy)) return Snap::rows;
    if (std::fabs(ux) <= skew * std::fabs(uy) && std::fabs(vy) <= skew * std::fabs(vx)) return Snap::columns;
    return Snap::none;
}

// The glyph's origin in device pixels, snapped.
// std::round and std::floor without the library call, for the values a
// glyph's place takes (the same answers; beyond int32 the library's).
inline double RoundHalfAway(double v)
{
    // Written so that NaN takes the library's way too. Inside the range the cast cuts towards 0
    // and part has the sign of v: 2.5 becomes 3 and -2.5 becomes -3.
    if (!(std::fabs(v) < 2147483647.0)) return std::round(v);
    double whole = (double)(int32_t)v;
    const double part = v - whole;  // exact
    if (part >= 0.5) whole += 1;
    else if (part <= -0.5) whole -= 1;
    return whole;
}

inline double Floor(double v)
{
    if (!(std::fabs(v) < 2147483647.0)) return std::floor(v);
    // The cast cuts towards 0, which is one too high for negative fractions: -0.25 is cut to 0,
    // found greater than v, and lowered to -1.
    const double whole = (double)(int32_t)v;
    return whole > v ? whole - 1 : whole;
}

void GlyphOrigin(const Matrix& ctm, Snap snap, float x, float y, double& ox, double& oy)
{
    // Only the coordinate across the baseline is rounded. Along it the origin keeps its fraction,
    // so the spacing between letters is not disturbed here.
    Transform(ctm, x, y, ox, oy);
    if (snap == Snap::rows) oy = RoundHalfAway(oy);
    else if (snap == Snap::columns) ox = RoundHalfAway(ox);
}

// Called once for each glyph of a run. The origin is placed twice, plain and snapped, and the
// difference is added to each point, so the glyph moves as a whole and keeps its shape. The points
// go straight to the list in device space, without passing through Renderer::Add.
void AddGlyph(void* context, const hostfonts::GlyphOutline& outline, float x, float y)
{
    GlyphPath& g = *static_cast<GlyphPath*>(context);
    const KGMTextRecord& t = *g.text;
    double units[4], ox, oy, snapX, snapY;
    GlyphUnits(t, *g.ctm, units);
    Transform(*g.ctm, x, y, ox, oy);
    GlyphOrigin(*g.ctm, SnapOf(units), x, y, snapX, snapY);
    snapX -= ox;
    snapY -= oy;
    const float* points = outline.points.data();
    for (uint8_t kind : outline.kinds) {
        Segment s{};
        // points holds only coordinates, so the number read for each kind must match how the
        // outline was written: three pairs for a curve, none for a close, one otherwise. A wrong
        // count would shift all that follows.
        const int count = kind == hostfonts::GlyphOutline::curve ? 3 : kind == hostfonts::GlyphOutline::close ? 0 : 1;
        s.kind = kind == hostfonts::GlyphOutline::move ? Segment::move
                 : kind == hostfonts::GlyphOutline::line ? Segment::line
                 : kind == hostfonts::GlyphOutline::curve ? Segment::curve : Segment::close;
        for (int p = 0; p < count; ++p, points += 2) {
            const double gx = points[0], gy = points[1];
            Transform(*g.ctm, x + t.a * gx - t.minusC * gy, y + t.b * gx - t.minusD * gy, s.x[p], s.y[p]);
            s.x[p] += snapX;
            s.y[p] += snapY;
        }
        g.path->push_back(s);
    }
}

// A filled run whose glyphs land on whole pixels across the baseline: each
// glyph's mask painted in the source at its whole-pixel place, the origin's
// phase along the baseline taken to the nearest quarter pixel; glyphs
// without a mask join the path.
struct GlyphMaskRun {
    // Must stay first in the initialiser order ShowText uses. PaintGlyph passes it on to AddGlyph
    // for a glyph that gets no mask, and it then collects that glyph for the fill afterwards.
    GlyphPath path;
    cairo_t* cr;
    GlyphMasks* masks;
    double units[4];
    uint64_t unitsHash = 0;  // GlyphMasks::UnitsHash(units)
    Snap snap;
    // A page raster clipped to one whole-pixel rectangle takes the masks in
    // place: cairo's own masking costs more per call than a glyph's pixels.
    uint8_t* pixels = nullptr;  // RGB24 rows; null: through cairo
    int32_t stride = 0;
    int32_t clip[4] = {};       // x0 y0 x1 y1, the raster's pixels within the clip
    uint32_t colour[3] = {};    // the source's 8-bit red, green, blue
    int32_t* drawn = nullptr;   // the page's box of drawn pixels
};

// x / 255 rounded, as pixman divides.
inline uint32_t Div255(uint32_t x)
{
    // Gives the rounded quotient without a division for products of two bytes. For 100 * 100:
    // 10000 + 128 = 10128, plus 10128 >> 8 = 39 makes 10167, and 10167 >> 8 is 39, where 10000 /
    // 255 is 39.2.
    x += 128;
    return (x + (x >> 8)) >> 8;
}

// x / 255 rounded in each 16-bit lane, as Div255.
inline __m128i Div255x8(__m128i x)
{
    // The largest product, 255 * 255 = 65025, becomes 65153 and then 65407, still below 65536, so
    // no lane overflows. The shifts have to be the logical ones, as the lanes hold values above
    // 32767.
    x = _mm_add_epi16(x, _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), 8);
}

// The source colour through mask at (x, y) over the raster: (colour in
// coverage) over the pixel, as cairo's OVER onto RGB24 composes it. Four
// pixels a step; a pixel the mask does not touch keeps all its bytes.
__attribute__((force_align_arg_pointer, noinline)) void BlendMask(const GlyphMaskRun& g, const GlyphMasks::Mask& mask,
                                                                   int32_t x, int32_t y)
{
    // Cuts the mask to the clip, which lies within the raster, so no write falls outside; a mask
    // wholly outside gives x0 >= x1 or y0 >= y1 and the loops do not run. The attribute on this
    // function realigns the stack, since SSE values kept there need 16 bytes, and it stays out of
    // line so that it has a frame of its own.
    const int32_t x0 = std::max(g.clip[0], x), x1 = std::min(g.clip[2], x + mask.width);
    const int32_t y0 = std::max(g.clip[1], y), y1 = std::min(g.clip[3], y + mask.height);
    const uint32_t solid = g.colour[0] << 16 | g.colour[1] << 8 | g.colour[2];
    // Blue, green, red and the unused byte of two pixels, in 16-bit lanes.
    const __m128i colour = _mm_setr_epi16((short)g.colour[2], (short)g.colour[1], (short)g.colour[0], 0,
                                          (short)g.colour[2], (short)g.colour[1], (short)g.colour[0], 0);
    const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(255);
    const __m128i rgb = _mm_set1_epi32(0x00FFFFFF);
    for (int32_t row = y0; row < y1; ++row) {
        // Shifted back by x so that the raster's column indexes the mask as well; only columns
        // from x0 on are read, and these lie within the mask.
        const uint8_t* coverage = mask.coverage + (size_t)(row - y) * mask.stride - x;
        uint32_t* out = reinterpret_cast<uint32_t*>(g.pixels + (size_t)row * g.stride);
        int32_t column = x0;
        for (; column + 4 <= x1; column += 4) {
            uint32_t four;
            memcpy(&four, coverage + column, 4);
            // Most groups in a glyph are either blank or fully inside a stem, so these two tests
            // spare the arithmetic and, for blank groups, the write.
            if (four == 0) continue;
            if (four == 0xFFFFFFFFu) {
                out[column] = out[column + 1] = out[column + 2] = out[column + 3] = solid;
                continue;
            }
            // Each pixel's coverage in its four lanes.
            const __m128i a8 = _mm_cvtsi32_si128((int)four);
            const __m128i a16 = _mm_unpacklo_epi8(a8, zero);              // a0 a1 a2 a3 as words
            const __m128i a32 = _mm_unpacklo_epi16(a16, a16);              // a0 a0 a1 a1 a2 a2 a3 a3
            const __m128i aLow = _mm_unpacklo_epi32(a32, a32), aHigh = _mm_unpackhi_epi32(a32, a32);
            const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + column));
            const __m128i pLow = _mm_unpacklo_epi8(pixels, zero), pHigh = _mm_unpackhi_epi8(pixels, zero);
            // Each pixel is colour * a + pixel * (255 - a), both parts divided by 255 on their
            // own. Red 200 over white at coverage 128 gives 100 + 127 = 227. The scalar loop below
            // rounds the same way, so a glyph looks the same wherever its groups of four begin.
            const __m128i low = _mm_add_epi16(Div255x8(_mm_mullo_epi16(colour, aLow)),
                                              Div255x8(_mm_mullo_epi16(pLow, _mm_sub_epi16(full, aLow))));
            const __m128i high = _mm_add_epi16(Div255x8(_mm_mullo_epi16(colour, aHigh)),
                                               Div255x8(_mm_mullo_epi16(pHigh, _mm_sub_epi16(full, aHigh))));
            const __m128i blended = _mm_and_si128(_mm_packus_epi16(low, high), rgb);
            // Untouched pixels keep their bytes, the unused one included.
            const __m128i untouched = _mm_cmpeq_epi32(_mm_unpacklo_epi16(a16, zero), zero);
            const __m128i result = _mm_or_si128(_mm_and_si128(untouched, pixels), _mm_andnot_si128(untouched, blended));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + column), result);
        }
        for (; column < x1; ++column) {
            const uint32_t a = coverage[column];
            if (a == 0) continue;
            if (a == 255) {
                out[column] = solid;
                continue;
            }
            const uint32_t p = out[column], keep = 255 - a;
            // The parts cannot run over into the next channel: the first is at most a and the
            // second at most 255 - a, so their sum stays within 255.
            const uint32_t r = Div255(g.colour[0] * a) + Div255((p >> 16 & 0xFF) * keep);
            const uint32_t gr = Div255(g.colour[1] * a) + Div255((p >> 8 & 0xFF) * keep);
            const uint32_t b = Div255(g.colour[2] * a) + Div255((p & 0xFF) * keep);
            out[column] = r << 16 | gr << 8 | b;
        }
    }
}

// Called once for each glyph, with the source already set and the identity in force. The mask is
// chosen by the origin's phase, so one drawing serves all places with the same quarter; a glyph
// that gets no mask is added to the path from its original x and y, not from the rounded ones.
void PaintGlyph(void* context, const hostfonts::GlyphOutline& outline, float x, float y)
{
    GlyphMaskRun& g = *static_cast<GlyphMaskRun*>(context);
    if (outline.kinds.empty()) return;
    double ox, oy;
    GlyphOrigin(*g.path.ctm, g.snap, x, y, ox, oy);
    // Beyond this the whole pixels leave int32 (and any page).
    constexpr double reach = 1 << 24;
    if (std::fabs(ox) < reach && std::fabs(oy) < reach) {
        double& along = g.snap == Snap::rows ? ox : oy;
        const double whole = Floor(along);
        // For 10.6 the fraction gives 2.4, so 2: whole pixel 10, phase 2. For 10.9 it gives 3.6,
        // so 4: quarters >> 2 carries 1 into the pixel, making 11, and the phase is 0. along is a
        // reference, so this changes ox or oy itself.
        const int quarters = (int)RoundHalfAway((along - whole) * 4);  // 0 to 4
        along = whole + (quarters >> 2);
        const int phase = quarters & 3;
        const GlyphMasks::Mask* mask =
            g.masks->Find(outline, g.units, g.unitsHash, g.snap == Snap::rows ? phase : 0,
                          g.snap == Snap::rows ? 0 : phase);
        if (mask) {
            const int32_t left = (int32_t)RoundHalfAway(ox) + mask->left, top = (int32_t)RoundHalfAway(oy) + mask->top;
            // Noted before the blend because direct writes to the raster leave no trace in cairo.
            // The mask's full extent is noted, whether or not the clip cuts it.
            NoteDrawn(g.drawn, g.cr, left, top, left + mask->width, top + mask->height);
            if (g.pixels)
                BlendMask(g, *mask, left, top);
            else
                cairo_mask_surface(g.cr, mask->surface, (double)(left - mask->inkX), (double)(top - mask->inkY));
            return;
        }
    }
    AddGlyph(&g.path, outline, x, y);
}

// Whether the clip is one rectangle on whole pixels (none: the raster),
// with the raster's pixels within it; kept for the last few clips, as runs
// of text come one after another under the same clip.
bool Renderer::WholePixelClip(int32_t edges[4])
{
    // Works because a clip's name stays with the same clip: GRestore brings the name back together
    // with cairo's clip. Clips that are not a single whole-pixel rectangle are remembered too, so
    // the list is not asked for again. edges means something only when the answer is true.
    for (const ClipRect& known : clipRects_)
        if (known.clip == state_.clip) {
            memcpy(edges, known.edges, sizeof known.edges);
            return known.whole;
        }
    ClipRect& made = clipRects_[clipRectNext_++ % 4];
    made.clip = state_.clip;
    made.whole = false;
    cairo_surface_t* target = cairo_get_target(cr_);
    cairo_rectangle_list_t* clips = cairo_copy_clip_rectangle_list(cr_);
    // cairo reports an error status for a clip that is not made of rectangles, and no rectangles
    // for one that leaves nothing. The second counts as the whole-pixel rectangle 0 0 0 0, under
    // which BlendMask draws nothing.
    if (clips->status == CAIRO_STATUS_SUCCESS && clips->num_rectangles <= 1) {
        const cairo_rectangle_t r = clips->num_rectangles ? clips->rectangles[0] : cairo_rectangle_t{0, 0, 0, 0};
        const int32_t w = cairo_image_surface_get_width(target), h = cairo_image_surface_get_height(target);
        // Cut to the raster first, so a clip reaching past the page with a fractional side out
        // there still qualifies. One whose side falls inside at 10.5 does not: that column needs
        // partial coverage, which BlendMask does not do.
        const double sides[4] = {std::max(0.0, r.x), std::max(0.0, r.y), std::min((double)w, r.x + r.width),
                                 std::min((double)h, r.y + r.height)};
        if (std::all_of(sides, sides + 4, [](double v) { return v == std::floor(v); })) {
            for (int i = 0; i < 4; ++i) made.edges[i] = (int32_t)sides[i];
            made.whole = true;
        }
    }
    cairo_rectangle_list_destroy(clips);
    memcpy(edges, made.edges, sizeof made.edges);
    return made.whole;
}

int32_t Renderer::ShowText(const KGMTextRecord& text, int32_t mode)
{
    if (!options_.fonts) return 11;
    std::vector<Segment> glyphs;
    // Holds pointers to the text, the CTM and the local list, so it must not be used after this
    // call, and the CTM must not change while EachGlyph runs.
    GlyphMaskRun masked{{&text, &state_.ctm, &glyphs}, cr_, masks_, {}, 0, Snap::none};
    masked.drawn = drawn_;
    GlyphUnits(text, state_.ctm, masked.units);
    masked.unitsHash = GlyphMasks::UnitsHash(masked.units);
    masked.snap = SnapOf(masked.units);
    const bool finite = std::all_of(masked.units, masked.units + 4, [](double v) { return std::isfinite(v); });
    // Masks serve only a plain fill in one colour: stroking and clipping need the outlines, and a
    // pattern source or slanted text goes by way of paths. The units and the CTM must be finite,
    // as they are part of the mask's key and place.
    if (masks_ && (mode & (textRecordFill | textRecordStroke | textRecordClip)) == textRecordFill && PlainSource() &&
        masked.snap != Snap::none && finite && FiniteMatrix(state_.ctm)) {
        cairo_identity_matrix(cr_);
        cairo_new_path(cr_);
        SetSource();
        cairo_surface_t* target = cairo_get_target(cr_);
        // BlendMask writes RGB24 pixels, as a page's raster has. A pattern's tile is ARGB32 with
        // alpha to keep, so its glyphs go through cairo.
        if (cairo_surface_get_type(target) == CAIRO_SURFACE_TYPE_IMAGE &&
            cairo_image_surface_get_format(target) == CAIRO_FORMAT_RGB24) {
            if (WholePixelClip(masked.clip)) {
                // Pixels may be touched directly only between this flush, which makes cairo finish
                // its pending drawing, and the mark_dirty after the run.
                cairo_surface_flush(target);
                masked.pixels = cairo_image_surface_get_data(target);
                masked.stride = cairo_image_surface_get_stride(target);
                const float* rgb = forced_ ? forcedRGB_ : state_.rgb;
                // As cairo takes a colour: 16 bits a channel, then the top 8.
                for (int i = 0; i < 3; ++i)
                    masked.colour[i] = (uint32_t)(std::min(1.0f, std::max(0.0f, rgb[i])) * 65535.0 + 0.5) >> 8;
            }
        }
        // The glyphs left without a mask are filled below.
        const bool laid = options_.fonts->EachGlyph(text, &PaintGlyph, &masked);
        // Comes before the failure answer, because glyphs laid before EachGlyph gave up are in the
        // raster already.
        if (masked.pixels) cairo_surface_mark_dirty(target);
        if (!laid) return 11;
    } else if (!options_.fonts->EachGlyph(text, &AddGlyph, &masked.path)) {
        return 11;
    }
    // The run is painted on a path of its own: the current path is kept.
    std::vector<Segment> path;
    // The user's path steps aside because Paint and Stroke work on state_.path and clear it. For
    // the same reason the glyphs are copied in afresh for each step. Fill comes before stroke, so
    // the outline lies on top.
    std::swap(path, state_.path);
    const bool hadCurrent = state_.hasCurrent;
    int32_t err = 0;
    if (mode & textRecordFill) {
        state_.path = glyphs;
        err = Paint(false);
    }
    if ((mode & textRecordStroke) && err == 0) {
        state_.path = glyphs;
        err = Stroke();
    }
    if ((mode & textRecordClip) && err == 0) {
        // With no glyphs laid the path is empty, and the clip then shuts out everything. The clip
        // outlasts the call and ends with the next GRestore.
        state_.path = glyphs;
        Clip(false);
    }
    state_.path = std::move(path);
    state_.hasCurrent = hadCurrent;
    return err;
}

int32_t Renderer::Apply(const PortCall& c)
{
    // The same code runs for a page's live calls and for a cell's replayed ones. 0 means done; a
    // call that is refused changes nothing in the state, apart from a failed paint, which still
    // uses up the path.
    switch (c.slot) {
    case portNewPath:
        state_.path.clear();
        state_.hasCurrent = false;
        return 0;
    case portMoveTo: Add(Segment::move, 1, c.f); return 0;
    case portLineTo: Add(Segment::line, 1, c.f); return 0;
    case portCurveTo: Add(Segment::curve, 3, c.f); return 0;
    case portClosePath:
        if (state_.hasCurrent) {
            Segment s{};
            s.kind = Segment::close;
            state_.path.push_back(s);
        }
        return 0;
    case portClip: return Clip(false);
    case portEOClip: return Clip(true);
    case portGSave:
        // cairo's stack and saved_ must stay level, so both tests come before either is touched.
        // GRestore then brings back the clip, the state and the clip's name together.
        if (saved_.size() >= 1024) return 15;
        cairo_save(cr_);
        saved_.push_back(state_);
        return 0;
    case portGRestore:
        if (saved_.empty()) return 15;
        cairo_restore(cr_);
        state_ = std::move(saved_.back());
        saved_.pop_back();
        return 0;
    case portConcat: {
        const Matrix m = FromFloats(c.values);
        if (!FiniteMatrix(m)) return 26;
        // The new matrix acts first, in user space, and the old CTM after it, as PDF's cm does.
        // Points already in the path stay where they are.
        state_.ctm = Multiply(m, state_.ctm);
        return 0;
    }
    case portSetLineWidth: state_.lineWidth = c.f[0]; return 0;
    case portSetDash:
        state_.dashPhase = c.f[0];
        state_.dash.assign(c.values, c.values + c.count);
        return 0;
    case portSetLineCap: state_.cap = c.i; return 0;
    case portSetLineJoin: state_.join = c.i; return 0;
    case portSetMiterLimit: state_.miterLimit = c.f[0]; return 0;
    case portSetStrokeFlag: state_.strokeFlag = (uint8_t)c.i; return 0;
    case portSetPaintFlag: state_.paintFlag = (uint8_t)c.i; return 0;
    case portFill: return Paint(false);
    case portEOFill: return Paint(true);
    case portStroke: return Stroke();
    case portImage: return Image(*c.band, nullptr, c.values, c.i);
    case portImageInSpace: return Image(*c.band, c.space, c.values, c.i);
    case portShowText: return ShowText(*c.text, c.i);
    case portSetColorSpace: {
        ColourSpace* space = SpaceOf(c.space);
        if (!space) return 1;
        state_.space = SpaceRef(space);
        // Without a pattern the Pattern space paints in plain colour until SetPattern is called,
        // so the space has to be set first and the pattern second.
        state_.pattern.reset();
        // The space's initial colour: black, or index 0.
        float initial[4] = {0, 0, 0, space->kind == colourKindDeviceCMYK ? 1.0f : 0.0f};
        memcpy(state_.components, initial, sizeof initial);
        ToRGB(space->kind == colourKindPattern && !space->base ? nullptr : space, initial, state_.rgb);
        return 0;
    }
    case portSetColor: {
        // Dispatch has already put in the number of values for the current space, so the caller's
        // array is read no further than that; the cut to 4 guards components.
        const int32_t n = std::min<int32_t>(4, c.count);
        for (int i = 0; i < n; ++i) state_.components[i] = c.values[i];
        ToRGB(state_.space.space, state_.components, state_.rgb);
        return 0;
    }
    case portSetPattern: {
        auto pattern = std::make_shared<PatternState>();
        pattern->record = *c.pattern;
        // Takes a reference, so the cell lives on while this state or a saved copy of it uses it,
        // even if the module releases its own.
        pattern->cell = PortRef(ObjectOf(c.pattern->cell));
        state_.pattern = std::move(pattern);
        return 0;
    }
    default: return 0;
    }
}

// ---- the table --------------------------------------------------------------------------

const char* const kSlotNames[portSlotCount] = {
    "Query", "AddReference", "Release", nullptr, nullptr, nullptr, "NewPath", "MoveTo", "LineTo", "CurveTo",
    nullptr, "ClosePath", nullptr, nullptr, nullptr, "Clip", "EOClip", nullptr, nullptr, nullptr,
    nullptr, "GSave", "GRestore", nullptr, nullptr, "Concat", "SetLineWidth", "SetDash", "SetLineCap", "SetLineJoin",
    "SetMiterLimit", "SetStrokeFlag", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, "SetPaintFlag", nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, "Fill", nullptr, "EOFill", "Stroke", "Image", nullptr, "ShowText", nullptr,
    nullptr, "SetColorSpace", "SetColor", nullptr, nullptr, nullptr, nullptr, nullptr, "ImageInSpace", nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, "SetPattern"};

void Log(const PortObject& port, const PortCall& c, int32_t answer)
{
    // Runs after the call has been served, while the caller's pointers still hold. The slot must
    // have an entry in kSlotNames, so a newly served slot needs its name there as well.
    FILE* log = port.options.log;
    std::fprintf(log, "port %u %s", port.id, kSlotNames[c.slot]);
    switch (c.slot) {
    case portMoveTo:
    case portLineTo: std::fprintf(log, " %.4f %.4f", c.f[0], c.f[1]); break;
    case portCurveTo:
        for (int i = 0; i < 6; ++i) std::fprintf(log, " %.4f", c.f[i]);
        break;
    case portConcat:
        for (int i = 0; i < 6; ++i) std::fprintf(log, " %.4f", c.values[i]);
        break;
    case portSetLineWidth:
    case portSetMiterLimit: std::fprintf(log, " %.4f", c.f[0]); break;
    case portSetDash:
        std::fprintf(log, " phase %.4f [", c.f[0]);
        for (int i = 0; i < c.count; ++i) std::fprintf(log, i ? " %.4f" : "%.4f", c.values[i]);
        std::fprintf(log, "]");
        break;
    case portSetLineCap:
    case portSetLineJoin:
    case portSetStrokeFlag:
    case portSetPaintFlag: std::fprintf(log, " %d", c.i); break;
    case portSetColorSpace: {
        ColourSpace* s = SpaceOf(c.space);
        std::fprintf(log, " kind %d", s ? s->kind : -1);
        break;
    }
    case portSetColor:
        for (int i = 0; i < c.count; ++i) std::fprintf(log, " %.4f", c.values[i]);
        break;
    case portImage:
    case portImageInSpace:
        std::fprintf(log, " band %d %d %d %d kind %d bits %d flag %d", c.band->x0, c.band->y0, c.band->x1, c.band->y1,
                     c.band->colourKind, c.band->bitsPerPixel, c.i);
        break;
    case portShowText:
        std::fprintf(log, " count %d flags 0x%x at %.4f %.4f mode %d", c.text->count, c.text->flags, c.text->startX,
                     c.text->startY, c.i);
        break;
    case portSetPattern: {
        const PortObject* cell = ObjectOf(c.pattern->cell);
        std::fprintf(log, " cell %u type %d step %.4f %.4f", cell ? cell->id : 0, c.pattern->paintType, c.pattern->xStep,
                     c.pattern->yStep);
        break;
    }
    default: break;
    }
    // A call that was served ends with a bare newline, where the extra argument is ignored; only
    // answers other than 0 are printed.
    std::fprintf(log, answer ? " -> %d\n" : "\n", answer);
}

bool IsOurPort(KGMPort* port);

// Whether cell draws, through the patterns it records, into target: a cell
// that tiled itself would hold itself alive and replay without end.
bool Reaches(const PortObject* cell, const PortObject* target, int depth = 0)
{
    // Walks the cells that recorded SetPattern calls refer to, depth first. Record asks with its
    // own port as target, so port A cannot take B as a cell when B already draws A, nor take
    // itself. Without this the references would form a ring that never falls to 0.
    if (cell == target) return true;
    if (depth > 64) return true;  // deeper than any page nests: refused as if a cycle
    for (const std::unique_ptr<StoredCall>& call : cell->recorded)
        if (call->cell.port && Reaches(call->cell.port, target, depth + 1)) return true;
    return false;
}

// A recorded call keeps its own copies of what the pointers showed.
int32_t Record(PortObject& port, const PortCall& c)
{
    // On refusal the half-filled call is freed on return, together with the references it took,
    // and the recording stays as it was.
    auto stored = std::make_unique<StoredCall>();
    stored->call = c;
    PortCall& s = stored->call;
    switch (c.slot) {
    // Follows the space's component count the way State will at replay: [1], after SetColorSpace
    // with CMYK [4], after GSave [4, 4], after an RGB space [4, 3], after GRestore [4]. SetColor
    // then knows to copy 4 values.
    case portGSave: port.componentStack.push_back(port.componentStack.back()); break;
    case portGRestore:
        if (port.componentStack.size() > 1) port.componentStack.pop_back();
        break;
    case portSetColorSpace: {
        ColourSpace* space = SpaceOf(c.space);
        if (!space) return 1;
        // call.space still holds the module's pointer; this reference is what keeps that object
        // alive until the replay.
        stored->space = SpaceRef(space);
        port.componentStack.back() = ColourComponents(space);
        break;
    }
    case portImageInSpace:
        if (c.space && !SpaceOf(c.space)) return 1;
        stored->space = SpaceRef(SpaceOf(c.space));
        // fall through
    case portImage: {
        const int64_t bytes = BandBytes(*c.band);
        if (bytes < 0 || !c.values) return 1;
        stored->band = *c.band;
        stored->rows.assign(c.band->rows, c.band->rows + bytes);
        // The copied record still pointed at the caller's rows. It is turned to the copy, as the
        // caller may reuse its buffer as soon as the call returns.
        stored->band.rows = stored->rows.data();
        if (c.band->decode) {
            const int32_t comps = c.space ? ColourComponents(SpaceOf(c.space)) : std::max(1, BandComponents(c.band->colourKind));
            stored->decode.assign(c.band->decode, c.band->decode + 2 * comps);
            stored->band.decode = stored->decode.data();
        }
        s.band = &stored->band;
        stored->values.assign(c.values, c.values + 6);
        break;
    }
    case portShowText: {
        stored->text = *c.text;
        const bool positioned = (c.text->flags & textFlagPositions) == textFlagPositions;
        if (c.text->count < 0 || (c.text->count > 0 && !c.text->text)) return 1;
        stored->textBytes.assign((const uint8_t*)c.text->text, (const uint8_t*)c.text->text + c.text->count);
        if (positioned) stored->textBytes.resize(c.text->count / 16 * 16);
        stored->text.text = stored->textBytes.data();
        if (c.text->designVector && c.text->designCount > 0) {
            stored->design.assign(c.text->designVector, c.text->designVector + std::min(16, c.text->designCount));
            stored->text.designVector = stored->design.data();
        }
        s.text = &stored->text;
        break;
    }
    case portSetPattern:
        if (!c.pattern || !IsOurPort(c.pattern->cell) || Reaches(ObjectOf(c.pattern->cell), &port)) return 1;
        stored->pattern = *c.pattern;
        stored->cell = PortRef(ObjectOf(c.pattern->cell));
        s.pattern = &stored->pattern;
        break;
    default: break;
    }
    // Images have copied their six matrix values above and are left out here. For the others count
    // says how many to copy, which is why each slot that passes values must set it, and Dispatch
    // sets it for SetColor.
    if (c.values && s.band == nullptr) stored->values.assign(c.values, c.values + c.count);
    if (c.values) s.values = stored->values.data();
    port.recorded.push_back(std::move(stored));
    return 0;
}

int32_t Dispatch(KGMPort* object, PortCall& c)
{
    PortObject& port = *ObjectOf(object);
    int32_t answer;
    // SetColor's caller passes a bare pointer. The length comes from the space now current, in the
    // renderer or in the recording's stack, and has to be known before Record copies the values or
    // Log prints them.
    if (c.slot == portSetColor) c.count = port.renderer ? port.renderer->ColourCount() : port.componentStack.back();
    if (port.renderer) {
        answer = port.renderer->Apply(c);
    } else {
        answer = Record(port, c);
    }
    if (port.options.log) Log(port, c, answer);
    return answer;
}

int32_t HOSTMETHOD PortQuery(KGMPort*, const void*, void** object)
{
    // Offers no other interfaces: the out pointer is cleared, so a caller that ignores the answer
    // does not go on with an old value.
    if (object) *object = nullptr;
    return -1;
}
int32_t HOSTMETHOD AddReferenceSlot(KGMPort* port) { return PortAddReference(port); }
int32_t HOSTMETHOD ReleaseSlot(KGMPort* port) { return PortRelease(port); }

// One body serves every call without arguments; the slot number is fixed at compile time, since
// the table's functions are not told which slot they were called through.
template <int Slot>
int32_t HOSTMETHOD Plain(KGMPort* port)
{
    PortCall c;
    c.slot = Slot;
    return Dispatch(port, c);
}
template <int Slot>
int32_t HOSTMETHOD Point(KGMPort* port, float x, float y)
{
    PortCall c;
    c.slot = Slot;
    c.f[0] = x;
    c.f[1] = y;
    return Dispatch(port, c);
}
int32_t HOSTMETHOD CurveSlot(KGMPort* port, float x1, float y1, float x2, float y2, float x3, float y3)
{
    PortCall c;
    c.slot = portCurveTo;
    const float f[6] = {x1, y1, x2, y2, x3, y3};
    memcpy(c.f, f, sizeof f);
    return Dispatch(port, c);
}
int32_t HOSTMETHOD ConcatSlot(KGMPort* port, const float* matrix)
{
    if (!matrix) return 1;
    PortCall c;
    c.slot = portConcat;
    c.values = matrix;
    c.count = 6;
    return Dispatch(port, c);
}
template <int Slot>
int32_t HOSTMETHOD FloatSlot(KGMPort* port, float value)
{
    PortCall c;
    c.slot = Slot;
    c.f[0] = value;
    return Dispatch(port, c);
}
int32_t HOSTMETHOD DashSlot(KGMPort* port, float phase, int32_t count, const float* lengths)
{
    // Refused before Dispatch, as are null pointers in the other slots, so such calls are neither
    // recorded nor logged. A count of 0 with a null pointer is good and means a solid line.
    if (count < 0 || count > 64 || (count > 0 && !lengths)) return 1;
    PortCall c;
    c.slot = portSetDash;
    c.f[0] = phase;
    c.values = lengths;
    c.count = count;
    return Dispatch(port, c);
}
// Caps and joins (int32) and the two flag bytes.
template <int Slot, class Value>
int32_t HOSTMETHOD ValueSlot(KGMPort* port, Value value)
{
    PortCall c;
    c.slot = Slot;
    c.i = value;
    return Dispatch(port, c);
}
int32_t HOSTMETHOD ImageSlot(KGMPort* port, const KGMImageBand* band, const float* inverse, int32_t flag)
{
    if (!band || !inverse) return 1;
    PortCall c;
    c.slot = portImage;
    c.band = band;
    c.values = inverse;
    c.count = 6;
    c.i = flag;
    return Dispatch(port, c);
}
int32_t HOSTMETHOD ImageInSpaceSlot(KGMPort* port, const KGMImageBand* band, KGMColourSpace* space, const float* inverse,
                                int32_t flag)
{
    if (!band || !inverse) return 1;
    PortCall c;
    c.slot = portImageInSpace;
    c.band = band;
    c.space = space;
    c.values = inverse;
    c.count = 6;
    c.i = flag;
    return Dispatch(port, c);
}
int32_t HOSTMETHOD TextSlot(KGMPort* port, const KGMTextRecord* text, int32_t mode)
{
    if (!text) return 1;
    PortCall c;
    c.slot = portShowText;
    c.text = text;
    c.i = mode;
    return Dispatch(port, c);
}
int32_t HOSTMETHOD SpaceSlot(KGMPort* port, KGMColourSpace* space)
{
    PortCall c;
    c.slot = portSetColorSpace;
    c.space = space;
    return Dispatch(port, c);
}
int32_t HOSTMETHOD ColorSlot(KGMPort* port, const float* components)
{
    if (!components) return 1;
    PortCall c;
    c.slot = portSetColor;
    c.values = components;
    return Dispatch(port, c);
}
int32_t HOSTMETHOD PatternSlot(KGMPort* port, const KGMPatternRecord* pattern)
{
    // The cell is cast to a PortObject later on, which holds only for ports made here.
    if (!pattern || !IsOurPort(pattern->cell)) return 1;
    PortCall c;
    c.slot = portSetPattern;
    c.pattern = pattern;
    return Dispatch(port, c);
}

template <int Slot>
int32_t HOSTMETHOD Unserved(KGMPort*)
{
    UnservedSlot("graphics port", Slot);
}

template <int... Slots>
KGMPortProcs UnservedTable(std::integer_sequence<int, Slots...>)
{
    // Makes a separate function for each slot number, so that a call to a slot nobody serves
    // reports which one it was instead of jumping through a null pointer.
    return KGMPortProcs{{(void*)&Unserved<Slots>...}};
}

KGMPortProcs MakePortTable()
{
    // Fills the whole table first and then replaces the served slots, so a slot left out below
    // still has something to call. Each function must have the signature the module expects for
    // that slot, since the table stores bare pointers and nothing checks them.
    KGMPortProcs p = UnservedTable(std::make_integer_sequence<int, portSlotCount>());
    p.slots[portQuery] = (void*)(KGMPortQueryProc)&PortQuery;
    p.slots[portAddReference] = (void*)(KGMPortCountProc)&AddReferenceSlot;
    p.slots[portRelease] = (void*)(KGMPortCountProc)&ReleaseSlot;
    p.slots[portNewPath] = (void*)(KGMPortPlainProc)&Plain<portNewPath>;
    p.slots[portMoveTo] = (void*)(KGMPortPointProc)&Point<portMoveTo>;
    p.slots[portLineTo] = (void*)(KGMPortPointProc)&Point<portLineTo>;
    p.slots[portCurveTo] = (void*)(KGMPortCurveProc)&CurveSlot;
    p.slots[portClosePath] = (void*)(KGMPortPlainProc)&Plain<portClosePath>;
    p.slots[portClip] = (void*)(KGMPortPlainProc)&Plain<portClip>;
    p.slots[portEOClip] = (void*)(KGMPortPlainProc)&Plain<portEOClip>;
    p.slots[portGSave] = (void*)(KGMPortPlainProc)&Plain<portGSave>;
    p.slots[portGRestore] = (void*)(KGMPortPlainProc)&Plain<portGRestore>;
    p.slots[portConcat] = (void*)(KGMPortMatrixProc)&ConcatSlot;
    p.slots[portSetLineWidth] = (void*)(KGMPortFloatProc)&FloatSlot<portSetLineWidth>;
    p.slots[portSetDash] = (void*)(KGMPortDashProc)&DashSlot;
    p.slots[portSetLineCap] = (void*)(KGMPortIntProc)&ValueSlot<portSetLineCap, int32_t>;
    p.slots[portSetLineJoin] = (void*)(KGMPortIntProc)&ValueSlot<portSetLineJoin, int32_t>;
    p.slots[portSetMiterLimit] = (void*)(KGMPortFloatProc)&FloatSlot<portSetMiterLimit>;
    p.slots[portSetStrokeFlag] = (void*)(KGMPortByteProc)&ValueSlot<portSetStrokeFlag, uint8>;
    p.slots[portSetPaintFlag] = (void*)(KGMPortByteProc)&ValueSlot<portSetPaintFlag, uint8>;
    p.slots[portFill] = (void*)(KGMPortPlainProc)&Plain<portFill>;
    p.slots[portEOFill] = (void*)(KGMPortPlainProc)&Plain<portEOFill>;
    p.slots[portStroke] = (void*)(KGMPortPlainProc)&Plain<portStroke>;
    p.slots[portImage] = (void*)(KGMPortImageProc)&ImageSlot;
    p.slots[portShowText] = (void*)(KGMPortTextProc)&TextSlot;
    p.slots[portSetColorSpace] = (void*)(KGMPortSpaceProc)&SpaceSlot;
    p.slots[portSetColor] = (void*)(KGMPortColorProc)&ColorSlot;
    p.slots[portImageInSpace] = (void*)(KGMPortImageInSpaceProc)&ImageInSpaceSlot;
    p.slots[portSetPattern] = (void*)(KGMPortPatternProc)&PatternSlot;
    return p;
}
const KGMPortProcs kPortProcs = MakePortTable();

// All ports share the one table, so its address marks an object as made here. The pointer is read
// through to find that out and must therefore be null or lead to some live object with a procs
// field.
bool IsOurPort(KGMPort* port) { return port && port->procs == &kPortProcs; }

PortObject* NewObject(const PortOptions& options)
{
    // Starts with one reference, which goes to the caller. The options are copied, so later
    // changes to the caller's do not reach the port.
    PortObject* port = new PortObject();
    port->head.procs = &kPortProcs;
    port->id = gNextPortId++;
    port->options = options;
    ++gLivePorts;
    return port;
}

KGMPort* MakeGroupPort(void* context) { return NewRecordingPort(*static_cast<const PortOptions*>(context)); }

}  // namespace

bool PageGeometryAt(const double box[4], double dpi, PageGeometry& geometry, std::string& error)
{
    // The box may name any two opposite corners, so they are sorted first.
    const double x0 = std::min(box[0], box[2]), x1 = std::max(box[0], box[2]);
    const double y0 = std::min(box[1], box[3]), y1 = std::max(box[1], box[3]);
    if (!(std::isfinite(x0) && std::isfinite(x1) && std::isfinite(y0) && std::isfinite(y1) && std::isfinite(dpi))) {
        error = "the page box or resolution is not a number";
        return false;
    }
    if (!(dpi >= 1 && dpi <= 4800)) {
        error = "the resolution must lie between 1 and 4800 dpi";
        return false;
    }
    const double scale = dpi / 72.0;
    // Both peers make the pixel size the scaled box rounded up, a scaled
    // side within a hair of a whole number taken as that number.
    const double w = std::ceil((x1 - x0) * scale - 1e-3), h = std::ceil((y1 - y0) * scale - 1e-3);
    if (w < 1 || h < 1) {
        error = "the page box is empty";
        return false;
    }
    // Worked out in double, where w * h * 4 cannot overflow, and tested before the casts to int32.
    if (w > codecs::kMaxImageSide || h > codecs::kMaxImageSide || w * h * 4 > (double)codecs::kMaxImageBytes) {
        error = "the page is too large to rasterise at this resolution";
        return false;
    }
    geometry.width = (int32_t)w;
    geometry.height = (int32_t)h;
    // Puts the box's top left corner at pixel (0, 0) and turns y over: x' = (x - x0) * scale and
    // y' = (y1 - y) * scale.
    const double base[6] = {scale, 0, 0, -scale, -x0 * scale, y1 * scale};
    memcpy(geometry.base, base, sizeof base);
    return true;
}

Page::Page(const PageGeometry& geometry) : geometry_(geometry), masks_(std::make_unique<GlyphMasks>(kGlyphMaskBytes))
{
    // If there is no memory the page is left without a surface, and the other methods test for
    // that; NewPagePort refuses such a page.
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, geometry.width, geometry.height);
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface_);
        surface_ = nullptr;
        return;
    }
    Clear();
}

void Page::SetGlyphMaskBytes(size_t bytes) { masks_->SetLimit(bytes); }
GlyphMaskStats Page::GlyphMaskState() const { return masks_->Stats(); }

void Page::Clear()
{
    if (!surface_) return;
    cairo_t* cr = cairo_create(surface_);
    // The first time, the whole raster is painted white. After that only the box noted since the
    // last Clear is, and nothing if it is empty. Code that writes to the raster without NoteDrawn
    // would leave its marks on the next page.
    if (cleared_) {
        if (drawn_[0] >= drawn_[2] || drawn_[1] >= drawn_[3]) {
            cairo_destroy(cr);
            return;
        }
        cairo_rectangle(cr, drawn_[0], drawn_[1], drawn_[2] - drawn_[0], drawn_[3] - drawn_[1]);
        cairo_clip(cr);
    }
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
    cleared_ = true;
    drawn_[0] = drawn_[1] = drawn_[2] = drawn_[3] = 0;
}

bool WhitePageFor(std::unique_ptr<Page>& page, const PageGeometry& geometry)
{
    // A page of the same size and base is used again, which saves the allocation, most of the
    // clearing, and the glyph masks already drawn. The bases are compared exactly, because pixels
    // depend on every bit of them.
    if (page && page->Valid() && page->Width() == geometry.width && page->Height() == geometry.height &&
        std::equal(geometry.base, geometry.base + 6, page->Geometry().base)) {
        page->Clear();
        return true;
    }
    // The old raster goes before the new one is made, so the two are not held at once. Ports on
    // the old page must be released by then, as they point into it.
    page.reset();
    page = std::make_unique<Page>(geometry);
    if (page->Valid()) return true;
    page.reset();
    return false;
}

Page::~Page()
{
    if (surface_) cairo_surface_destroy(surface_);
}

uint32_t Page::Pixel(int32_t x, int32_t y) const
{
    // Outside the raster the answer is 0, the same as for a black pixel, so a caller who must tell
    // them apart checks the bounds itself.
    if (!surface_ || x < 0 || y < 0 || x >= Width() || y >= Height()) return 0;
    cairo_surface_flush(surface_);
    const uint8_t* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    return reinterpret_cast<const uint32_t*>(data + (size_t)y * stride)[x] & 0xFFFFFF;
}

std::vector<uint8_t> Page::Samples() const
{
    std::vector<uint8_t> rgb;
    if (!surface_) return rgb;
    cairo_surface_flush(surface_);
    const uint8_t* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    // Packed rows without padding, red first: the pixel 0x00112233 becomes the bytes 11 22 33. The
    // size is worked out in size_t so that large pages do not overflow an int.
    rgb.resize((size_t)Width() * Height() * 3);
    uint8_t* out = rgb.data();
    for (int32_t y = 0; y < Height(); ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(data + (size_t)y * stride);
        for (int32_t x = 0; x < Width(); ++x) {
            *out++ = (uint8_t)(row[x] >> 16);
            *out++ = (uint8_t)(row[x] >> 8);
            *out++ = (uint8_t)row[x];
        }
    }
    return rgb;
}

bool Page::WritePng(const std::string& path, std::string& error) const
{
    if (!surface_) {
        error = "no raster";
        return false;
    }
    const std::vector<uint8_t> rgb = Samples();
    codecs::ImageLayout layout;
    layout.width = Width();
    layout.height = Height();
    layout.channels = 3;
    const size_t rowBytes = (size_t)Width() * 3;
    // The lambda hands out pointers into rgb, which therefore has to live until the encoder
    // returns.
    return codecs::EncodePngFile(path, layout, [&](int32_t y) { return rgb.data() + (size_t)y * rowBytes; }, error);
}

KGMPort* NewPagePort(Page& page, const PortOptions& options)
{
    if (!page.Valid()) return nullptr;
    PortObject* port = NewObject(options);
    Matrix base;
    memcpy(base.m, page.Geometry().base, sizeof base.m);
    // The renderer gets the page's surface, masks and drawn box as plain pointers. Several ports
    // on one page share them, so masks drawn for one serve the next.
    port->renderer = std::make_unique<Renderer>(page.Surface(), base, options, page.Masks(), 0, page.Drawn());
    return &port->head;
}

KGMPort* NewRecordingPort(const PortOptions& options) { return &NewObject(options)->head; }

int32_t PortAddReference(KGMPort* port) { return ++ObjectOf(port)->references; }

int32_t PortRelease(KGMPort* port)
{
    PortObject* object = ObjectOf(port);
    const int32_t left = --object->references;
    if (left == 0) {
        // Deleting a recording releases the cells and spaces its calls hold, so this may come back
        // in for other ports before the line below. The return value is the count left, and at 0
        // the pointer is dead.
        delete object;
        --gLivePorts;
    }
    return left;
}

int32_t LivePorts() { return gLivePorts; }

void InitPortColourServices(ColourServices& services, const PortOptions& options)
{
    // Only the address of options is stored, and MakeGroupPort reads through it whenever a group
    // port is asked for, so options must live as long as the services. The const_cast merely fits
    // the void* context; MakeGroupPort turns it back to const.
    InitColourServices(services, &MakeGroupPort, const_cast<PortOptions*>(&options));
}

}  // namespace raster
