// Resource, font, encoding and proxy servers and the streams behind them:
// over a recording font technology for what the host answers, over the
// host's own font technology for real fonts, and against Ghostscript.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/fonts/FontTechnology.h"
#include "pagereader/vrs/VRSResources.h"
#include "pagereader/vrs/tests/AfmKit.h"
#include "pagereader/vrs/tests/TestKit.h"

using namespace vrstest;

namespace {

// These overloads let the tests write Slots(x)->Method(x, ...) for streams, resource servers and
// fonts alike. The object is passed again as the first argument because the tables hold plain
// functions.
const VRSStreamTable* Slots(VRSStream* stream) { return VRSStreamSlots(stream); }
const VRSResourceServerTable* Slots(VRSResourceServer* server) { return server->table; }
const VRSFontServerTable* Slots(VRSFontServer* font) { return font->table; }

std::string ReadAll(VRSStream* stream)
{
    std::string bytes;
    // An odd size makes reads straddle boundaries inside a stream: 30 reads end at 9990 and the
    // next ends at 10323, across position 10240.
    char part[333];
    for (;;) {
        // Read takes the room available in count and puts the number delivered there, so it must
        // be set afresh in every round.
        uint32 count = sizeof part;
        VRSResult result = Slots(stream)->Read(stream, part, &count);
        // The bytes are kept before the result is looked at, since a read that fails may still
        // have delivered some. An error ends the loop silently, so callers compare the whole text.
        bytes.append(part, count);
        if (result != vrsOK || count == 0) break;
    }
    return bytes;
}

TEST(StubFontStream, ProgramText)
{
    CountingMemory memory;
    VRSStream* stub = VRSNewStubFontStream(memory.server(), "ABC");
    ASSERT_NE(stub, nullptr);
    EXPECT_EQ(VRSStubFontHeadLength(), 245u);
    EXPECT_EQ(VRSStubFontTailLength(), 155u);
    // The program is the head, the name and the tail: 245 + 3 + 155 = 403.
    EXPECT_EQ(Slots(stub)->Length(stub), 403u);
    std::string text = ReadAll(stub);
    ASSERT_EQ(text.size(), 403u);
    EXPECT_EQ(text.substr(0, 14), "9 dict begin /");
    EXPECT_NE(text.find("/UniqueID 0 def  /FontInfo 2 dict"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\t'), 2);
    // The 11 characters of "/FontName /" start at 234, so the name begins at 245, exactly where
    // the head ends.
    EXPECT_EQ(text.substr(234, 16), "/FontName /ABC d");
    EXPECT_EQ(text.substr(text.size() - 8), " pop end");
    // Seek 250: the second text (from 248) at its third byte.
    ASSERT_EQ(Slots(stub)->Seek(stub, 250), vrsOK);
    EXPECT_EQ(Slots(stub)->GetByte(stub), 'e');
    // Seeking backwards works too: 246 is the second letter of the name, which takes up 245 to
    // 247.
    EXPECT_EQ(Slots(stub)->Seek(stub, 246), vrsOK);
    char two[2];
    uint32 count = 2;
    EXPECT_EQ(Slots(stub)->Read(stub, two, &count), vrsOK);
    EXPECT_EQ(std::string(two, 2), "BC");
    count = 5;
    // The stream is read-only. The count comes back as 0, so the caller knows that nothing was
    // taken.
    EXPECT_EQ(Slots(stub)->Write(stub, "xxxxx", &count), vrsShortWrite);
    EXPECT_EQ(count, 0u);
    // One past the length of 403 is refused.
    EXPECT_EQ(Slots(stub)->Seek(stub, 404), vrsEndOfData);
    // Long names are cut at 127 bytes.
    std::string longName(200, 'N');
    VRSStream* cut = VRSNewStubFontStream(memory.server(), longName.c_str());
    EXPECT_EQ(Slots(cut)->Length(cut), 245u + 127u + 155u);
    VRSRelease(cut);
    VRSRelease(stub);
    EXPECT_TRUE(memory.live.empty());
}

#ifndef _WIN32
// Ghostscript runs the stub program and finds the font under its name.
TEST(StubFontStream, GhostscriptDefinesTheFont)
{
    CountingMemory memory;
    VRSStream* stub = VRSNewStubFontStream(memory.server(), "ABC");
    std::string program = ReadAll(stub);
    VRSRelease(stub);
    // mkstemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/vrs-stub-XXXXXX";
    int descriptor = mkstemp(path);
    ASSERT_GE(descriptor, 0);
    // The FILE takes over the descriptor, so fclose closes both and also flushes the program to
    // disk before Ghostscript opens it.
    FILE* file = fdopen(descriptor, "wb");
    fwrite(program.data(), 1, program.size(), file);
    fclose(file);
    // The stub file runs first and the -c code after it, so findfont sees what the stub defined.
    // Error output is merged in, so any complaint makes the comparison at the end fail.
    std::string command = std::string("gs -q -dNODISPLAY -dBATCH -dNOPAUSE -dSAFER ") + path +
                          " -c '/ABC findfont /FontName get ==' 2>&1";
    FILE* output = popen(command.c_str(), "r");
    ASSERT_NE(output, nullptr);
    std::string said;
    char line[256];
    while (fgets(line, sizeof line, output)) said += line;
    // Called only after the output has been read to its end; 0 means that Ghostscript ran and
    // exited normally.
    EXPECT_EQ(pclose(output), 0) << said;
    unlink(path);
    // The == operator prints a name with its slash, followed by a newline.
    EXPECT_EQ(said, "/ABC\n");
}
#endif

TEST(ChunkedMemoryStream, AcrossChunks)
{
    CountingMemory memory;
    VRSChunkedMemoryStream* chunked = VRSNewChunkedMemoryStream(memory.server(), vrsFontChunkSize);
    ASSERT_NE(chunked, nullptr);
    VRSStream* s = &chunked->base;
    std::vector<uint8> data = Pattern(25000, 3);
    // Written in uneven parts.
    for (size_t at = 0; at < data.size();) {
        // With parts of 3001 bytes the writes do not line up with the chunks: the fourth runs from
        // 9003 to 12004, across 10240. The stream has to split such a write between two chunks.
        uint32 count = static_cast<uint32>(std::min<size_t>(3001, data.size() - at));
        ASSERT_EQ(Slots(s)->Write(s, data.data() + at, &count), vrsOK);
        at += count;
    }
    // One block is the stream object and three are chunks; 25000 bytes fill two chunks of 10240
    // and part of a third.
    EXPECT_EQ(memory.live.size(), 1u + 3u);
    // A chunk's block is 8 bytes larger than the data it holds.
    EXPECT_EQ(memory.live.at(chunked->first), vrsFontChunkSize + 8);
    // Writing left the position at the end, so without this ReadAll would not start from the first
    // byte.
    VRSChunkedStreamRewindForReading(chunked);
    std::string read = ReadAll(s);
    EXPECT_EQ(read, std::string(data.begin(), data.end()));
    // The cases share one stream and run in order. Seeking to the length itself, 25000, is allowed
    // but leaves no byte to read; 25001 is refused, and the last case shows that the stream still
    // works after the refusal.
    struct Case {
        uint32 position;
        VRSResult result;
        int32 byte;
    } cases[] = {{10240, vrsOK, data[10240]}, {10239, vrsOK, data[10239]}, {20480, vrsOK, data[20480]},
                 {25000, vrsOK, -1}, {25001, vrsEndOfData, -1}, {0, vrsOK, data[0]}};
    for (const Case& c : cases) {
        EXPECT_EQ(Slots(s)->Seek(s, c.position), c.result) << c.position;
        EXPECT_EQ(Slots(s)->GetByte(s), c.byte) << c.position;
    }
    // Overwriting in the middle keeps the rest.
    ASSERT_EQ(Slots(s)->Seek(s, 10238), vrsOK);
    uint32 count = 4;
    ASSERT_EQ(Slots(s)->Write(s, "WXYZ", &count), vrsOK);
    // Six bytes from 10237 take in one untouched neighbour at each end of the overwritten four, so
    // six[5] must still be data[10242].
    ASSERT_EQ(Slots(s)->Seek(s, 10237), vrsOK);
    char six[6];
    count = 6;
    ASSERT_EQ(Slots(s)->Read(s, six, &count), vrsOK);
    EXPECT_EQ(std::string(six + 1, 4), "WXYZ");
    EXPECT_EQ(static_cast<uint8>(six[5]), data[10242]);
    // No memory for a chunk: 29 with what was written.
    VRSChunkedStreamResetForWriting(chunked, 16);
    EXPECT_EQ(memory.live.size(), 1u);
    // One chunk can be had and the second is refused, so 16 of the 40 bytes are written and the
    // count reports them.
    memory.succeedFor = 1;
    count = 40;
    EXPECT_EQ(Slots(s)->Write(s, data.data(), &count), vrsNoMemory);
    EXPECT_EQ(count, 16u);
    memory.succeedFor = -1;
    VRSRelease(s);
    EXPECT_TRUE(memory.live.empty());
}

TEST(ResourceServer, WithoutFontTechnology)
{
    CountingMemory memory;
    VRSResourceServer* resources = VRSNewDefResourceServer(memory.server(), 2, nullptr);
    ASSERT_NE(resources, nullptr);
    EXPECT_EQ(Slots(resources)->HasResource(resources, "cmap", "Identity-H"), 0);
    EXPECT_EQ(Slots(resources)->HasResource(resources, "font", "Anything"), 1);
    // Separate from memory, so that the final checks on memory concern only what the resource
    // server and its objects allocated.
    CountingMemory programMemory;
    HostBytes host(Pattern(10));
    VRSStreamServer* program = VRSNewKGMStreamServer(programMemory.server(), &host.record, 10);
    // A refused program remains the caller's to release.
    EXPECT_EQ(Slots(resources)->InstallFont(resources, "X", program), vrsFontUnusable);
    VRSRelease(program);
    // Every font is a proxy of that name, a stand-in with a stub program.
    VRSFontServer* font = Slots(resources)->NewFontServer(resources, "Frutiger-Bold", nullptr);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(Slots(font)->GetSubstitution(font), 1);
    char name[128];
    Slots(font)->GetHostName(font, name);
    EXPECT_STREQ(name, "Frutiger-Bold");
    EXPECT_EQ(Slots(font)->GetWritingScript(font), 1);
    EXPECT_EQ(Slots(font)->GetFontKind(font), 0);
    // On entry count is the room in values; on return it is the number of entries, here none.
    int32 count = 4, values[4];
    EXPECT_EQ(Slots(font)->GetDesignVector(font, &count, values), 0);
    EXPECT_EQ(count, 0);
    // The second element starts at 9, so finding 0 there proves that it was written and not merely
    // left alone.
    float advance[2] = {0, 9};
    VRSGlyphRequest request{nullptr, 1, reinterpret_cast<const uint8*>("a")};
    EXPECT_EQ(Slots(font)->GetGlyphWidths(font, &request, advance), vrsOK);
    // The proxy has no real metrics to look up, yet it succeeds and gives the single code an
    // advance of 1.
    EXPECT_EQ(advance[0], 1.0f);
    EXPECT_EQ(advance[1], 0.0f);
    // A proxy offers no encodings, so callers must be ready for null here.
    EXPECT_EQ(Slots(font)->NewEncodingServer(font, 1, 0, nullptr), nullptr);
    VRSStream* data = Slots(font)->OpenFontData(font);
    ASSERT_NE(data, nullptr);
    std::string program2 = ReadAll(data);
    EXPECT_NE(program2.find("/FontName /Frutiger-Bold def"), std::string::npos);
    VRSRelease(data);
    VRSRelease(font);
    VRSStream* viaOpen = Slots(resources)->OpenResource(resources, "font", "Frutiger-Bold");
    ASSERT_NE(viaOpen, nullptr);
    // The name "Frutiger-Bold" has 13 characters, so the length is 413, the same kind of stub that
    // OpenFontData gives.
    EXPECT_EQ(Slots(viaOpen)->Length(viaOpen), 245u + 13u + 155u);
    VRSRelease(viaOpen);
    EXPECT_EQ(Slots(resources)->OpenResource(resources, "cmap", "Identity-H"), nullptr);
    // Release returns the references left. 0 shows that the fonts and streams made from this
    // server did not keep it alive.
    EXPECT_EQ(VRSRelease(resources), 0);
    EXPECT_TRUE(memory.live.empty());
    // Only the test's own reference to the memory server is left, so each object that took one has
    // given it back.
    EXPECT_EQ(memory.references(), 1);
}

TEST(ResourceServer, ModuleResourcesThenTheMainModule)
{
    CountingMemory memory;
#ifdef _WIN32
    HMODULE module = LoadLibraryA("vrs_test_resources.dll");
    ASSERT_NE(module, nullptr);
#else
    // Only the address matters: it is a unique value that can serve as a module and cannot equal
    // another object's.
    static char moduleToken;
    VRSModule module = reinterpret_cast<VRSModule>(&moduleToken);
    static const char inModule[] = "procset in the module";
    static const char inMain[] = "procset in the program";
    // The sizes leave out the terminating zero, so the streams below must yield exactly the
    // visible text. Types and names are stored in capitals.
    const VRSNativeResource table[] = {
        {module, "PROC", "ONLYMODULE", inModule, sizeof inModule - 1},
        {VRSMainModule(), "PROC", "ONLYMAIN", inMain, sizeof inMain - 1},
    };
    VRSSetNativeResources(table, 2);
#endif
    VRSResourceServer* resources = VRSNewDefResourceServer(memory.server(), 2, &module);
    ASSERT_NE(resources, nullptr);
    // The names are asked for in mixed and lower case, and the type as "proc", to show that case
    // does not matter. A null text means that no stream may be returned.
    struct Case {
        const char* name;
        const char* text;
    } cases[] = {{"OnlyModule", "procset in the module"}, {"onlymain", "procset in the program"}, {"Nowhere", nullptr}};
    for (const Case& c : cases) {
        VRSStream* stream = Slots(resources)->OpenResource(resources, "proc", c.name);
        if (!c.text) {
            EXPECT_EQ(stream, nullptr);
            continue;
        }
        ASSERT_NE(stream, nullptr) << c.name;
        EXPECT_EQ(ReadAll(stream), c.text);
        uint32 count = 1;
        // Resource data is read-only, so the write is refused.
        EXPECT_EQ(Slots(stream)->Write(stream, "x", &count), vrsShortWrite);
        VRSRelease(stream);
    }
    // The main module's own resource server does not look twice.
    VRSResourceServer* plain = VRSNewDefResourceServer(memory.server(), 2, nullptr);
    VRSStream* main = Slots(plain)->OpenResource(plain, "proc", "OnlyMain");
    ASSERT_NE(main, nullptr);
    VRSRelease(main);
    // Without a module the server searches the program alone, so what only the module holds is not
    // found.
    EXPECT_EQ(Slots(plain)->OpenResource(plain, "proc", "OnlyModule"), nullptr);
    VRSRelease(plain);
    VRSRelease(resources);
#ifdef _WIN32
    // The module goes last, after every server and stream that could still read from it has been
    // released.
    FreeLibrary(module);
#else
    // The table is a local array, so it is withdrawn before the test returns and its storage
    // disappears.
    VRSSetNativeResources(nullptr, 0);
#endif
    EXPECT_TRUE(memory.live.empty());
}

// A resource server over a recording host, shared by the tests below. Its destructor doubles as a
// leak check: a test that forgets to release a font, encoding or stream fails there. The memory
// and host members outlive the destructor body, so releasing the server can still use them.
struct Fonts {
    CountingMemory memory;
    RecordingFonts host;
    VRSResourceServer* resources;
    Fonts(int32 kind = 0)
    {
        host.byName["Times-Roman"] = FakeFont{"Times-Roman", 0, 0, "%!PS-AdobeFont-1.0: Times-Roman\n"};
        // The host knows Courier under another name, so the server has to report it as a
        // substitute.
        host.byName["Courier"] = FakeFont{"NimbusMonoPS-Regular", 0, 0, "program"};
        resources = VRSNewTQResourceServer(memory.server(), host.services(), kind, nullptr);
    }
    ~Fonts()
    {
        VRSRelease(resources);
        EXPECT_TRUE(memory.live.empty());
        // Only the host's own reference may remain once the resource server is gone.
        EXPECT_EQ(host.references, 1);
        EXPECT_EQ(host.liveEncodings, 0);
        EXPECT_EQ(host.liveMappings, 0);
        EXPECT_EQ(host.liveIterators, 0);
    }
    VRSFontServer* Font(const char* name, const VRSFontDescription* description = nullptr)
    {
        // Returns null when the host finds nothing. Otherwise the caller owns the reference and
        // must release it before this struct is destroyed.
        return Slots(resources)->NewFontServer(resources, name, description);
    }
};

TEST(TQFontServer, FindsByNameAndReportsSubstitutes)
{
    Fonts f;
    VRSFontServer* times = f.Font("Times-Roman");
    ASSERT_NE(times, nullptr);
    EXPECT_EQ(f.host.calls[0], "11 Times-Roman 0 0 4");
    EXPECT_EQ(Slots(times)->GetSubstitution(times), 0);
    EXPECT_EQ(Slots(times)->GetFontKind(times), 1);
    void* out = nullptr;
    EXPECT_EQ(VRSSlots(times)->Query(times, &vrsIdHostFont, &out), vrsOK);
    EXPECT_EQ(out, f.host.FontOf("Times-Roman"));
    EXPECT_EQ(VRSSlots(times)->Query(times, &vrsIdFontServices, &out), vrsOK);
    EXPECT_EQ(out, f.host.services());
    // A null out pointer is answered with a result of its own and not written through.
    EXPECT_EQ(static_cast<uint32>(VRSSlots(times)->Query(times, &vrsIdHostFont, nullptr)), vrsQueryNullOut);
    // Its own program when the host's name is the name asked for.
    VRSStream* program = Slots(times)->OpenFontData(times);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(ReadAll(program), "%!PS-AdobeFont-1.0: Times-Roman\n");
    VRSRelease(program);
    VRSRelease(times);

    VRSFontServer* courier = f.Font("Courier");
    ASSERT_NE(courier, nullptr);
    // The host found the font under a different name, which is what counts as a substitution.
    // GetName keeps the name asked for, and GetHostName tells what was found.
    EXPECT_EQ(Slots(courier)->GetSubstitution(courier), 1);
    char name[128];
    Slots(courier)->GetName(courier, name);
    EXPECT_STREQ(name, "Courier");
    Slots(courier)->GetHostName(courier, name);
    EXPECT_STREQ(name, "NimbusMonoPS-Regular");
    // The program on offer would not define a font called Courier, so a stub carrying the
    // requested name is returned in its place.
    program = Slots(courier)->OpenFontData(courier);
    EXPECT_NE(ReadAll(program).find("/FontName /Courier def"), std::string::npos);
    VRSRelease(program);
    VRSRelease(courier);

    // Unknown: asked twice (0 then -1), then no server at all.
    f.host.calls.clear();
    EXPECT_EQ(f.Font("Unknown"), nullptr);
    EXPECT_EQ(f.host.calls, (std::vector<std::string>{"11 Unknown 0 0 4", "11 Unknown -1 0 4"}));
    // Unlike the server without a font technology, this one asks the host and can answer no.
    EXPECT_EQ(Slots(f.resources)->HasResource(f.resources, "font", "Unknown"), 0);
    EXPECT_EQ(Slots(f.resources)->HasResource(f.resources, "font", "Times-Roman"), 1);
}

TEST(TQFontServer, WritingScriptsAndEncodings)
{
    Fonts f;
    // The script is the host's value plus one, for values from 0 to 31: 0 gives 1 and 31 gives 32.
    // Values outside that range, 32 and -1, give 0.
    struct Case {
        int32 property, script;
    } cases[] = {{0, 1}, {31, 32}, {32, 0}, {-1, 0}};
    for (const Case& c : cases) {
        // Set before the font server is made, so each case needs a new server.
        f.host.byName["Times-Roman"].script = c.property;
        VRSFontServer* font = f.Font("Times-Roman");
        EXPECT_EQ(Slots(font)->GetWritingScript(font), c.script) << c.property;
        VRSRelease(font);
    }
    // The last case left -1 here, so the ordinary value is put back for the rest of the test.
    f.host.byName["Times-Roman"].script = 0;
    VRSFontServer* font = f.Font("Times-Roman");
    VRSEncodingServer* first = Slots(font)->NewEncodingServer(font, 5, 0, nullptr);
    ASSERT_NE(first, nullptr);
    // The same key again returns the same object with one more reference, so each caller still
    // releases its own.
    VRSEncodingServer* second = Slots(font)->NewEncodingServer(font, 5, 0, nullptr);
    EXPECT_EQ(second, first);
    EXPECT_EQ(reinterpret_cast<VRSObject*>(first)->count, 3);  // the font's and two callers'
    EXPECT_EQ(first->table->GetKey(first), 5);
    const uint8 text[3] = {'a', 'b', 'c'};
    uint32 glyphs[3];
    int32 mapped = -1;
    EXPECT_EQ(first->table->MapCode(first, text, 3, glyphs, &mapped), 1);
    EXPECT_EQ(mapped, 3);
    // A table-built encoding for a Roman font is its own, uncached.
    const char* names[256] = {};
    // Only code 65 has a name and the other 255 entries are null, so the host should be asked
    // about a single name.
    names[65] = "Alpha";
    VRSEncodingServer* table = Slots(font)->NewEncodingServer(font, 6, 2, names);
    ASSERT_NE(table, nullptr);
    EXPECT_NE(table, first);
    EXPECT_EQ(f.host.Count("16 Alpha"), 1);
    VRSRelease(table);
    VRSRelease(first);
    VRSRelease(second);
    VRSRelease(font);
    // No memory for the server: the copy of the font's encoding made for it
    // goes back to the host (the destructor counts live encodings).
    font = f.Font("Times-Roman");
    f.memory.succeedFor = 0;
    EXPECT_EQ(Slots(font)->NewEncodingServer(font, 5, 0, nullptr), nullptr);
    f.memory.succeedFor = -1;
    EXPECT_EQ(f.host.liveEncodings, 0);
    VRSRelease(font);
    // Built-in encodings are never released.
    EXPECT_EQ(f.host.Count("15 of a built-in encoding"), 0);
}

TEST(TQFontServer, OutlineElements)
{
    Fonts f;
    VRSFontServer* font = f.Font("Times-Roman");
    // The host's elements include two kinds that must be dropped and a curve that has to be broken
    // up into points.
    f.host.outline = {{outlineSkip, {}},          {outlineMove, {1, 2}},  {outlineLine, {3, 4}},
                      {outlineCurve, {5, 6, 7, 8, 9, 10}}, {outlineSkipToo, {}}, {outlineClose, {}},
                      {outlineMove, {11, 12}}};
    VRSGlyphRequest request{nullptr, 2, reinterpret_cast<const uint8*>("ab")};
    const float m[4] = {10, 0, 0, 10};
    ASSERT_EQ(Slots(font)->BeginOutlines(font, &request, m), vrsOK);
    // The host is asked with y down, and for a glyph list sized by a first ask.
    EXPECT_EQ(f.host.lastMatrix[3], -10.0f);
    EXPECT_EQ(f.host.Count("22 standard"), 2);
    std::vector<VRSOutlineElement> elements;
    VRSOutlineElement element;
    while (Slots(font)->NextOutlineElement(font, &element)) elements.push_back(element);
    std::vector<int32> kinds;
    for (auto& e : elements) kinds.push_back(e.kind);
    // The curve becomes three elements, two control points of kind 2 and an end point of kind 3,
    // the kind a line also uses. The skipped elements leave no trace: 1, then 3, then 2 2 3 for
    // the curve, 4 for the close and 1 for the last move.
    EXPECT_EQ(kinds, (std::vector<int32>{1, 3, 2, 2, 3, 4, 1}));
    // Element 3 is the curve's second control point (7, 8), and element 4 is its end (9, 10).
    EXPECT_EQ(elements[3].x, 7.0f);
    EXPECT_EQ(elements[4].y, 10.0f);
    // The iterator belongs to the outline walk until this call, even after the last element has
    // been read.
    Slots(font)->EndOutlines(font);
    EXPECT_EQ(f.host.liveIterators, 0);
    // A failed begin leaves nothing to end, so EndOutlines is not called; the fixture's destructor
    // would notice an iterator left alive.
    f.host.refuseIterator = true;
    EXPECT_EQ(Slots(font)->BeginOutlines(font, &request, m), vrsNoMemory);
    float advance[2];
    EXPECT_EQ(Slots(font)->GetGlyphWidths(font, &request, advance), vrsOK);
    // Widths are asked for with a plain unit matrix, without the turned y used for outlines, and
    // the scale of 10 from before does not linger.
    EXPECT_EQ(f.host.lastMatrix[0], 1.0f);
    EXPECT_EQ(f.host.lastMatrix[3], 1.0f);
    EXPECT_EQ(advance[0], 1.0f);
    VRSRelease(font);
}

TEST(TQFontServer, DescriptionsAndSubstitution)
{
    Fonts f(2);
    FakeFont chosen{"Chosen", 0, 0, ""};
    f.host.requestFont = &chosen;
    // Match kind and class -> status; a script other than the font's -> 3.
    struct Case {
        int32 kind, matchClass, descriptionScript, status;
    } cases[] = {{0, 0, 0, 0}, {1, 0, 0, 2}, {2, 4, 0, 0}, {2, 1, 0, 1}, {0, 0, 1, 0}, {0, 0, 3, 3}};
    VRSFontMetrics metrics{};
    metrics.flags = 34;
    // The fraction shows how the box is converted: 1000.6 reaches the host as 1000, cut off and
    // not rounded.
    metrics.box[2] = 1000.6f;
    metrics.stemV = 80;
    const char* names[256] = {};
    names[65] = "A";
    metrics.glyphNames = names;
    const uint8 classes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    for (const Case& c : cases) {
        // Started afresh for every case, so no field carries over from the one before.
        f.host.requestAnswer = FontAnswer{};
        f.host.requestAnswer.matchKind = c.kind;
        f.host.requestAnswer.matchClass = c.matchClass;
        VRSFontDescription description{c.descriptionScript, 0, classes, &metrics};
        VRSFontServer* font = f.Font("Some-Font", &description);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(Slots(font)->GetSubstitution(font), c.status) << c.kind << " " << c.matchClass;
        EXPECT_EQ(Slots(font)->GetFontKind(font), 1);
        VRSRelease(font);
    }
    // The last case described script 3, which goes to the host as 2, one less. This is the reverse
    // of what GetWritingScript does.
    EXPECT_EQ(f.host.lastRequest.script, 2);
    EXPECT_EQ(f.host.lastRequest.classification[9], 10);
    EXPECT_EQ(f.host.lastRequest.flags, 34);
    EXPECT_EQ(f.host.lastRequest.boundingBox[2], 1000);
    EXPECT_EQ(f.host.lastRequest.stemV, 80);
    // The widths cover all 256 codes although only code 65 has a name.
    EXPECT_EQ(f.host.lastRequest.widthCount, 256);
    // One lookup of the name for each case, because each builds its own request.
    EXPECT_EQ(f.host.Count("16 A"), static_cast<int>(sizeof cases / sizeof cases[0]));
    // Without a description script, the name's implied script counts.
    f.host.impliedScript = 25;
    f.host.requestAnswer = FontAnswer{};
    f.host.requestAnswer.writingMode = 1;
    VRSFontServer* vertical = f.Font("Some-Font");
    EXPECT_EQ(Slots(vertical)->GetSubstitution(vertical), 3);
    // Writing mode 1 in the host's answer makes the kind 2, where the cases above got 1.
    EXPECT_EQ(Slots(vertical)->GetFontKind(vertical), 2);
    VRSRelease(vertical);
    // Courier in another script is asked for by description alone.
    VRSFontDescription japanese{2, 2, nullptr, nullptr};
    VRSFontServer* courier = f.Font("Courier", &japanese);
    // The name is left out of the request only; the server still reports itself as Courier below.
    EXPECT_EQ(f.host.lastRequestName, "");
    char name[128];
    Slots(courier)->GetName(courier, name);
    EXPECT_STREQ(name, "Courier");
    EXPECT_EQ(Slots(courier)->GetFontKind(courier), 2);
    VRSRelease(courier);
    // Nothing found: 11 inside, no server outside.
    f.host.requestFont = nullptr;
    EXPECT_EQ(f.Font("Some-Font"), nullptr);
}

TEST(TQResourceServer, ProgramsAndCMaps)
{
    Fonts f;
    // Not embeddable: the stub stands in.
    f.host.byName["Times-Roman"].protection = 2;
    VRSStream* stream = Slots(f.resources)->OpenResource(f.resources, "font", "Times-Roman");
    ASSERT_NE(stream, nullptr);
    EXPECT_NE(ReadAll(stream).find("definefont"), std::string::npos);
    VRSRelease(stream);
    f.host.byName["Times-Roman"].protection = 0;
    // The length is passed explicitly because the pattern is binary, and a zero byte would
    // otherwise end the string early. 25000 bytes is more than two chunks of the size used for
    // fonts.
    f.host.byName["Times-Roman"].program = std::string(reinterpret_cast<const char*>(Pattern(25000).data()), 25000);
    stream = Slots(f.resources)->OpenResource(f.resources, "font", "Times-Roman");
    EXPECT_EQ(ReadAll(stream), f.host.byName["Times-Roman"].program);
    VRSRelease(stream);
    // When the host refuses to give the program, the stub steps in again, so opening a known font
    // still yields a stream.
    f.host.refuseProgram = true;
    stream = Slots(f.resources)->OpenResource(f.resources, "font", "Times-Roman");
    EXPECT_NE(ReadAll(stream).find("/FontName /Times-Roman def"), std::string::npos);
    VRSRelease(stream);

    f.host.cmaps["Test-H"] = "%!PS-Adobe-3.0 Resource-CMap\n/CMapName /Test-H def\n";
    EXPECT_EQ(Slots(f.resources)->HasResource(f.resources, "cmap", "Test-H"), 1);
    EXPECT_EQ(Slots(f.resources)->HasResource(f.resources, "cmap", "Other-H"), 0);
    stream = Slots(f.resources)->OpenResource(f.resources, "cmap", "Test-H");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadAll(stream), f.host.cmaps["Test-H"]);
    EXPECT_EQ(Slots(stream)->Close(stream), vrsOK);
    EXPECT_EQ(VRSRelease(stream), 0);
    EXPECT_EQ(Slots(f.resources)->OpenResource(f.resources, "cmap", "Other-H"), nullptr);

    // An embedded program goes to the host through a stream server and is named.
    CountingMemory programMemory;
    HostBytes program(Pattern(20), 3);
    VRSStreamServer* server = VRSNewKGMStreamServer(programMemory.server(), &program.record, 20);
    EXPECT_EQ(Slots(f.resources)->InstallFont(f.resources, "Embedded", server), vrsOK);
    // The host receives the complete program, byte for byte, through the stream server.
    EXPECT_EQ(f.host.installed, std::string(program.bytes.begin(), program.bytes.end()));
    ASSERT_EQ(f.host.named.size(), 1u);
    EXPECT_EQ(f.host.named[0].second, "Embedded");
    // Returns 0, so installing the font kept no reference to the stream server and the caller's
    // was the last.
    EXPECT_EQ(VRSRelease(server), 0);
    EXPECT_TRUE(programMemory.live.empty());
}

// ---- the host's font technology, over fonts-urw-base35 ----------------------------------

TEST(TQFontServer, HostFontTechnology)
{
    // Declared before the memory and the servers, so it is destroyed after everything that uses
    // it.
    hostfonts::FontTechnology technology(TestFontPaths());
    CountingMemory memory;
    VRSResourceServer* resources = VRSNewTQResourceServer(memory.server(), technology.Services(false), 0, nullptr);
    VRSFontServer* font = Slots(resources)->NewFontServer(resources, "Helvetica", nullptr);
    ASSERT_NE(font, nullptr);
    auto afm = ReadAfm(helveticaAfm);
    const std::string hello = "Hello";
    for (char c : hello) {
        // Points straight at the loop variable, so the request is good only within this round.
        VRSGlyphRequest request{nullptr, 1, reinterpret_cast<const uint8*>(&c)};
        float advance[2] = {0, 0};
        ASSERT_EQ(Slots(font)->GetGlyphWidths(font, &request, advance), vrsOK);
        // AFM widths are in thousandths of the font size and the server's are in whole units, so
        // 722 for H must come back as 0.722.
        EXPECT_NEAR(advance[0], afm.at(c).width / 1000.0, 1e-4) << c;
        EXPECT_EQ(advance[1], 0.0f);
        // Outlines in 1000-unit space lie in the AFM's box.
        const float m[4] = {1000, 0, 0, 1000};
        ASSERT_EQ(Slots(font)->BeginOutlines(font, &request, m), vrsOK);
        VRSOutlineElement element;
        int points = 0;
        const int* box = afm.at(c).box;
        while (Slots(font)->NextOutlineElement(font, &element)) {
            if (element.kind == vrsSegmentClose) continue;
            ++points;
            // One unit of slack allows for rounding. The control points of curves are checked as
            // well, and the y limits would fail if the host's downward y were passed through
            // unturned.
            EXPECT_GE(element.x, box[0] - 1.0f) << c;
            EXPECT_LE(element.x, box[2] + 1.0f) << c;
            EXPECT_GE(element.y, box[1] - 1.0f) << c;
            EXPECT_LE(element.y, box[3] + 1.0f) << c;
        }
        // Closing elements are not counted. Without this check an empty outline would pass, as the
        // limits above would never be tested.
        EXPECT_GT(points, 3) << c;
        Slots(font)->EndOutlines(font);
    }
    VRSFontServer* helvetica = font;
    float advance[2];
    VRSGlyphRequest word{nullptr, 5, reinterpret_cast<const uint8*>(hello.data())};
    ASSERT_EQ(Slots(helvetica)->GetGlyphWidths(helvetica, &word, advance), vrsOK);
    // The advances of H, e, l, l and o add up to 2.278, a plain sum with no kerning.
    EXPECT_NEAR(advance[0], 0.722 + 0.556 + 0.222 + 0.222 + 0.556, 1e-4);
    VRSRelease(font);
    VRSRelease(resources);
    EXPECT_TRUE(memory.live.empty());
    // The message is evaluated only when the check fails, so the first fault is read only if there
    // is one.
    EXPECT_TRUE(technology.Faults().empty()) << technology.Faults()[0];
}

}  // namespace
