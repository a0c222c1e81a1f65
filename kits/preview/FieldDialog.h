// The dialog half of a kit filter whose dialog is one whole-number field
// with its slider, the mapping diagram and, at most, a few controls of its
// own (a mode box, say). The PreviewFilter callbacks live here once; a
// filter describes its field and draws its diagram's lines.
//
// Compiled into each module that uses it (one dialog per module: the
// installed description is this copy's).
#pragma once

#include <windows.h>

#include "kits/preview/PreviewKit.h"

struct FieldDialog {
    int32 editId, sliderId;
    int16 minimum, maximum;
    int16* (*Value)(SkeletonGlobals* g);               // the field's copy in the module's globals
    void (*LoadParameters)(SkeletonGlobals* g);        // SettingsHandle to globals, for Reset
    // The mapping on the cleared white 129 x 129 bitmap, black pen selected.
    void (*DrawDiagram)(HDC dc, SkeletonGlobals* g);
    // The filter's own controls; each may be null.
    Boolean (*InitControls)(HWND dialog);              // after the field is shown; false ends the dialog with -108
    void (*ShowControls)(HWND dialog);                 // the globals into the own controls, at Reset
    Boolean (*Command)(HWND dialog, int32 id, int32 code);   // nonzero when handled
};

// Draws points[0..count-1] (count at most 17, pixels of the 129 x 129
// diagram) as a polyline in its eight positions: as given, mirrored about
// the centre lines, and each of those swapped about the diagonal.
void MirroredDiagramPolyline(HDC dc, const POINT* points, int32 count);

// Makes dialog the kit's filter (KitSetFilter); it must outlive the module.
void InstallFieldDialog(const FieldDialog* dialog);
