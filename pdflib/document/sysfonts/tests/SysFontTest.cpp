// The AFM reader on generated files; the system-font list through the
// library's start-up: face names and flags, the outline fonts of the
// resource database with their AFM metrics, no font listed twice, and the
// 35 fonts of fonts-urw-base35 registered in a generated PSres.upr, and a
// face installed between two starts.
#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "pdflib/core/QSStartup.h"
#include "pdflib/document/fonts/PDFontAtoms.h"
#include "pdflib/document/sysfonts/PDSysFont.h"
#include "pdflib/document/sysfonts/tests/SysFontKit.h"

using namespace sysfontkit;

namespace {

// The 600 zeroed entries match the count passed to PDAFMRead. Codes 0 to 255 index them directly,
// and characters without a code follow from 256. The zeroed attributes matter as well, since one
// test compares the whole structure byte by byte.
struct AFM {
    PDEFontAttrs attrs{};
    std::vector<AFMCharMetrics> entries = std::vector<AFMCharMetrics>(600);
    uint16_t result = 0;
};

// Each call writes its text to a new folder, so no reading depends on an earlier file.
AFM Read(const std::string& text)
{
    const std::string path = Join(Folder("afm"), "f.afm");
    Write(path, text);
    AFM afm;
    afm.result = PDAFMRead(path.c_str(), &afm.attrs, 600, afm.entries.data());
    return afm;
}

// The library started without page content, for the atoms.
class AFMTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The flags are 0 here, without kQSInitFlagPageContent. The reader needs a started library
        // because attributes such as the character set are atoms.
        QSInitRecord record{kQSInitRecordSize, 0, nullptr, nullptr, 0, nullptr, nullptr};
        ASSERT_EQ(QSLibraryInit(&record), 0u);
    }
    void TearDown() override { QSLibraryTerminate(); }
};

TEST_F(AFMTest, AttributesFromTheKeys)
{
    // The expected values are PDF font descriptor flags: 1 fixed pitch, 4 symbolic, 0x20
    // nonsymbolic, 0x40 italic. The second case shows that extra blanks before the value and
    // another prefix to StandardEncoding are accepted. Any other key leaves its bits at 0, so each
    // line is tested alone.
    const struct {
        const char* lines;
        uint32_t flags;
    } cases[] = {
        {"EncodingScheme AdobeStandardEncoding\n", 0x20},
        {"EncodingScheme  CorvaneStandardEncoding\n", 0x20},
        {"EncodingScheme FontSpecific\n", 4},
        {"IsFixedPitch true\n", 1},
        {"IsFixedPitch false\n", 0},
        {"ItalicAngle -12.5\n", 0x40},
        {"ItalicAngle 0\n", 0},
    };
    for (const auto& c : cases) {
        const AFM afm = Read(std::string("StartFontMetrics 2.0\n") + c.lines + "EndFontMetrics\n");
        EXPECT_EQ(afm.result, 1);
        EXPECT_EQ(afm.attrs.flags, c.flags) << c.lines;
    }
    // The text mixes CR LF, a lone CR after CapHeight and plain LF, and each of them must end a
    // line.
    const AFM afm = Read("FontName X\r\nFontBBox -168 -281.5 1000 924\r\nCapHeight 718\rXHeight 523\r\n"
                         "Ascender 718\nDescender -207\nStdHW 76\nStdVW 88\nItalicAngle -12.5\n"
                         "EncodingScheme FontSpecific\n");
    // The file gives left, bottom, right, top, while the attributes hold left, top, right, bottom
    // in 16.16 fixed point. So 924 lands in bbox[1] and -281.5 in bbox[3], where its fraction is
    // dropped toward zero to -281. The italic angle is cut the same way, from -12.5 to -12.
    EXPECT_EQ(afm.attrs.bbox[0], -168 * 65536);
    EXPECT_EQ(afm.attrs.bbox[1], 924 * 65536);
    EXPECT_EQ(afm.attrs.bbox[2], 1000 * 65536);
    EXPECT_EQ(afm.attrs.bbox[3], -281 * 65536);
    EXPECT_EQ(afm.attrs.capHeight, 718);
    EXPECT_EQ(afm.attrs.xHeight, 523);
    EXPECT_EQ(afm.attrs.ascent, 718);
    EXPECT_EQ(afm.attrs.descent, -207);
    EXPECT_EQ(afm.attrs.stemH, 76);
    EXPECT_EQ(afm.attrs.stemV, 88);
    EXPECT_EQ(afm.attrs.italicAngle, -12);
    EXPECT_EQ(afm.attrs.charSet, kQSAtomNone);
    // A file that cannot be opened answers 0, whether or not the caller passes attributes to fill.
    EXPECT_EQ(PDAFMRead("no-such-file.afm", nullptr, 0, nullptr), 0);
    EXPECT_EQ(PDAFMRead("no-such-file.afm", const_cast<PDEFontAttrs*>(&afm.attrs), 0, nullptr), 0);
}

TEST_F(AFMTest, CharacterMetrics)
{
    const std::string longName(60, 'x');
    // The stated count of 8 is no limit: nine character lines follow, and the ninth, code 70, is
    // still read although its name runs past 400 characters. Code 700 lies beyond the 600 entries,
    // and code 71 comes after EndCharMetrics, so it is ignored.
    const AFM afm = Read("StartCharMetrics 8\n"
                         "C 32 ; WX 250 ; N space ; B 0 0 0 0 ;\n"
                         "C 65 ; WX 722 ; N A ; B 0 0 0 0 ;\n"
                         "C 66 ; WX 600\n"                 // no second ";": skipped
                         "C 67 ; WX 600 ; B 0 0 0 0 ;\n"   // no N: skipped
                         "C 68 ; WX 0 ; N D ;\n"
                         "C -1 ; WX 900 ; N  Euro ;\n"
                         "C -1 ; WX 800 ; N " + longName + " ;\n"
                         "C 700 ; WX 100 ; N big ;\n"
                         "C 70 ; WX 1000 ; N F" + std::string(400, 'y') + "\n"
                         "EndCharMetrics\n"
                         "C 71 ; WX 100 ; N G ;\n");
    EXPECT_EQ(afm.entries[32].width, 250);
    EXPECT_STREQ(afm.entries[32].name, "space");
    EXPECT_EQ(afm.entries[32].nameLength, 5);
    EXPECT_EQ(afm.entries[65].width, 722);
    EXPECT_EQ(afm.entries[66].width, 0);
    EXPECT_EQ(afm.entries[66].nameLength, 0);
    EXPECT_EQ(afm.entries[67].width, 0);
    // Characters with code -1 take the entries from 256 on in file order: Euro first, then the
    // name of 60 letters, which is cut to 39.
    EXPECT_STREQ(afm.entries[256].name, "Euro");
    EXPECT_EQ(afm.entries[256].width, 900);
    EXPECT_EQ(afm.entries[257].nameLength, 39u);
    EXPECT_EQ(std::string(afm.entries[257].name), std::string(39, 'x'));
    EXPECT_EQ(afm.entries[70].width, 1000);
    EXPECT_EQ(afm.entries[71].width, 0);
    // Widths from the first code (32) to 255, nonzero only: 250, 722, 1000.
    EXPECT_EQ(afm.attrs.maxWidth, 1000);
    // The sum 1972 divided by 3 gives 657 in integers. The widths 900 and 800 of the characters
    // without a code sit past 255 and stay out of both the average and the maximum.
    EXPECT_EQ(afm.attrs.avgWidth, (250 + 722 + 1000) / 3);
    // A CR at the end of the reader's 64 KB buffer, its LF in the next.
    const std::string header = "StartCharMetrics 2\r\n", line = "C 66 ; WX 600 ; N B ;";
    // The 10 stands for the 8 characters of "Comment " and the CR LF. Header, filler and line then
    // make 65535 bytes, so the CR after the line is byte 65536, the last of the buffer. Changing
    // any of these texts is fine as long as the sum holds.
    const std::string filler = "Comment " + std::string(65535 - header.size() - line.size() - 10, 'z') + "\r\n";
    const AFM split = Read(header + filler + line + "\r\nC 67 ; WX 700 ; N C ;\r\nEndCharMetrics\r\n");
    EXPECT_EQ(split.entries[66].width, 600);
    EXPECT_STREQ(split.entries[66].name, "B");
    EXPECT_EQ(split.entries[67].width, 700);
    EXPECT_EQ(split.attrs.avgWidth, 650);
    // With no nonzero width there is nothing to divide by, and both figures must stay 0.
    const AFM empty = Read("StartCharMetrics 1\nC 32 ; WX 0 ; N space ;\nEndCharMetrics\n");
    EXPECT_EQ(empty.attrs.avgWidth, 0);
    EXPECT_EQ(empty.attrs.maxWidth, 0);
}

// The library started with page content: the list is built at start-up.
class SysFontTest : public ::testing::Test {
protected:
    // This runs once before the suite's first test, so the files and the variable are in place
    // before any start of the library reads them.
    static void SetUpTestSuite()
    {
        folder_ = new std::string(Folder("outline"));
        Write(Join(*folder_, "Outline.afm"),
              "FontName Outline\nIsFixedPitch true\nEncodingScheme AdobeStandardEncoding\n"
              "StartCharMetrics 1\nC 32 ; WX 600 ; N space ;\nEndCharMetrics\n");
        // Outline appears twice with different files, to show which one is kept, and NoMetrics has
        // an outline but no FontAFM entry.
        Write(Join(*folder_, "PSres.upr"), "PS-Resources-1.0\nFontOutline\nFontAFM\n.\n"
                                           "FontOutline\nOutline=Outline.pfb\nNoMetrics=none.pfb\nOutline=again.pfb\n.\n"
                                           "FontAFM\nOutline=Outline.afm\n.\n");
        SetResourcePath(*folder_);
    }
    void SetUp() override
    {
        QSInitRecord record{kQSInitRecordSize, kQSInitFlagPageContent, nullptr, nullptr, 0, nullptr, nullptr};
        ASSERT_EQ(QSLibraryInit(&record), 0u);
        EXPECT_EQ(PDELiveListCount(), 0u);  // the list is built when first asked for
        PDSysFontList();
        // The baseline counts the objects of a freshly built list. It is measured rather than
        // fixed because on Windows the list also holds the installed fonts, which differ between
        // machines.
        baseline_ = PDELiveListCount();
    }
    void TearDown() override
    {
        QSLibraryTerminate();
        // Asking for the list after the library has stopped must give null and not build a new
        // one; the live count checked next would show any object left behind.
        EXPECT_EQ(PDSysFontList(), nullptr);
        EXPECT_EQ(PDELiveListCount(), 0u);
    }
    // The map has one slot per name and a later font of the same name replaces an earlier one, so
    // tests that count duplicates walk the list itself. Its pointers belong to the list and end
    // with it.
    static std::map<std::string, const PDESysFont*> Fonts()
    {
        std::map<std::string, const PDESysFont*> fonts;
        const QSPtrArray* list = PDSysFontList();
        for (int32_t i = 0; list && i < QSPtrArrayCount(list); ++i) {
            const PDESysFont* font = static_cast<const PDESysFont*>(QSPtrArrayGet(list, i));
            fonts[QSAtomGetString(font->attrs.name)] = font;
        }
        return fonts;
    }
    // SysFontUrwTest inherits this pointer and sets it to its own folder, so it names the folder
    // of whichever suite was set up last.
    static std::string* folder_;
    uint32_t baseline_ = 0;
};
std::string* SysFontTest::folder_ = nullptr;

#ifdef _WIN32
// Puts a zero byte before each character, which is UTF-16BE for ASCII text only: "Li" becomes 00
// 4C 00 69.
std::string Wide(const std::string& text)
{
    std::string wide;
    for (char c : text)
        wide += std::string(1, '\0') + c;
    return wide;
}
#endif

PDLogFont Face(const char* name, int32_t weight, uint8_t italic, uint8_t charSet = 0, uint8_t pitchAndFamily = 0)
{
    // The structure is zeroed first so that the bytes after the face name are known; the byte
    // comparison of a listed face with its source relies on this. A name too long for the field is
    // cut and still ends in a zero.
    PDLogFont font{};
    font.weight = weight;
    font.italic = italic;
    font.charSet = charSet;
    font.pitchAndFamily = pitchAndFamily;
    snprintf(font.faceName, sizeof font.faceName, "%s", name);
    return font;
}

TEST_F(SysFontTest, OutlineFontsOfTheResourceDatabase)
{
    const auto fonts = Fonts();
    ASSERT_EQ(fonts.count("Outline"), 1u);
    // An outline without metrics is left out of the list.
    EXPECT_EQ(fonts.count("NoMetrics"), 0u);
    const PDESysFont* font = fonts.at("Outline");
    EXPECT_EQ(font->attrs.subtype, kPDAtomType1);
    // 0x21 is the fixed-pitch bit from IsFixedPitch plus the nonsymbolic bit 0x20 from the
    // standard encoding, both read from the AFM file.
    EXPECT_EQ(font->attrs.flags, 0x21u);
    EXPECT_EQ(font->attrs.maxWidth, 600);
    // Of the two entries for this name the first one counts; again.pfb is not used.
    EXPECT_STREQ(static_cast<const char*>(font->outlineFile), Join(*folder_, "Outline.pfb").c_str());
    EXPECT_STREQ(static_cast<const char*>(font->metricsFile), Join(*folder_, "Outline.afm").c_str());
    // Listed twice in the file, added once.
    int32_t outlines = 0;
    for (int32_t i = 0; i < QSPtrArrayCount(PDSysFontList()); ++i) {
        const PDESysFont* listed = static_cast<const PDESysFont*>(QSPtrArrayGet(PDSysFontList(), i));
        outlines += strcmp(QSAtomGetString(listed->attrs.name), "Outline") == 0;
    }
    EXPECT_EQ(outlines, 1);
}

TEST_F(SysFontTest, FaceNamesAndFlags)
{
    // The last argument passed with these faces is 4, and each style gets its own suffix. The
    // Times face below is bold and italic too but goes in with 1, and its name stays without one.
    const PDLogFont arial[] = {Face("Arial", 400, 0), Face("Arial", 700, 0), Face("Arial", 400, 1), Face("Arial", 700, 1)};
    for (const PDLogFont& face : arial)
        EXPECT_EQ(PDSysFontAddFace(&face, kPDFontTypeTrueType, 4), 1);
    const PDLogFont single = Face("Times New Roman", 700, 1, 0, 0x10);
    PDSysFontAddFace(&single, kPDFontTypeTrueType, 1);
    const PDLogFont symbol = Face("Symbol Face", 400, 0, 2, 0x50);
    PDSysFontAddFace(&symbol, kPDFontTypeTrueType, 1);
    // Compared with the symbol face, this one has character set 0, which makes it nonsymbolic, and
    // the low bit of 0x51 adds fixed pitch: 0x21 in all.
    const PDLogFont decorative = Face("Deco", 400, 0, 0, 0x51);
    PDSysFontAddFace(&decorative, kPDFontTypeTrueType, 1);
    // The type passed with this face is not kPDFontTypeTrueType, so no entry may appear for it.
    const PDLogFont raster = Face("NotTrueType", 400, 0);
    PDSysFontAddFace(&raster, 2, 1);
    const auto fonts = Fonts();
    for (const char* name : {"Arial", "Arial,Bold", "Arial,Italic", "Arial,BoldItalic", "TimesNewRoman", "SymbolFace", "Deco"})
        EXPECT_EQ(fonts.count(name), 1u) << name;
    EXPECT_EQ(fonts.count("NotTrueType"), 0u);
    // Italic 0x40 and nonsymbolic 0x20 make 0x60; bold shows in the name but sets no flag. The
    // Times face adds the serif bit 2 through its family value 0x10, which makes 0x62.
    EXPECT_EQ(fonts.at("Arial,BoldItalic")->attrs.flags, 0x60u);
    EXPECT_EQ(fonts.at("TimesNewRoman")->attrs.flags, 0x62u);
    EXPECT_EQ(fonts.at("TimesNewRoman")->attrs.subtype, kPDAtomTrueType);
    EXPECT_EQ(fonts.at("TimesNewRoman")->attrs.encoding, kPDAtomWinAnsiEncoding);
    EXPECT_EQ(fonts.at("SymbolFace")->attrs.flags, 4u);
    EXPECT_EQ(fonts.at("SymbolFace")->attrs.encoding, kQSAtomNone);
    EXPECT_EQ(fonts.at("SymbolFace")->attrs.charSet, kQSAtomNone);
    EXPECT_EQ(fonts.at("Deco")->attrs.flags, 0x21u);
    EXPECT_EQ(memcmp(&fonts.at("Arial,Bold")->logFont, &arial[1], sizeof(PDLogFont)), 0);
    // A rasteriser font of an outline font's name keeps the outline font out.
    const PDLogFont ktm = Face("Rasterised", 400, 0, 2, 0x50);
    // Both calls answer 1, which keeps the rasteriser's enumeration going, yet only the font with
    // flags 0x100 is listed; the one with 0x1 is passed over.
    EXPECT_EQ(PDSysFontRasteriserProc(&ktm, "Outline2", 0x100, nullptr), 1);
    EXPECT_EQ(PDSysFontRasteriserProc(&ktm, "Skipped", 0x1, nullptr), 1);
    // Here 0 is the answer that goes on, since PSResEnumerate stops at a nonzero one. It is
    // expected both for a name already listed and for a type other than FontOutline.
    EXPECT_EQ(PDSysFontOutlineProc("FontOutline", "Outline2", "x.pfb", nullptr), 0);
    EXPECT_EQ(PDSysFontOutlineProc("FontAFM", "Other", "x.afm", nullptr), 0);
    const auto after = Fonts();
    EXPECT_EQ(after.at("Outline2")->attrs.flags, 4u);
    EXPECT_EQ(after.at("Outline2")->outlineFile, nullptr);
    EXPECT_EQ(after.count("Skipped"), 0u);
    // Freed and built again: the added faces go, their objects with them.
    PDSysFontListFree();
    // From here on the pointers in both maps refer to objects that are gone, so nothing below may
    // use them.
    EXPECT_EQ(PDELiveListCount(), 0u);
    // The rebuild returns exactly to the baseline because faces added by hand are not found by the
    // enumeration.
    PDSysFontEnumerate();
    EXPECT_EQ(PDELiveListCount(), baseline_);
}

#ifdef _WIN32
TEST_F(SysFontTest, FontChangeRebuildsTheList)
{
    ASSERT_NE(PDSysFontWindow(), nullptr);
    const PDLogFont extra = Face("Extra", 400, 0);
    PDSysFontAddFace(&extra, kPDFontTypeTrueType, 1);
    EXPECT_EQ(PDELiveListCount(), baseline_ + 1);
    // SendMessage returns only after the window has handled the message, so the checks can follow
    // without waiting.
    SendMessageA(static_cast<HWND>(PDSysFontWindow()), WM_FONTCHANGE, 0, 0);
    EXPECT_EQ(Fonts().count("Extra"), 0u);
    EXPECT_EQ(PDELiveListCount(), baseline_);
}

// A face installed while the process runs, with a family name no installed
// font has: Liberation Sans renamed in its name table (the family's text in
// its single-byte and UTF-16BE records, same length).
std::string RenamedFace()
{
    std::ifstream in(PDFLIB_LIBERATION_SANS, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Both names have 10 letters. The replacement therefore moves no byte, and the table offsets
    // inside the font file stay right.
    const std::string from = "Liberation", to = "Lumoratest";
    const std::string wideFrom = Wide(from), wideTo = Wide(to);
    // The search resumes after the replaced text, so each occurrence is handled once; the second
    // loop does the same for the two-byte form, in steps of 20 bytes.
    for (size_t at = 0; (at = bytes.find(from, at)) != std::string::npos; at += from.size())
        bytes.replace(at, from.size(), to);
    for (size_t at = 0; (at = bytes.find(wideFrom, at)) != std::string::npos; at += wideFrom.size())
        bytes.replace(at, wideFrom.size(), wideTo);
    const std::string path = Join(Folder("added"), "Added.ttf");
    Write(path, bytes);
    return path;
}

// The installed fonts changed, as an installer announces it to every window.
void AnnounceFontChange()
{
    DWORD_PTR answer = 0;
    // The broadcast waits for each top-level window in turn, at most 10000 milliseconds each, and
    // does not wait for windows that hang.
    SendMessageTimeoutA(HWND_BROADCAST, WM_FONTCHANGE, 0, 0, SMTO_ABORTIFHUNG, 10000, &answer);
}

// Starts after the first reuse what the process listed; a font added while
// the library is stopped is listed by the next start all the same, and one
// removed while it runs goes from the list.
TEST_F(SysFontTest, AFontInstalledBetweenStartsIsListed)
{
    if (Fonts().count("LiberationSans") == 0)
        GTEST_SKIP() << "fonts-liberation is not installed";
    const std::string file = RenamedFace();
    EXPECT_EQ(Fonts().count("LumoratestSans"), 0u);
    // The start made by SetUp ends here, before the font is added, so no running library can
    // notice the change. The start below is the one that TearDown ends.
    QSLibraryTerminate();
    ASSERT_GT(AddFontResourceExA(file.c_str(), FR_PRIVATE, nullptr), 0);
    AnnounceFontChange();
    QSInitRecord record{kQSInitRecordSize, kQSInitFlagPageContent, nullptr, nullptr, 0, nullptr, nullptr};
    ASSERT_EQ(QSLibraryInit(&record), 0u);
    ASSERT_EQ(Fonts().count("LumoratestSans"), 1u);
    EXPECT_EQ(Fonts().at("LumoratestSans")->attrs.subtype, kPDAtomTrueType);
    // Windows lists the face once for each character set it covers.
    uint32_t added = 0;
    for (int32_t i = 0; i < QSPtrArrayCount(PDSysFontList()); ++i) {
        const PDESysFont* listed = static_cast<const PDESysFont*>(QSPtrArrayGet(PDSysFontList(), i));
        added += strcmp(QSAtomGetString(listed->attrs.name), "LumoratestSans") == 0;
    }
    // Each listing of the new face is one more live object, so the difference from the first
    // start's baseline must equal the number counted.
    EXPECT_EQ(PDELiveListCount(), baseline_ + added);
    ASSERT_TRUE(RemoveFontResourceExA(file.c_str(), FR_PRIVATE, nullptr));
    AnnounceFontChange();
    // The library was not restarted after the removal, so the announcement alone has to take the
    // font off the list.
    EXPECT_EQ(Fonts().count("LumoratestSans"), 0u);
    EXPECT_EQ(PDELiveListCount(), baseline_);
}

// The TrueType fonts Windows lists: fonts-liberation's among them (fc-list
// gives Liberation Mono spacing 100, a fixed pitch).
TEST_F(SysFontTest, RealEnumerationListsLiberationFonts)
{
    const auto fonts = Fonts();
    // The test is skipped only when both the regular and the bold face are absent; a partly
    // installed family fails below instead.
    if (fonts.count("LiberationSans") == 0 && fonts.count("LiberationSans,Bold") == 0)
        GTEST_SKIP() << "fonts-liberation is not installed";
    for (const char* name : {"LiberationSans", "LiberationSans,Bold", "LiberationSans,Italic", "LiberationSans,BoldItalic"}) {
        ASSERT_EQ(fonts.count(name), 1u) << name;
        EXPECT_EQ(fonts.at(name)->attrs.subtype, kPDAtomTrueType) << name;
        EXPECT_EQ(fonts.at(name)->attrs.flags & 1, 0u) << name;
    }
    ASSERT_EQ(fonts.count("LiberationMono"), 1u);
    EXPECT_EQ(fonts.at("LiberationMono")->attrs.flags & 1, 1u);
    EXPECT_EQ(fonts.at("LiberationSans,BoldItalic")->attrs.flags & 0x40, 0x40u);
}
#endif

// fonts-urw-base35's outlines and metrics registered in a generated PSres.upr.
class SysFontUrwTest : public SysFontTest {
protected:
    // This hides the function of the same name in the base class, so the suite gets only its own
    // folder and PSres.upr.
    static void SetUpTestSuite()
    {
        folder_ = new std::string(Folder("urw"));
        std::string outlines, metrics;
        for (const auto& entry : std::filesystem::directory_iterator(PDFLIB_URW_BASE35)) {
            if (entry.path().extension() != ".afm")
                continue;
            const std::string stem = entry.path().stem().string();
            std::ifstream in(entry.path());
            std::string line, fontName;
            // The value starts at 9, after "FontName ". Its length is the index of the last
            // character that is not a CR, less 8: for "FontName X" with a CR that index is 9,
            // which leaves the single letter X.
            while (std::getline(in, line))
                if (line.rfind("FontName ", 0) == 0)
                    fontName = line.substr(9, line.find_last_not_of("\r") - 8);
            names_[fontName] = stem;
            outlines += fontName + "=" + stem + ".t1\n";
            metrics += fontName + "=" + stem + ".afm\n";
        }
        // The separators are made native because the test later compares the listed paths as text
        // with paths joined to this same form.
        const std::string urw = std::filesystem::path(PDFLIB_URW_BASE35).make_preferred().string();
        // The folder line points the entries at the directory of the fonts, so the file holds bare
        // file names while PSres.upr stays in the test's own folder.
        Write(Join(*folder_, "PSres.upr"), "PS-Resources-Exclusive-1.0\nFontOutline\nFontAFM\n.\n\\" + Escaped(urw) +
                                               "\nFontOutline\n" + outlines + ".\nFontAFM\n" + metrics + ".\n");
        SetResourcePath(*folder_);
    }
    static std::map<std::string, std::string> names_;
};
std::map<std::string, std::string> SysFontUrwTest::names_;

TEST_F(SysFontUrwTest, TheirThirtyFiveFontsWithTheirMetrics)
{
    ASSERT_EQ(names_.size(), 35u);
    const auto fonts = Fonts();
    const std::string urw = std::filesystem::path(PDFLIB_URW_BASE35).make_preferred().string();
    int32_t outline = 0;
    for (const auto& [fontName, stem] : names_) {
        ASSERT_EQ(fonts.count(fontName), 1u) << fontName;
        const PDESysFont* font = fonts.at(fontName);
        ++outline;
        AFM afm;
        const std::string afmPath = Join(urw, stem + ".afm");
        ASSERT_EQ(PDAFMRead(afmPath.c_str(), &afm.attrs, 600, afm.entries.data()), 1);
        // The reader works from the AFM file alone and cannot know the name atom and subtype of
        // the listed font. They are copied over because the comparison below covers the whole
        // structure.
        afm.attrs.name = font->attrs.name;
        afm.attrs.subtype = font->attrs.subtype;
        EXPECT_EQ(memcmp(&afm.attrs, &font->attrs, sizeof afm.attrs), 0) << fontName;
        EXPECT_STREQ(static_cast<const char*>(font->metricsFile), afmPath.c_str());
        EXPECT_STREQ(static_cast<const char*>(font->outlineFile), Join(urw, stem + ".t1").c_str());
        const bool fixed = fontName.rfind("NimbusMonoPS-", 0) == 0;
        const bool symbolic = fontName == "StandardSymbolsPS" || fontName == "D050000L";
        EXPECT_EQ((font->attrs.flags & 1) != 0, fixed) << fontName;
        // The mask 0x24 joins the symbolic bit 4 and the nonsymbolic bit 0x20, so the check also
        // demands that exactly one of the two is set.
        EXPECT_EQ(font->attrs.flags & 0x24, symbolic ? 4u : 0x20u) << fontName;
        EXPECT_EQ(font->attrs.subtype, kPDAtomType1);
        EXPECT_GT(font->attrs.avgWidth, 0) << fontName;
    }
    EXPECT_EQ(outline, 35);
}

}  // namespace
