// The header analysis: what made the file, which file-format version it
// is, its bounding box, the procsets it needs and whether it lists colours.
#include "pagereader/eps/VRSDLText.h"

namespace {

using namespace vrsdl;

// The box comments in their order of precedence.
enum BoxKind { boxCropmarks, boxHiRes, boxPlain, boxPage };
struct BoxComment {
    const char* key;
    BoxKind kind;
};
// No key here is a prefix of another, so at most one row matches a line. Which box wins is settled
// by the tests in HeaderBox, not by the row order.
const BoxComment boxComments[] = {
    {"%DL3_Cropmarks:", boxCropmarks},
    {"%%HiResBoundingBox:", boxHiRes},
    {"%%BoundingBox:", boxPlain},
    {"%%PageBoundingBox:", boxPage},
};

enum BoxValue { boxRejected, boxDeferred, boxNumbers };

// The value after the colon: "(atend)" or four numbers apart by blanks or
// tabs, those missing at the end of the line 0.
BoxValue ParseBox(const char* value, float box[4])
{
    while (Blank(*value)) ++value;
    // A box put off to the trailer leaves the caller's box untouched, so the defaults stay until
    // numbers turn up.
    if (StartsWith(value, "(atend)")) return boxDeferred;
    // Numbers are collected here and copied only once the line has passed, so a rejected line
    // never leaves a half-written box. "10 20 300" gives 10 20 300 0, and an empty value gives
    // four zeros.
    float numbers[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        while (Blank(*value)) ++value;
        if (!*value) break;
        double number;
        const char* after = ParseNumber(value, &number);
        // A number must end at a blank or at the end of the line: "612pt" rejects the whole
        // comment.
        if (!after || (*after && !Blank(*after))) return boxRejected;
        numbers[i] = static_cast<float>(number);
        value = after;
    }
    memcpy(box, numbers, sizeof numbers);
    return boxNumbers;
}

// What the header lines have shown so far. Some of it is applied only after the last header line,
// because the comments may come in any order.
struct HeaderState {
    bool cropmarks = false, hiRes = false, anyBox = false;  // taken
    bool boxFound = false, deferred = false, plainBoxSeen = false;
    bool delineaSign = false, windows = false, coloursDecided = false;
    int procsetKind = 0;                                    // 1 needed, 2 supplied
    // -1 until an art flags line is seen, so that it can't be confused with a line of no words.
    int artFlagWords = -1;
};

// A box comment of the header, by precedence; false when the line is none.
bool HeaderBox(const char* line, VRSDLAnalysis* record, HeaderState& state)
{
    for (const BoxComment& comment : boxComments) {
        if (!StartsWith(line, comment.key)) continue;
        // Cropmarks beat the high-resolution box, and that beats the other two, whichever comes
        // first. After "%%BoundingBox: 0 0 100 100", a "%%HiResBoundingBox: 0 0 99.5 99.5"
        // replaces the box, but not the other way round. Of the plain and page boxes the first one
        // taken stays.
        bool wanted = false;
        switch (comment.kind) {
        case boxCropmarks: wanted = !state.cropmarks; break;
        case boxHiRes: wanted = !state.cropmarks && !state.hiRes; break;
        default: wanted = !state.anyBox; break;
        }
        if (!wanted) return true;
        BoxValue value = ParseBox(line + strlen(comment.key), record->box);
        // A rejected comment marks nothing as taken, so a later box comment of the same or lower
        // rank can still supply the box. The line still counts as handled.
        if (value == boxRejected) return true;
        if (comment.kind == boxCropmarks) state.cropmarks = true;
        if (comment.kind == boxHiRes) state.hiRes = true;
        // A deferred box counts as taken too: after "%%BoundingBox: (atend)" a page box in the
        // header is ignored, while a high-resolution or cropmarks box is still read.
        state.anyBox = true;
        if (value == boxDeferred) state.deferred = true;
        else state.boxFound = true;
        if (comment.kind == boxPlain) state.plainBoxSeen = true;
        return true;
    }
    return false;
}

// The file-format comments and the versions they give.
struct FileFormat {
    const char* text;
    // Without the exact test the "3" row would also take a line such as "%DL5_FileFormat 3.1",
    // which now matches no row and leaves the version alone.
    bool whole;        // the line must be exactly the text
    int32 version;
};
const FileFormat fileFormats[] = {
    {"%DL5_FileFormat 3.0", false, 14}, {"%DL5_FileFormat 3", true, 13}, {"%DL5_FileFormat 2.1", false, 12},
    {"%DL5_FileFormat 2.0", false, 11}, {"%DL5_FileFormat 2.5", false, 10}, {"%DL5_FileFormat 1.2", false, 9},
    {"%DL5_FileFormat 1.1", false, 8},
};

bool HeaderFileFormat(const char* line, VRSDLAnalysis* record, HeaderState& state)
{
    for (const FileFormat& format : fileFormats) {
        if (format.whole ? strcmp(line, format.text) != 0 : !StartsWith(line, format.text)) continue;
        // 3.0 and later raise the version; the others name it.
        if (format.version == 14) {
            if (record->dlVersion < 14) record->dlVersion = 14;
        } else {
            record->dlVersion = format.version;
        }
        state.delineaSign = true;
        return true;
    }
    return false;
}

// The procsets a file may name: bits and the version they imply.
struct ProcsetRow {
    const char* name;
    uint32 bits;
    int32 version;       // raised to at least this; 0 none
    bool delineaSign;
};
const ProcsetRow procsetRows[] = {
    {"Corvane_Delinea_1.0", 1, 1, true},
    {"Corvane_Delinea_1.1", 2, 2, true},
    {"Corvane_Delinea881", 4, 3, true},
    {"Corvane_Delinea88", 8, 3, true},  // not as the head of "Corvane_Delinea881"
    {"Corvane_DelineaA_DL3", 16, 5, true},
    {"Corvane_Delinea_DL3", 32, 5, true},
    {"Corvane_Delinea_DL5", 64, 0, false},
    {"Corvane_ColorImage", 128, 0, false},
    {"Corvane_packedarray", 256, 0, false},
    {"Corvane_cmykcolor", 512, 0, false},
    {"Corvane_cshow", 1024, 0, false},
    {"Corvane_customcolor", 2048, 0, false},
    {"Corvane_pattern", 4096, 0, false},
    {"Corvane_typography", 8192, 0, false},
    {"Corvane_level2", 0x4000, 0, false},
    {"Corvane_screens", 0x8000, 0, false},
    {"Corvane_blend", 0x10000, 0, false},
};
constexpr int kFirstSpecificRow = 2;  // rows before it give bits only when no later row matches

// Searches on past each "Corvane_Delinea88" that is followed by "1", since that is the longer name
// of the row above. A line naming both 881 and 88 therefore still matches the 88 row, through the
// later occurrence.
bool NamesProcset(const char* line, const char* name)
{
    const size_t length = strlen(name);
    for (const char* at = strstr(line, name); at; at = strstr(at + 1, name))
        if (strcmp(name, "Corvane_Delinea88") != 0 || at[length] != '1') return true;
    return false;
}

struct ProcsetMatch {
    uint32 bits = 0;
    int32 version = 0;
    bool delineaSign = false;
};

// Reduces one line to the bits, version and sign of the names on it. The first two rows add up: a
// line with 1.0 and 1.1 gives bits 3 and version 2. From the third row on, the first match ends
// the search and its bit replaces theirs, though their version and sign still count: 1.0 beside
// Corvane_Delinea_DL3 gives bits 32 and version 5.
ProcsetMatch MatchProcsets(const char* line)
{
    ProcsetMatch match;
    uint32 earlyBits = 0;
    bool specific = false;
    const int rows = sizeof procsetRows / sizeof procsetRows[0];
    for (int i = 0; i < rows; ++i) {
        const ProcsetRow& row = procsetRows[i];
        // Row order matters here: where a line names several of the later rows, only the topmost
        // gives its bit.
        if (i >= kFirstSpecificRow && specific) break;
        if (!NamesProcset(line, row.name)) continue;
        if (row.version > match.version) match.version = row.version;
        if (row.delineaSign) match.delineaSign = true;
        if (i < kFirstSpecificRow) {
            earlyBits |= row.bits;
        } else {
            match.bits = row.bits;
            specific = true;
        }
    }
    if (!specific) match.bits = earlyBits;
    return match;
}

// Which procset list a line opens or continues: 1 needed, 2 supplied, 0 none.
int ProcsetLineKind(const char* line, int current)
{
    if (StartsWith(line, "%%DocumentProcSets:") || StartsWith(line, "%%DocumentNeededResources: procset")) return 1;
    if (StartsWith(line, "%%DocumentSuppliedProcSets:") || StartsWith(line, "%%DocumentSuppliedResources: procset"))
        return 2;
    // A continuation counts only directly after a line of the same list. The caller stores each
    // answer as the new current kind, so a line between them, even "%%+ font", closes the list.
    if (current && StartsWith(line, "%%+ procset")) return current;
    return 0;
}

void HeaderProcsets(const char* line, int kind, VRSDLAnalysis* record, HeaderState& state)
{
    ProcsetMatch match = MatchProcsets(line);
    if (match.version > record->dlVersion) record->dlVersion = match.version;
    if (match.delineaSign) state.delineaSign = true;
    // Lines act in file order. Needed bits 32 and 64 make 96, and a later supplied line for 32
    // leaves 64; a supplied line that comes first clears nothing. The flag records that a needed
    // list was seen and stays set even when no bits are left.
    if (kind == 1) {
        record->flags |= vrsDLFlagNeedsProcsets;
        record->procsets |= match.bits;
    } else {
        record->procsets &= ~match.bits;
    }
}

void HeaderColours(const char* line, VRSDLAnalysis* record, HeaderState& state)
{
    // The first colour comment settles the question for the whole header. A usage line with
    // another value, such as "Black", settles it without setting the flag, and later colour lists
    // are then ignored.
    if (state.coloursDecided) return;
    // Colour lists set the flag; a colour usage only when it says "Color".
    static const struct {
        const char* key;
        bool usage;
    } comments[] = {
        {"%%DocumentProcessColors:", false}, {"%%PageProcessColors:", false}, {"%%DocumentCustomColors:", false},
        {"%%PageCustomColors:", false},      {"%%ColorUsage:", true},         {"%DL3_ColorUsage:", true},
    };
    for (const auto& comment : comments) {
        if (!StartsWith(line, comment.key)) continue;
        const char* value = line + strlen(comment.key);
        while (Blank(*value)) ++value;
        if (!comment.usage || StartsWith(value, "Color")) record->flags |= vrsDLFlagColours;
        state.coloursDecided = true;
        return;
    }
}

// Hands one header line to the first handler that claims it; the colour comments come last.
void HeaderLine(const char* line, VRSDLAnalysis* record, HeaderState& state)
{
    if (StartsWith(line, "%%")) record->flags |= vrsDLFlagComments;
    const int procsetKind = ProcsetLineKind(line, state.procsetKind);
    // Stored before the handlers that may return early, so that a box or format line also closes
    // an open procset list.
    state.procsetKind = procsetKind;
    if (HeaderBox(line, record, state)) return;
    if ((record->flags & vrsDLFlagEPSF) && record->creator == vrsCreatorQuillmark) {
        record->flags &= ~vrsDLFlagEPSF;
        return;
    }
    if (HeaderFileFormat(line, record, state)) return;
    if (procsetKind) {
        HeaderProcsets(line, procsetKind, record, state);
        return;
    }
    if (StartsWith(line, "%%Creator:")) {
        if (Contains(line, "Delinea")) {
            record->creator = vrsCreatorDelinea;
            state.delineaSign = true;
        }
        // Tested after Delinea, so a creator line with both names counts as Quillmark while the
        // Delinea sign stays set.
        if (Contains(line, "Quillmark")) record->creator = vrsCreatorQuillmark;
        if (Contains(line, "Windows")) state.windows = true;
        return;
    }
    if (StartsWith(line, "%DL5_ArtFlags:")) {
        state.artFlagWords = WordCount(line + strlen("%DL5_ArtFlags:"));
        state.delineaSign = true;
        return;
    }
    HeaderColours(line, record, state);
}

// Reads exactly count bytes; false when fewer come.
bool ReadExactly(VRSBufferedStream* stream, uint8* out, uint32 count)
{
    uint32 done = count;
    // The count goes in as the bytes wanted and comes back as the bytes read.
    VRSStreamSlots(&stream->base)->Read(&stream->base, out, &done);
    return done == count;
}

uint32 Word32(const uint8* bytes)
{
    // Least significant byte first. The top byte is widened to unsigned before the shift, since
    // 0x80 and above would otherwise run into the sign bit of an int.
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32>(bytes[3]) << 24;
}

}  // namespace

bool VRSAnalyseDLHeader(VRSDLAnalysis* record, VRSBufferedStream* stream)
{
    // The caller's version is the one input in the record, so it is saved across the clearing. The
    // defaults are filled in before the first return and hold even when the answer is false.
    const uint32 recordVersion = record->recordVersion;
    memset(record, 0, sizeof *record);
    record->recordVersion = recordVersion;
    record->box[2] = 612;
    record->box[3] = 792;
    record->sectionLength = 0xFFFFFFFFu;
    if (recordVersion < vrsDLAnalysisVersion) return false;
    VRSStream* base = &stream->base;
    const VRSStreamTable* slots = VRSStreamSlots(base);
    slots->Seek(base, 0);
    uint8 head[30];
    if (!ReadExactly(stream, head, 4)) return false;
    // The signature of a binary EPS file, whose 30-byte header gives the offset and length of the
    // PostScript text.
    if (head[0] == 0xC5 && head[1] == 0xD0 && head[2] == 0xD3 && head[3] == 0xC6) {
        if (!ReadExactly(stream, head + 4, 26)) return false;
        const uint32 offset = Word32(head + 4), length = Word32(head + 8);
        const uint32 checksum = head[28] | head[29] << 8;
        // 0xFFFF in this field means that the header carries no checksum.
        if (checksum != 0xFFFF) {
            uint8 sum = 0;
            for (int i = 0; i < 28; ++i) sum ^= head[i];
            if (sum != checksum) return false;
        }
        // Offsets from the file: the window holds to what the stream has.
        const uint32 total = slots->Length(base);
        if (offset > total) return false;
        // The offset was checked first, so the subtraction can't wrap, and offset plus length is
        // never formed because that could overflow. With 1000 bytes in all, offset 30 and length
        // 5000, the section is 970 and the window's length changes by -30.
        const uint32 section = length < total - offset ? length : total - offset;
        VRSBufferedStreamShiftWindow(stream, static_cast<int32>(offset), static_cast<int32>(section - total));
        record->sectionOffset = offset;
        record->sectionLength = section;
        // Position 0 is now the start of the section, so head is refilled from the PostScript text
        // for the tests below.
        slots->Seek(base, 0);
        if (!ReadExactly(stream, head, 4)) return false;
    }
    if (head[0] == 4) {
        VRSBufferedStreamShiftWindow(stream, 1, -1);
        // The offset counts from the start of the file, so the skipped byte is added to it: 30 and
        // 970 become 31 and 969. The length that means "to the end" must keep its value.
        record->sectionOffset += 1;
        if (record->sectionLength != 0xFFFFFFFFu) record->sectionLength -= 1;
        slots->Seek(base, 0);
        if (!ReadExactly(stream, head, 4)) return false;
    }
    if (head[0] == '%' && head[1] == '!') record->flags |= vrsDLFlagPSStart;

    slots->Seek(base, 0);
    VRSDLLineReader reader;
    // No byte limit is needed, because the stream's window already ends with the section.
    vrsdl::LinesStart(&reader, nullptr, base, 0xFFFFFFFFu);
    char line[vrsDLLineBytes + 2];
    uint32 length;
    char ending;
    HeaderState state;
    // The first line is looked at only for "EPSF" and doesn't pass through HeaderLine.
    bool more = vrsdl::ReadLine(&reader, line, &length, &ending);
    if (more && Contains(line, "EPSF")) record->flags |= vrsDLFlagEPSF;
    // The flag stays true when the loop stops at a line and turns false when the text runs out,
    // which tells the trailer search below whether there is more to read.
    while (more && (more = vrsdl::ReadLine(&reader, line, &length, &ending))) {
        if (line[0] != '%' || StartsWith(line, "%%EndComments") || StartsWith(line, "%%EOF")) break;
        HeaderLine(line, record, state);
    }

    // A Windows creator lifts the version to at least 6 and bypasses the art flags test. Otherwise
    // version 9 with exactly nine art flag words becomes 10.
    if (state.windows) {
        if (record->dlVersion < 6) record->dlVersion = 6;
    } else if (record->dlVersion == 9 && state.artFlagWords == 9) {
        record->dlVersion = 10;
    }
    // Decided after the loop, since the Delinea sign may stand below the box comment.
    if (state.delineaSign && state.plainBoxSeen) record->flags |= vrsDLFlagDelineaBox;
    if (record->dlVersion > 12) record->flags |= vrsDLFlagEPSF;

    // Numbers from the header make this search unnecessary. It reads on from where the header
    // stopped and ignores box comments until a trailer line has passed.
    if (!state.boxFound && state.deferred) {
        bool trailer = false;
        while (more && vrsdl::ReadLine(&reader, line, &length, &ending)) {
            if (!trailer) {
                trailer = StartsWith(line, "%%PageTrailer") || StartsWith(line, "%%Trailer");
                continue;
            }
            bool taken = false;
            // Precedence plays no part in the trailer: the first box comment with valid numbers is
            // used, and a rejected or deferred one lets the search go on. If none is found, the
            // default box stays and the box flag is not set.
            for (const BoxComment& comment : boxComments)
                if (StartsWith(line, comment.key)) {
                    float box[4];
                    if (ParseBox(line + strlen(comment.key), box) == boxNumbers) {
                        memcpy(record->box, box, sizeof box);
                        taken = true;
                    }
                    break;
                }
            if (taken) {
                state.boxFound = true;
                break;
            }
        }
    }
    if (state.boxFound) record->flags |= vrsDLFlagBox;
    return (record->flags & (vrsDLFlagPSStart | vrsDLFlagComments | vrsDLFlagBox)) != 0;
}
