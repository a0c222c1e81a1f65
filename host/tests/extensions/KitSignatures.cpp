// The argument lists of the replaced slots, one line per group of slots:
// "<table> <slots> | <roles>" (roles as the kit reads them: R Ru R32 count,
// Pk PkL Pj*k Pj*k*k Hk T1 T2 T4 T32 pointers, (m) elements of m bytes, ? a
// null that stays null, Y+ Y- rows, b c C unchanged, S scratch), or a word
// for the slots without an argument list.

#include "host/tests/extensions/ExtensionKit.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace kit {

namespace {

// Each role describes one argument word in calling order, and the numbers after P and H name words
// of the same list, counted from 1. In "P5 P6 R c c c" the first two words are pointers advanced
// by the fifth and sixth, and the third is the count. Inserting a role shifts the numbers that
// refer to later words. A slot should stand in one line only, since SignatureOf returns the first
// match.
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
    "blnd 1 | P4 R c c c",
    "blnd 2,7,10,22,25,30,47,50,65-68,72-76,115 | P6 P7 P8 R c c c c",
    "blnd 3,8,11,23,26,31,48,51,69 | c P6 P7 R c c c",
    "blnd 4,14,17,20 | c c c P10 P10 P10 P11 R c c c",
    "blnd 5 | c c c c P12 P12 P12 P12 P13 R c c c",
    "blnd 9,12 | P8 P9 P10 R c c c c c c",
    "blnd 13,16,19,45 | P10 P10 P10 P11 P11 P11 P12 R c c c c",
    "blnd 15,18,21 | P9 P9 P9 P10 P10 P10 R c c c",
    "blnd 24,27-29,33-36,41,49,52-54,62,64,70,95,96 | P5 P6 R c c c",
    "blnd 32 | P6 c c R c c",
    "blnd 37,46 | P8 P8 P9 P9 P10 R c c c c",
    "blnd 38 | c c P8 P8 P9 R c c c",
    "blnd 39 | P7 P7 P8 P8 R c c c",
    "blnd 40,56-59,71,106 | P5 P6 R c c c b",
    "blnd 42,43 | P5 P6 R c c c c c",
    "blnd 55 | P6 P7 P8 R c c c c b",
    "blnd 60,61 | P7 P7 P7 P8 R c c c",
    "blnd 63 | P6 P6 P7 R c c c",
    "blnd 97 | P6 P7 P8 R c c c c b b b",
    "blnd 98 | P5 P6 R c c c C C c",
    "blnd 99 | P7 P7 P7 P8 R c c c C C c",
    "blnd 100 | P8 P8 P8 P8? P9 R c c c C C c",
    "blnd 102 | P5L P6L R c C C C C b",
    "blnd 103-105 | P5L P6L R c C C C C",
    "blnd 107 | P6 P7 P8? R c c c c C C c",
    "blnd 108 | P8 P8 P8 P9 P10? R c c c c C C c",
    "blnd 109 | P9 P9 P9 P9? P10 P11? R c c c c C C c",
    "blnd 114 | H6 H7 P8L R32 C C C C",
    "blnd 77-94,110-112 | record",
    "blnd 116-123 | record16",
    "rsmp 0 | C P10 R c c c T2 C c c C C",
    "rsmp 1 | C P12 R c c c c c T2 C c c C C",
    "rsmp 2 | P6 P7 R c C c c C",
    "rsmp 3 | T1 T1 c R C c c C",
    "rsmp 4 | multiply",
    "rsmp 6 | P7 P8 R c C C c c C",
    "rsmp 7 | T1 T1 c R C C c c C",
    "rsmp 8 | P8L P9L R c c T4 T4 C C b",
    "rsmp 9 | P7L P8L R c c T32 C C b",
    "rsmp 10,12 | P5(4) P6L P8L R c C C C C c c c",
    "rsmp 11,13 | P5(8) C P8L R c C C C C c c c c c",
    "disp 4,7 | P5L P7 R c C c c",
    "disp 8-10 | P5L P4(4) R c C c",
    "disp 11 | P7L P7L P7L P6(4) R c C c",
    "disp 12 | P8L P8L P8L P8L P7(4) R c C c",
    "disp 23 | T4 R32 C",
    "disp 24,25 | P3(4) R c Y+ c c C C",
    "disp 27 | P5 P6*7 R c c c c",
    "disp 28,29 | P4(4) P4*5*5(4) R c c",
    "rast 0,3 | P5*8 P6L R c C C c c",
    "rast 1 | P5*8 P6L R c C C c c C",
    "rast 2 | P6*10 P7L P8L? R c C C C c c",
};

// Slots written by the module without a band split of their own.
const char* const kOtherReplaced[] = {"core 1,3,11", "filt 0", "sele 0"};

// An unknown name ends the program, so a misspelt line is noticed at first use instead of leaving
// slots untested. It compares the name field, which for icc lacks the trailing blank of the code.
int TableNamed(const std::string& name)
{
    for (size_t t = 0; t < Tables().size(); ++t)
        if (name == Tables()[t].name)
            return (int)t;
    std::abort();
}

// Ranges include both ends and parts may mix: "5-15,22" gives the eleven slots 5 to 15 and then
// 22.
std::vector<int> SlotList(const std::string& text)
{
    std::vector<int> slots;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) {
        const size_t dash = part.find('-');
        // Reading stops at the dash, so this is the start of a range or the single slot itself.
        const int first = std::atoi(part.c_str());
        const int last = dash == std::string::npos ? first : std::atoi(part.c_str() + dash + 1);
        for (int s = first; s <= last; ++s)
            slots.push_back(s);
    }
    return slots;
}

// Strips the suffixes from the end inwards, then matches whole tokens, then first letters. Case
// matters: c is a 16-bit argument and C a 32-bit one.
Argument ReadRole(std::string token)
{
    Argument a{kLong};
    // The mark comes last, after any L or scale, so it has to go first; otherwise the L in "P8L?"
    // would not be the final character when the stride width is chosen.
    if (token.size() > 1 && token.back() == '?') {
        a.nullable = true;
        token.pop_back();
    }
    // "P5(4)" yields scale 4 and leaves "P5" for the matching below. Without brackets the scale
    // stays 1.
    const size_t open = token.find('(');
    if (open != std::string::npos) {
        a.scale = std::atoi(token.c_str() + open + 1);
        token = token.substr(0, open);
    }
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
        // Here the number is the entry's size in bytes, not an argument's position: T2 advances
        // two bytes per row.
        a.role = kEntries;
        a.k = std::atoi(rest.c_str());
    } else if (c == 'H') {
        a.role = kHalves;
        a.k = std::atoi(rest.c_str());
    } else if (c == 'P' && rest.find('*') != std::string::npos) {
        // "P4*5*5" gives j = 4, k = 5 and third = 5, as each number is read up to the next star.
        // "P7*3" has no second star, so third stays 0 and RowOffset multiplies by 1 instead.
        a.role = kProduct;
        a.j = std::atoi(rest.c_str());
        const size_t second = rest.find('*'), third = rest.find('*', second + 1);
        a.k = std::atoi(rest.c_str() + second + 1);
        if (third != std::string::npos)
            a.third = std::atoi(rest.c_str() + third + 1);
    } else if (c == 'P') {
        // A closing L selects the 32-bit stride; the number is read up to it, so "P5L" and "P5"
        // name the same argument.
        a.role = rest.back() == 'L' ? kStride32 : kStride16;
        a.k = std::atoi(rest.c_str());
    } else
        std::abort();
    return a;
}

// Turns the text lines into one Signature per slot and, per table, the list of slots the module
// replaces. It is built once by Transcribed() and only read after that.
struct Transcription {
    std::vector<Signature> signatures;
    std::vector<std::vector<int>> replaced;

    // Needs one list per table up front, because slots are added by table index; a table named in
    // no line keeps an empty list.
    Transcription() : replaced(Tables().size())
    {
        for (const char* line : kLines) {
            std::stringstream in(line);
            std::string table, slots, bar, token;
            in >> table >> slots >> bar;
            Signature base;
            base.table = TableNamed(table);
            std::vector<std::string> tokens;
            while (in >> token)
                tokens.push_back(token);
            // A lone token is taken as a possible special word. An argument list of a single role
            // would still be read as roles, since it matches none of the words.
            const std::string word = tokens.size() == 1 ? tokens[0] : "";
            if (word == "record" || word == "record16") {
                // The one visible argument is the record's address, so countArg stays -1 and
                // pointers false. The rows and areas come from RecordWork and RecordWords instead.
                base.special = word == "record" ? kRecord8 : kRecord16;
                base.args = {Argument{kLong}};
                tokens.clear();
            } else if (word == "multiply") {
                base.special = kMultiplyTables;
                // Matches how KitBody logs this slot: the first word as 16 bits, the other two
                // whole. The short role also lets Dirty put random bits above the first argument.
                base.args = {Argument{kShort}, Argument{kLong}, Argument{kLong}};
                tokens.clear();
            }
            for (const std::string& t : tokens) {
                base.args.push_back(ReadRole(t));
                // The count's index is that of the role just added, from 0: in "P5 P6 R c c c" it
                // is 2. A second count in one list would replace the first.
                const Role r = base.args.back().role;
                if (r == kRows16 || r == kRowsU16 || r == kRows32)
                    base.countArg = (int)base.args.size() - 1;
                if (r == kStride16 || r == kStride32 || r == kProduct || r == kHalves || r == kEntries)
                    base.pointers = true;
            }
            // All slots of a line share the same arguments and differ only in their number.
            for (int slot : SlotList(slots)) {
                Signature s = base;
                s.slot = slot;
                signatures.push_back(s);
                // filt 29 is the host's step that slots 38 and 41 call, not replaced.
                if (!(base.table == kFilt && slot == 29))
                    replaced[base.table].push_back(slot);
            }
        }
        // These slots get no signature, so SignatureOf gives null for them and KitBody answers
        // core 1, 3, 11 and sele 0 by their numbers.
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
    // Built on first use and kept until the process ends, so the pointers and references given out
    // below stay valid.
    static Transcription t;
    return t;
}

}  // namespace

const std::vector<TableSpec>& Tables()
{
    // The order must follow the constants kCore to kIcc, which are used as indexes here. A new
    // table also needs the count of 11 in Routines() raised, and a minimum above 124 needs a
    // larger kMostSlots.
    static const std::vector<TableSpec> tables = {
        {FourCC("core"), 2, 12, "core"},  {FourCC("filt"), 2, 73, "filt"},     {FourCC("memo"), 2, 51, "memo"},
        {FourCC("pntg"), 1, 48, "pntg"},  {FourCC("sele"), 1, 50, "sele"},     {FourCC("blnd"), 1, 124, "blnd"},
        {FourCC("rsmp"), 1, 14, "rsmp"},  {FourCC("disp"), 2, 30, "disp"},     {FourCC("conv"), -508, 17, "conv"},
        {FourCC("rast"), 2, 4, "rast"},   {FourCC("icc "), 1, 11, "icc"},
    };
    return tables;
}

// The index is not checked. The lists for conv and icc are empty, as no line names them.
const std::vector<int>& ReplacedSlots(int table) { return Transcribed().replaced[table]; }

const Signature* SignatureOf(int table, int slot)
{
    // KitBody searches this on each call, from several threads at once; that needs no lock because
    // the list no longer changes once it is built.
    for (const Signature& s : Transcribed().signatures)
        if (s.table == table && s.slot == slot)
            return &s;
    return nullptr;
}

const std::vector<Signature>& SplitSignatures() { return Transcribed().signatures; }

const Signature& RecordWork(Special record)
{
    // Describes the seven words of RecordWords as if they were ordinary arguments. Words 1 to 3
    // are the areas, word 4 the rows, and words 5 to 7 the strides that P5L, P6L and P7L refer to.
    // The two functions must keep the same order.
    static const Signature work8 = [] {
        Signature s;
        s.table = kBlnd;
        for (const char* role : {"P5L?", "P6L?", "P7L?", "R", "C", "C", "C"})
            s.args.push_back(ReadRole(role));
        // Index 3 is the R in the list above, set by hand because ReadRole handles one token and
        // does not know its position.
        s.countArg = 3;
        s.pointers = true;
        return s;
    }();
    // Starts from work8 and changes the first two areas to 16-bit samples with even offsets; the
    // third keeps its 32-bit stride and four bytes per row. The null marks are set again because
    // the new roles replace the old ones whole.
    static const Signature work16 = [] {
        Signature s = work8;
        s.args[0] = ReadRole("H5");
        s.args[1] = ReadRole("H6");
        s.args[0].nullable = s.args[1].nullable = true;
        return s;
    }();
    // Any value other than kRecord16 gets the 8-bit form, so callers should pass one of the two
    // record kinds.
    return record == kRecord16 ? work16 : work8;
}

std::vector<uint32> RecordWords(Special, const void* blendRecord)
{
    // Both records keep their rows, areas and strides at the same offsets.
    const uint8* r = (const uint8*)blendRecord;
    // Copies the bytes instead of casting, so the record needs no particular alignment.
    auto word = [r](int at) {
        uint32 w;
        std::memcpy(&w, r + at, 4);
        return w;
    };
    // The rows are a signed 16-bit field at offset 4. They are widened with their sign, so 0xFFFF
    // becomes -1 and RowWork then does no rows.
    int16 rows;
    std::memcpy(&rows, r + 4, 2);
    // Each stride lies four bytes after its area's pointer: 8 and 12, 24 and 28, 36 and 40. A null
    // area is passed on as 0, which RowWork skips.
    return {word(8), word(24), word(36), (uint32)(int32)rows, word(12), word(28), word(40)};
}

}  // namespace kit
