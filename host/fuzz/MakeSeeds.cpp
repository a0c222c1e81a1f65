// Writes the seed corpora of the host's fuzz targets:
//   MakeSeeds <corpus folder> <folder of generated property lists>
// into <corpus>/descriptor_bytes, descriptor_text, paths_text, proplist and icc_link. Descriptor
// seeds are lists of every type encoded here; property-list seeds pair each
// module's generated list with its terminology, as the fuzz target reads them.
#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "host/Descriptors.h"
#include "hostapi/SupportLibrary.h"
#include "host/fuzz/SeedFiles.h"
#include "host/tests/TableProfile.h"

namespace {

// Reads a whole file into bytes, replacing what was there. It gathers blocks of 4096 bytes until
// fread gives none, so the length need not be known first. An empty file answers true with an
// empty vector, and a file that cannot be opened answers false and leaves bytes as it was.
bool ReadFile(const std::string& path, std::vector<uint8>& bytes)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    bytes.clear();
    uint8 buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    return true;
}

DescriptorObject Point(double h, double v)
{
    DescriptorObject p;
    p.classCode = classPoint;
    p.members.AddFloat(keyHorizontal, h).AddFloat(keyVertical, v);
    return p;
}

// Each pair is a seed's file name and the list to encode. The names must stay distinct, because
// DescriptorSeeds writes them into one folder and a later file would replace an earlier one.
std::vector<std::pair<std::string, DescriptorList>> Lists()
{
    std::vector<std::pair<std::string, DescriptorList>> lists;
    lists.push_back({"empty", DescriptorList()});
    DescriptorList scalars;
    // The alias is given an explicit length of 15: 13 characters of path, the NUL written in the
    // literal and the literal's own closing NUL. Without the length the string would end before
    // the first NUL.
    scalars.AddInteger(FourCC("Amnt"), std::numeric_limits<int32>::min())
        .AddFloat(FourCC("Scl "), 1.5)
        .AddBoolean(FourCC("Flag"), true)
        .AddEnumerated(FourCC("SphM"), FourCC("SphM"), FourCC("HrzO"))
        .AddAlias(FourCC("DspF"), std::string("C:\\maps\\m.lud\0", 15));
    lists.push_back({"scalars", scalars});
    DescriptorList points;
    points.AddList(FourCC("ShrP"), {Point(0, 1), Point(10, 64), Point(0, 128)}).AddObject(FourCC("Pstn"), classPoint, Point(3, 4).members);
    lists.push_back({"points", points});
    DescriptorList nested;
    DescriptorList level = DescriptorList().AddInteger(FourCC("Amnt"), 7);
    // Every pass wraps the level so far in a new list, so six passes leave Amnt=7 under six nested
    // objects. Flag alternates with i: false around the innermost list, true (i = 5) on the
    // outermost.
    for (int i = 0; i < 6; ++i)
        level = DescriptorList().AddObject(FourCC("Next"), FourCC("Levl"), level).AddBoolean(FourCC("Flag"), i & 1);
    nested = level;
    lists.push_back({"nested", nested});
    DescriptorList repeated;
    // Twenty additions under the same key, each pairing an object with nothing set with a point
    // that runs from (0, 0) to (19, -19).
    for (int i = 0; i < 20; ++i)
        repeated.AddList(FourCC("Lst "), {DescriptorObject(), Point(i, -i)});
    lists.push_back({"repeated", repeated});
    // What automation modules and the host's events exchange.
    DescriptorList automation;
    ReferenceLevel property, ordinal;
    property.form = formProperty, property.desiredClass = FourCC("Prpr"), property.key = FourCC("HsSt");
    ordinal.form = formEnumerated, ordinal.desiredClass = FourCC("Dcmn");
    ordinal.enumType = FourCC("Ordn"), ordinal.enumValue = FourCC("Frst");
    DescriptorObject plain;
    // Key 0 stands on a member that has no four-character name.
    plain.members.AddUnitFloat(0, unitPixels, 12.5);
    automation.AddUnitFloat(FourCC("Wdth"), unitPoints, 576)
        .AddText(FourCC("Msge"), "event 3 failed")
        .AddClass(FourCC("Md  "), FourCC("RGBM"))
        .AddReference(FourCC("null"), {property, ordinal})
        .AddList(FourCC("List"), {plain, plain});
    lists.push_back({"automation", automation});
    return lists;
}

// Gives two files for each list, "points" and "points-body" for example. The folder's parent must
// exist, since mkdir makes one level; a folder already there makes mkdir fail harmlessly.
void DescriptorSeeds(const std::string& folder)
{
    mkdir(folder.c_str(), 0777);
    for (const auto& named : Lists()) {
        // The body is cut off by iterator, so an encoding must be at least kDescriptorHeadSize
        // bytes long, even for the empty list.
        const std::vector<uint8> bytes = EncodeDescriptorList(named.second);
        WriteSeed(folder + "/" + named.first, bytes);
        // The body alone: the fuzz target also reads its input as a sealed body.
        WriteSeed(folder + "/" + named.first + "-body",
                  std::vector<uint8>(bytes.begin() + kDescriptorHeadSize, bytes.end()));
    }
}

void TextSeeds(const std::string& folder)
{
    mkdir(folder.c_str(), 0777);
    const char* texts[][2] = {
        {"scalars", "Amnt=50 Scl=1.5 Flag=true SphM=HrzO Mode=Xy"},
        {"path", "DspF=\"C:\\My Files\\map.lud\" Amnt=-3"},
        {"points", "ShrP=0,1;10,64;0,128 Pstn=2.5,-1e3"},
        {"numbers", "Scl=1e-4 Amnt=2147483647 Flag=false"},
    };
    for (const auto& t : texts) {
        // The string ends at the literal's NUL, so the seed holds the text without a terminator.
        const std::string text = t[1];
        WriteSeed(folder + "/" + t[0], std::vector<uint8>(text.begin(), text.end()));
    }
}

// The "curve" seed ends its lines with CR LF and the others with LF alone, so both line endings
// are in the corpus.
void PathsTextSeeds(const std::string& folder)
{
    mkdir(folder.c_str(), 0777);
    const char* texts[][2] = {
        {"triangle", "# a closed triangle\npath Triangle\nfill\nclosed 3\nknot 2 0.25,0.25 0.25,0.25 0.25,0.25\n"
                     "knot 2 0.75,0.25 0.75,0.25 0.75,0.25\nknot 2 0.5,0.75 0.5,0.75 0.5,0.75\n"},
        {"curve", "path Curve\r\nopen 2\r\nknot 5 0.125,0.5 0.125,0.5 0.25,0.375\r\n"
                  "knot 4 0.875,0.5 0.75,0.625 0.875,0.5\r\n"},
        {"records", "path raw\nrecord 7\nrecord 8 1 2 3 4 5 -6\npath\nrecord 65535 2147483647\n"},
    };
    for (const auto& t : texts) {
        const std::string text = t[1];
        WriteSeed(folder + "/" + t[0], std::vector<uint8>(text.begin(), text.end()));
    }
}

// base name -> sorted pipl and aete files of that base.
void PropertyListSeeds(const std::string& folder, const std::string& generated)
{
    mkdir(folder.c_str(), 0777);
    DIR* dir = opendir(generated.c_str());
    if (!dir) {
        fprintf(stderr, "cannot read %s\n", generated.c_str());
        return;
    }
    std::map<std::string, std::vector<std::string>> pipl, aete;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        for (auto* kind : {&pipl, &aete}) {
            const std::string tag = kind == &pipl ? "-pipl-" : "-aete-";
            const size_t at = name.find(tag);
            // A name such as "Blur-pipl-16000.bin" is filed under "Blur". The size test comes
            // before the compare because size() - 4 would wrap round for a shorter name and
            // compare would throw.
            if (at != std::string::npos && name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0)
                (*kind)[name.substr(0, at)].push_back(name);
        }
    }
    closedir(dir);
    // The loop runs over the pipl files, so a terminology without a property list gives no seed. A
    // base without terminology gets an empty vector from aete[].
    for (auto& entry : pipl) {
        std::vector<std::string>& lists = entry.second;
        std::vector<std::string>& terms = aete[entry.first];
        // readdir gives names in no set order; sorting both sides makes the pairing by position
        // the same on every run.
        std::sort(lists.begin(), lists.end());
        std::sort(terms.begin(), terms.end());
        for (size_t i = 0; i < lists.size(); ++i) {
            std::vector<uint8> list, terminology;
            if (!ReadFile(generated + "/" + lists[i], list))
                continue;
            // A list beyond the last terminology file still becomes a seed, with nothing after the
            // list.
            if (i < terms.size())
                ReadFile(generated + "/" + terms[i], terminology);
            std::vector<uint8> seed;
            // The length goes first, low byte first, as the fuzz target reads it: 300 bytes become
            // 2C 01 00 00.
            for (int b = 0; b < 4; ++b)
                seed.push_back((uint8)(list.size() >> (8 * b)));
            seed.insert(seed.end(), list.begin(), list.end());
            seed.insert(seed.end(), terminology.begin(), terminology.end());
            WriteSeed(folder + "/" + lists[i].substr(0, lists[i].size() - 4), seed);
        }
    }
}

void IccLinkSeeds(const std::string& folder)
{
    mkdir(folder.c_str(), 0777);
    WriteSeed(folder + "/rgb-2", TableProfile("RGB ", "RGB ", 2, 3, 2));
    WriteSeed(folder + "/lab-3", TableProfile("RGB ", "Lab ", 3, 3, 16));
    WriteSeed(folder + "/cmyk-out", TableProfile("XYZ ", "CMYK", 2, 4, 4));
    // The last seven bytes are dropped, so this profile ends sooner than TableProfile made it.
    std::vector<uint8> cut = TableProfile("RGB ", "RGB ", 3, 3, 8);
    cut.resize(cut.size() - 7);
    WriteSeed(folder + "/cut-short", cut);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s <corpus folder> <folder of generated property lists>\n", argv[0]);
        return 2;
    }
    const std::string corpus = argv[1];
    // The corpus folder must be made before the five generators run, as each makes just its own
    // folder inside it.
    mkdir(corpus.c_str(), 0777);
    DescriptorSeeds(corpus + "/descriptor_bytes");
    TextSeeds(corpus + "/descriptor_text");
    PathsTextSeeds(corpus + "/paths_text");
    PropertyListSeeds(corpus + "/proplist", argv[2]);
    IccLinkSeeds(corpus + "/icc_link");
    return 0;
}
