/*
 * Reads the page count, the visible box and the rotation of one PDF page, and turns a side in
 * points into whole pixels. Both entry points end in ReadBox, which starts the library, opens the
 * document, reads the page, closes the document and lets LibraryScope stop the library. Library
 * calls that open and read run inside QSGuarded, whose code becomes the error text. The in-memory
 * way puts the bytes under a fixed name in the library's memory file system for the length of that
 * one reading.
 */
#include "host/PdfPageBox.h"

#include <cmath>
#include <vector>

#include "pdflib/core/QSMemFileSys.h"
#include "pdflib/core/QSStartup.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/document/PDDoc.h"

namespace {

double Points(QSFixed value) { return value / 65536.0; }

// The library is started for one reading and stopped after it, so that the
// host holds none of its state between opens.
struct LibraryScope {
    QSErrorCode code;
    LibraryScope()
    {
        QSInitRecord record{kQSInitRecordSize, 0, nullptr, nullptr, 0, nullptr, nullptr};
        code = QSLibraryInit(&record);
    }
    ~LibraryScope()
    {
        // A start that failed has nothing to stop.
        if (code == 0)
            QSLibraryTerminate();
    }
};

std::string CodeText(const char* what, QSErrorCode code)
{
    char message[256];
    char head[64];
    std::snprintf(head, sizeof head, "%s (0x%08X ", what, (unsigned)code);
    return std::string(head) + QSGetErrorString(code, message, sizeof message) + ")";
}

PdfPageRead ReadBox(QSPath path, const QSFileSys* fileSys, int32_t page, PdfPageBox& box, std::string& error)
{
    // Values of an earlier reading must not survive a failure.
    box = PdfPageBox();
    // Declared before the document is opened, so its destructor runs after PDDocClose on the way
    // out.
    LibraryScope library;
    if (library.code) {
        error = CodeText("the PDF library did not start", library.code);
        return PdfPageRead::unreadable;
    }
    PDDoc* doc = nullptr;
    // No repair: a damaged file is refused rather than guessed at.
    QSErrorCode code = QSGuarded([&] { doc = PDDocOpen(path, fileSys, nullptr, 0); });
    if (code || !doc) {
        error = CodeText("not a PDF file the library reads", code);
        return PdfPageRead::unreadable;
    }
    PdfPageRead answer = PdfPageRead::ok;
    code = QSGuarded([&] {
        box.pages = PDDocGetNumPages(doc);
        if (page < 1 || page > box.pages) {
            // The return leaves only the lambda, so the document is still closed below. error
            // stays unset, and box.pages already tells the caller how many pages there are.
            answer = PdfPageRead::pastLastPage;
            return;
        }
        // Pages count from 1 in the host and from 0 in the library.
        PDPage* p = PDDocAcquirePage(doc, page - 1);
        const TavObj object = PDPageGetTavObj(p);
        QSFixedRect media, crop;
        if (!PDPageGetInheritedRect(object, QSAtomFromString("MediaBox"), &media))
            media = QSFixedRect{0, 0, 612 << 16, 792 << 16};   // the default page, US Letter
        // Boxes may be given corner to corner in any order.
        auto normal = [](QSFixedRect& r) {
            if (r.left > r.right)
                std::swap(r.left, r.right);
            if (r.bottom > r.top)
                std::swap(r.bottom, r.top);
        };
        normal(media);
        if (PDPageGetInheritedRect(object, QSAtomFromString("CropBox"), &crop)) {
            normal(crop);
            // The crop box is cut to the media box: with media 0 to 612 and crop -10 to 500, the
            // result runs from 0 to 500.
            crop.left = std::max(crop.left, media.left);
            crop.bottom = std::max(crop.bottom, media.bottom);
            crop.right = std::min(crop.right, media.right);
            crop.top = std::min(crop.top, media.top);
        } else {
            crop = media;
        }
        // Each edge becomes a double before the subtraction, because a span such as -20000 to
        // 20000 does not fit a 16.16 number.
        box.width = Points(crop.right) - Points(crop.left);
        box.height = Points(crop.top) - Points(crop.bottom);
        // The integer division drops what is not a full quarter turn: 100 gives 90.
        box.rotate = PDPageGetRotate(p) / 90 * 90;
        PDPageRelease(p);
    });
    PDDocClose(doc);
    if (code) {
        error = CodeText("the page could not be read", code);
        return PdfPageRead::unreadable;
    }
    // A crop box wholly outside the media box ends with crossed edges: crop 700 to 800 on media 0
    // to 612 gives 612 - 700 = -88. Writing the test as not greater than zero catches that and a
    // zero side alike.
    if (answer == PdfPageRead::ok && !(box.width > 0 && box.height > 0)) {
        error = "the page's box has no area";
        return PdfPageRead::unreadable;
    }
    return answer;
}

}  // namespace

PdfPageRead ReadPdfPageBox(const std::string& path, int32_t page, PdfPageBox& box, std::string& error)
{
    // ReadBox gets a writable, zero-terminated copy of the path.
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    return ReadBox(name.data(), nullptr, page, box, error);
}

PdfPageRead ReadPdfPageBoxFromBytes(const uint8_t* data, size_t size, int32_t page, PdfPageBox& box,
                                    std::string& error)
{
    // The bytes have to be in place before ReadBox opens the name, and they are reset only after
    // it has closed the document.
    QSMemFileSysPut("page.pdf", std::vector<uint8_t>(data, data + size));
    char name[] = "page.pdf";
    const PdfPageRead answer = ReadBox(name, QSMemFileSys(), page, box, error);
    QSMemFileSysReset();
    return answer;
}

int32_t PdfPagePixels(double points, double resolution)
{
    // Boxes come as 16.16 fixed-point numbers: a side that is a whole pixel
    // but for the last bits of the fraction stays that pixel.
    const double pixels = points * resolution / 72;
    // 612 points at 300 pixels per inch are 2550 pixels and stay 2550, as does 2550.0002, while
    // 2550.5 becomes 2551.
    return (int32_t)std::ceil(pixels - 1.0 / 4096);
}
