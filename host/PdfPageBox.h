// What the host's PDF opening needs of a page before anything draws it:
// the page count, the page's crop box (else its media box, both inherited
// through the page tree, the crop box clipped to the media box) and its
// rotation, read through the project's PDF library.
#pragma once

#include <cstdint>
#include <string>

struct PdfPageBox {
    int32_t pages = 0;          // in the document
    double width = 0;           // points, before the rotation
    double height = 0;
    int32_t rotate = 0;         // 0, 90, 180 or 270
};

enum class PdfPageRead { ok, pastLastPage, unreadable };

// page from 1. unreadable: error says why (a file the library cannot open,
// a page it cannot find, a box without area).
PdfPageRead ReadPdfPageBox(const std::string& path, int32_t page, PdfPageBox& box, std::string& error);
// The same on a document in memory (the fuzz target's way in).
PdfPageRead ReadPdfPageBoxFromBytes(const uint8_t* data, size_t size, int32_t page, PdfPageBox& box,
                                    std::string& error);

// Pixels a side of points at resolution (pixels per inch): the next whole
// pixel up, so that a page's last part-pixel is kept.
int32_t PdfPagePixels(double points, double resolution);
