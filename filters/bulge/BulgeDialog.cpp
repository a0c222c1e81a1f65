// Spherize's dialog: its one field (amount), the mode combo box and the
// mapping diagram, plugged into the preview-dialog kit.

#include <windows.h>

#include "filters/bulge/Bulge.h"
#include "filters/bulge/resource.h"
#include "kits/preview/PreviewKit.h"

namespace {

BulgeGlobals* Current() { return (BulgeGlobals*)CurrentGlobals(); }

Boolean GetFieldRange(int32 id, int16* min, int16* max)
{
    if (id != IDC_AMOUNT)
        return 0;
    *min = kAmountMin;
    *max = kAmountMax;
    return 1;
}

Boolean GetFieldValue(int32 id, int16* value)
{
    if (id != IDC_AMOUNT)
        return 0;
    *value = Current()->amount;
    return 1;
}

Boolean SetFieldValue(int32 id, int16 value, Boolean onlyIfChanged)
{
    if (id != IDC_AMOUNT || (onlyIfChanged && Current()->amount == value))
        return 0;
    Current()->amount = value;
    return 1;
}

int32 GetSliderForField(int32 id) { return id == IDC_AMOUNT ? IDC_AMOUNT_SLIDER : 0; }

int32 ValidateAllFields(HWND dialog) { return ValidateField(dialog, IDC_AMOUNT) != parseValid; }

void SelectMode(HWND dialog)
{
    SendDlgItemMessageW(dialog, IDC_MODE, CB_SETCURSEL, Current()->mode, 0);
}

void ResetDialogControls(HWND dialog)
{
    SkeletonGlobals* g = CurrentGlobals();
    LoadParameters(g);
    KitShowFields(dialog);
    SelectMode(dialog);
    KitRefreshAll(dialog);
}

// ---- the diagram: a grid under the forward mapping, 129 x 129 pixels

constexpr int32 kCentre = 64;
constexpr int32 kEdge = 128;

void Line(HDC dc, int32 x0, int32 y0, int32 x1, int32 y1)
{
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
}

// One grid line as a polyline of 17 points, drawn in its eight mirror and
// swap positions.
void MirroredPolyline(HDC dc, const uint8* xs, const uint8* ys, int32 count)
{
    POINT points[17];
    for (int32 variant = 0; variant < 8; ++variant) {
        for (int32 k = 0; k < count; ++k) {
            int32 x = xs[k], y = ys[k];
            if (variant & 1)
                y = kEdge - y;
            if (variant & 2)
                x = kEdge - x;
            if (variant & 4) {
                const int32 t = x;
                x = y;
                y = t;
            }
            points[k].x = x;
            points[k].y = y;
        }
        Polyline(dc, points, count);
    }
}

void DrawMappingDiagram(HWND dialog)
{
    BulgeGlobals* b = Current();
    HDC dc = KitDiagramDC();
    if (!dc)
        return;
    BuildDiagramTable(b);
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(WHITE_BRUSH));
    Rectangle(dc, 0, 0, 129, 129);
    if (b->mode == spherizeNormal) {
        Line(dc, kCentre, 0, kCentre, kEdge + 1);
        Line(dc, 0, kCentre, kEdge + 1, kCentre);
        for (int32 d = 8; d <= 56; d += 8) {
            uint8 xs[17], ys[17];
            int32 count = 0;
            for (int32 i = 0; i <= 64; i += 4, ++count) {
                const Fixed c = b->diagram[Hypot(&b->kit.hypot, -d, i)];
                xs[count] = (uint8)(kCentre + ((-d * c) >> 16));
                ys[count] = (uint8)(kCentre + ((i * c) >> 16));
            }
            MirroredPolyline(dc, xs, ys, count);
        }
    } else {
        const bool horizontal = b->mode == spherizeHorizontal;
        for (int32 k = 0; k < 8; ++k) {
            const int32 moved = (8 * k * b->diagram[8 * k]) >> 16;
            const int32 straight = 8 * k;
            if (horizontal) {
                Line(dc, kCentre - moved, 0, kCentre - moved, kEdge + 1);
                Line(dc, kCentre + moved, 0, kCentre + moved, kEdge + 1);
                Line(dc, 0, kCentre - straight, kEdge + 1, kCentre - straight);
                Line(dc, 0, kCentre + straight, kEdge + 1, kCentre + straight);
            } else {
                Line(dc, 0, kCentre - moved, kEdge + 1, kCentre - moved);
                Line(dc, 0, kCentre + moved, kEdge + 1, kCentre + moved);
                Line(dc, kCentre - straight, 0, kCentre - straight, kEdge + 1);
                Line(dc, kCentre + straight, 0, kCentre + straight, kEdge + 1);
            }
        }
    }
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    KitBlitDiagram(dialog);
}

Boolean InitFilterControls(HWND dialog)
{
    HWND combo = GetDlgItem(dialog, IDC_MODE);
    for (int32 id = IDS_FIRST_MODE;; ++id) {
        wchar_t text[64];
        if (LoadStringW(KitInstance(), id, text, 64) <= 0)
            return 0;
        if (lstrcmpW(text, L"0") == 0)
            break;
        SendMessageW(combo, CB_ADDSTRING, 0, (LPARAM)text);
    }
    SelectMode(dialog);
    return 1;
}

Boolean FilterCommand(HWND dialog, int32 id, int32 code)
{
    if (id != IDC_MODE || code != CBN_SELCHANGE)
        return 0;
    const LRESULT selection = SendDlgItemMessageW(dialog, IDC_MODE, CB_GETCURSEL, 0, 0);
    if (selection == CB_ERR)
        return 1;
    Current()->mode = (int16)selection;
    KitRefreshAll(dialog);
    return 1;
}

const int32 kFields[] = {IDC_AMOUNT, 0};

const PreviewFilter kBulgeDialog = {
    GetFieldRange,
    GetFieldValue,
    SetFieldValue,
    GetSliderForField,
    ValidateAllFields,
    ResetDialogControls,
    DrawMappingDiagram,
    InitFilterControls,
    FilterCommand,
    kFields,
};

}  // namespace

int16 BulgeRunDialog(SkeletonGlobals* g)
{
    KitSetFilter(&kBulgeDialog);
    return KitRunDialog(g);
}

void BulgeShowAbout(const AboutBoxRecord* about) { ShowKitAboutBox(about); }

void BulgeReservePreviewMemory(SkeletonGlobals* g) { ReservePreviewMemory(g); }
