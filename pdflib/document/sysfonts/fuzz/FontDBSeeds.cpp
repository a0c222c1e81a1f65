// Writes the seeds of the substitution-database fuzz target with the test
// writer: plain and multiple-master records, a width table, a deep index.
// Usage: pdflib_fontdb_seeds <corpus folder>
#include <string>

#include "pdflib/document/sysfonts/tests/FontDBWriter.h"

namespace w = fontdbwriter;

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string folder = argv[1];
    w::Record plain;
    plain.name = "Plain";
    plain.flags = 0x20 | 0x80 | 0x800000;
    w::Record master;
    master.name = "Master";
    master.flags = 0x1000;
    w::Record widths;
    widths.name = "Widths";
    widths.widths = {500, 501, 500, 502};
    w::Options options;
    w::WriteFile(folder + "/records", w::Build({plain, master, widths}, options));
    w::Options deep;
    deep.fanOut = 2;
    deep.vectors = {w::Vector({32, 1, 1, 300, -2000})};
    w::Record a, f;
    a.name = "A";
    f.name = "F";
    w::WriteFile(folder + "/deep-index", w::Build({a, f, plain, widths}, deep));
    return 0;
}
