// Vortex's half of the preview dialog: the angle field with its slider and
// the mapping diagram (four arms from the centre, turned as the filter turns
// the picture).

#include <windows.h>

#include "filters/vortex/Vortex.h"
#include "filters/vortex/resource.h"
#include "kits/preview/PreviewKit.h"

namespace {

VortexGlobals* Current() { return (VortexGlobals*)CurrentGlobals(); }

Boolean GetFieldRange(int32 id, int16* min, int16* max)
{
    if (id != IDC_ANGLE_EDIT)
        return false;
    *min = kTwirlMin;
    *max = kTwirlMax;
    return true;
}

Boolean GetFieldValue(int32 id, int16* value)
{
    VortexGlobals* g = Current();
    if (id != IDC_ANGLE_EDIT || !g)
        return false;
    *value = g->angle;
    return true;
}

Boolean SetFieldValue(int32 id, int16 value, Boolean onlyIfChanged)
{
    VortexGlobals* g = Current();
    if (id != IDC_ANGLE_EDIT || !g || (onlyIfChanged && g->angle == value))
        return false;
    g->angle = value;
    return true;
}

int32 GetSliderForField(int32 id) { return id == IDC_ANGLE_EDIT ? IDC_ANGLE_SLIDER : 0; }

int32 ValidateAllFields(HWND dialog) { return ValidateField(dialog, IDC_ANGLE_EDIT) != parseValid; }

// The kit has already put the field into its edit and slider.
Boolean InitFilterControls(HWND) { return true; }

void ResetDialogControls(HWND dialog)
{
    LoadVortexParameters(&Current()->kit);
    KitShowFields(dialog);
    KitRefreshAll(dialog);
}

Boolean FilterCommand(HWND, int32, int32) { return false; }

void DrawMappingDiagram(HWND dialog)
{
    VortexGlobals* g = Current();
    HDC dc = KitDiagramDC();
    if (!g || !dc)
        return;
    DiagramPoint arms[4][kTwirlDiagramPoints];
    TwirlDiagramArms(g->angle, arms);
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(WHITE_BRUSH));
    Rectangle(dc, 0, 0, 129, 129);
    for (int32 arm = 0; arm < 4; ++arm) {
        POINT points[kTwirlDiagramPoints];
        for (int32 k = 0; k < kTwirlDiagramPoints; ++k) {
            points[k].x = arms[arm][k].x;
            points[k].y = arms[arm][k].y;
        }
        Polyline(dc, points, kTwirlDiagramPoints);   // segments k to k + 1, k = 0..62
    }
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    KitBlitDiagram(dialog);
}

const int32 kFields[] = {IDC_ANGLE_EDIT, 0};

const PreviewFilter kVortexDialog = {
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

void InstallVortexDialog() { KitSetFilter(&kVortexDialog); }
