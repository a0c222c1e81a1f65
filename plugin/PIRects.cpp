// Rectangle helpers and the proxy (reduced preview) rectangle.
#include "hostapi/SupportLibrary.h"

namespace {

int16 ToInt16(int32 v) { return (int16)(v > 32767 ? 32767 : (v < -32768 ? -32768 : v)); }

// bottom and right lie just outside the rectangle, so equal edges mean empty, and so do reversed
// ones.
bool IsEmpty(const Rect& r) { return r.bottom <= r.top || r.right <= r.left; }

} // namespace

PLUGIN_API void PIAPI PISetRect(Rect* r, int16 left, int16 top, int16 right, int16 bottom)
{
    if (!r)
        return;
    r->top = top;
    r->left = left;
    r->bottom = bottom;
    r->right = right;
}

PLUGIN_API void PIAPI PIOffsetRect(Rect* r, int16 dh, int16 dv)
{
    if (!r)
        return;
    // Each edge is clamped on its own, so a rectangle pushed past the limit gets narrower: left
    // 32000 and right 32700 moved by 500 become 32500 and 32767.
    r->left = ToInt16(r->left + dh);
    r->right = ToInt16(r->right + dh);
    r->top = ToInt16(r->top + dv);
    r->bottom = ToInt16(r->bottom + dv);
}

PLUGIN_API void PIAPI PIInsetRect(Rect* r, int16 dh, int16 dv)
{
    if (!r)
        return;
    // Negative insets enlarge. Edges may cross: 0..10 inset by 6 gives 6..4, which IsEmpty treats
    // as empty.
    r->left = ToInt16(r->left + dh);
    r->right = ToInt16(r->right - dh);
    r->top = ToInt16(r->top + dv);
    r->bottom = ToInt16(r->bottom - dv);
}

PLUGIN_API Boolean PIAPI PIPtInRect(Point p, const Rect* r)
{
    return r && p.v >= r->top && p.v < r->bottom && p.h >= r->left && p.h < r->right;
}

PLUGIN_API Boolean PIAPI EmptyRect(const Rect* r) { return !r || IsEmpty(*r); }

PLUGIN_API Boolean PIAPI SectRect(const Rect* a, const Rect* b, Rect* out)
{
    if (!a || !b || !out)
        return 0;
    // Built in a local, so out may be the same rectangle as a or b.
    Rect s;
    s.top = a->top > b->top ? a->top : b->top;
    s.left = a->left > b->left ? a->left : b->left;
    s.bottom = a->bottom < b->bottom ? a->bottom : b->bottom;
    s.right = a->right < b->right ? a->right : b->right;
    if (IsEmpty(s)) {
        out->top = out->left = out->bottom = out->right = 0;
        return 0;
    }
    *out = s;
    return 1;
}

PLUGIN_API void PIAPI MapRect(Rect* r, const Rect* from, const Rect* to)
{
    if (!r || !from || !to)
        return;
    const int32 fromHeight = from->bottom - from->top, fromWidth = from->right - from->left;
    // An empty source would divide by zero below, so r stays unchanged.
    if (fromHeight <= 0 || fromWidth <= 0)
        return;
    const int32 toHeight = to->bottom - to->top, toWidth = to->right - to->left;
    // Products are 64-bit because two differences of up to 65535 overflow int32. Mapping 50 from
    // 0..100 to 10..60 gives 10 + 50 * 50 / 100 = 35.
    auto mapV = [&](int32 v) { return ToInt16(to->top + (int32)((int64_t)(v - from->top) * toHeight / fromHeight)); };
    auto mapH = [&](int32 h) { return ToInt16(to->left + (int32)((int64_t)(h - from->left) * toWidth / fromWidth)); };
    r->top = mapV(r->top);
    r->bottom = mapV(r->bottom);
    r->left = mapH(r->left);
    r->right = mapH(r->right);
}

PLUGIN_API void PIAPI CalcProxyRect(int32 width, int32 height, const Rect* target, Rect* proxy, Fixed* sampleRate)
{
    if (!target || !proxy)
        return;
    if (width < 1)
        width = 1;
    if (height < 1)
        height = 1;
    const int32 targetHeight = target->bottom - target->top, targetWidth = target->right - target->left;
    if (targetHeight <= 0 || targetWidth <= 0) {
        proxy->top = proxy->left = proxy->bottom = proxy->right = 0;
        if (sampleRate)
            *sampleRate = 0x10000;
        return;
    }
    // Every n-th pixel of a side of s pixels gives ceil(s / n) samples.
    int32 n = 1;
    // Rounds up to the smallest step at which the target fits on both axes: 1000 x 600 into 300 x
    // 300 needs 4 across and 2 down, so n is 4 and the proxy is 250 x 150.
    n = (targetWidth + width - 1) / width;
    const int32 byHeight = (targetHeight + height - 1) / height;
    if (byHeight > n)
        n = byHeight;
    if (n < 1)
        n = 1;
    // Sizes are derived from the target's sides rather than its divided far edges, so truncating
    // the origin doesn't change them.
    proxy->top = (int16)(target->top / n);
    proxy->left = (int16)(target->left / n);
    proxy->bottom = (int16)(proxy->top + (targetHeight + n - 1) / n);
    proxy->right = (int16)(proxy->left + (targetWidth + n - 1) / n);
    if (sampleRate)
        *sampleRate = n << 16;
}
