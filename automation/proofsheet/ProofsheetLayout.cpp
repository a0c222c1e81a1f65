/*
 * Keeps a page's grid of cells consistent while its units change, and works out pixel sizes and a
 * short folder text. The page size is the source: the cell gaps and thumbnail box are derived from
 * it by UpdateLayout, which must run again after the page or the grid changes. Lengths and
 * resolution mean nothing without the unit fields beside them, so the unit changers rewrite value
 * and unit together.
 */
#include "ProofsheetLayout.h"

#include <stdio.h>
#include <string.h>

namespace {

constexpr double kCentimetresPerInch = 2.54;

double PerCentimetre(const ProofsheetParams& p)
{
    return p.resolutionUnit == perCentimetre ? p.resolution : p.resolution / kCentimetresPerInch;
}

}  // namespace

void UpdateLayout(ProofsheetParams& p)
{
    // This range check must come before the divisions below, which would otherwise meet a zero
    // count.
    p.valid = p.columns >= 1 && p.columns <= kMostCells && p.rows >= 1 && p.rows <= kMostCells;
    if (!p.valid) {
        // No cells to divide the page into: nothing is derived.
        p.thumbnailWidth = p.thumbnailHeight = p.horizontalGap = p.verticalGap = 0;
        return;
    }
    const double cellWidth = p.pageWidth / p.columns, cellHeight = p.pageHeight / p.rows;
    // One gap serves both directions. A 576 x 720 page of 5 x 6 cells has cells of 115.2 x 120, so
    // the gap is 15 and the thumbnail box 100.2 x 105.
    const double gap = (cellWidth > cellHeight ? cellWidth : cellHeight) / 8;
    p.horizontalGap = p.verticalGap = gap;
    p.thumbnailWidth = cellWidth - gap;
    p.thumbnailHeight = cellHeight - gap;
}

double ResolutionPerInch(const ProofsheetParams& p)
{
    return p.resolutionUnit == perInch ? p.resolution : p.resolution * kCentimetresPerInch;
}

void ChangeResolutionUnit(ProofsheetParams& p, int32_t unit)
{
    if (unit == p.resolutionUnit)
        return;
    // Dots per centimetre are fewer than per inch: 72 becomes about 28.35.
    p.resolution = unit == perCentimetre ? p.resolution / kCentimetresPerInch : p.resolution * kCentimetresPerInch;
    p.resolutionUnit = unit;
}

void ChangeWidthUnit(ProofsheetParams& p, int32_t unit)
{
    if (unit == p.widthUnit)
        return;
    // The factor depends on the old unit, so widthUnit is replaced only after it is chosen.
    // Resolution matters only to or from pixels: 8 inches at 72 per inch become 576.
    double factor = 1;
    if (p.widthUnit == widthInches)
        factor = unit == widthCentimetres ? kCentimetresPerInch : ResolutionPerInch(p);
    else if (p.widthUnit == widthCentimetres)
        factor = unit == widthInches ? 1 / kCentimetresPerInch : PerCentimetre(p);
    else
        factor = unit == widthInches ? 1 / ResolutionPerInch(p) : 1 / PerCentimetre(p);
    p.pageWidth *= factor;
    p.pageHeight *= factor;
    p.thumbnailWidth *= factor;
    p.thumbnailHeight *= factor;
    p.widthUnit = unit;
    // The gaps were not scaled above; they are derived here from the converted page.
    UpdateLayout(p);
}

double LengthInPixels(const ProofsheetParams& p, double length)
{
    if (p.widthUnit == widthInches)
        return length * ResolutionPerInch(p);
    if (p.widthUnit == widthCentimetres)
        return length * PerCentimetre(p);
    return length;
}

// Tries the full box width first and falls back to the full height if the image comes out too
// tall. Both image sides must be above zero, because each ends up in a divisor.
ThumbnailPlace FitThumbnail(int32_t width, int32_t height, double boxWidth, double boxHeight)
{
    ThumbnailPlace place;
    const double ratio = (double)width / height;
    place.width = (int32_t)boxWidth;
    place.height = (int32_t)(boxWidth / ratio);
    // A 100 x 200 image in a 100.2 x 105 box would be 200 high, so it becomes 52 x 105 with
    // offsetX 24.
    if (place.height > boxHeight) {
        place.height = (int32_t)boxHeight;
        place.width = (int32_t)(ratio * boxHeight);
    }
    place.offsetX = (int32_t)((boxWidth - place.width) / 2);
    place.offsetY = (int32_t)((boxHeight - place.height) / 2);
    return place;
}

void AbbreviateFolderPath(const char* folder, char* out, size_t size)
{
    if (!out || size == 0)
        return;
    // Null or empty folders leave this empty string as the result.
    out[0] = 0;
    if (!folder || !folder[0])
        return;
    // Drive: "C:" (or the text before the first backslash); the directory is the rest.
    const char* firstSlash = strchr(folder, '\\');
    const size_t driveLength = firstSlash ? (size_t)(firstSlash - folder) : strlen(folder);
    const char* directory = folder + driveLength;   // starts with '\' or is empty
    int levels = 0;
    // A closing backslash is not counted: "\a\" has one level, "\a\b\c\" three.
    for (const char* c = directory; *c; ++c)
        levels += *c == '\\' && c[1] != 0;   // backslashes that start a folder name
    if (levels <= 1) {
        // A bare "D:" gains a backslash and reads as a root.
        snprintf(out, size, "%.*s%s", (int)driveLength, folder, directory[0] ? directory : "\\");
        return;
    }
    // The last folder name with its backslash.
    size_t end = strlen(directory);
    // Without this step the scan below would stop at once and find an empty name.
    if (end && directory[end - 1] == '\\')
        --end;
    size_t start = end;
    while (start > 0 && directory[start - 1] != '\\')
        --start;
    // Precision arguments must be int, hence the casts. snprintf cuts a long result to size and
    // still ends it with a zero.
    snprintf(out, size, "%.*s\\...\\%.*s\\", (int)driveLength, folder, (int)(end - start), directory + start);
}
