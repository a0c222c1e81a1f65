// Checks shared by the tests of the kit filters whose parameter is one
// whole number (pinch's amount, twirl's angle). A module's test describes its
// module, its key and range and a floating-point model of its mapping, and
// calls these from its own cases; everything runs through the module's
// entry in the host stand-in, the dialogs through DialogDriver.
#pragma once

#include <string>
#include <vector>

#include "host/tests/Harness.h"

struct FieldFilter {
    const char* moduleFile;      // "squeeze.dll"
    const wchar_t* title;        // the dialog's and the range message's title
    const char* key;             // the scripting key, "Amnt"
    int32 minimum, maximum, defaultValue;
    // Source position, in target coordinates, of output pixel (x, y) of a
    // width x height target.
    void (*Source)(double width, double height, int32 value, int32 x, int32 y, double* sx, double* sy);
};

// Each pixel names its own position (x and y up to 4095), so that nearest
// resampling shows where every output pixel came from.
HostImage CoordinateImage(int32 width, int32 height);
int32 SourceX(const uint8* pixel);
int32 SourceY(const uint8* pixel);

// A scripted run with the given value.
RunReport RunWithValue(ModuleHarness& harness, const FieldFilter& filter, HostImage& image, int32 value,
                       RunOptions options = RunOptions());

// Value 0 leaves the image as it was, in every interpolation and shape.
void CheckZeroIsIdentity(ModuleHarness& harness, const FieldFilter& filter);

struct GeometryCase {
    int32 imageWidth, imageHeight;
    Rect target;   // empty: the whole image
    int32 value;
};
// Nearest resampling of the coordinate image: each output pixel's source
// lies within a pixel of the model's, the centre stays, and nothing outside
// the inscribed ellipse (by more than half a pixel) nor outside the target moves.
void CheckGeometry(ModuleHarness& harness, const FieldFilter& filter, const std::vector<GeometryCase>& cases);

// Under a feathered selection unselected pixels keep their values, and many selected ones change.
void CheckUnselectedPixelsStay(ModuleHarness& harness, const FieldFilter& filter, int32 value);

// One worker and eight give the same bytes, with and without a selection.
void CheckSameForOneAndEightWorkers(ModuleHarness& harness, const FieldFilter& filter, int32 value);

// The written descriptor and the settings carry value; outOfRange is pinned
// to the maximum; a run without parameters reuses the last ones.
void CheckScriptedValueRoundTrips(ModuleHarness& harness, const FieldFilter& filter, int32 value, int32 outOfRange);

// Targets of one to three pixels, alone and inside a larger image, keep to
// the geometry check: nothing beyond their ellipse or outside them moves.
void CheckTinyTargetsRun(ModuleHarness& harness, const FieldFilter& filter, int32 value);

// Accepting the dialog (with typed, or the default when typed is null)
// equals a scripted run with that value.
struct TypedValue {
    const wchar_t* typed;
    int32 value;
};
void CheckAcceptedDialogEqualsScriptedRun(const FieldFilter& filter, const std::vector<TypedValue>& cases);

// An entry above the range is clamped to the maximum, with the range message.
void CheckOutOfRangeEntryIsClamped(const FieldFilter& filter, const wchar_t* typed);

// With Alt held Cancel reads "复位" and puts back the opening (default) value.
void CheckAltResetRestoresTheOpeningValue(const FieldFilter& filter, const wchar_t* typed);
