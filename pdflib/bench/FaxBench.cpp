// G4 decoding through the CCITTFax filter stream: every page of a file of
// pages, each read whole from a memory stream, several rounds; then the
// decoded pages coded again through the encoding filter stream into a
// collecting writer. The figures are MP/s (10^6 pixels per second), best
// and median.
//
// Usage: pdflib_fax_bench PAGES [rounds]
// PAGES holds pages one after the other: width, height and length of the
// G4 data (three 32-bit little-endian numbers), then the data (as tiffcp
// -c g4 writes a page, BlackIs1).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pdflib/core/QSErrors.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/filters/FaxFilters.h"
#include "pdflib/tools/ToolSupport.h"

namespace {

struct Page {
    uint32_t width, height;
    std::string data;
};

uint32_t Le32(const std::string& bytes, size_t at)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

bool ReadPages(const char* path, std::vector<Page>* pages)
{
    FILE* file = fopen(path, "rb");
    if (!file)
        return false;
    std::string bytes;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.append(chunk, n);
    fclose(file);
    for (size_t at = 0; at + 12 <= bytes.size();) {
        Page page{Le32(bytes, at), Le32(bytes, at + 4), std::string()};
        const uint32_t length = Le32(bytes, at + 8);
        at += 12;
        if (length > bytes.size() - at || page.width == 0 || page.width > 65535 || page.height > 65535)
            return false;
        page.data = bytes.substr(at, length);
        at += length;
        pages->push_back(page);
    }
    return !pages->empty();
}

// Decodes a page into out; false when it ends damaged or short.
bool DecodePage(const Page& page, std::vector<uint8_t>* out)
{
    TavFaxParams params;
    params.k = -1;
    params.columns = static_cast<uint16_t>(page.width);
    params.rows = static_cast<uint16_t>(page.height);
    params.blackIs1 = true;
    const uint32_t size = page.height * TavFaxRowBytes(params.columns);
    out->resize(size);
    bool ok = false;
    const QSErrorCode code = QSGuarded([&] {
        QSStm* source = QSMemStmOpen(page.data.data(), static_cast<uint32_t>(page.data.size()));
        QSStm* filter = TavFaxDecodeStmOpen(source, params);
        ok = QSStmRead(out->data(), 1, size, filter) == size && !filter->errorFlag;
        QSStmClose(filter);
    });
    return code == 0 && ok;
}

// Codes a decoded page; false when the writes or the finish fail.
bool EncodePage(const Page& page, const std::vector<uint8_t>& rows, std::string* written)
{
    TavFaxParams params;
    params.k = -1;
    params.columns = static_cast<uint16_t>(page.width);
    params.blackIs1 = true;
    written->clear();
    bool ok = false;
    const QSErrorCode code = QSGuarded([&] {
        QSStm* filter = TavFaxEncodeStmOpen(ToolSinkOpen(written), params);
        const uint32_t size = static_cast<uint32_t>(rows.size());
        ok = QSStmWrite(rows.data(), 1, size, filter) == size;
        ok = QSStmClose(filter) == 0 && ok;
    });
    return code == 0 && ok;
}

void Report(const char* name, std::vector<double> rates, const std::string& note)
{
    std::sort(rates.begin(), rates.end());
    printf("%-34s best %8.1f MP/s  median %8.1f MP/s  %s\n", name, rates.back(), rates[rates.size() / 2], note.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: pdflib_fax_bench PAGES [rounds]\n");
        return 2;
    }
    const int rounds = argc > 2 ? atoi(argv[2]) : 5;
    std::vector<Page> pages;
    if (!ReadPages(argv[1], &pages)) {
        fprintf(stderr, "%s: no pages\n", argv[1]);
        return 2;
    }
    double pixels = 0;
    for (const Page& page : pages)
        pixels += static_cast<double>(page.width) * page.height;
    std::vector<uint8_t> out;
    uint32_t checksum = 0;
    std::vector<double> rates;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (const Page& page : pages) {
            if (!DecodePage(page, &out)) {
                fprintf(stderr, "a page ends damaged or short\n");
                return 1;
            }
            checksum += out[out.size() / 2];
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rates.push_back(pixels / seconds / 1e6);
    }
    Report("G4 decoding, filter stream", rates,
           "(" + std::to_string(pages.size()) + " pages, check " + std::to_string(checksum & 0xFF) + ")");

    std::vector<std::vector<uint8_t>> decoded(pages.size());
    for (size_t i = 0; i < pages.size(); ++i)
        DecodePage(pages[i], &decoded[i]);
    std::string written;
    rates.clear();
    size_t bytes = 0;
    for (int round = 0; round < rounds; ++round) {
        bytes = 0;
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < pages.size(); ++i) {
            if (!EncodePage(pages[i], decoded[i], &written)) {
                fprintf(stderr, "a page could not be coded\n");
                return 1;
            }
            bytes += written.size();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rates.push_back(pixels / seconds / 1e6);
    }
    size_t given = 0;
    for (const Page& page : pages)
        given += page.data.size();
    Report("G4 encoding, filter stream", rates,
           "(" + std::to_string(bytes) + " bytes; the pages held " + std::to_string(given) + ")");
    return 0;
}
