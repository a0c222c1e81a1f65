// Spherize's dialog: its one field (amount), the mode combo box and the
// mapping diagram, plugged into the preview-dialog kit as a FieldDialog.

#include <windows.h>

#include "filters/bulge/Bulge.h"
#include "filters/bulge/resource.h"
#include "kits/preview/FieldDialog.h"

namespace {

// Describes the amount field, mode list and diagram to the preview kit as one table of bounds and
// callbacks. BulgeRunDialog installs that table before it starts the kit's dialog, and the kit
// then calls back into the functions here. Edits land in BulgeGlobals, where the diagram reads
// amount and mode each time it is drawn.
BulgeGlobals* Current() { return (BulgeGlobals*)CurrentGlobals(); }

int16* Amount(SkeletonGlobals* g) { return &Bulge(g)->amount; }

void SelectMode(HWND dialog)
{
    SendDlgItemMessageW(dialog, IDC_MODE, CB_SETCURSEL, Current()->mode, 0);
}

// ---- the diagram: a grid under the forward mapping, 129 x 129 pixels

constexpr int32 kCentre = 64;
constexpr int32 kEdge = 128;

// LineTo leaves out its end pixel, so callers pass kEdge + 1 to get pixel 128 painted.
void Line(HDC dc, int32 x0, int32 y0, int32 x1, int32 y1)
{
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
}

void DrawSpherizeDiagram(HDC dc, SkeletonGlobals* g)
{
    BulgeGlobals* b = Bulge(g);
    BuildDiagramTable(b);
    if (b->mode == spherizeNormal) {
        Line(dc, kCentre, 0, kCentre, kEdge + 1);
        Line(dc, 0, kCentre, kEdge + 1, kCentre);
        for (int32 d = 8; d <= 56; d += 8) {
            // i takes 17 values, 0 to 64 by 4. The farthest lookup is Hypot(-56, 64), about 85,
            // inside the 101 table entries.
            POINT points[17];
            int32 count = 0;
            for (int32 i = 0; i <= 64; i += 4, ++count) {
                const Fixed c = b->diagram[Hypot(&b->kit.hypot, -d, i)];
                points[count].x = (uint8)(kCentre + ((-d * c) >> 16));
                points[count].y = (uint8)(kCentre + ((i * c) >> 16));
            }
            MirroredDiagramPolyline(dc, points, count);
        }
    } else {
        const bool horizontal = b->mode == spherizeHorizontal;
        for (int32 k = 0; k < 8; ++k) {
            // With a 16.16 factor of 49152 (0.75), k = 3 gives 24 * 0.75 = 18, so the bent pair
            // lies at 46 and 82 and the straight pair at 40 and 88.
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
}

Boolean InitFilterControls(HWND dialog)
{
    HWND combo = GetDlgItem(dialog, IDC_MODE);
    // List positions double as mode values, so the strings must stand in the order of the mode
    // enum. The string "0" ends the list; a missing string before it fails the setup.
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
    // With nothing selected the old mode stays, but the command still counts as handled.
    if (selection == CB_ERR)
        return 1;
    Current()->mode = (int16)selection;
    KitRefreshAll(dialog);
    return 1;
}

const FieldDialog kBulgeDialog = {
    IDC_AMOUNT,
    IDC_AMOUNT_SLIDER,
    kAmountMin,
    kAmountMax,
    Amount,
    LoadParameters,
    DrawSpherizeDiagram,
    InitFilterControls,
    SelectMode,
    FilterCommand,
};

}  // namespace

int16 BulgeRunDialog(SkeletonGlobals* g)
{
    InstallFieldDialog(&kBulgeDialog);
    return KitRunDialog(g);
}

void BulgeShowAbout(const AboutBoxRecord* about) { ShowKitAboutBox(about); }

void BulgeReservePreviewMemory(SkeletonGlobals* g) { ReservePreviewMemory(g); }
