// The font technology through the tables a module calls, against
// fonts-urw-base35's AFM files (advances and glyph boxes), its font map,
// poppler-data's CMap files and programs installed from bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/fonts/FontFiles.h"
#include "host/fonts/FontTechnology.h"
#ifdef _WIN32
#include "host/Paths.h"
#endif

using namespace hostfonts;

namespace {

FontPaths SystemFontPaths()
{
    FontPaths paths = DebianFontPaths();
#ifdef _WIN32
    paths.systemPath = [](const std::string& path) { return WindowsPath(path); };
#endif
    return paths;
}

std::string SystemPath(const std::string& path)
{
    FontPaths paths = SystemFontPaths();
    return paths.systemPath ? paths.systemPath(path) : path;
}

std::string FileBytes(const std::string& path)
{
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(SystemPath(path), bytes, 64 << 20)) << path;
    return bytes;
}

struct AfmGlyph {
    std::string name;
    int code, width;
    int box[4];
};

// The character metrics of an AFM file: "C 65 ; WX 667 ; N A ; B 8 0 651 729 ;".
std::vector<AfmGlyph> ReadAfm(const std::string& path)
{
    std::vector<AfmGlyph> glyphs;
    std::istringstream lines(FileBytes(path));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, 2, "C ") != 0) continue;
        AfmGlyph glyph{};
        std::istringstream fields(line);
        std::string part;
        while (std::getline(fields, part, ';')) {
            std::istringstream words(part);
            std::string key;
            words >> key;
            if (key == "C") words >> glyph.code;
            else if (key == "WX") words >> glyph.width;
            else if (key == "N") words >> glyph.name;
            else if (key == "B") words >> glyph.box[0] >> glyph.box[1] >> glyph.box[2] >> glyph.box[3];
        }
        glyphs.push_back(glyph);
    }
    return glyphs;
}

const FontServicesTable& PageTable(FontServices* services)
{
    return *static_cast<const FontServicesTable*>(services->table);
}

const FontImportTable& ImportTableOf(FontServices* services)
{
    return *static_cast<const FontImportTable*>(services->table);
}

// A host stream over bytes, read in pieces of at most `piece` bytes.
struct ByteReader {
    HostStreamRecord head;
    const std::string* bytes;
    int32 position;
    int32 piece;
    int32 calls;
};

int16 PIAPI ReadBytes(HostStreamRecord* record, int32 op, void* buffer, int32* value)
{
    ByteReader& reader = *reinterpret_cast<ByteReader*>(record);
    ++reader.calls;
    const int32 length = (int32)reader.bytes->size();
    if (op == hostStreamSeek) {
        reader.position = std::max(0, std::min(*value, length));
        *value = reader.position;
        return 0;
    }
    if (op != hostStreamRead) return -36;
    int32 count = std::min(std::min(*value, reader.piece), length - reader.position);
    memcpy(buffer, reader.bytes->data() + reader.position, (size_t)count);
    reader.position += count;
    *value = count;
    return count == 0 ? -39 : 0;
}

// A host stream that gathers what is written, taking at most `room` bytes.
struct ByteWriter {
    HostStreamRecord head;
    std::string bytes;
    size_t room;
};

int16 PIAPI WriteBytes(HostStreamRecord* record, int32 op, void* buffer, int32* count)
{
    ByteWriter& writer = *reinterpret_cast<ByteWriter*>(record);
    if (op != hostStreamWrite) return -36;
    const size_t take = std::min((size_t)*count, writer.room - std::min(writer.room, writer.bytes.size()));
    writer.bytes.append((const char*)buffer, take);
    *count = (int32)take;
    return take == 0 && *count != 0 ? -34 : 0;
}

// The outline elements of a glyph list through slots 32 to 34.
std::vector<float> OutlineThroughTable(FontServices* services, HostFont* font, const char* text)
{
    const FontServicesTable& t = PageTable(services);
    GlyphListEntry list[64];
    int32 size = 64;
    EXPECT_EQ(0, t.PrepareGlyphs(services, font, (int32)strlen(text), (const uint8*)text,
                                 t.BuiltInEncoding(services, encodingStandard), 0, list, &size));
    const float matrix[4] = {1, 0, 0, -1};  // y up again
    HostOutlineIterator* iterator = t.BeginOutlines(services, font, matrix, 0, list, size, 0);
    EXPECT_NE(nullptr, iterator);
    std::vector<float> elements;
    float points[6];
    for (uint8 kind; (kind = t.NextOutline(services, iterator, points)) != outlineEnd;) {
        elements.push_back(kind);
        elements.insert(elements.end(), points, points + 6);
    }
    t.EndOutlines(services, iterator);
    return elements;
}

class FontTechnologyTest : public ::testing::Test {
protected:
    FontTechnology fonts{SystemFontPaths()};
    FontServices* services = fonts.Services(false);
    FontServices* importer = fonts.Services(true);
    void TearDown() override
    {
        EXPECT_TRUE(fonts.Faults().empty()) << fonts.Faults().front();
    }
};

}  // namespace

// Every advance of the 35 fonts is its AFM WX through the widths of slots
// 22 and 23, and every outline's box its B within one unit.
TEST_F(FontTechnologyTest, EveryGlyphOfTheThirtyFiveFontsMatchesItsAfm)
{
    const std::vector<FontMapEntry> map = ReadFontMap(FileBytes(SystemFontPaths().fontMap));
    const FontServicesTable& t = PageTable(services);
    int fontsChecked = 0;
    for (const FontMapEntry& entry : map) {
        if (entry.file.empty()) continue;
        ++fontsChecked;
        const std::string afmPath = entry.file.substr(0, entry.file.size() - 3) + ".afm";
        const std::vector<AfmGlyph> afm = ReadAfm(afmPath);
        ASSERT_GT(afm.size(), 100u) << afmPath;
        HostFont* font = t.FindByName(services, entry.name.c_str());
        ASSERT_NE(nullptr, font) << entry.name;
        // 256 glyph names at a time into an encoding of their own.
        HostEncoding* encoding = t.NewEncoding(services);
        for (size_t first = 0; first < afm.size(); first += 256) {
            const char* names[256] = {};
            uint8 codes[256];
            const size_t count = std::min<size_t>(256, afm.size() - first);
            for (size_t i = 0; i < count; ++i) {
                names[i] = afm[first + i].name.c_str();
                codes[i] = (uint8)i;
            }
            t.FillEncoding(services, encoding, names, 0, 1);
            GlyphListEntry list[256];
            int32 size = 256;
            ASSERT_EQ(0, t.PrepareGlyphs(services, font, (int32)count, codes, encoding, 0, list, &size));
            ASSERT_EQ((int32)count, size);
            float total[2];
            ASSERT_EQ(0, t.LayoutGlyphs(services, font, list, size, nullptr, nullptr, total, 0));
            for (size_t i = 0; i < count; ++i) {
                const AfmGlyph& glyph = afm[first + i];
                // Glyph 0 is .notdef; every other name is a glyph of its own.
                ASSERT_EQ(glyph.name == ".notdef", list[i].glyph == 0) << entry.name << " " << glyph.name;
                EXPECT_EQ(glyph.width, std::lround(list[i].advanceX * 1000)) << entry.name << " " << glyph.name;
                const GlyphOutline* outline = fonts.Outline(font, list[i].glyph);
                ASSERT_NE(nullptr, outline);
                if (outline->kinds.empty()) continue;  // space: AFM gives a point box
                for (int k = 0; k < 4; ++k)
                    EXPECT_NEAR(glyph.box[k], outline->box[k] * 1000, 1.0) << entry.name << " " << glyph.name << " box " << k;
            }
        }
        t.ReleaseEncoding(services, encoding);
    }
    EXPECT_EQ(35, fontsChecked);
}

// "Hello" in Helvetica: 722 + 556 + 222 + 222 + 556 through a string
// context (slots 26 to 29), the importer's widths (slot 11) and a glyph list.
TEST_F(FontTechnologyTest, HelloInHelveticaAdvancesByItsAfmWidths)
{
    const FontServicesTable& t = PageTable(services);
    HostEncoding* encoding = nullptr;
    int32 mode = -1, count = 4;
    Fixed design[4];
    HostFont* font = t.FindFont(services, "Helvetica", 0, &encoding, &mode, design, &count, 0);
    ASSERT_NE(nullptr, font);
    EXPECT_EQ(0, mode);
    EXPECT_EQ(0, count);
    char name[fontNameBytes];
    ASSERT_TRUE(t.GetProperty(services, font, "fontname", name, sizeof name));
    EXPECT_STREQ("Helvetica", name);

    const float matrix[4] = {12, 0, 0, -12};  // 12 points, y down
    HostStringContext* context = t.OpenContext(services, font, matrix, nullptr, encoding, 0);
    ASSERT_NE(nullptr, context);
    const char* hello = "Hello";
    float x = 0, y = 0;
    for (int32 at = 0; at < 5;) {
        int32 length = 0;
        const uint32 code = t.NextCode(services, context, (const uint8*)hello + at, 5 - at, &length);
        ASSERT_EQ(1, length);
        EXPECT_EQ((uint32)(uint8)hello[at], code);
        float ax = 0, ay = 0;
        t.AdvanceOf(services, context, code, &ax, &ay, 0, 0, 0);
        x += ax;
        y += ay;
        at += length;
    }
    t.CloseContext(services, context);
    EXPECT_NEAR(12 * 2.278, x, 1e-3);
    EXPECT_EQ(0, y);

    const FontImportTable& it = ImportTableOf(importer);
    int32 widths[256], widthCount = 0;
    HostFont* again = it.FindWithWidths(importer, "Helvetica", -1, widths, 256, &widthCount);
    EXPECT_EQ(font, again);
    EXPECT_EQ(256, widthCount);
    EXPECT_EQ(722 + 556 + 222 + 222 + 556, widths[(int)'H'] + widths[(int)'e'] + widths[(int)'l'] + widths[(int)'l'] + widths[(int)'o']);

    // The port's walk over a record without positions ends where the widths say.
    KGMTextRecord record{};
    record.font = font;
    record.text = hello;
    record.count = 5;
    record.a = 10, record.minusD = -10;
    record.startX = 100, record.startY = 50;
    record.flags = textFlagBase;
    std::vector<float> origins;
    ASSERT_TRUE(fonts.EachGlyph(record, [](void* c, const GlyphOutline&, float gx, float) {
        static_cast<std::vector<float>*>(c)->push_back(gx);
    }, &origins));
    ASSERT_EQ(5u, origins.size());
    EXPECT_NEAR(100 + 10 * (0.722 + 0.556 + 0.222 + 0.222), origins[4], 1e-3);
}

// Names, aliases, descriptions and the two tables' differing slots.
TEST_F(FontTechnologyTest, FontsByNameByDescriptionAndBuiltInEncodings)
{
    const FontServicesTable& t = PageTable(services);
    const FontImportTable& it = ImportTableOf(importer);
    struct Case {
        const char* name;
        const char* program;  // its own FontName
    } cases[] = {
        {"Times-Roman", "NimbusRoman-Regular"}, {"Courier-BoldOblique", "NimbusMonoPS-BoldItalic"},
        {"ZapfDingbats", "D050000L"}, {"Symbol", "StandardSymbolsPS"}, {"NimbusSanL-Bold", "NimbusSans-Bold"},
    };
    for (const Case& c : cases) {
        HostFont* font = t.FindByName(services, c.name);
        ASSERT_NE(nullptr, font) << c.name;
        // The same glyphs as the program named by its own file.
        const GlyphOutline* outline = fonts.Outline(font, 1);
        ASSERT_NE(nullptr, outline) << c.name;
    }
    EXPECT_EQ(nullptr, t.FindByName(services, "NoSuchFont"));
    EXPECT_EQ(nullptr, t.FindByName(services, "/Helvetica"));
    // The second try drops a subset prefix and reads commas as hyphens.
    HostEncoding* encoding = nullptr;
    int32 mode = 0, count = 4;
    EXPECT_EQ(nullptr, t.FindFont(services, "ABCDEF+Times,Bold", 0, &encoding, &mode, nullptr, &count, 0));
    EXPECT_EQ(t.FindByName(services, "Times-Bold"),
              t.FindFont(services, "ABCDEF+Times,Bold", -1, &encoding, &mode, nullptr, &count, 0));

    // Descriptions: fixed pitch picks Courier, serif Times, else Helvetica.
    struct Description {
        int32 flags, stemV;
        Fixed italic;
        const char* expected;
    } descriptions[] = {
        {1, 80, 0, "Courier"}, {2, 80, 0, "Times-Roman"}, {0, 80, 0, "Helvetica"}, {2 | 64, 80, -12 * 65536, "Times-Italic"},
        {0, 140, 0, "Helvetica-Bold"}, {1 | 0x40000, 50, -11 * 65536, "Courier-BoldOblique"},
    };
    for (const Description& d : descriptions) {
        FontRequest request{};
        request.script = -1;
        request.flags = d.flags;
        request.stemV = d.stemV;
        request.italicAngle = d.italic;
        FontAnswer answer;
        memset(&answer, 0x5A, sizeof answer);
        HostFont* font = t.FindForRequest(services, "", &request, &answer);
        ASSERT_NE(nullptr, font) << d.expected;
        EXPECT_EQ(t.FindByName(services, d.expected), font) << d.expected;
        EXPECT_EQ(fontMatchByDescription, answer.matchKind);
        EXPECT_EQ(0, answer.designCount);
        EXPECT_EQ(0, answer.writingMode);
    }
    FontAnswer answer;
    FontRequest request{};
    EXPECT_EQ(t.FindByName(services, "Helvetica"), t.FindForRequest(services, "Helvetica", &request, &answer));
    EXPECT_EQ(fontMatchByName, answer.matchKind);
    // A stand-in's encoding is the request's glyph names, and stays when the
    // caller has released the request's encoding.
    {
        const char* names[256] = {};
        names[65] = "Aring";
        FontRequest named{};
        named.encoding = t.NewEncoding(services);
        t.FillEncoding(services, named.encoding, names, 0, 1);
        FontAnswer standIn;
        HostFont* font = t.FindForRequest(services, "NoSuchFont", &named, &standIn);
        ASSERT_NE(nullptr, font);
        t.ReleaseEncoding(services, named.encoding);
        ASSERT_NE(nullptr, standIn.encoding);
        HostEncoding* copy = t.NewEncoding(services);
        t.CopyEncoding(services, copy, standIn.encoding, 1);
        HostEncoding* byName = t.NewEncoding(services);
        names[0] = "Aring";
        t.FillEncoding(services, byName, names, 0, 1);
        EXPECT_NE(0u, fonts.GlyphOf(font, copy, 65));
        EXPECT_EQ(fonts.GlyphOf(font, byName, 0), fonts.GlyphOf(font, copy, 65));
        t.ReleaseEncoding(services, standIn.encoding);
        EXPECT_EQ(fonts.GlyphOf(font, standIn.encoding, 65), fonts.GlyphOf(font, copy, 65));
        t.ReleaseEncoding(services, copy);
        t.ReleaseEncoding(services, byName);
    }

    // Page reader: 7 standard, 0 the font's own; importer: 1 Mac, 2 WinAnsi, 3 standard.
    HostFont* helvetica = t.FindByName(services, "Helvetica");
    struct Code {
        HostEncoding* encoding;
        uint32 code;
        const char* glyph;
    } codes[] = {
        {t.BuiltInEncoding(services, encodingStandard), 0xE1, "AE"},
        {t.BuiltInEncoding(services, encodingFontOwn), 0xE1, "AE"},
        {it.BuiltInEncoding(importer, importEncodingMacRoman), 0x80, "Adieresis"},
        {it.BuiltInEncoding(importer, importEncodingWinAnsi), 0xC6, "AE"},
        {it.BuiltInEncoding(importer, importEncodingStandard), 0x27, "quoteright"},
    };
    for (const Code& c : codes) {
        ASSERT_NE(nullptr, c.encoding);
        HostEncoding* byName = t.NewEncoding(services);
        const char* names[256] = {};
        names[0] = c.glyph;
        t.FillEncoding(services, byName, names, 0, 1);
        EXPECT_EQ(fonts.GlyphOf(helvetica, byName, 0), fonts.GlyphOf(helvetica, c.encoding, c.code)) << c.glyph;
        EXPECT_NE(0u, fonts.GlyphOf(helvetica, c.encoding, c.code)) << c.glyph;
        t.ReleaseEncoding(services, byName);
    }
    // Built-in encodings outlive a release; a copy of one is the caller's.
    t.ReleaseEncoding(services, t.BuiltInEncoding(services, encodingStandard));
    HostEncoding* copy = t.NewEncoding(services);
    t.CopyEncoding(services, copy, t.BuiltInEncoding(services, encodingStandard), 1);
    EXPECT_EQ(fonts.GlyphOf(helvetica, copy, 'A'), fonts.GlyphOf(helvetica, nullptr, 'A'));
    t.ReleaseEncoding(services, copy);
    const char* glyphNames[256];
    ASSERT_TRUE(t.GetProperty(services, helvetica, "defaulttype1encoding", glyphNames, sizeof glyphNames));
    EXPECT_STREQ("A", glyphNames[(int)'A']);
    int32 script = -1;
    ASSERT_TRUE(t.GetProperty(services, helvetica, "writingscript", &script, 4));
    EXPECT_EQ(0, script);
}

// A program installed from bytes (slot 44) draws as the file by name, read
// in any size of pieces; damaged bytes give no font; a name given with slot
// 4 finds it.
TEST_F(FontTechnologyTest, ProgramsInstalledFromBytes)
{
    const FontServicesTable& t = PageTable(services);
    const std::string type1 = FileBytes("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1");
    HostFont* byName = t.FindByName(services, "Helvetica");
    const std::vector<float> expected = OutlineThroughTable(services, byName, "Hello");
    ASSERT_GT(expected.size(), 50u);
    for (int32 piece : {16384, 1000, 7}) {
        ByteReader reader{{&ReadBytes}, &type1, 12345, piece, 0};
        HostFont* installed = t.InstallFont(services, &reader.head, 0);
        ASSERT_NE(nullptr, installed) << piece;
        EXPECT_NE(byName, installed);
        EXPECT_EQ(expected, OutlineThroughTable(services, installed, "Hello")) << piece;
    }
    ByteReader reader{{&ReadBytes}, &type1, 0, 4096, 0};
    HostFont* installed = t.InstallFont(services, &reader.head, 0);
    t.SetProperty(services, installed, "fontname", "Embedded-Sans");
    EXPECT_EQ(installed, t.FindByName(services, "Embedded-Sans"));
    // A subset's name, prefix and all, finds its program through a
    // description's lookup too, before the name without the prefix does.
    ByteReader subsetReader{{&ReadBytes}, &type1, 0, 4096, 0};
    HostFont* subset = t.InstallFont(services, &subsetReader.head, 0);
    t.SetProperty(services, subset, "fontname", "ABCDEF+Times-Roman");
    FontRequest serif{};
    serif.flags = 2;
    FontAnswer found;
    EXPECT_EQ(subset, t.FindForRequest(services, "ABCDEF+Times-Roman", &serif, &found));
    EXPECT_EQ(fontMatchByName, found.matchKind);
    char name[fontNameBytes];
    ASSERT_TRUE(t.GetProperty(services, installed, "fontname", name, sizeof name));
    EXPECT_STREQ("Embedded-Sans", name);
    // Its program written back through a writer is the bytes installed.
    ByteWriter writer{{&WriteBytes}, std::string(), 1 << 30};
    ASSERT_TRUE(t.WriteProgram(services, installed, &writer.head));
    EXPECT_EQ(type1, writer.bytes);

    // A TrueType program: its glyphs by the Macintosh or symbol map.
    const std::string trueType = FileBytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    ByteReader ttReader{{&ReadBytes}, &trueType, 0, 65536, 0};
    HostFont* tt = t.InstallFont(services, &ttReader.head, 0);
    ASSERT_NE(nullptr, tt);
    EXPECT_NE(0u, fonts.GlyphOf(tt, nullptr, 'A'));
    EXPECT_NE(0u, fonts.GlyphOf(tt, t.BuiltInEncoding(services, encodingStandard), 'A'));
    EXPECT_EQ("DejaVuSans", fonts.NameOf(tt));

    // A bare CFF program (as embedded in PDF) drawn from the same Type 1
    // outlines: the same glyphs, its name from its Name INDEX.
    const std::string cff = FileBytes(LUMORA_TEST_CFF);
    for (int32 piece : {65536, 333}) {
        ByteReader cffReader{{&ReadBytes}, &cff, 0, piece, 0};
        HostFont* compact = t.InstallFont(services, &cffReader.head, 0);
        ASSERT_NE(nullptr, compact) << piece;
        EXPECT_EQ("NimbusSans-Regular", fonts.NameOf(compact));
        const std::vector<float> drawn = OutlineThroughTable(services, compact, "Hello");
        ASSERT_EQ(expected.size(), drawn.size());
        for (size_t i = 0; i < drawn.size(); ++i)
            EXPECT_NEAR(expected[i], drawn[i], 0.0005f) << "element value " << i;   // half a unit of 1000
        ByteWriter cffWriter{{&WriteBytes}, std::string(), 1 << 30};
        ASSERT_TRUE(t.WriteProgram(services, compact, &cffWriter.head));
        EXPECT_EQ(cff, cffWriter.bytes);
    }

    // Damage: nothing, a cut program, noise.
    const std::string damaged[] = {std::string(), type1.substr(0, 200), std::string(5000, '\x7f')};
    for (const std::string& bytes : damaged) {
        ByteReader bad{{&ReadBytes}, &bytes, 0, 4096, 0};
        EXPECT_EQ(nullptr, t.InstallFont(services, &bad.head, 0)) << bytes.size();
    }
}

// Slot 47 gives the CMap file's bytes, whatever the writer's pieces; slot
// 45 knows which exist; names that could leave the folder are refused.
TEST_F(FontTechnologyTest, CMapsAreTheFilesBytes)
{
    const FontServicesTable& t = PageTable(services);
    struct Case {
        const char* name;
        const char* file;
    } cases[] = {
        {"90ms-RKSJ-H", "/usr/share/poppler/cMap/Adobe-Japan1/90ms-RKSJ-H"},
        {"GB-EUC-H", "/usr/share/poppler/cMap/Adobe-GB1/GB-EUC-H"},
        {"KSCms-UHC-V", "/usr/share/poppler/cMap/Adobe-Korea1/KSCms-UHC-V"},
        {"Identity-H", "/usr/share/poppler/cMap/Identity-H"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(t.HasCMap(services, c.name)) << c.name;
        ByteWriter writer{{&WriteBytes}, std::string(), 1 << 30};
        ASSERT_TRUE(t.WriteCMap(services, c.name, &writer.head)) << c.name;
        EXPECT_EQ(FileBytes(c.file), writer.bytes) << c.name;
        // A writer that stops taking bytes ends the write as a failure.
        ByteWriter full{{&WriteBytes}, std::string(), 100};
        EXPECT_FALSE(t.WriteCMap(services, c.name, &full.head)) << c.name;
    }
    for (const char* bad : {"NoSuch-H", "../Adobe-Japan1/90ms-RKSJ-H", "Adobe-Japan1/90ms-RKSJ-H", ".", "", "..\\x"}) {
        EXPECT_FALSE(t.HasCMap(services, bad)) << bad;
        ByteWriter writer{{&WriteBytes}, std::string(), 1 << 30};
        EXPECT_FALSE(t.WriteCMap(services, bad, &writer.head)) << bad;
        EXPECT_TRUE(writer.bytes.empty());
    }
    // The script a composite font's name implies, from its CMap's collection.
    int32 script = -1, mode = -1;
    t.ScriptOfName(services, "HeiseiMin-W3-90ms-RKSJ-V", -1, &script, &mode);
    EXPECT_EQ(1, script);
    EXPECT_EQ(1, mode);
    t.ScriptOfName(services, "Helvetica", -1, &script, &mode);
    EXPECT_EQ(0, script);
    EXPECT_EQ(0, mode);

    // The importer's encodings decode by the CMap's code space: 90ms-RKSJ
    // takes 0x82 0xA0 as one two-byte code and 0x41 as one byte.
    const FontImportTable& it = ImportTableOf(importer);
    HostEncoding* cmap = it.NewEncoding(importer);
    it.SetCMapName(importer, cmap, "90ms-RKSJ-H");
    HostStringContext* instance = it.NewInstance(importer, it.FindByName(importer, "Helvetica"), nullptr, nullptr, cmap, 0);
    const uint8 text[] = {0x82, 0xA0, 0x41};
    int32 length = 0;
    EXPECT_EQ(0x82A0u, it.NextCharacter(importer, instance, text, 3, &length));
    EXPECT_EQ(2, length);
    EXPECT_EQ(0x41u, it.NextCharacter(importer, instance, text + 2, 1, &length));
    EXPECT_EQ(1, length);
    it.ReleaseInstance(importer, instance);
    it.ReleaseEncoding(importer, cmap);
}

// Glyph lists: a list too small answers 6 with the entries needed; an
// instance's own widths advance in place of the font's.
TEST_F(FontTechnologyTest, GlyphListsAndInstances)
{
    const FontImportTable& it = ImportTableOf(importer);
    HostFont* times = it.FindByName(importer, "Times-Roman");
    const uint8 codes[] = {'A', 'V', 'A'};
    int32 size = 0;
    EXPECT_EQ(glyphListTooSmall, it.PrepareGlyphs(importer, times, 3, codes, nullptr, 0, nullptr, &size));
    EXPECT_EQ(3, size);
    GlyphListEntry list[3];
    size = 2;
    EXPECT_EQ(glyphListTooSmall, it.PrepareGlyphs(importer, times, 3, codes, nullptr, 0, list, &size));
    size = 3;
    ASSERT_EQ(0, it.PrepareGlyphs(importer, times, 3, codes, nullptr, 0, list, &size));
    EXPECT_EQ(list[0].glyph, list[2].glyph);
    EXPECT_EQ('V', (int)list[1].code);
    const float matrix[4] = {0, 2, 2, 0};  // turned: advances go along y
    float total[2];
    ASSERT_EQ(0, it.LayoutGlyphs(importer, times, list, 3, matrix, nullptr, total, 0));
    EXPECT_NEAR(2 * (0.722 + 0.722 + 0.722), total[1], 1e-4);  // Times A and V are both 722
    EXPECT_NEAR(0, total[0], 1e-6);

    float widths[256] = {};
    widths[(int)'A'] = 500;
    const float instanceMatrix[6] = {10, 0, 0, -10, 0, 0};
    HostStringContext* instance = it.NewInstance(importer, times, instanceMatrix, widths, nullptr, 0);
    float x = 0, y = 0;
    it.AdvanceOf(importer, instance, 'A', &x, &y, 0, 0, 0);
    EXPECT_NEAR(5, x, 1e-5);
    it.ReleaseInstance(importer, instance);
}

// Handles that are not the technology's are faults, never dereferenced.
TEST(FontTechnology, ForeignHandlesAreFaults)
{
    FontTechnology fonts(SystemFontPaths());
    FontServices* services = fonts.Services(false);
    const FontServicesTable& t = PageTable(services);
    int foreign = 0;
    char buffer[128];
    EXPECT_FALSE(t.GetProperty(services, (HostFont*)&foreign, "fontname", buffer, sizeof buffer));
    t.ReleaseEncoding(services, (HostEncoding*)&foreign);
    t.CloseContext(services, (HostStringContext*)&foreign);
    EXPECT_EQ(outlineEnd, t.NextOutline(services, (HostOutlineIterator*)&foreign, nullptr));
    EXPECT_EQ(4u, fonts.Faults().size());
}

// The font map reader: entries, aliases, comments, escapes and damage.
TEST(FontMap, ReadsEntriesAndAliases)
{
    const std::vector<FontMapEntry> entries = ReadFontMap(
        "% a comment (not an entry)\n"
        "/Plain (/fonts/plain.t1) ;\n"
        "/Alias /Plain ;\n"
        "/Escaped (/fonts/a\\(b\\)\\101.t1);\n"
        "/Broken (no semicolon)\n"
        "/After /Plain ;\n"
        "junk 12 [ ] /Last (/x.t1) ;");
    ASSERT_EQ(5u, entries.size());
    EXPECT_EQ("Plain", entries[0].name);
    EXPECT_EQ("/fonts/plain.t1", entries[0].file);
    EXPECT_EQ("Plain", entries[1].target);
    EXPECT_EQ("/fonts/a(b)A.t1", entries[2].file);
    EXPECT_EQ("After", entries[3].name);
    EXPECT_EQ("Last", entries[4].name);
    EXPECT_TRUE(ReadFontMap("/Unterminated (abc").empty());
    EXPECT_TRUE(ReadFontMap("").empty());
}

TEST(CMapReader, CodeSpacesRangesAndUsedCMaps)
{
    const CMapTable table = ReadCMap(
        "/CIDInit /ProcSet findresource begin\n/Base usecmap\n/WMode 1 def\n"
        "2 begincodespacerange <00> <80> <8140> <FFFC> endcodespacerange\n"
        "1 begincidrange <8140> <817E> 633 endcidrange\n"
        "1 begincidchar <41> 34 endcidchar\n"
        "1 begincidrange <8150> <zz> 1 endcidrange\n");
    EXPECT_EQ("Base", table.useCMap);
    EXPECT_TRUE(table.vertical);
    const uint8_t two[] = {0x81, 0x41}, one[] = {0x41}, none[] = {0xFF, 0x00};
    EXPECT_EQ(2, table.CodeLength(two, 2));
    EXPECT_EQ(1, table.CodeLength(one, 1));
    EXPECT_EQ(1, table.CodeLength(two, 1));  // cut short: what is left
    EXPECT_EQ(1, table.CodeLength(none, 2));
    EXPECT_EQ(634u, table.CidOf(0x8141, 2));
    EXPECT_EQ(34u, table.CidOf(0x41, 1));
    EXPECT_EQ(0u, table.CidOf(0x8141, 1));
    EXPECT_EQ(0u, table.CidOf(0x9000, 2));
}
