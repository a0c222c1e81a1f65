// The thumbnail decoder on an image dictionary's keys (the input up to its
// first zero byte, parsed as a dictionary's contents) and image data (the
// rest). A decoded image must fit the sizes its header gives.
#include <cstdint>
#include <cstring>
#include <string>

#include "pdflib/core/objects/TavParse.h"
#include "pdflib/fuzz/PagesFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 100000)
        return 0;
    fuzzsupport::StartLibraryOnce();
    // The zero byte belongs to neither part. For "/W 4", a zero and "abc", the keys are 4 bytes
    // and the image 3. Without a zero, all of the input is keys and the image is empty.
    const uint8_t* zero = static_cast<const uint8_t*>(memchr(data, 0, size));
    const size_t keysLength = zero ? static_cast<size_t>(zero - data) : size;
    // The input has only the dictionary's contents, so the closing mark is added here. The string
    // has to outlive keysStm, which reads from it.
    const std::string keys = std::string(reinterpret_cast<const char*>(data), keysLength) + " >>";
    const uint8_t* image = zero ? zero + 1 : data + size;
    const size_t imageLength = static_cast<size_t>(data + size - image);
    PDDoc* doc = nullptr;
    fuzzsupport::Check(QSGuarded([&] { doc = PDDocNew(0); }) == 0);
    QSStm* keysStm = QSMemStmOpen(keys.data(), static_cast<uint32_t>(keys.size()));
    QSStm* imageStm = QSMemStmOpen(image, static_cast<uint32_t>(imageLength));
    // Zeroed, so that pixels is null if the parse raises or gives no dictionary.
    PDThumb thumb{};
    thumb.doc = doc;
    // The code is ignored because bad input may raise; what counts is whether pixels were left
    // behind.
    QSGuarded([&] {
        const TavObj dict = TavParseObjectFromStm(doc->tavDoc, keysStm);
        if (TavObjGetType(dict) != TavDict)
            return;
        thumb.thumbObj = TavNewStream(doc->tavDoc, 1, imageStm, 0, 0, dict, TavNewNull(), static_cast<int32_t>(imageLength));
        PDThumbLoad(&thumb);
    });
    if (thumb.pixels) {
        const PDThumbPixels* pixels = static_cast<const PDThumbPixels*>(thumb.pixels);
        const PDThumbColors* colors = static_cast<const PDThumbColors*>(thumb.colors);
        fuzzsupport::Check(pixels->width >= 1 && pixels->width <= kPDThumbMaxSide);
        fuzzsupport::Check(pixels->height >= 1 && pixels->height <= kPDThumbMaxSide);
        // A width of 10 at 4 bits per pixel needs 40 bits, so at least 5 bytes in a row. The
        // 64-bit products cannot wrap.
        fuzzsupport::Check(uint64_t(pixels->rowBytes) * 8 >= uint64_t(pixels->width) * colors->bitsPerPixel);
        fuzzsupport::Check(uint64_t(pixels->rowBytes) * pixels->height <= imageLength);
    }
    QSMemFree(thumb.pixels);
    QSMemFree(thumb.colors);
    // Closed before the streams, since its thumbnail object is built on imageStm.
    PDDocClose(doc);
    QSStmClose(keysStm);
    QSStmClose(imageStm);
    fuzzsupport::CheckNothingLeftOpen();
    return 0;
}
