// Glyph-list text, glyph-name hash tables and character-type tables from
// arbitrary bytes: codes stay in 0..255, names hold no separator, lookups
// stay inside the table, and a type is a record's flags or 0.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pdflib/fuzz/FuzzSupport.h"
#include "pdflib/core/QSStartup.h"
#include "pdflib/document/fonts/PDCharType.h"
#include "pdflib/document/fonts/PDCMap.h"
#include "pdflib/document/fonts/PDResource.h"

namespace {

using fuzzsupport::Check;

// The character-type table the client serves: the input's bytes.
std::string gTable;
QSStm* gOpen = nullptr;
// The table is handed over through stream and length, with a null handle. Any other kind gets null
// and an untouched stream, which declines the request.
void* Find(const char*, int32_t kind, int32_t* length, void*, QSStm** stream)
{
    if (kind != kPDResCharType)
        return nullptr;
    *stream = gOpen = QSMemStmOpen(gTable.data(), static_cast<uint32_t>(gTable.size()));
    *length = static_cast<int32_t>(gTable.size());
    return nullptr;
}
// Closes the stream that Find opened; the test covers a release that carries no stream.
void Release(QSStm* stream, void*, void*)
{
    if (stream)
        QSStmClose(stream);
}
PDResProcs gProcs = {Find, Release, nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = [] {
        QSInitRecord record{kQSInitRecordSize, 0, nullptr, nullptr, 0, nullptr, &gProcs};
        return QSLibraryInit(&record) == 0;
    }();
    Check(started);

    // Names point into the input rather than at copies, which is why their addresses can be
    // checked against it. For "65/A/B" the visits are 65 with A, then 66 with B, as a name without
    // a number takes the next code. A zero byte ends the list.
    PDGlyphListRead(data, static_cast<uint32_t>(size), [&](int32_t code, const char* name, uint32_t length) {
        Check(code >= 0 && code <= 255 && length >= 1 && length <= kPDGlyphNameMax);
        Check(name >= reinterpret_cast<const char*>(data) && name + length <= reinterpret_cast<const char*>(data) + size);
        for (uint32_t i = 0; i < length; ++i)
            Check(name[i] != '/' && name[i] != ' ' && name[i] != '\t' && name[i] != '\n' && name[i] != '\r');
    });

    // The first half a glyph-name table, names from the second.
    const size_t half = size / 2;
    // An input of 9 bytes gives a 4-byte table and 5 bytes of names. The names are split at zero
    // bytes, so two zeros in a row also try the empty name.
    std::string names(reinterpret_cast<const char*>(data) + half, size - half);
    for (size_t start = 0; start < names.size();) {
        size_t end = names.find('\0', start);
        if (end == std::string::npos)
            end = names.size();
        // The copy supplies the terminating zero that the lookup's C string needs and the end of
        // the input may lack.
        const std::string name = names.substr(start, end - start);
        const int32_t code = PDGlyphResLookup(data, static_cast<uint32_t>(half), name.c_str());
        Check(code >= -1 && code <= 255);
        start = end + 1;
    }

    // The bytes as a character-type table over two-byte CIDs.
    gTable.assign(reinterpret_cast<const char*>(data), size);
    // Maps every two-byte code to the CID of the same number, so <1234> gives 0x1234 and the loop
    // below can choose CIDs directly. It is built once and shared by later runs, so it is not
    // released here.
    static PDCMap* identity = [] {
        const char program[] = "1 begincodespacerange <0000> <ffff> endcodespacerange 1 begincidrange <0000> <ffff> 0 endcidrange";
        QSStm* stm = QSMemStmOpen(program, sizeof program - 1);
        PDCMap* map = PDCMapParseStm(stm);
        QSStmClose(stm);
        return map;
    }();
    // Must follow the assignment to gTable, so that Find serves this run's bytes and not those of
    // the run before.
    PDCharType* type = PDCharTypeNew(&identity->map, TavNewNull(), QSAtomFromString("Fuzz-Collection"));
    for (uint32_t cid = 0; cid < 0x10000; cid += 97) {
        const uint8_t code[2] = {uint8_t(cid >> 8), uint8_t(cid)};
        const uint32_t flags = PDCharTypeOfNextCode(type, code, 2);
        // With fewer than 6 bytes there is no whole record, and the no-table value is accepted
        // too.
        bool fromRecord = flags == 0 || (size < 6 && flags == kPDCharTypeNoTable);
        // Records are 6 bytes with the flags first, low byte leading: 01 02 reads as 0x0201. The
        // flags of any whole record will do, so this shows that the value came from the table, not
        // that the right record was chosen.
        for (size_t r = 0; r + 6 <= size && !fromRecord; r += 6)
            fromRecord = flags == static_cast<uint32_t>(data[r] | data[r + 1] << 8);
        Check(fromRecord);
    }
    type->procs->destroy(type);
    return 0;
}
