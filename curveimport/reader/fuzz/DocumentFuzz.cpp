// A document opened from any bytes, its pages counted, each page (up to a
// bound) selected with its boxes and Rotate, and its content run into the
// content table as it stands (no operators: every keyword drops its
// operands).
#include "curveimport/reader/fuzz/ReaderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace readerfuzz;
    constexpr int32_t kPageLimit = 64;
    MemoryInput input(std::string(reinterpret_cast<const char*>(data), size));
    input.Install();
    ImportDocument* document = nullptr;
    int32_t count = 0;
    ImportRun([&] {
        document = OpenDocument();
        count = CountPages(document);
    });
    for (int32_t page = 1; document && page <= count && page <= kPageLimit; ++page) {
        ImportRun([&] {
            SelectPage(document, page);
            const FixedBox media = PageBox(document, kPageMediaBox);
            PageBox(document, kPageCropBox);
            const int32_t rotate = PageRotate(document);
            Check(rotate % (90 << 16) == 0);
            (void)media;
            RunPageContent(document, ImportIdentity());
        });
        Check(ImportRun([] { DropAndFreeStack(); }) == 0);
    }
    Check(ImportRun([&] { CloseDocument(document); }) == 0);
    Idle();
    return 0;
}
