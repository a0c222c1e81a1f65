// Proof sheet parameters and their arithmetic: the grid of cells on the
// page, the unit changes, a thumbnail's size and place in its cell, and the
// folder text the dialog shows. Pure C++: it builds natively too.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum WidthUnit : int32_t { widthInches = 0, widthCentimetres = 1, widthPixels = 2 };
enum ResolutionUnit : int32_t { perInch = 0, perCentimetre = 1 };

constexpr int32_t kMostCells = 100;   // columns and rows each

struct ProofsheetParams {
    int32_t columns = 5, rows = 6;
    double resolution = 72;                 // in resolutionUnit
    double pageWidth = 8, pageHeight = 10;  // in widthUnit
    int32_t mode = 1;                       // 0 greyscale, 1 RGB, 2 CMYK, 3 Lab
    uint8_t rowByRow = 1;
    double thumbnailHeight = 0, thumbnailWidth = 0, horizontalGap = 0, verticalGap = 0;
    uint8_t valid = 0;
    char folder[301] = {};
    uint8_t folderChosen = 0;
    int32_t resolutionUnit = perInch;
    int32_t widthUnit = widthInches;
    int32_t exchangeMode = 0;
};

// Cells of page / columns by page / rows; both gaps are the larger cell side / 8.
void UpdateLayout(ProofsheetParams& p);
// Resolution per inch or per centimetre (page lengths stay).
void ChangeResolutionUnit(ProofsheetParams& p, int32_t unit);
// Page and thumbnail lengths converted to unit, then UpdateLayout.
void ChangeWidthUnit(ProofsheetParams& p, int32_t unit);
double ResolutionPerInch(const ProofsheetParams& p);
// A length in the current width unit, in pixels.
double LengthInPixels(const ProofsheetParams& p, double length);

// A width x height image fitted into the thumbnail box (both in pixels):
// the thumbnail's size and its offsets in the box, all truncated.
struct ThumbnailPlace {
    int32_t width = 0, height = 0, offsetX = 0, offsetY = 0;
};
ThumbnailPlace FitThumbnail(int32_t width, int32_t height, double boxWidth, double boxHeight);

// "C:\a\b\c\" as "C:\...\c\"; a root or a folder one level down stays whole.
void AbbreviateFolderPath(const char* folder, char* out, size_t size);
