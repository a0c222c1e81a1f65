/*
 * Builds placeable metafiles in memory and puts them on disk in place of files beside the test
 * program. Drawing calls append 16-bit words to one shared list, in playing order. File works on a
 * copy of that list, so the builder can go on drawing afterwards.
 */
#include "enroll/tests/FormFixture.h"

#include <fstream>
#include <iterator>
#include <sstream>

void MetafileBuilder::Add(WORD function, const std::vector<WORD>& words) {
    // Counted in words, with the size's own two and the function: a rectangle's four parameters
    // give 7.
    DWORD size = static_cast<DWORD>(3 + words.size());
    records.push_back(LOWORD(size));
    records.push_back(HIWORD(size));
    records.push_back(function);
    records.insert(records.end(), words.begin(), words.end());
}

void MetafileBuilder::BlackBrush() {
    Add(META_CREATEBRUSHINDIRECT, {BS_SOLID, 0, 0, 0});   // style, colour (two words), hatch
    // Index 0 is the first object created; File's header declares just one.
    Add(META_SELECTOBJECT, {0});
}

void MetafileBuilder::Rectangle(short left, short top, short right, short bottom) {
    Add(META_RECTANGLE, {WORD(bottom), WORD(right), WORD(top), WORD(left)});
}

void MetafileBuilder::LineTo(short x, short y) { Add(META_LINETO, {WORD(y), WORD(x)}); }

std::string MetafileBuilder::File(short left, short top, short right, short bottom, WORD unitsPerInch) const {
    std::vector<WORD> words = records;
    words.insert(words.end(), {3, 0, 0});   // the end record
    DWORD maxRecord = 3;
    // Hops from record to record by size; Add's minimum of 3 keeps it moving.
    for (size_t i = 0; i < words.size();) {
        DWORD size = words[i] | (DWORD(words[i + 1]) << 16);
        maxRecord = size > maxRecord ? size : maxRecord;
        i += size;
    }
    // Nine words of standard header plus the records; the placeable header is not counted.
    DWORD total = static_cast<DWORD>(9 + words.size());
    std::vector<WORD> head = {0xCDD7, 0x9AC6, 0, WORD(left), WORD(top), WORD(right), WORD(bottom), unitsPerInch, 0, 0};
    // XOR of the ten words before it.
    WORD checksum = 0;
    for (WORD w : head)
        checksum ^= w;
    head.push_back(checksum);
    std::vector<WORD> meta = {1, 9, 0x0300, LOWORD(total), HIWORD(total), 1, LOWORD(maxRecord), HIWORD(maxRecord), 0};
    std::string bytes;
    for (const auto* part : {&head, &meta, &words})
        bytes.append(reinterpret_cast<const char*>(part->data()), part->size() * 2);
    return bytes;
}

std::string ProgramFolder() {
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path);
    return folder.substr(0, folder.rfind('\\') + 1);
}

FormFile::FormFile(const std::string& name, const std::string* bytes) : path_(ProgramFolder() + name) {
    std::ifstream in(path_, std::ios::binary);
    had_ = in.good();
    if (had_)
        saved_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Windows would refuse the delete while this stream is open.
    in.close();
    DeleteFileA(path_.c_str());
    if (bytes)
        std::ofstream(path_, std::ios::binary) << *bytes;
}

FormFile::~FormFile() {
    DeleteFileA(path_.c_str());
    if (had_)
        std::ofstream(path_, std::ios::binary) << saved_;
}
