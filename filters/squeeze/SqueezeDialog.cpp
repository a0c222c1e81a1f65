// Squeeze's half of the preview dialog: the amount field with its slider and
// the mapping diagram (a grid pinched the way the filter moves the picture).

#include <windows.h>

#include "filters/squeeze/Squeeze.h"
#include "filters/squeeze/resource.h"
#include "kits/preview/PreviewKit.h"

namespace {

SqueezeGlobals* Current() { return (SqueezeGlobals*)CurrentGlobals(); }

Boolean GetFieldRange(int32 id, int16* min, int16* max)
{
    if (id != IDC_AMOUNT_EDIT)
        return false;
    *min = kPinchMin;
    *max = kPinchMax;
    return true;
}

Boolean GetFieldValue(int32 id, int16* value)
{
    SqueezeGlobals* g = Current();
    if (id != IDC_AMOUNT_EDIT || !g)
        return false;
    *value = g->amount;
    return true;
}

Boolean SetFieldValue(int32 id, int16 value, Boolean onlyIfChanged)
{
    SqueezeGlobals* g = Current();
    if (id != IDC_AMOUNT_EDIT || !g || (onlyIfChanged && g->amount == value))
        return false;
    g->amount = value;
    return true;
}

int32 GetSliderForField(int32 id) { return id == IDC_AMOUNT_EDIT ? IDC_AMOUNT_SLIDER : 0; }

int32 ValidateAllFields(HWND dialog) { return ValidateField(dialog, IDC_AMOUNT_EDIT) != parseValid; }

// The kit has already put the field into its edit and slider.
Boolean InitFilterControls(HWND) { return true; }

void ResetDialogControls(HWND dialog)
{
    LoadSqueezeParameters(&Current()->kit);
    KitShowFields(dialog);
    KitRefreshAll(dialog);
}

Boolean FilterCommand(HWND, int32, int32) { return false; }

// A grid of straight lines 8 pixels apart, each point moved by the pinch:
// the axes, then every grid line in its eight mirror and swap positions.
void DrawMappingDiagram(HWND dialog)
{
    SqueezeGlobals* g = Current();
    HDC dc = KitDiagramDC();
    if (!g || !dc)
        return;
    BuildPinchDiagramTable(g->diagram, g->amount);
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(WHITE_BRUSH));
    Rectangle(dc, 0, 0, 129, 129);
    MoveToEx(dc, 64, 0, nullptr);
    LineTo(dc, 64, 129);
    MoveToEx(dc, 0, 64, nullptr);
    LineTo(dc, 129, 64);
    for (int32 b = 8; b <= 56; b += 8) {
        DiagramPoint line[17];
        PinchDiagramLine(g->diagram, &g->kit.hypot, b, line);
        for (int32 position = 0; position < 8; ++position) {
            POINT points[17];
            for (int32 k = 0; k < 17; ++k) {
                int32 x = line[k].x, y = line[k].y;
                if (position & 1)
                    x = 128 - x;
                if (position & 2)
                    y = 128 - y;
                if (position & 4) {
                    const int32 t = x;
                    x = y;
                    y = t;
                }
                points[k].x = x;
                points[k].y = y;
            }
            Polyline(dc, points, 17);
        }
    }
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    KitBlitDiagram(dialog);
}

const int32 kFields[] = {IDC_AMOUNT_EDIT, 0};

const PreviewFilter kSqueezeDialog = {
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

void InstallSqueezeDialog() { KitSetFilter(&kSqueezeDialog); }
