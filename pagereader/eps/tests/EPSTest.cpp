// The vector-drawing file to EPS converter through its factory, over a
// host stream of generated files and a resource server whose procsets come
// from a test module (under Wine) or the native resource table: the header
// analysis, both prolog splices, the gradient ramps, repeating after
// Seek(0), refused allocations, and Ghostscript running the output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "pagereader/eps/VRSDL2EPS.h"
#include "pagereader/eps/tests/TestProcsets.h"
#include "pagereader/vrs/tests/TestKit.h"

using namespace vrstest;

namespace {

// ---- the procsets' module -------------------------------------------------------------------

VRSModule ProcsetModule()
{
#ifdef _WIN32
    // Loaded on the first call and kept for the whole run, since each Conversion asks for the
    // module again.
    static HMODULE module = LoadLibraryA("eps_test_procsets.dll");
    return module;
#else
    // The address of this static serves as a module handle that is distinct from other objects; it
    // is not read through here.
    static char token;
    static const VRSModule module = reinterpret_cast<VRSModule>(&token);
    // The texts are the same macros that the expected outputs are built from, so a changed procset
    // text changes both sides together. A name that is not in this list, such as Corvane_Nowhere,
    // is how the tests get a missing procset.
    static const struct Text {
        const char* name;
        const char* text;
    } texts[] = {
        {"Corvane_Delinea_DL5", EPS_PROCSET_DL5},       {"Corvane_typography_DL5", EPS_PROCSET_TYPOGRAPHY},
        {"Corvane_ColorImage_DL6", EPS_PROCSET_COLORIMAGE}, {"Corvane_blend_DL5", EPS_PROCSET_BLEND},
        {"Corvane_Delinea_DL3", EPS_PROCSET_DL3},       {"Corvane_Delinea88", EPS_PROCSET_88},
        {"Corvane_Delinea_1.1", EPS_PROCSET_1_1},
    };
    static std::vector<VRSNativeResource> table;
    // Filled once. The array's address is handed over only after the last row is in, because a
    // growing vector moves its elements; being static, it also outlives every Conversion.
    if (table.empty()) {
        for (const Text& t : texts)
            table.push_back({module, "PROC", t.name, t.text, static_cast<uint32>(strlen(t.text))});
        VRSSetNativeResources(table.data(), table.size());
    }
    return module;
#endif
}

// ---- a conversion over a file ---------------------------------------------------------------

struct Conversion {
    // Declared first and so destroyed last: the host and the three servers use it until the
    // destructor has made its checks.
    CountingMemory memory;
    HostBytes host;
    VRSResourceServer* resources = nullptr;
    VRSStreamServer* lower = nullptr;
    VRSStreamServer* converter = nullptr;

    // largestRead goes to the host stream and limits its reads; succeedFor sets how many
    // allocations are granted before they are refused, with -1 as the default for tests that
    // refuse none.
    explicit Conversion(const std::string& file, uint32_t largestRead = 0, int32 succeedFor = -1)
        : host(std::vector<uint8_t>(file.begin(), file.end()), largestRead)
    {
        VRSModule module = ProcsetModule();
        resources = VRSNewDefResourceServer(memory.server(), 2, &module);
        lower = VRSNewKGMStreamServer(memory.server(), &host.record, static_cast<int32>(file.size()));
        // Set after the resource server and the lower stream exist, so that the count covers only
        // the converter and what is allocated while it runs.
        memory.succeedFor = succeedFor;
        // The converter stays null when an allocation in its factory is refused, so tests that
        // refuse memory have to check it before reading.
        if (resources && lower) converter = VRSNewDL2EPSStreamServer(memory.server(), resources, lower);
    }
    // Every test that builds a Conversion gets its leak check here. The converter is released
    // first and must have no other holder; then the servers below it go, after which no block may
    // be live and only the memory server's own reference may remain. This also runs when the
    // converter was never made.
    ~Conversion()
    {
        if (converter) {
            EXPECT_EQ(VRSRelease(converter), 0);
        }
        if (lower) VRSRelease(lower);
        if (resources) VRSRelease(resources);
        EXPECT_TRUE(memory.live.empty());
        EXPECT_FALSE(memory.foreignFree);
        EXPECT_EQ(memory.references(), 1);
    }
    // Usable straight after construction, without a read: the factory has already analysed the
    // header. The converter must not be null.
    const VRSDLAnalysis& Analysis() const { return *VRSDL2EPSAnalysis(converter); }

    // Reads in steps until a read answers other than 0; *last gets that answer.
    std::string Read(VRSResult* last = nullptr, uint32 step = 97)
    {
        std::string text;
        std::vector<char> buffer(step);
        for (;;) {
            uint32 count = step;
            VRSResult result = converter->table->Read(converter, buffer.data(), &count);
            // The bytes are added before the result is tested, so what arrives together with the
            // final answer is not lost.
            text.append(buffer.data(), count);
            if (result != vrsOK) {
                if (last) *last = result;
                return text;
            }
        }
    }
};

// The ending follows every line, the last one included, so pieces made this way can be joined
// directly.
std::string Lines(const std::vector<std::string>& lines, const char* ending = "\n")
{
    std::string text;
    for (const std::string& line : lines) text += line + ending;
    return text;
}

// ---- the header analysis --------------------------------------------------------------------

std::string Word32(uint32_t value)
{
    // Lowest byte first whatever the machine's own order: 30 becomes 1E 00 00 00.
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
    return bytes;
}

// A binary EPS header before the PostScript text, a preview after it.
std::string BinaryEPS(const std::string& postscript, int checksum)
{
    // Four signature bytes and six words make 28 bytes, and the checksum below adds two, which is
    // why the first word gives 30 as the start of the PostScript text.
    std::string head = "\xC5\xD0\xD3\xC6" + Word32(30) + Word32(static_cast<uint32_t>(postscript.size())) +
                       Word32(0) + Word32(0) + Word32(0) + Word32(0);
    uint8_t sum = 0;
    for (char c : head) sum ^= static_cast<uint8_t>(c);
    // -1 asks for the right checksum, the XOR of the 28 bytes before it. That fits one byte, so
    // its high byte is 0. Any other value is written as given, low byte first.
    const int value = checksum == -1 ? sum : checksum;
    head += static_cast<char>(value & 0xFF);
    head += static_cast<char>(value >> 8);
    // The length is given because the preview contains a zero byte that would otherwise end the
    // string early. A converter that ran past the PostScript size would let the word PREVIEW into
    // its output.
    return head + postscript + std::string("\r\nPREVIEW\x00\x01\r\n", 13);
}

TEST(DL2EPS, HeaderAnalysis)
{
    // The baseline that several rows wrap in a binary header or a leading Ctrl-D; where the
    // wrapping is accepted, the analysis has to come out the same as for the bare text.
    const std::string plain = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 1 2 3 4\n%%EndComments\n";
    struct Case {
        const char* name;
        std::string file;
        bool recognised;
        // Compared as a whole, so a flag set by mistake fails a row just as a missing one does. In
        // these rows 32 is set exactly where a box was read.
        uint32 flags;
        // 0 0 612 792 is what remains when no box is read. A bad number rejects its whole line:
        // after "0 0 1x0 100" the later page box 1 1 2 2 is taken. Numbers missing at the end
        // count as 0, so "10 20" gives 10 20 0 0.
        float box[4];
        // The version depends on how the format is written and not only on its value: "3" gives 13
        // and "3.0" gives 14. Format 1.2 gives 10 with nine art flags but 9 with eight.
        int32 creator, version;
        // A bit mask of the procsets still to be supplied. Names have to match to their end, as
        // Corvane_Delinea88 gives 8 and Corvane_Delinea881 gives 4. In the continued row two
        // procsets are needed and one of them is supplied later, which leaves a single bit.
        uint32 procsets;
    } cases[] = {
        {"plain EPS", plain, true, 1 | 2 | 16 | 32, {1, 2, 3, 4}, 0, 0, 0},
        {"binary header, checksum FFFF", BinaryEPS(plain, 0xFFFF), true, 1 | 2 | 16 | 32, {1, 2, 3, 4}, 0, 0, 0},
        {"binary header, XOR checksum", BinaryEPS(plain, -1), true, 1 | 2 | 16 | 32, {1, 2, 3, 4}, 0, 0, 0},
        {"binary header, wrong checksum", BinaryEPS(plain, 0x1234), false, 0, {0, 0, 612, 792}, 0, 0, 0},
        {"Ctrl-D first", "\x04" + plain, true, 1 | 2 | 16 | 32, {1, 2, 3, 4}, 0, 0, 0},
        {"no PostScript at all", "hello\nworld\n", false, 0, {0, 0, 612, 792}, 0, 0, 0},
        {"three bytes", "%!P", false, 0, {0, 0, 612, 792}, 0, 0, 0},
        {"high resolution after", "%!PS\n%%BoundingBox: 0 0 100 100\n%%HiResBoundingBox: 0 0 99.5 99.5\n", true,
         1 | 16 | 32, {0, 0, 99.5f, 99.5f}, 0, 0, 0},
        {"high resolution before", "%!PS\n%%HiResBoundingBox: 0 0 99.5 99.5\n%%BoundingBox: 0 0 100 100\n", true,
         1 | 16 | 32, {0, 0, 99.5f, 99.5f}, 0, 0, 0},
        {"crop marks over both", "%!PS\n%%HiResBoundingBox: 0 0 9.5 9.5\n%DL3_Cropmarks: 5 5 50 50\n%%BoundingBox: 0 0 10 10\n",
         true, 1 | 16 | 32, {5, 5, 50, 50}, 0, 0, 0},
        {"deferred to the trailer",
         "%!PS\n%%BoundingBox: (atend)\n%%EndComments\n0 0 moveto\n%%BoundingBox: 9 9 9 9\n%%Trailer\n"
         "%%BoundingBox: 7 8 -9 10.25\n",
         true, 1 | 16 | 32, {7, 8, -9, 10.25f}, 0, 0, 0},
        {"deferred, no trailer", "%!PS\n%%BoundingBox: (atend)\n%%EndComments\n", true, 1 | 16, {0, 0, 612, 792}, 0, 0, 0},
        {"bad number, then a good box", "%!PS\n%%BoundingBox: 0 0 1x0 100\n%%PageBoundingBox: 1 1 2 2\n", true,
         1 | 16 | 32, {1, 1, 2, 2}, 0, 0, 0},
        {"numbers missing at the end", "%!PS\n%%BoundingBox: 10\t20\n", true, 1 | 16 | 32, {10, 20, 0, 0}, 0, 0, 0},
        {"header ends at a line without %", "%!PS\nnewpath\n%%BoundingBox: 1 1 2 2\n", true, 1, {0, 0, 612, 792}, 0, 0, 0},
        {"Delinea with a box", "%!PS\n%%Creator: Delinea 5.0\n%%BoundingBox: 1 1 2 2\n", true, 1 | 4 | 16 | 32,
         {1, 1, 2, 2}, 1, 0, 0},
        {"Delinea with a page box", "%!PS\n%%Creator: Delinea 5.0\n%%PageBoundingBox: 1 1 2 2\n", true, 1 | 16 | 32,
         {1, 1, 2, 2}, 1, 0, 0},
        {"the header ends at its end of file", "%!PS\n%%EOF\n%%BoundingBox: 1 1 2 2\n", true, 1, {0, 0, 612, 792}, 0, 0, 0},
        {"Windows version", "%!PS\n%%Creator: Delinea 4.1 for Windows\n", true, 1 | 16, {0, 0, 612, 792}, 1, 6, 0},
        {"format 2.0", "%!PS\n%DL5_FileFormat 2.0\n", true, 1, {0, 0, 612, 792}, 0, 11, 0},
        {"format 3 exactly", "%!PS\n%DL5_FileFormat 3\n", true, 1 | 2, {0, 0, 612, 792}, 0, 13, 0},
        {"format 3.0", "%!PS\n%DL5_FileFormat 3.0\n", true, 1 | 2, {0, 0, 612, 792}, 0, 14, 0},
        {"format 1.2 with nine art flags", "%!PS\n%DL5_FileFormat 1.2\n%DL5_ArtFlags: 0 0 0 1 0 0 1 0 0\n", true, 1,
         {0, 0, 612, 792}, 0, 10, 0},
        {"format 1.2 with eight art flags", "%!PS\n%DL5_FileFormat 1.2\n%DL5_ArtFlags: 0 0 0 1 0 0 1 0\n", true, 1,
         {0, 0, 612, 792}, 0, 9, 0},
        {"Quillmark clears EPSF", "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Quillmark 8\n%%Title: x\n", true, 1 | 16,
         {0, 0, 612, 792}, 2, 0, 0},
        {"procset 88", "%!PS\n%%DocumentProcSets: Corvane_Delinea88 0 0\n", true, 1 | 16 | 0x80, {0, 0, 612, 792}, 0, 3, 8},
        {"procset 881 is not 88", "%!PS\n%%DocumentProcSets: Corvane_Delinea881 0 0\n", true, 1 | 16 | 0x80,
         {0, 0, 612, 792}, 0, 3, 4},
        {"first rows give way", "%!PS\n%%DocumentNeededResources: procset Corvane_Delinea_1.0 Corvane_blend\n", true,
         1 | 16 | 0x80, {0, 0, 612, 792}, 0, 1, 0x10000},
        {"first rows alone", "%!PS\n%%DocumentProcSets: Corvane_Delinea_1.0 Corvane_Delinea_1.1\n", true,
         1 | 16 | 0x80, {0, 0, 612, 792}, 0, 2, 3},
        {"continued and supplied",
         "%!PS\n%%DocumentNeededResources: procset Corvane_cshow\n%%+ procset Corvane_DelineaA_DL3 1.0 0\n"
         "%%DocumentSuppliedResources: procset Corvane_cshow\n%%+ procset Corvane_screens\n",
         true, 1 | 16 | 0x80, {0, 0, 612, 792}, 0, 5, 16},
        {"a list ends at another line", "%!PS\n%%DocumentProcSets: Corvane_pattern\n%%Title: t\n%%+ procset Corvane_level2\n",
         true, 1 | 16 | 0x80, {0, 0, 612, 792}, 0, 0, 4096},
        {"custom colours", "%!PS\n%%DocumentCustomColors: (Red)\n", true, 1 | 16 | 64, {0, 0, 612, 792}, 0, 0, 0},
        {"colour usage", "%!PS\n%DL3_ColorUsage: Color\n", true, 1 | 64, {0, 0, 612, 792}, 0, 0, 0},
        {"colour decided first", "%!PS\n%%ColorUsage: Black&White\n%%DocumentProcessColors: Cyan\n", true, 1 | 16,
         {0, 0, 612, 792}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Conversion conversion(c.file);
        ASSERT_NE(conversion.converter, nullptr);
        const VRSDLAnalysis& a = conversion.Analysis();
        EXPECT_EQ(a.recordVersion, vrsDLAnalysisVersion);
        // Ties the recognised column to the flags: a file counts as recognised when at least one
        // of these three bits is set.
        EXPECT_EQ((a.flags & (1 | 16 | 32)) != 0, c.recognised);
        EXPECT_EQ(a.flags, c.flags);
        // Exact comparison is fine here, since values such as 99.5 and 10.25 have exact binary
        // forms.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(a.box[i], c.box[i]) << i;
        EXPECT_EQ(a.creator, c.creator);
        EXPECT_EQ(a.dlVersion, c.version);
        EXPECT_EQ(a.procsets, c.procsets);
    }
}

// ---- the prolog -------------------------------------------------------------------------------

TEST(DL2EPS, EarlyPrologSplicesThePendingProcsetsBeforeItsEnd)
{
    // The body keeps its CR LF line ends in the expected output, which shows that everything after
    // the prolog is passed through as bytes and not line by line.
    const std::string body = "10 20 m 110 20 l 110 70 l 10 70 l f\r\n%%Trailer\r\n";
    struct Case {
        const char* name;
        std::vector<std::string> header;
        // Neighbouring macros join into one string literal, so their order here is the order in
        // which the procsets have to appear in the output.
        std::string spliced;
        // A missing procset ends the conversion with vrsResourceMissing, but the ones spliced
        // before it have already been delivered.
        VRSResult result;
    } cases[] = {
        {"881 read as 88, 1.1 named apart",
         {"%%DocumentProcSets: Corvane_Delinea881 0 0", "%%DocumentProcSets: Corvane_Delinea1.1 0 0"},
         EPS_PROCSET_88 EPS_PROCSET_1_1, vrsEndOfData},
        {"a supplied one is not spliced",
         {"%%DocumentProcSets: Corvane_Delinea881 0 0", "%%DocumentProcSets: Corvane_Delinea1.1 0 0",
          "%%DocumentSuppliedProcSets: Corvane_Delinea881"},
         EPS_PROCSET_1_1, vrsEndOfData},
        // Version 1 from a needed resource, nothing pending: the end of the
        // prolog and the rest still follow.
        {"nothing pending", {"%%DocumentNeededResources: procset Corvane_Delinea_1.0"}, "", vrsEndOfData},
        {"a missing procset", {"%%DocumentProcSets: Corvane_Delinea88", "%%DocumentProcSets: Corvane_Nowhere"},
         EPS_PROCSET_88, vrsResourceMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> header = {"%!PS-Adobe-2.0 EPSF-1.2", "%%Creator: Delinea 88"};
        header.insert(header.end(), c.header.begin(), c.header.end());
        header.push_back("%%BoundingBox: 10 20 110 70");
        header.push_back("%%EndComments");
        // The header uses CR LF, while %%EndProlog ends in a bare CR. ReadLine stops after the
        // first line-end character, so a LF here would still be waiting in front of the body when
        // the raw copying starts.
        const std::string file = Lines(header, "\r\n") + "%%EndProlog\r" + body;
        // Once with large reads and once with host reads of at most 5 bytes and steps of 13, so
        // that lines and splices fall across read boundaries. The output must be the same both
        // times.
        for (uint32_t largest : {0u, 5u}) {
            Conversion conversion(file, largest);
            // Guards the rows themselves: versions 1 to 3 are the ones this test means to cover,
            // and a row that slipped out of that range would be testing another path.
            EXPECT_GE(conversion.Analysis().dlVersion, 1);
            EXPECT_LE(conversion.Analysis().dlVersion, 3);
            VRSResult last = vrsOK;
            const std::string output = conversion.Read(&last, largest ? 13 : 4096);
            EXPECT_EQ(last, c.result);
            // Header lines come back with LF in place of CR LF. After a missing procset neither
            // %%EndProlog nor the body may follow.
            EXPECT_EQ(output, Lines(header) + c.spliced + (c.result == vrsEndOfData ? "%%EndProlog\n" + body : ""));
        }
    }
    // A procset list line without a name ends the output there.
    Conversion conversion("%!PS\n%%DocumentProcSets: Corvane_Delinea88\n%%DocumentProcSets:\n%%EndProlog\nrest\n");
    // Here the failure looks like an ordinary end: the unnamed line is not delivered, nothing is
    // spliced although Corvane_Delinea88 was pending, and the result is vrsEndOfData.
    VRSResult last = vrsOK;
    EXPECT_EQ(conversion.Read(&last), "%!PS\n%%DocumentProcSets: Corvane_Delinea88\n");
    EXPECT_EQ(last, vrsEndOfData);
}

TEST(DL2EPS, LaterPrologReplacesIncludedProcsets)
{
    // Starts each file of this test and is expected back unchanged.
    const std::string head = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 10 20 110 70\n";
    struct Case {
        const char* name;
        // Together these pick the behaviour: Quillmark 8 gets the typography procset and a closing
        // line before %%EndProlog, Quillmark 7 and Delinea 7.0 do not.
        std::string creator, format;
        // Each include line is replaced by a procset's text. The name asked for need not be the
        // name found: Corvane_Delinea_DL6_vars brings the colour image procset. The doubled
        // "procset procset" is accepted in front of the blend, but fails with no name behind it.
        std::vector<std::string> prolog;
        std::string expected;  // after the head and the creator and format lines
        VRSResult result;
    } cases[] = {
        {"names mapped", "Delinea 7.0", "2.0",
         {"%%IncludeResource: procset Corvane_DelineaA_DL5 1.0 0", "%%IncludeResource: procset Corvane_Delinea_DL6_vars",
          "%%IncludeResource: procset Corvane_DelineaA_DL3 1.0 0", "%%IncludeResource: procset procset Corvane_blend_DL5"},
         EPS_PROCSET_DL5 EPS_PROCSET_COLORIMAGE EPS_PROCSET_DL3 EPS_PROCSET_BLEND "%%EndProlog\n", vrsEndOfData},
        {"Quillmark closes with the typography", "Quillmark 8", "1.1", {"%%IncludeResource: procset Corvane_Delinea_DL5"},
         EPS_PROCSET_DL5 EPS_PROCSET_TYPOGRAPHY
         "Corvane_Delinea_DL5_vars Corvane_Delinea_DL5 Corvane_typography_DL5 /initialize get exec\n%%EndProlog\n",
         vrsEndOfData},
        {"Quillmark before version 8", "Quillmark 7", "1.0", {}, "%%EndProlog\n", vrsEndOfData},
        {"a missing procset", "Delinea 7.0", "2.0", {"%%IncludeResource: procset Corvane_Nowhere"}, "", vrsResourceMissing},
        {"no name", "Delinea 7.0", "2.0", {"%%IncludeResource: procset"}, "", vrsResourceMissing},
        {"procset without the blend", "Delinea 7.0", "2.0", {"%%IncludeResource: procset procset"}, "",
         vrsResourceMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The format first: a Quillmark creator line makes the analysis pass over the next one.
        const std::string lead = head + "%DL5_FileFormat " + c.format + "\n%%Creator: " + c.creator + "\n";
        // Holds a setup section without gradients, which has to come through untouched.
        const std::string rest = "%%BeginSetup\n%%EndSetup\n0 0 moveto\n";
        Conversion conversion(lead + Lines(c.prolog) + "%%EndProlog\n" + rest);
        VRSResult last = vrsOK;
        const std::string output = conversion.Read(&last);
        EXPECT_EQ(last, c.result);
        // When a procset is missing the output stops right after the lines before it, so neither
        // %%EndProlog nor the rest is expected.
        EXPECT_EQ(output, c.result == vrsEndOfData ? lead + c.expected + rest : lead + c.expected);
    }
}

// ---- gradients --------------------------------------------------------------------------------

std::string GradientFile(int type, const std::vector<std::string>& stops, const std::string& format = "2.0")
{
    // The count in the Bd line is taken from the stops given, so the two always agree. The final
    // rectangle starts at 10 20 and measures 100 by 50, which fills the bounding box 10 20 110 70
    // exactly; the Ghostscript test relies on that.
    return "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Delinea 7.0\n%DL5_FileFormat " + format +
           "\n%%BoundingBox: 10 20 110 70\n%%EndComments\n%%IncludeResource: procset Corvane_Delinea_DL5\n"
           "%%IncludeResource: procset Corvane_Delinea_DL6_vars\n%%EndProlog\n%%BeginSetup\n"
           "%DL5_BeginGradient: (G)\n(G) " +
           std::to_string(type) + " " + std::to_string(stops.size()) + " Bd\n[\n" + Lines(stops) +
           "BD\n%DL5_EndGradient\n%%EndSetup\n10 20 100 50 re f\n";
}

// A ramp's channels as written: values and sample strings, then the code.
struct Ramp {
    // One entry per channel in the order written, so a sample string leaves an empty entry as its
    // place holder and its bytes go to samples.
    std::vector<std::string> values;            // "%f" lines, "" for a sample string
    std::vector<std::vector<int>> samples;      // per sample string
    std::vector<size_t> lineLengths;            // of the hexadecimal lines
    // Stays -1 until the closing code line has been read.
    int code = -1;
};

// The ramps between the gradient's head lines and the stop text.
std::vector<Ramp> RampsOf(const std::string& output, const std::string& firstStop)
{
    std::vector<Ramp> ramps;
    // The ramps lie between the head's own "[" and a second "[" that opens the stops. Without
    // ramps the search for the stops finds the head's bracket, end falls before at, and the loop
    // does not run.
    size_t at = output.find(" Bd\n[\n");
    const size_t end = output.find("[\n" + firstStop);
    // Output without a gradient gives an empty list, which the callers' check of the ramp count
    // then reports.
    if (at == std::string::npos || end == std::string::npos) return ramps;
    // Steps over the six characters of the head's end, to the first ramp line.
    at += 6;
    Ramp ramp;
    while (at < end) {
        size_t eol = output.find('\n', at);
        std::string line = output.substr(at, eol - at);
        at = eol + 1;
        if (line == "<") {
            std::vector<int> bytes;
            for (;;) {
                eol = output.find('\n', at);
                std::string hex = output.substr(at, eol - at);
                at = eol + 1;
                if (hex == ">") break;
                // Only the digits are counted, without the line end, so a full line of 40 samples
                // is 80 long.
                ramp.lineLengths.push_back(hex.size());
                for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
            }
            ramp.values.push_back("");
            ramp.samples.push_back(bytes);
        } else if (line.size() > 5 && line.compare(line.size() - 5, 5, " %_Br") == 0) {
            // stoi stops at the blank, so "3 %_Br" gives 3. This line closes a ramp, and
            // collecting starts afresh for the next pair.
            ramp.code = std::stoi(line);
            ramps.push_back(ramp);
            ramp = Ramp();
        } else {
            ramp.values.push_back(line);
        }
    }
    return ramps;
}

TEST(DL2EPS, GradientRampsFollowTheMidpointsCurve)
{
    // Midpoint 50 from white to black: exponent 1, 256 samples, a straight line.
    {
        // The ramp points are 100 for the black stop and 0 for the white one.
        const std::vector<std::string> stops = {"0 0 50 100 %_Bs", "1 0 50 0 %_Bs"};
        Conversion conversion(GradientFile(0, stops));
        VRSResult last = vrsOK;
        const std::string output = conversion.Read(&last);
        EXPECT_EQ(last, vrsEndOfData);
        const std::vector<Ramp> ramps = RampsOf(output, stops[0]);
        ASSERT_EQ(ramps.size(), 1u) << output;
        EXPECT_EQ(ramps[0].code, 0);
        ASSERT_EQ(ramps[0].samples.size(), 1u);
        const std::vector<int>& samples = ramps[0].samples[0];
        // The change is 1, so the full limit of a straight ramp is used: 256 samples, one for each
        // byte value.
        ASSERT_EQ(samples.size(), 256u);
        // The linear table is filled from its end: the pair runs from the
        // second stop (white) to the first.
        for (int i = 0; i < 256; ++i) EXPECT_EQ(samples[i], 255 - i) << i;
        // 256 samples at 40 to a line make six full lines of 80 digits and a last one of 16
        // samples, or 32 digits.
        EXPECT_EQ(ramps[0].lineLengths, (std::vector<size_t>{80, 80, 80, 80, 80, 80, 32}));
        // The stops follow behind "[", with the line after them; then the rest.
        EXPECT_NE(output.find("0 %_Br\n[\n0 0 50 100 %_Bs\n1 0 50 0 %_Bs\nBD\n%DL5_EndGradient\n%%EndSetup\n10 20 100 50 re f\n"),
                  std::string::npos)
            << output;
    }
    // Off-centre midpoints bend the curve: half way up at the midpoint,
    // more samples for the steeper end; 0 and 100 are held inside.
    struct Case {
        // 0 and 100 are held to 1 and 99 when the stop is parsed, and the curve is bent most
        // there. The exponent for 25 and 75 is the same, about 2.41, and calls for 615 samples;
        // all four off-centre rows end at the cap of 600.
        int midpoint;
        size_t samples;
    } cases[] = {{25, 600}, {75, 600}, {50, 256}, {0, 600}, {100, 600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.midpoint);
        // Only the first stop's midpoint shapes the pair; the second stop's 50 plays no part.
        const std::vector<std::string> stops = {"0 0 " + std::to_string(c.midpoint) + " 0", "1 0 50 100"};
        // Type 1 writes the pairs forwards, so here the samples climb from black to white.
        Conversion conversion(GradientFile(1, stops));
        const std::vector<Ramp> ramps = RampsOf(conversion.Read(), stops[0]);
        ASSERT_EQ(ramps.size(), 1u);
        ASSERT_EQ(ramps[0].samples.size(), 1u);
        const std::vector<int>& samples = ramps[0].samples[0];
        ASSERT_EQ(samples.size(), c.samples);
        EXPECT_EQ(samples.front(), 0);
        EXPECT_EQ(samples.back(), 255);
        // Equal neighbours are allowed, because 600 samples have only 256 byte values to share.
        for (size_t i = 1; i < samples.size(); ++i) EXPECT_GE(samples[i], samples[i - 1]);
        // Repeats the limits that ParseStop applies, so that rows 0 and 100 are measured at 1 and
        // 99 percent.
        const double m = std::min(99, std::max(1, c.midpoint)) / 100.0;
        // For midpoint 25 the index is 0.25 times 599, rounded to 150, where the curve has just
        // passed one half. The tolerance of 2 takes up the rounding of the index and of the byte.
        EXPECT_NEAR(samples[static_cast<size_t>(std::lround(m * (samples.size() - 1)))], 127.5, 2.0);
    }
}

TEST(DL2EPS, GradientChannelsAndTheirCodes)
{
    struct Case {
        const char* name;
        std::vector<std::string> stops;
        int code;
        // Channels that do not change appear as a "%f" line, as 0.2 does in "0.200000". The order
        // is the four inks first and then the tint channels; a gray pair has a single channel.
        std::vector<std::string> values;  // "" for a sample string
        // Derived from the largest change times 256. Gray 0.5 to 0.25 gives 64, and process yellow
        // 0.6 to 0.1 gives 128. In the row from gray to custom the tint runs from 1 to 0.25, a
        // change of 0.75, so 192.
        size_t samples;                   // of each string
    } cases[] = {
        {"gray", {"0.5 0 50 0", "0.25 0 50 100"}, 0, {""}, 64},
        {"process, constant channels as values", {"0.2 0.4 0.6 0 0 50 0", "0.2 0.4 0.1 0 0 50 100"}, 1,
         {"0.200000", "0.400000", "", "0.000000"}, 128},
        {"custom to white", {"0 1 0 0 0.5 (Spot one) 0 50 0", "1 0 50 100"}, 2,
         {"0.000000", "", "0.000000", "0.000000", ""}, 128},
        {"custom to custom", {"0 1 0 0 0 (Spot one) 0 50 0", "0 0 1 0 0 (Spot two) 0 50 100"}, 3,
         {"0.000000", "", "", "0.000000", "", ""}, 256},
        {"gray to custom", {"0.5 0 50 0", "0 0 1 0 0.25 (Spot) 0 50 100"}, 3, {"0.000000", "0.000000", "", "", "", ""}, 192},
        // A change too small for two samples writes the start value.
        {"one sample", {"0.5 0 50 0", "0.5001 0 50 100"}, 0, {""}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Conversion conversion(GradientFile(1, c.stops));
        const std::vector<Ramp> ramps = RampsOf(conversion.Read(), c.stops[0]);
        ASSERT_EQ(ramps.size(), 1u);
        EXPECT_EQ(ramps[0].code, c.code);
        EXPECT_EQ(ramps[0].values, c.values);
        // All sample strings of a pair have the same length, even where one channel changes less
        // than another.
        for (const std::vector<int>& samples : ramps[0].samples) EXPECT_EQ(samples.size(), c.samples);
        // The change of 0.0001 rounds down to no sample at all and is raised to one. That one is
        // the start value: 0.5 times 255 is 127.5, which is written as 127.
        if (c.samples == 1) {
            EXPECT_EQ(ramps[0].samples[0], (std::vector<int>{127}));
        }
    }
}

TEST(DL2EPS, GradientRewritingStopsWhereTheFileSaysSo)
{
    // Format 2.0 puts the file on the later path, where gradients in the setup are looked for. The
    // prolog includes no procset, so nothing is added to it.
    const std::string prolog = "%!PS\n%%Creator: Delinea\n%DL5_FileFormat 2.0\n%%EndProlog\n";
    struct Case {
        const char* name;
        std::string after;   // after the prolog: delivered as it is
        VRSResult result;
        // Left empty where the input is expected back byte for byte. In the cut row a second "["
        // appears although no ramp was written: the output had already turned to the stops when
        // the input ended.
        std::string output;  // when it is not the input
    } cases[] = {
        {"ramps already there", "%DL5_BeginGradient: (G)\n(G) 0 2 Bd\n[\n<\n00FF\n>\n0 %_Br\n", vrsEndOfData, ""},
        {"past the setup", "%%EndSetup\n%DL5_BeginGradient: (G)\n(G) 0 2 Bd\n[\n0 0 50 0\n1 0 50 100\nBD\n", vrsEndOfData, ""},
        {"too many stops", "%DL5_BeginGradient: (G)\n(G) 0 257 Bd\n[\n0 0 50 0\n1 0 50 100\nBD\n", vrsEndOfData, ""},
        {"a head that does not fit", "%DL5_BeginGradient: (G)\nG 0 2 Bd\n[\n", vrsEndOfData,
         "%DL5_BeginGradient: (G)\n"},
        // The input ends among the stops: what was read still follows.
        {"cut among the stops", "%DL5_BeginGradient: (G)\n(G) 0 3 Bd\n[\n0 0 50 0\n1 0 50 100\n", vrsEndOfData,
         "%DL5_BeginGradient: (G)\n(G) 0 3 Bd\n[\n[\n0 0 50 0\n1 0 50 100\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Conversion conversion(prolog + c.after);
        VRSResult last = vrsOK;
        // In every row the prolog comes through whole and the result is an ordinary end, so giving
        // up on a gradient is not reported as an error.
        EXPECT_EQ(conversion.Read(&last), prolog + (c.output.empty() ? c.after : c.output));
        EXPECT_EQ(last, c.result);
    }
    // A line longer than the reader's buffer ends the output.
    Conversion conversion(prolog + "%DL5_BeginGradient: (G)\n" + std::string(1030, 'x') + "\nrest\n");
    // ReadLine answers false for such a line just as it does at the end of the data, so even the
    // short line after it is not delivered.
    EXPECT_EQ(conversion.Read(), prolog + "%DL5_BeginGradient: (G)\n");
}

// ---- the server's slots -----------------------------------------------------------------------

TEST(DL2EPS, SeekZeroRepeatsTheOutput)
{
    // Three stops make two pairs, and the first is a custom colour fading to white, so the repeat
    // covers tint channels, gray and an off-centre midpoint.
    Conversion conversion(GradientFile(0, {"0 1 0 0 0.5 (Spot) 0 30 0", "1 0 50 100", "0.5 0 70 50"}));
    VRSStreamServer* s = conversion.converter;
    // Read in steps of 61 here and of 1000 after the seek, so the comparison also shows that the
    // step size does not affect the text.
    const std::string first = conversion.Read(nullptr, 61);
    // Tell counts the bytes delivered to the caller, not those taken from the file below.
    EXPECT_EQ(s->table->Tell(s), first.size());
    // The length is not known before the conversion has run, and this value is answered instead.
    EXPECT_EQ(s->table->Length(s), 0xFFFFFFFFu);
    EXPECT_EQ(s->table->Seek(s, 0), vrsOK);
    EXPECT_EQ(s->table->Tell(s), 0u);
    EXPECT_EQ(conversion.Read(nullptr, 1000), first);
    // One ramp for each pair of neighbouring stops.
    EXPECT_EQ(RampsOf(first, "0 1 0 0 0.5 (Spot) 0 30 0").size(), 2u);
    // A finished conversion stays finished.
    char byte;
    uint32 count = 1;
    // A read after the end must set count to 0, or a caller that appends count bytes would take in
    // rubbish.
    EXPECT_EQ(s->table->Read(s, &byte, &count), vrsEndOfData);
    EXPECT_EQ(count, 0u);
    // Without a resource server or a lower stream the factory answers null. The destructor's
    // checks on live blocks and references cover these refused calls too.
    EXPECT_EQ(VRSNewDL2EPSStreamServer(conversion.memory.server(), nullptr, conversion.lower), nullptr);
    EXPECT_EQ(VRSNewDL2EPSStreamServer(conversion.memory.server(), conversion.resources, nullptr), nullptr);
}

TEST(DL2EPS, RefusedAllocationsEndCleanly)
{
    // The early prolog comes first and has two procsets pending, so memory can be refused between
    // the splices. The gradient file behind it is plain body text by then; the second input is the
    // one that exercises the ramps.
    const std::string file = Lines({"%!PS-Adobe-2.0", "%%DocumentProcSets: Corvane_Delinea88", "%%DocumentProcSets: Corvane_Delinea1.1",
                                    "%%EndProlog", "x"}) +
                             GradientFile(1, {"0 1 0 0 0.5 (Spot) 0 30 0", "1 0 50 100"});
    const std::string gradients = GradientFile(1, {"0 1 0 0 0.5 (Spot) 0 30 0", "1 0 50 100", "0.5 0 70 50"});
    for (const std::string* input : {&file, &gradients}) {
        std::string whole;
        {
            Conversion conversion(*input);
            // Taken with no allocation refused, as the text a run has to match to count as
            // complete.
            whole = conversion.Read();
        }
        bool completed = false;
        // Each round grants one allocation more, so every allocation is in turn the first to be
        // refused. The loop ends at the first k that is enough; 200 only keeps a conversion that
        // never succeeds from running on.
        for (int32 k = 0; k < 200 && !completed; ++k) {
            SCOPED_TRACE(k);
            Conversion conversion(*input, 0, k);
            // The factory itself was refused memory. The destructor still runs and checks that
            // whatever it had allocated was given back.
            if (!conversion.converter) continue;
            VRSResult last = vrsOK;
            const std::string output = conversion.Read(&last);
            // Shortened output that claims an ordinary end satisfies neither branch and fails, so
            // lost text cannot pass unnoticed.
            if (last == vrsEndOfData && output == whole) completed = true;
            // A procset stream that cannot be had is a missing procset.
            else EXPECT_TRUE(last == vrsNoMemory || last == vrsResourceMissing) << last << output;
        }
        // Fails when no round up to the bound gave the whole output, which would leave the later
        // allocations untested.
        EXPECT_TRUE(completed);
    }
}

// ---- Ghostscript runs what comes out -----------------------------------------------------------

#ifndef _WIN32
std::string Ghostscript(const std::string& program)
{
    // A writable array, because mkstemp puts the name it chose in place of the X characters.
    char path[] = "/tmp/dl2eps-XXXXXX";
    const int descriptor = mkstemp(path);
    if (descriptor < 0) return "no file";
    FILE* file = fdopen(descriptor, "wb");
    fwrite(program.data(), 1, program.size(), file);
    // Closed before Ghostscript starts, so that all buffered bytes are in the file.
    fclose(file);
    // The bbox device reports on the error stream, which is why that is joined to the output popen
    // reads.
    const std::string command = std::string("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=bbox ") + path + " 2>&1";
    FILE* output = popen(command.c_str(), "r");
    std::string said;
    char line[512];
    while (output && fgets(line, sizeof line, output)) said += line;
    // pclose waits for the program to finish; only after that is the file removed.
    const int status = output ? pclose(output) : -1;
    unlink(path);
    // A failed run is added to the text, so it shows up in the messages of the checks that print
    // it.
    if (status != 0) said += "exit " + std::to_string(status);
    return said;
}

TEST(DL2EPS, GhostscriptRunsConvertedFilesWithinTheirBox)
{
    const std::string gradients = GradientFile(0, {"0 1 0 0 0.5 (Spot) 0 30 0", "1 0 50 100", "0.5 0 70 50"});
    // The last line runs an undefined name if anything is left on the operand stack, so the
    // closing line added for Quillmark has to leave the stack as it found it.
    const std::string quillmark =
        "%!PS-Adobe-3.0 EPSF-3.0\n%DL5_FileFormat 1.1\n%%Creator: Quillmark 8.0\n%%BoundingBox: 10 20 110 70\n"
        "%%EndComments\n%%IncludeResource: procset Corvane_Delinea_DL5\n%%IncludeResource: procset Corvane_Delinea_DL6_vars\n"
        "%%EndProlog\n%%BeginSetup\n%%EndSetup\n10 20 100 50 re f\ncount 0 ne {stackNotEmpty} if\n";
    // The path operators m, l and f are not PostScript's own; they exist only if the procsets were
    // really spliced in.
    const std::string early =
        Lines({"%!PS-Adobe-2.0 EPSF-1.2", "%%Creator: Delinea 88", "%%DocumentProcSets: Corvane_Delinea881 0 0",
               "%%DocumentProcSets: Corvane_Delinea1.1 0 0", "%%BoundingBox: 10 20 110 70", "%%EndComments", "%%EndProlog",
               "10 20 m 110 20 l 110 70 l 10 70 l f"},
              "\r\n");
    struct Case {
        const char* name;
        std::string file;
    } cases[] = {
        {"gradients", gradients},
        {"Quillmark's closing line", quillmark},
        {"early procsets", early},
        {"binary header", BinaryEPS(gradients, 0xFFFF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Conversion conversion(c.file);
        VRSResult last = vrsOK;
        const std::string output = conversion.Read(&last);
        EXPECT_EQ(last, vrsEndOfData);
        // The binary header gives the size of the PostScript text, and the preview behind it must
        // not be delivered.
        EXPECT_EQ(output.find("PREVIEW"), std::string::npos);
        const float* box = conversion.Analysis().box;
        // The analysis has to find the same box in all four files, each of which paints exactly
        // that area.
        EXPECT_EQ(std::vector<float>(box, box + 4), (std::vector<float>{10, 20, 110, 70}));
        // The box device measures the painted area at its resolution.
        const std::string said = Ghostscript(output);
        float painted[4] = {0, 0, 0, 0};
        const size_t at = said.find("%%HiResBoundingBox:");
        // Without this line Ghostscript failed or is not installed; its messages and the converted
        // file are printed to tell which.
        ASSERT_NE(at, std::string::npos) << said << output;
        // Each percent sign is doubled for sscanf, so four of them match the two in the text.
        ASSERT_EQ(sscanf(said.c_str() + at, "%%%%HiResBoundingBox: %f %f %f %f", &painted[0], &painted[1], &painted[2],
                         &painted[3]),
                  4);
        // Measured in points. The small tolerance allows for the device's resolution, while a
        // wrong scale or a missing shape would be far outside it.
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(painted[i], box[i], 0.05) << i << said;
        // Checked separately, because a file can paint the right area and still raise an error
        // afterwards.
        EXPECT_EQ(said.find("Error"), std::string::npos) << said;
    }
}
#endif

}  // namespace
