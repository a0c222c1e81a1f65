// The argument lists of the replaced slots, one line per group of slots:
// "<table> <slots> | <roles>" (roles as the kit reads them: R Ru R32 count,
// Pk PkL Pj*k Hk T1 T2 T4 pointers, Y+ Y- rows, b c C unchanged, S scratch).

#include "host/tests/extensions/ExtensionKit.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace kit {

namespace {

const char* const kLines[] = {
    "filt 5-15,22,23,27,28,37,40,46,47 | P5 P6 R c c c",
    "filt 29 | P5 P6 R c c c",
    "filt 38,41 | P5 P6 R c c c",
    "filt 19 | P7 P8 P9 P10 R c c c c c",
    "filt 31 | P5 P6 R c c c c S",
    "filt 33,34,54 | P5 P6 R c c c c",
    "filt 43 | T1 Ru",
    "filt 44 | T2 R c c",
    "filt 45 | P4 R c c C C Y+ c",
    "filt 48,49 | T2 Ru c",
    "filt 50 | P5 P6 R c c c C C Y+ c",
    "filt 51 | P7*3 P7*4 c c R c c c C",
    "filt 63 | P4L H5 R32 C C C C C C C C C C",
    "filt 64 | T2 T1 R32 C C C C C C C C C C",
    "filt 65 | P4L H5 R32 C C C C C C C C C C C C C C C",
    "filt 66 | T2 T1 R32 C C C C C C C C C C C C C C C",
    "filt 69 | T2 T2 R32 C C C C C C C C C C",
    "filt 70 | T2 T2 R32 C C C C C C C C C C C C C C C",
    "filt 71 | H6 P7L P7L R32 C C C C C C C",
    "filt 72 | H7 P8L P8L P8L R32 C C C C C C C",
    "memo 2 | P7L P8L R c c c C C",
    "memo 6,9 | P5L R c c C",
    "memo 13,14 | P6L P7L R c c C C",
    "memo 21 | P5L P6L R c C C",
    "memo 27,28,48,49,50 | P8L Y- c Y- c R c C C b",
    "memo 32 | P4 R c c",
    "memo 33 | P4 R c c c",
    "memo 34 | P4 R c c C",
    "memo 35 | P5L R c C C",
    "pntg 1,2 | P5 P5 R c c c",
    "pntg 6,7 | c Y+ c R c P7 c c",
    "pntg 9,11,15 | c c Y+ c R c P8 c c",
    "pntg 10 | c c Y+ c R c P9 c c c",
    "pntg 12 | c Y+ c R c P7 c c c",
    "pntg 13,14 | c Y+ c R c P7 c",
    "pntg 19,40 | c c Y+ c R c P8 c",
    "pntg 20 | c c c Y+ c R c c",
    "pntg 21,32,34 | c Y+ c R c P9 P9 P9 c",
    "pntg 22,33,35 | c Y+ c R c P10 P10 P10 P10 c",
    "pntg 26 | c c Y+ c R c P10 P10 P10 c c c c",
    "pntg 27 | c c Y+ c R c P11 P11 P11 P11 c c c c c",
    "pntg 28 | c Y+ c R c P9 P9 P9 c c c c",
    "pntg 29 | c Y+ c R c P10 P10 P10 P10 c c c c c",
    "pntg 30 | c Y+ c R c P9 P9 P9 c c c c c",
    "pntg 31 | c Y+ c R c P10 P10 P10 P10 c c c c c c",
    "pntg 36 | c c Y+ c R c P10 P10 P10 c",
    "pntg 37 | c c Y+ c R c P11 P11 P11 P11 c",
    "pntg 38 | c c Y+ c R c P10 P10 P10 c c",
    "pntg 39 | c c Y+ c R c P11 P11 P11 P11 c c",
    "pntg 41 | c c Y+ c R c c",
    "pntg 42,45 | c c c Y+ c R c",
    "sele 2 | P8 P8 P8 P8 P9 R c c c c",
    "sele 13 | P8 P8 P8 P8 P9 R c c c",
    "sele 14,15,47,48 | P7 P7 P7 P8 R c c c",
    "sele 16,17 | P6 P6 P7 R c c c",
    "sele 18 | P5 P6 R c c c",
    "sele 21 | P6 P7 c R c c c",
    "sele 26 | T1 c R C",
    "sele 27 | P4L R c C",
    "sele 32 | P4 R c c c c",
    "sele 35 | P5L P5L R c C C b",
    "sele 41,43 | P5 P6 R c c c b",
    "sele 46 | P7L P8*11 R c c c C C b b c",
    "sele 49 | P10L P10L P10L P11L C C C R c C C",
};

// Slots written by the module without a band split of their own.
const char* const kOtherReplaced[] = {"core 1,3,11", "filt 0", "sele 0"};

int TableNamed(const std::string& name)
{
    for (size_t t = 0; t < Tables().size(); ++t)
        if (name == Tables()[t].name)
            return (int)t;
    std::abort();
}

std::vector<int> SlotList(const std::string& text)
{
    std::vector<int> slots;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) {
        const size_t dash = part.find('-');
        const int first = std::atoi(part.c_str());
        const int last = dash == std::string::npos ? first : std::atoi(part.c_str() + dash + 1);
        for (int s = first; s <= last; ++s)
            slots.push_back(s);
    }
    return slots;
}

Argument ReadRole(const std::string& token)
{
    Argument a{kLong};
    const char c = token[0];
    const std::string rest = token.substr(1);
    if (token == "R") a.role = kRows16;
    else if (token == "Ru") a.role = kRowsU16;
    else if (token == "R32") a.role = kRows32;
    else if (token == "Y+") a.role = kRowUp;
    else if (token == "Y-") a.role = kRowDown;
    else if (token == "b") a.role = kByte;
    else if (token == "c") a.role = kShort;
    else if (token == "C") a.role = kLong;
    else if (token == "S") a.role = kScratch;
    else if (c == 'T') {
        a.role = kEntries;
        a.k = std::atoi(rest.c_str());
    } else if (c == 'H') {
        a.role = kHalves;
        a.k = std::atoi(rest.c_str());
    } else if (c == 'P' && rest.find('*') != std::string::npos) {
        a.role = kProduct;
        a.j = std::atoi(rest.c_str());
        a.k = std::atoi(rest.c_str() + rest.find('*') + 1);
    } else if (c == 'P') {
        a.role = rest.back() == 'L' ? kStride32 : kStride16;
        a.k = std::atoi(rest.c_str());
    } else
        std::abort();
    return a;
}

struct Transcription {
    std::vector<Signature> signatures;
    std::vector<std::vector<int>> replaced;

    Transcription() : replaced(Tables().size())
    {
        for (const char* line : kLines) {
            std::stringstream in(line);
            std::string table, slots, bar, token;
            in >> table >> slots >> bar;
            Signature base;
            base.table = TableNamed(table);
            while (in >> token) {
                base.args.push_back(ReadRole(token));
                const Role r = base.args.back().role;
                if (r == kRows16 || r == kRowsU16 || r == kRows32)
                    base.countArg = (int)base.args.size() - 1;
                if (r == kStride16 || r == kStride32 || r == kProduct || r == kHalves || r == kEntries)
                    base.pointers = true;
            }
            for (int slot : SlotList(slots)) {
                Signature s = base;
                s.slot = slot;
                signatures.push_back(s);
                // filt 29 is the host's step that slots 38 and 41 call, not replaced.
                if (!(base.table == kFilt && slot == 29))
                    replaced[base.table].push_back(slot);
            }
        }
        for (const char* line : kOtherReplaced) {
            std::stringstream in(line);
            std::string table, slots;
            in >> table >> slots;
            for (int slot : SlotList(slots))
                replaced[TableNamed(table)].push_back(slot);
        }
    }
};

const Transcription& Transcribed()
{
    static Transcription t;
    return t;
}

}  // namespace

const std::vector<TableSpec>& Tables()
{
    static const std::vector<TableSpec> tables = {
        {FourCC("core"), 2, 12, "core"},  {FourCC("filt"), 2, 73, "filt"},     {FourCC("memo"), 2, 51, "memo"},
        {FourCC("pntg"), 1, 48, "pntg"},  {FourCC("sele"), 1, 50, "sele"},     {FourCC("blnd"), 1, 124, "blnd"},
        {FourCC("rsmp"), 1, 14, "rsmp"},  {FourCC("disp"), 2, 30, "disp"},     {FourCC("conv"), -508, 17, "conv"},
        {FourCC("rast"), 2, 4, "rast"},   {FourCC("icc "), 1, 11, "icc"},
    };
    return tables;
}

const std::vector<int>& ReplacedSlots(int table) { return Transcribed().replaced[table]; }

const Signature* SignatureOf(int table, int slot)
{
    for (const Signature& s : Transcribed().signatures)
        if (s.table == table && s.slot == slot)
            return &s;
    return nullptr;
}

const std::vector<Signature>& SplitSignatures() { return Transcribed().signatures; }

}  // namespace kit
