// Placeable metafiles written by the tests: a box at a given place in its
// units, records drawn there, and the form background files beside the
// test program replaced and put back.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct MetafileBuilder {
    std::vector<WORD> records;
    // A record: its function and parameter words.
    void Add(WORD function, const std::vector<WORD>& words);
    void BlackBrush();
    void Rectangle(short left, short top, short right, short bottom);
    void LineTo(short x, short y);
    // The placeable file: key, box (left, top, right, bottom), units per inch.
    std::string File(short left, short top, short right, short bottom, WORD unitsPerInch) const;
};

// The test program's folder, with its trailing backslash.
std::string ProgramFolder();

// Replaces a background beside the program (e.g. "faxeur.wmf") with bytes,
// or removes it (null), for the life of the object; the drawn one comes back.
class FormFile {
public:
    FormFile(const std::string& name, const std::string* bytes);
    ~FormFile();

private:
    std::string path_, saved_;
    bool had_ = false;
};
