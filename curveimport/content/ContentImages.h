// Image XObjects (Do), inline images (BI, ID, EI) and the page thumbnail's
// image, decoded into bands for the host. No Win32.
#pragma once

#include <cstdint>

struct ImportCell;
struct ImportDocument;
struct KeywordTable;
struct KGMColourServices;

// The host's colour services, for the references of calibrated images;
// null delivers them as device images through entry 39.
void SetImageColourServices(KGMColourServices* services);

void InstallImageOperators(KeywordTable* table);

// A page's Thumb image decoded whole as an image XObject is (its filters,
// colour space, Decode and palette, samples unpacked to bytes): colour kind
// 0 gray, 1 RGB, 2 CMYK (device or calibrated; other families raise
// kImportErrShortData). pixels comes from ImportAlloc; the caller frees it.
struct ImportThumbnail {
    int32_t width, height, bytesPerRow, colourKind, bitsPerPixel;
    uint8_t* pixels;
};
void ReadThumbnail(ImportDocument* document, const ImportCell& stream, ImportThumbnail& out);
