/*
 * Turns the description of a single field into the callback table the preview kit works with.
 * InstallFieldDialog keeps the description, puts its edit id into the field list and hands the
 * table to the kit, so it must run before any callback. The callbacks reach the working value
 * through the current globals on each call and keep no copy. A second install replaces the first.
 */
#include "kits/preview/FieldDialog.h"

namespace {

const FieldDialog* gDialog = nullptr;
int32 gFields[2] = {0, 0};   // the field's edit, then the list's end

int16* Field(int32 id)
{
    SkeletonGlobals* g = CurrentGlobals();
    return gDialog && g && id == gDialog->editId ? gDialog->Value(g) : nullptr;
}

Boolean GetFieldRange(int32 id, int16* min, int16* max)
{
    if (!gDialog || id != gDialog->editId)
        return false;
    *min = gDialog->minimum;
    *max = gDialog->maximum;
    return true;
}

Boolean GetFieldValue(int32 id, int16* value)
{
    const int16* field = Field(id);
    if (!field)
        return false;
    *value = *field;
    return true;
}

// False means an unknown field, no globals, or an unchanged value when onlyIfChanged is set.
Boolean SetFieldValue(int32 id, int16 value, Boolean onlyIfChanged)
{
    int16* field = Field(id);
    if (!field || (onlyIfChanged && *field == value))
        return false;
    *field = value;
    return true;
}

int32 GetSliderForField(int32 id) { return gDialog && id == gDialog->editId ? gDialog->sliderId : 0; }

int32 ValidateAllFields(HWND dialog) { return ValidateField(dialog, gDialog->editId) != parseValid; }

// The kit has already put the field into its edit and slider.
Boolean InitFilterControls(HWND dialog) { return gDialog->InitControls ? gDialog->InitControls(dialog) : true; }

void ResetDialogControls(HWND dialog)
{
    // The globals are reloaded first, since everything shown afterwards is read from them.
    gDialog->LoadParameters(CurrentGlobals());
    KitShowFields(dialog);
    if (gDialog->ShowControls)
        gDialog->ShowControls(dialog);
    KitRefreshAll(dialog);
}

Boolean FilterCommand(HWND dialog, int32 id, int32 code)
{
    return gDialog->Command ? gDialog->Command(dialog, id, code) : false;
}

void DrawMappingDiagram(HWND dialog)
{
    SkeletonGlobals* g = CurrentGlobals();
    HDC dc = KitDiagramDC();
    if (!g || !dc)
        return;
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(WHITE_BRUSH));
    // Rectangle leaves out its right and bottom edges, so 129 covers pixels 0 to 128.
    Rectangle(dc, 0, 0, 129, 129);
    gDialog->DrawDiagram(dc, g);
    // The old objects go back before the blit, so the shared DC keeps none of this drawing's
    // selections.
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    KitBlitDiagram(dialog);
}

const PreviewFilter kFieldFilter = {
    GetFieldRange,
    GetFieldValue,
    SetFieldValue,
    GetSliderForField,
    ValidateAllFields,
    ResetDialogControls,
    DrawMappingDiagram,
    InitFilterControls,
    FilterCommand,
    gFields,
};

}  // namespace

void MirroredDiagramPolyline(HDC dc, const POINT* points, int32 count)
{
    constexpr int32 kEdge = 128;
    POINT moved[17];
    if (count > 17)
        count = 17;
    // The three bits of position mean mirror x, mirror y and swap. The point (10, 20) becomes
    // (118, 20) at 1, (118, 108) at 3 and (108, 118) at 7.
    for (int32 position = 0; position < 8; ++position) {
        for (int32 k = 0; k < count; ++k) {
            int32 x = points[k].x, y = points[k].y;
            if (position & 1)
                x = kEdge - x;
            if (position & 2)
                y = kEdge - y;
            if (position & 4) {
                const int32 t = x;
                x = y;
                y = t;
            }
            moved[k].x = x;
            moved[k].y = y;
        }
        Polyline(dc, moved, count);
    }
}

void InstallFieldDialog(const FieldDialog* dialog)
{
    gDialog = dialog;
    // The list and gDialog are filled before the kit receives the table that refers to them.
    gFields[0] = dialog->editId;
    KitSetFilter(&kFieldFilter);
}
