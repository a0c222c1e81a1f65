// The font layer on the command line, for the peer checks and the
// benchmark:
//   pdflib-fonts encoding <0..4>   the built-in encoding's 256 glyph names
//   pdflib-fonts symbol-codes      the Symbol code of each name read (one a line)
//   pdflib-fonts cids <CMap>       the CID (or "-" for notdef) of each hex code read
//   pdflib-fonts names             the named CMaps of the resource file
//   pdflib-fonts bench [rounds]    the named CMaps parsed and compiled, timed
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "pdflib/core/QSStartup.h"
#include "pdflib/document/fonts/PDCMap.h"
#include "pdflib/document/fonts/PDEncoding.h"

namespace {

// The named CMaps of the resource file.
const char* const kCMapNames[] = {
#include "CMapNames.inc"
};

int Usage()
{
    std::fprintf(stderr, "usage: pdflib-fonts encoding <0..4> | symbol-codes | cids <CMap> | names | bench [rounds]\n");
    return 2;
}

// Prints the names on one line in code order, with ".notdef" for a slot without a name. The exit
// status is 2 when there is no record for the index.
int Encoding(int index)
{
    const PDEncodingRec* record = PDEncodingBuiltIn(static_cast<uint16_t>(index));
    if (!record)
        return Usage();
    for (int code = 0; code < 256; ++code)
        std::printf("%s%s", code ? " " : "", record->glyphNames[code] ? record->glyphNames[code] : ".notdef");
    std::printf("\n");
    return 0;
}

// Writes one number for one line read, in the same order, so the output can be matched to the
// input line by line.
int SymbolCodes()
{
    std::string name;
    while (std::getline(std::cin, name))
        std::printf("%d\n", PDSymbolCode(QSAtomFromString(name.c_str())));
    return 0;
}

// Each input line is taken as one code in hex digits, two to a byte: "8140" becomes the bytes 0x81
// 0x40. A last odd digit is dropped.
int Cids(const char* cmapName)
{
    PDCMap* map = nullptr;
    // The acquire raises on failure, so it runs guarded; map is set once this test is passed.
    if (QSGuarded([&] { map = PDCMapAcquire(cmapName); })) {
        std::fprintf(stderr, "pdflib-fonts: no CMap %s\n", cmapName);
        return 1;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i + 1 < line.size(); i += 2)
            bytes.push_back(static_cast<uint8_t>(std::strtoul(line.substr(i, 2).c_str(), nullptr, 16)));
        PDCodeInfo info{};
        const uint8_t* cursor = bytes.data();
        int32_t count = static_cast<int32_t>(bytes.size());
        // The empty test comes first because an empty vector has no byte to point at. A CID is
        // printed when the code used up the whole line; bytes left in count give "-", as does any
        // other kind of code.
        if (bytes.empty() || !map->map.procs->nextCodeInfo(&map->map, &cursor, &count, 0, &info) ||
            info.kind != kPDCodeKindCID || count != 0)
            std::printf("-\n");
        else
            std::printf("%u\n", info.value);
    }
    PDCMapRelease(map);
    return 0;
}

int Names()
{
    for (const char* name : kCMapNames)
        std::printf("%s\n", name);
    return 0;
}

// Needs at least one round, since front() on an empty vector is undefined; main raises smaller
// values to 1.
int Bench(int rounds)
{
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<PDCMap*> maps;
        for (const char* name : kCMapNames)
            maps.push_back(PDCMapAcquire(name));
        const auto end = std::chrono::steady_clock::now();
        // Releasing happens after the end time is taken, so it isn't measured.
        for (PDCMap* map : maps)
            PDCMapRelease(map);
        times.push_back(std::chrono::duration<double>(end - start).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("%-28s best %.4f s  median %.4f s  (%zu CMaps)\n", "parse and compile", times.front(),
                times[times.size() / 2], sizeof kCMapNames / sizeof kCMapNames[0]);
    // For an even number of rounds the median printed is the upper of the two middle times: with 4
    // rounds, index 2, the third fastest.
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    // The library must be up before any command runs. From here on the commands return their
    // status instead of exiting, so that the terminate call below is reached.
    QSInitRecord record{kQSInitRecordSize, 0, nullptr, nullptr, 0, nullptr, nullptr};
    if (QSLibraryInit(&record) != 0) {
        std::fprintf(stderr, "pdflib-fonts: the library does not start\n");
        return 1;
    }
    const std::string command = argv[1];
    int result;
    if (command == "encoding" && argc == 3)
        result = Encoding(std::atoi(argv[2]));
    else if (command == "symbol-codes")
        result = SymbolCodes();
    else if (command == "cids" && argc == 3)
        result = Cids(argv[2]);
    else if (command == "names")
        result = Names();
    else if (command == "bench")
        result = Bench(argc > 2 ? std::max(1, std::atoi(argv[2])) : 5);
    else
        result = Usage();
    QSLibraryTerminate();
    return result;
}
