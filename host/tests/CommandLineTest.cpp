// The host's command line as people use it: the real lumorahost.exe run as a
// child process on files this test writes. Bad command lines and files give
// a message and exit 1 or 2 (never a crash, a hang or 0); help and list name
// every key; a point list reaches the module; changed values are told.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/HostImage.h"
#include "host/LayeredWriter.h"
#include "host/ModuleLoader.h"
#include "host/Paths.h"
#include "host/tests/DialogDriver.h"
#include "host/tests/Harness.h"
#include "pdflib/tests/PdfBuilder.h"

namespace {

// A run that has not ended after this long is a hang: the test fails.
constexpr DWORD kHangLimitMs = 120000;

std::string ReadFile(const std::string& path)
{
    std::string bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            bytes.append(buffer, n);
        std::fclose(f);
    }
    return bytes;
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f != nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

struct Outcome {
    bool ended = false;
    DWORD exitCode = 0;
    std::string out, err;
};

// A folder of its own for each test program run, with the fixtures.
class CommandLine : public ::testing::Test {
protected:
    static std::string folder;

    static void SetUpTestSuite()
    {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        folder = std::string(temp) + "lumora-cli-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(folder.c_str(), nullptr);
    }
    static void TearDownTestSuite()
    {
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do
                DeleteFileA((folder + "\\" + found.cFileName).c_str());
            while (FindNextFileA(search, &found));
            FindClose(search);
        }
        RemoveDirectoryA(folder.c_str());
    }

    static std::string Path(const std::string& name) { return folder + "\\" + name; }

    // Runs lumorahost.exe (or program) with these words (UTF-8, handed over
    // as UTF-16) in the working folder (empty: this one); standard output and
    // error go to files. whileRunning acts on the running process.
    static Outcome Host(const std::vector<std::string>& words,
                        const std::function<void(const PROCESS_INFORMATION&)>& whileRunning = nullptr,
                        const std::string& workingFolder = std::string(),
                        const char* program = "lumorahost.exe")
    {
        Outcome outcome;
        std::string line = "\"" + BinFolder() + program + "\"";
        for (const std::string& w : words)
            line += " \"" + w + "\"";
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        const std::string outFile = Path("stdout.txt"), errFile = Path("stderr.txt");
        HANDLE out = CreateFileA(outFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        HANDLE err = CreateFileA(errFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        STARTUPINFOW start = {};
        start.cb = sizeof start;
        start.dwFlags = STARTF_USESTDHANDLES;
        start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        start.hStdOutput = out;
        start.hStdError = err;
        PROCESS_INFORMATION process = {};
        std::wstring command = WideOf(line);
        const std::wstring folderWide = WideOf(workingFolder);
        const BOOL started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                                            workingFolder.empty() ? nullptr : folderWide.c_str(), &start, &process);
        CloseHandle(out);
        CloseHandle(err);
        EXPECT_TRUE(started) << line;
        if (!started)
            return outcome;
        if (whileRunning)
            whileRunning(process);
        outcome.ended = WaitForSingleObject(process.hProcess, kHangLimitMs) == WAIT_OBJECT_0;
        if (!outcome.ended)
            TerminateProcess(process.hProcess, 99);
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &outcome.exitCode);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        // Lines as the program meant them: the C runtime writes text with CR LF.
        for (auto* text : {&outcome.out, &outcome.err}) {
            *text = ReadFile(text == &outcome.out ? outFile : errFile);
            text->erase(std::remove(text->begin(), text->end(), '\r'), text->end());
        }
        return outcome;
    }

    static void SavePicture(const std::string& name, const HostImage& image)
    {
        std::string error;
        ASSERT_TRUE(SavePng(Path(name), image, error)) << error;
    }
};

std::string CommandLine::folder;

// ---- fixtures --------------------------------------------------------------

uint32 Crc32(const std::string& bytes)
{
    uint32 crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string BigEndian32(uint32 v)
{
    return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
}

std::string PngChunk(const std::string& type, const std::string& data)
{
    return BigEndian32((uint32)data.size()) + type + data + BigEndian32(Crc32(type + data));
}

// A PNG whose header declares width x height RGB and whose data is a few
// stored bytes: sound chunks, a size the pixels cannot back.
std::string PngDeclaring(uint32 width, uint32 height)
{
    const std::string header = BigEndian32(width) + BigEndian32(height) + std::string{8, 2, 0, 0, 0};
    const std::string data("\x78\x01\x01\x01\x00\xFE\xFF\x00\x00\x01\x00\x01", 12);   // zlib: one stored zero byte
    return std::string("\x89PNG\r\n\x1A\n", 8) + PngChunk("IHDR", header) + PngChunk("IDAT", data) +
           PngChunk("IEND", "");
}

std::string Little(uint32 v, int bytes)
{
    std::string s;
    for (int i = 0; i < bytes; ++i)
        s += (char)(v >> (8 * i));
    return s;
}

// A 24-bit BMP whose header declares width x height over ten bytes of pixels.
std::string BmpDeclaring(int32 width, int32 height)
{
    const std::string info = Little(40, 4) + Little((uint32)width, 4) + Little((uint32)height, 4) + Little(1, 2) +
                             Little(24, 2) + Little(0, 4) + Little(0, 4) + Little(2835, 4) + Little(2835, 4) +
                             Little(0, 4) + Little(0, 4);
    const std::string pixels(10, '\x7F');
    return "BM" + Little(14 + 40 + 10, 4) + Little(0, 4) + Little(14 + 40, 4) + info + pixels;
}

// Every column its own colour, so a horizontal shift shows in every row.
HostImage Stripes(int32 width, int32 height)
{
    HostImage image = HostImage::make(width, height, plugInModeRGBColor, 3);
    for (int32 y = 0; y < height; ++y)
        for (int32 x = 0; x < width; ++x) {
            uint8* p = image.at(x, y);
            p[0] = (uint8)(x * 2);
            p[1] = (uint8)(255 - x * 2);
            p[2] = (uint8)(x * 7 + y);
        }
    return image;
}

// Columns a text takes in a terminal, worked out from its UTF-8 alone: the
// texts of these modules are ASCII, Latin accents (two-byte sequences, one
// column) and CJK (three-byte sequences, two columns).
int Columns(const std::string& utf8)
{
    int columns = 0;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = (unsigned char)utf8[i];
        const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        columns += length == 3 || length == 4 ? 2 : 1;
        i += (size_t)length;
    }
    return columns;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

bool SameImage(const HostImage& a, const HostImage& b)
{
    return a.width == b.width && a.height == b.height && a.planes() == b.planes() && a.pixels == b.pixels;
}

std::string Utf8Of(const std::string& text, uint32 codePage)
{
    const UINT from = codePage ? codePage : CP_ACP;
    const int wide = MultiByteToWideChar(from, 0, text.data(), (int)text.size(), nullptr, 0);
    std::wstring w((size_t)wide, L'\0');
    MultiByteToWideChar(from, 0, text.data(), (int)text.size(), &w[0], wide);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string out((size_t)bytes, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, &out[0], bytes, nullptr, nullptr);
    return out;
}

std::string KeyText(OSType code)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text += (char)(code >> shift);
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// ---- tests -----------------------------------------------------------------

TEST_F(CommandLine, BadCommandLinesAndFilesAreRefusedWithAMessage)
{
    SavePicture("in.png", Stripes(64, 48));
    SavePicture("map.png", Stripes(16, 16));
    const std::string good = ReadFile(Path("in.png"));
    WriteFile(Path("truncated.png"), good.substr(0, good.size() / 2));
    WriteFile(Path("zero.png"), PngDeclaring(0, 48));
    WriteFile(Path("huge.png"), PngDeclaring(1u << 30, 1u << 30));
    WriteFile(Path("huge.bmp"), BmpDeclaring(60000, 60000));
    WriteFile(Path("zero.bmp"), BmpDeclaring(0, 0));
    const std::string mapBytes = ReadFile(Path("map.png"));
    WriteFile(Path("damaged-map.png"), mapBytes.substr(0, mapBytes.size() - 20));
    std::string error;
    const std::vector<uint8> layered = EncodeLayeredImage(LayeredFromHostImage(Stripes(16, 16), 3));
    WriteFile(Path("damaged-map.lud"), std::string(layered.begin(), layered.begin() + (long)layered.size() / 3));

    // Targa headers of 4 x 2 pixels with their data: one of a depth the
    // format module does not handle, one of an image type there is not.
    auto targa = [](int type, int depth) {
        std::string file(18, '\0');
        file[2] = (char)type;
        file[12] = 4;
        file[14] = 2;
        file[16] = (char)depth;
        return file + std::string(4 * 2 * 4, '\x40');
    };
    WriteFile(Path("empty.tga"), "");
    WriteFile(Path("depth13.tga"), targa(2, 13));
    WriteFile(Path("type99.tga"), targa(99, 24));
    WriteFile(Path("picture.tga"), good);

    const std::string in = Path("in.png"), out = Path("out.png");
    struct Case {
        std::vector<std::string> words;
        const char* message;          // in standard error
        const char* also = nullptr;   // and this too
    };
    const Case cases[] = {
        {{"run", "vortex", "--in", Path("truncated.png"), "--out", out}, "truncated.png"},
        {{"run", "vortex", "--in", Path("zero.png"), "--out", out}, "zero.png"},
        {{"run", "vortex", "--in", Path("huge.png"), "--out", out}, "huge.png"},
        {{"run", "vortex", "--in", Path("huge.bmp"), "--out", out}, "huge.bmp"},
        {{"run", "vortex", "--in", Path("zero.bmp"), "--out", out}, "zero.bmp"},
        {{"run", "vortex", "--in", Path("missing.png"), "--out", out}, "missing.png"},
        {{"run", "vortex", "--in", in, "--out", out, "--rect", "0,0,100000,50"}, "--rect"},
        {{"run", "edgeblur", "--in", in, "--out", out, "--rect", "-5,-5,10,10"}, "not inside the image"},
        {{"run", "edgeblur", "--in", in, "--out", out, "--rect", "0,0,65,48"}, "not inside the image"},
        {{"run", "edgeblur", "--in", in, "--out", out, "--rect", "0,0,64,49"}, "not inside the image"},
        {{"run", "vortex", "--in", in, "--out", out, "--rect", "10,10,10,20"}, "empty"},
        {{"run", "vortex", "--in", in, "--out", out, "--rect", "20,10,10,20"}, "inverted"},
        {{"run", "vortex", "--in", in, "--out", out, "--rect", "1,2,3"}, "left,top,right,bottom"},
        {{"run", "vortex", "--in", in, "--out", out, "--threads", "0"}, "--threads '0'"},
        {{"run", "vortex", "--in", in, "--out", out, "--threads", "65"}, "1 to 64"},
        {{"run", "vortex", "--in", in, "--out", out, "--threads", "four"}, "--threads 'four'"},
        {{"run", "vortex", "--in", in, "--out", out, "--entry", "7"}, "entries"},
        {{"run", "vortex", "--in", in, "--out", out, "--interp", "cubic"}, "cubic"},
        {{"run", "vortex", "--in", in, "--out", out, "Angle=5"}, "'Angle'"},
        {{"run", "vortex", "--in", in, "--out", out, "Amnt=5"}, "unknown key 'Amnt' (the module takes Angl)"},
        {{"run", "vortex", "--in", in, "--out", out, "Angl=fifty"}, "Angl: 'fifty'"},
        {{"run", "bulge", "--in", in, "--out", out, "SphM=Diag"}, "not one of Nrml HrzO VrtO"},
        {{"run", "skew", "--in", in, "--out", out, "ShrP=0,1;x,128"}, "ShrP: '0,1;x,128' is not a list of points"},
        {{"run", "skew", "--in", in, "--out", out, "ShrP=0,1;5"}, "ShrP"},
        // Values the filter refuses: the one it refuses alone is named.
        {{"run", "skew", "--in", in, "--out", out, "ShrP=0,0;5,255", "ShrS=3"}, "bad parameters",
         "the module refused ShrS=3\n"},
        {{"run", "skew", "--in", in, "--out", out, "ShrS=3"}, "bad parameters",
         "the module refused one of the values given (ShrS=3)"},
        {{"run", "offsetmap", "--in", in, "--out", out}, "needs a file for DspF"},
        {{"run", "offsetmap", "--in", in, "--out", out, "DspF=" + Path("nomap.png")}, "DspF: no file"},
        {{"run", "offsetmap", "--in", in, "--out", out, "DspF=" + Path("damaged-map.png")}, "damaged-map.png"},
        // The module warns in a window, which the batch run tells and closes.
        {{"run", "offsetmap", "--in", in, "--out", out, "DspF=" + Path("damaged-map.lud")}, "closed window",
         "(result 1 at selector 3, start)"},
        // A format module's refusal in words: what its code means.
        {{"read", "tgafile", "--in", Path("empty.tga"), "--out", out}, "the file is empty"},
        {{"read", "tgafile", "--in", Path("depth13.tga"), "--out", out}, "does not handle this kind of image",
         "(-30500, selector 2)"},
        {{"read", "tgafile", "--in", Path("type99.tga"), "--out", out}, "does not recognise the file",
         "(-30501, selector 2)"},
        {{"read", "tgafile", "--in", Path("picture.tga"), "--out", out}, "does not recognise the file"},
        // A palette file the export needs is there before the run, and is a
        // palette: a picture is refused by the module with its message.
        {{"export", "indexedexport", "--in", in, "--out", out, "GFPL=GFPO", "GFPT=GFCT",
          "GFPF=" + Path("nopalette.kct")},
         "GFPF: no file"},
        {{"export", "indexedexport", "--in", in, "--out", out, "GFPL=GFPO", "GFPT=GFCT", "GFPF=" + in},
         "in.png 不是有效的调板文件"},
        // An entry the Save dialog's list lacks (a document without paths
        // lists one) is refused, not replaced by the first.
        {{"export", "curvesave", "--in", in, "--out", out, "--choice", "1"}, "--choice 1: the Save dialog's list has 1"},
        {{"run", "nosuchmodule", "--in", in, "--out", out}, "nosuchmodule"},
        {{"run", "vortex", "--in", in}, "--out"},
        {{"run", "vortex", "--in", in, "--out", out, "--frobnicate"}, "unknown option --frobnicate"},
        {{"list", Path("no-such-folder")}, "no folder"},
        {{"frobnicate"}, "unknown command"},
        {{"sample", Path("sample"), "--size", "0x10"}, "--size"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& w : c.words)
            shown += w + " ";
        SCOPED_TRACE(shown);
        DeleteFileA(out.c_str());
        const Outcome o = Host(c.words);
        ASSERT_TRUE(o.ended) << "hung";
        EXPECT_TRUE(o.exitCode == 1 || o.exitCode == 2) << "exit " << o.exitCode << "\n" << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        if (c.also) {
            EXPECT_NE(o.err.find(c.also), std::string::npos) << o.err;
        }
        EXPECT_FALSE(Exists(out)) << "an output was written";
    }
}

// The benchmark program times runs that nobody watches: a module that
// would ask for a file, or warn in a window, ends the program instead.
TEST_F(CommandLine, TheBenchmarkNeverWaitsForAPerson)
{
    LayeredImage rgb = LayeredFromHostImage(Stripes(16, 16), 3);
    std::string error;
    ASSERT_TRUE(WriteLayeredFile(Path("rgb.lud"), rgb, LayeredFileOptions(), error)) << error;
    struct Case {
        std::vector<std::string> words;
        DWORD exitCode;
        const char* message;
    };
    const Case cases[] = {
        {{"texture", "--size", "64", "--reps", "1", "--workers", "1"}, 2, "needs a file for TxtF"},
        {{"texture", "--size", "64", "--reps", "1", "--workers", "1", "TxtF=" + Path("nothere.lud")}, 2,
         "TxtF: no file"},
        // Not a greyscale file: the module's message box is told and closed.
        {{"texture", "--size", "64", "--reps", "1", "--workers", "1", "TxtF=" + Path("rgb.lud")}, 1,
         "closed window"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.back());
        const Outcome o = Host(c.words, nullptr, std::string(), "lumorabench.exe");
        ASSERT_TRUE(o.ended) << "hung";
        EXPECT_EQ(o.exitCode, c.exitCode) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    }
}

// Clicks Cancel on the first dialog the process shows; false when the
// process ends without showing one.
bool CancelTheDialog(const PROCESS_INFORMATION& process)
{
    HWND dialog = WaitForProcessDialog(process);
    if (dialog)
        PostClick(dialog, IDCANCEL);
    return dialog != nullptr;
}

TEST_F(CommandLine, CancelReadsCancelledHoweverTheModuleAnswersIt)
{
    SavePicture("big.png", Stripes(600, 400));
    SavePicture("map.png", Stripes(16, 16));
    const std::string out = Path("cancelled.png");
    // Entries that answer 1 once the host's cancel check has said yes.
    struct Case {
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {{"alternatives"}}, {{"blocks"}}, {{"gust"}}, {{"halfinvert"}}, {{"radial"}}, {{"skew"}}, {{"slabs"}},
        {{"undulate"}}, {{"offsetmap", "DspF=" + Path("map.png")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[0]);
        std::vector<std::string> words = {"run", c.words[0], "--in", Path("big.png"), "--out", out, "--cancel-after", "1"};
        words.insert(words.end(), c.words.begin() + 1, c.words.end());
        const Outcome o = Host(words);
        ASSERT_TRUE(o.ended) << "hung";
        EXPECT_EQ(o.exitCode, 1u) << o.err;
        EXPECT_NE(o.err.find(": cancelled\n"), std::string::npos) << o.err;
        EXPECT_FALSE(Exists(out));
    }
    // A dialog's Cancel: the module answers -128.
    for (const char* module : {"vortex", "bulge"}) {
        SCOPED_TRACE(module);
        bool shown = false;
        const Outcome o = Host({"run", module, "--in", Path("big.png"), "--out", out, "--dialog"},
                               [&shown](const PROCESS_INFORMATION& p) { shown = CancelTheDialog(p); });
        ASSERT_TRUE(o.ended) << "hung";
        EXPECT_TRUE(shown);
        EXPECT_EQ(o.exitCode, 1u) << o.err;
        EXPECT_NE(o.err.find(": cancelled\n"), std::string::npos) << o.err;
        EXPECT_FALSE(Exists(out));
    }
}

TEST_F(CommandLine, ValuesTheModuleChangedAreTold)
{
    SavePicture("small.png", Stripes(40, 30));
    struct Case {
        std::vector<std::string> keys;
        const char* told;       // in standard error; empty: nothing told
        const char* written;    // in standard output
    };
    const Case cases[] = {
        {{"vortex", "Angl=99999"}, "Angl: given 99999, the module kept 999", "Angl=999"},
        {{"vortex", "Angl=-99999"}, "Angl: given -99999, the module kept -999", "Angl=-999"},
        {{"vortex", "Angl=120"}, "", "Angl=120"},
        {{"edgeblur", "Rds=33.3", "Thsh=100"}, "", "Rds=33.3 Thsh=100 "},
        {{"bulge", "Amnt=100"}, "", "Amnt=100 "},
        {{"skew", "ShrP=0,1;70,64;0,128"}, "ShrP: given 0,1;70,64;0,128, the module kept 0,1;64,64;0,128",
         "ShrP=0,1;64,64;0,128 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys[1]);
        std::vector<std::string> words = {"run", c.keys[0], "--in", Path("small.png"), "--out", Path("told.png")};
        words.insert(words.end(), c.keys.begin() + 1, c.keys.end());
        const Outcome o = Host(words);
        ASSERT_TRUE(o.ended) << "hung";
        EXPECT_EQ(o.exitCode, 0u) << o.err;
        if (*c.told) {
            EXPECT_NE(o.err.find(c.told), std::string::npos) << o.err;
        } else {
            EXPECT_EQ(o.err.find("given"), std::string::npos) << o.err;
        }
        EXPECT_NE(o.out.find(c.written), std::string::npos) << o.out;
    }
}

TEST_F(CommandLine, PointListReachesShearAndShiftsTheRows)
{
    // 16 units right of the centre line on every row of a 128-row image:
    // every row moves 16 pixels right, wrapped around.
    const HostImage image = Stripes(100, 128);
    SavePicture("stripes.png", image);
    struct Case {
        const char* points;   // null: the default curve
        int32 shift;
    };
    const Case cases[] = {{nullptr, 0}, {"ShrP=16,0;16,128", 16}, {"ShrP=-8,1;-8,128", -8}, {"ShrP=0,1;0,128", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.points ? c.points : "default");
        std::vector<std::string> words = {"run", "skew", "--in", Path("stripes.png"), "--out", Path("sheared.png"),
                                          "UndA=WrpA"};
        if (c.points)
            words.push_back(c.points);
        const Outcome o = Host(words);
        ASSERT_TRUE(o.ended) << "hung";
        ASSERT_EQ(o.exitCode, 0u) << o.err;
        HostImage result;
        std::string error;
        ASSERT_TRUE(LoadImageFile(Path("sheared.png"), result, error)) << error;
        HostImage expected = image;
        for (int32 y = 0; y < image.height; ++y)
            for (int32 x = 0; x < image.width; ++x) {
                const int32 from = ((x - c.shift) % image.width + image.width) % image.width;
                std::memcpy(expected.at(x, y), image.at(from, y), 3);
            }
        EXPECT_TRUE(SameImage(result, expected));
        if (c.points) {
            EXPECT_NE(o.out.find(c.points), std::string::npos) << o.out;
        }
    }
}

// The host's converted maps in the temporary folder.
std::vector<std::string> ConvertedMaps()
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((std::string(temp) + "lud*.tmp").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do
            names.push_back(found.cFileName);
        while (FindNextFileA(search, &found));
        FindClose(search);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(CommandLine, ImageFilesServeAsMaps)
{
    const std::vector<std::string> mapsBefore = ConvertedMaps();
    // A flat grey map displaces nothing whichever format carries it.
    SavePicture("photo.png", Stripes(48, 40));
    HostImage grey = HostImage::make(20, 20, plugInModeGrayScale, 1);
    std::fill(grey.pixels.begin(), grey.pixels.end(), (uint8)128);
    SavePicture("flat.png", grey);
    std::string error;
    ASSERT_TRUE(WriteLayeredFile(Path("flat.lud"), LayeredFromHostImage(grey, 1), LayeredFileOptions(), error)) << error;
    HostImage photo;
    ASSERT_TRUE(LoadImageFile(Path("photo.png"), photo, error)) << error;
    std::vector<HostImage> results;
    for (const char* map : {"flat.png", "flat.lud"}) {
        SCOPED_TRACE(map);
        const Outcome o = Host({"run", "offsetmap", "--in", Path("photo.png"), "--out", Path("moved.png"),
                                "DspF=" + Path(map), "HrzS=50", "VrtS=50"});
        ASSERT_TRUE(o.ended) << "hung";
        ASSERT_EQ(o.exitCode, 0u) << o.err;
        // The run tells the file the person gave, not the host's converted copy.
        EXPECT_NE(o.out.find("DspF=" + Path(map)), std::string::npos) << o.out;
        EXPECT_EQ(o.err.find("given"), std::string::npos) << o.err;
        HostImage result;
        ASSERT_TRUE(LoadImageFile(Path("moved.png"), result, error)) << error;
        results.push_back(result);
    }
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(SameImage(results[0], results[1]));
    // And a map that displaces does change the picture.
    HostImage ramp = HostImage::make(20, 20, plugInModeGrayScale, 1);
    for (int32 y = 0; y < 20; ++y)
        for (int32 x = 0; x < 20; ++x)
            ramp.at(x, y)[0] = (uint8)(x * 13);
    SavePicture("ramp.png", ramp);
    const Outcome o = Host({"run", "offsetmap", "--in", Path("photo.png"), "--out", Path("moved.png"),
                            "DspF=" + Path("ramp.png"), "HrzS=50", "VrtS=50"});
    ASSERT_EQ(o.exitCode, 0u) << o.err;
    HostImage moved;
    ASSERT_TRUE(LoadImageFile(Path("moved.png"), moved, error)) << error;
    EXPECT_FALSE(SameImage(moved, results[0]));
    // No converted copy outlives its run.
    EXPECT_EQ(ConvertedMaps(), mapsBefore);
}

TEST_F(CommandLine, HelpAndListNameEveryKeyOfEachModule)
{
    std::vector<std::string> problems;
    const std::vector<ModuleEntry> entries = ListModules(PluginFolder(), &problems);
    ASSERT_FALSE(entries.empty());
    const Outcome listed = Host({"list", "--keys"});
    ASSERT_TRUE(listed.ended);
    EXPECT_EQ(listed.exitCode, 0u) << listed.err;
    const Outcome overview = Host({"help"});
    EXPECT_EQ(overview.exitCode, 0u) << overview.err;
    std::string lastFile;
    for (const ModuleEntry& e : entries) {
        if (e.kind != kKindFilter)
            continue;
        std::string folder = e.file.substr(e.file.find_last_of("\\/") + 1);
        folder = folder.substr(0, folder.find_last_of('.'));
        SCOPED_TRACE(folder);
        EXPECT_NE(overview.out.find("\n  " + folder + " "), std::string::npos) << overview.out;
        EXPECT_NE(overview.out.find("lumorahost run " + folder + " "), std::string::npos);
        if (e.file == lastFile)
            continue;
        lastFile = e.file;
        const Outcome help = Host({"help", folder});
        ASSERT_TRUE(help.ended);
        EXPECT_EQ(help.exitCode, 0u) << help.err;
        for (const ScriptParameter& p : e.parameters) {
            // "  Key  name  type  default ..." with the terminology's name in UTF-8.
            const std::string start = "  " + KeyText(p.key) + " ";
            bool found = false;
            for (const std::string& line : Lines(help.out)) {
                if (line.compare(0, start.size(), start) != 0)
                    continue;
                found = true;
                // Lighting's ambience is named in Korean among Chinese names.
                const bool korean = folder == "lighting" && p.key == FourCC("AmbB");
                EXPECT_NE(line.find(korean ? std::string("주변광") : Utf8Of(p.name, e.codePage)), std::string::npos)
                    << line;
                EXPECT_TRUE(line.find("default ") != std::string::npos || line.find("needed") != std::string::npos)
                    << line;
                // A default drawn at random (a seed) differs between runs.
                const std::string described = line.substr(0, line.find("default "));
                EXPECT_NE(listed.out.find("  " + described), std::string::npos) << "list --keys lacks: " << line;
            }
            EXPECT_TRUE(found) << KeyText(p.key) << "\n" << help.out;
            for (size_t v = 0; v < p.values.size(); ++v)
                EXPECT_NE(help.out.find(KeyText(p.values[v]) + " " ), std::string::npos) << KeyText(p.values[v]);
            for (const std::string& name : p.valueNames)
                EXPECT_NE(help.out.find(Utf8Of(name, e.codePage)), std::string::npos);
        }
    }
    // Defaults are what the modules write back after a silent run.
    struct Default { const char* module; const char* line; };
    const Default defaults[] = {
        {"bulge", "default 100"}, {"skew", "default 0,1;0,128"}, {"offsetmap", "needed"},
        {"edgeblur", "default 3"}, {"vortex", "default 50"}, {"halfinvert", "(no keys)"},
    };
    for (const Default& d : defaults) {
        const Outcome help = Host({"help", d.module});
        EXPECT_NE(help.out.find(d.line), std::string::npos) << d.module << "\n" << help.out;
    }
}

// The command line's words of an example: blanks part them, double quotes
// keep a word together and go, as a shell does.
std::vector<std::string> ShellWords(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, inWord = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (c == ' ' && !quoted) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

TEST_F(CommandLine, ThePageOfModulesAndHelpAgreeAndTheirExamplesRun)
{
    // The source tree is where this file was compiled from.
    const std::string self = __FILE__;
    const std::string page = ReadFile(self.substr(0, self.find_last_of("\\/") + 1) + "../../docs/modules.md");
    ASSERT_FALSE(page.empty());
    const Outcome help = Host({"help"});
    ASSERT_EQ(help.exitCode, 0u) << help.err;
    SavePicture("photo.png", Stripes(80, 60));
    SavePicture("map.png", Stripes(20, 20));
    HostImage texture = HostImage::make(6, 4, plugInModeGrayScale, 1);
    for (int32 i = 0; i < 24; ++i)
        texture.pixels.data()[i] = (uint8)(i * 10);
    SavePicture("texture.png", texture);
    // Two pages, the second with a stroked line, for the parser module's example.
    WriteFile(Path("drawing.pdf"),
              PdfBuilder::Simple({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 48 32] >>",
                                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 48 32] /Contents 5 0 R >>",
                                  "<< /Length 15 >>\nstream\n4 4 m 44 28 l S\nendstream"}));
    // Two pages, the second a blue box.
    WriteFile(Path("file.pdf"), PdfBuilder::Simple({"<< /Type /Catalog /Pages 2 0 R >>",
                                                    "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                                                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 48 32] >>",
                                                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 48 32] /Contents 5 0 R >>",
                                                    "<< /Length 24 >>\nstream\n0 0 1 rg 8 8 32 16 re f\nendstream"}));
    // One closed triangle, as --paths reads pen paths.
    WriteFile(Path("shapes.txt"), "path Triangle\nclosed 3\nknot 2 0.25,0.25 0.25,0.25 0.25,0.25\n"
                                  "knot 2 0.75,0.25 0.75,0.25 0.75,0.25\nknot 2 0.5,0.75 0.5,0.75 0.5,0.75\n");
    int rows = 0;
    for (const std::string& line : Lines(page)) {
        // | folder | effect | `example` |
        if (line.compare(0, 2, "| ") != 0 || line.find('`') == std::string::npos)
            continue;
        const size_t second = line.find(" | ", 2), third = line.find(" | ", second + 3);
        ASSERT_NE(third, std::string::npos) << line;
        const std::string folder = line.substr(2, second - 2), effect = line.substr(second + 3, third - second - 3);
        const size_t tick = line.find('`'), endTick = line.rfind('`');
        const std::string example = line.substr(tick + 1, endTick - tick - 1);
        SCOPED_TRACE(folder);
        ++rows;
        bool listed = false;
        for (const std::string& h : Lines(help.out))
            listed = listed || (h.compare(0, 2 + folder.size(), "  " + folder) == 0 &&
                                h.find(" " + effect) != std::string::npos);
        EXPECT_TRUE(listed) << help.out;
        EXPECT_NE(help.out.find(" " + example + "\n"), std::string::npos) << help.out;
        std::vector<std::string> words = ShellWords(example);
        ASSERT_GE(words.size(), 2u);
        words.erase(words.begin());   // the program's name
        for (std::string& w : words) {
            // The example's files, as a word or as a key's value, are the fixtures.
            for (const std::string name : {"photo.png", "map.png", "texture.png", "shapes.txt", "drawing.pdf", "file.pdf"}) {
                if (w == name)
                    w = Path(name);
                else if (w.size() > name.size() && w.compare(w.size() - name.size() - 1, std::string::npos, "=" + name) == 0)
                    w = w.substr(0, w.size() - name.size()) + Path(name);
            }
            // A folder of photographs is the fixtures' folder.
            if (w.size() > 7 && w.compare(w.size() - 7, 7, "=photos") == 0)
                w = w.substr(0, w.size() - 6) + CommandLine::folder;

        }
        // The output, whatever its kind (a PNG, a GIF, a Targa or a paths file).
        std::string output;
        for (size_t i = 0; i + 1 < words.size(); ++i)
            if (words[i] == "--out") {
                const std::string& name = words[i + 1];
                output = words[i + 1] = Path("example" + name.substr(std::min(name.rfind('.'), name.size())));
            }
        ASSERT_FALSE(output.empty()) << example;
        DeleteFileA(output.c_str());
        const Outcome o = Host(words);
        ASSERT_TRUE(o.ended) << "hung";
        EXPECT_EQ(o.exitCode, 0u) << example << "\n" << o.err;
        EXPECT_TRUE(Exists(output)) << example;
        // The import's example: page 2's line among the pen paths.
        if (output.size() > 4 && output.compare(output.size() - 4, 4, ".txt") == 0) {
            EXPECT_NE(ReadFile(output).find("m 4.0000 4.0000\nl 44.0000 28.0000\n"), std::string::npos)
                << ReadFile(output);
        }
        // The paths example draws its triangle on the 80 x 60 point page.
        if (output.size() > 3 && output.compare(output.size() - 3, 3, ".dl") == 0) {
            EXPECT_NE(ReadFile(output).find("20 45 m\r60 45 L\r40 15 L\r20 45 L\rn\r"), std::string::npos)
                << ReadFile(output);
        }
    }
    EXPECT_GT(rows, 0);
}

TEST_F(CommandLine, ListAlignsItsColumnsByDisplayWidth)
{
    std::vector<std::string> problems;
    const std::vector<ModuleEntry> entries = ListModules(PluginFolder(), &problems);
    const Outcome listed = Host({"list"});
    ASSERT_EQ(listed.exitCode, 0u) << listed.err;
    const std::vector<std::string> lines = Lines(listed.out);
    ASSERT_EQ(lines.size(), entries.size()) << listed.out;
    int nameColumn = -1;
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string name = Utf8Of(entries[i].name, entries[i].codePage);
        const size_t at = lines[i].rfind(name);
        ASSERT_NE(at, std::string::npos) << lines[i];
        const int column = Columns(lines[i].substr(0, at));
        if (nameColumn < 0)
            nameColumn = column;
        EXPECT_EQ(column, nameColumn) << lines[i];
    }
}


// ---- every module as a new user meets it ------------------------------------

// The modules of the plugin folder: each DLL's name and its first entry.
struct BuiltModule {
    std::string name;
    ModuleEntry entry;
};

std::vector<BuiltModule> BuiltModules()
{
    std::vector<BuiltModule> modules;
    for (const ModuleEntry& e : ListModules(PluginFolder())) {
        std::string name = e.file.substr(e.file.find_last_of("\\/") + 1);
        name = name.substr(0, name.find_last_of('.'));
        if (modules.empty() || modules.back().name != name)
            modules.push_back({name, e});
    }
    return modules;
}

bool WideExists(const std::string& utf8) { return GetFileAttributesW(WideOf(utf8).c_str()) != INVALID_FILE_ATTRIBUTES; }

void MakeFolder(const std::string& utf8) { CreateDirectoryW(WideOf(utf8).c_str(), nullptr); }

// The Linux form of a Windows path, from Wine's own mapping; empty outside Wine.
std::string LinuxPathOf(const std::string& windowsPath)
{
    typedef char*(__cdecl * UnixName)(const wchar_t*);
    UnixName unixName = (UnixName)(void*)GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
    if (!unixName)
        return std::string();
    char* name = unixName(WideOf(windowsPath).c_str());
    if (!name)
        return std::string();
    const std::string text = name;
    HeapFree(GetProcessHeap(), 0, name);
    return text;
}

// The words that make a module write its output from input: a filter's run
// (with a map for a key that needs one, a scene for the 3D filter), an
// export, a format's write.
// The automation modules that only a person can take to their end: run
// without one, their first page is cancelled and nothing is written.
bool IsWizard(const BuiltModule& m)
{
    return m.entry.kind == kKindAutomation && (m.name == "scaleguide" || m.name == "cmsguide");
}

std::vector<std::string> WritingWords(const BuiltModule& m, const std::string& in, const std::string& out,
                                      const std::string& map)
{
    // Entry 0 of a Save dialog's list: the document area, which a document
    // without paths lists alone.
    if (m.entry.kind == kKindExport)
        return {"export", m.name, "--in", in, "--out", out, "--choice", "0"};
    if (m.entry.kind == kKindFormat)
        return {"write", m.name, "--in", in, "--out", out};
    // A parser module draws the PDF beside the input.
    if (m.entry.kind == FourCC("LQYM"))
        return {"open", m.name, "--in", in.substr(0, in.find_last_of('\\')) + "\\文档.pdf", "--out", out};
    // An automation module's whole parameters: the sheet of the input's
    // folder, or the input fitted into a box.
    if (m.entry.kind == kKindAutomation && m.name == "proofsheet")
        return {"automate", m.name, "--out", out, "InpD=" + in.substr(0, in.find_last_of('\\')),
                "Wdth=144#Rlt", "Hght=144#Rlt", "Rslt=72#Rsl", "Md=RGBM", "RowO=true", "Cols=2", "Rows=2"};
    // The pages of the PDF beside the input, saved as the output names them
    // (its folder, the base name and the page number; the folder without its
    // last separator, which a quoted argument would take as an escape).
    if (m.entry.kind == kKindAutomation && m.name == "pagestoimages") {
        const size_t slash = out.find_last_of("\\/") + 1;
        const std::string name = out.substr(slash);
        return {"automate", m.name, "InpP=" + in.substr(0, in.find_last_of('\\')) + "\\文档.pdf",
                "OutD=" + out.substr(0, slash - 1), "BasN=" + name.substr(0, name.size() - 8), "Rslt=72#Rsl", "Md=RGBM"};
    }
    if (m.entry.kind == kKindAutomation && m.name == "ifconvert")
        return {"automate", m.name, "--in", in, "--out", out, "SrcM=URGB", "DstM=CMYM", "Fltt=true"};
    if (IsWizard(m))
        return {"automate", m.name, "--in", in, "--out", out};
    if (m.entry.kind == kKindAutomation)
        return {"automate", m.name, "--in", in, "--out", out, "Wdth=20#Pxl", "Hght=20#Pxl"};
    std::vector<std::string> words = {"run", m.name, "--in", in, "--out", out};
    for (const ScriptParameter& p : m.entry.parameters)
        if (p.type == typeAlias && !p.IsOptional())
            words.push_back(KeyText(p.key) + "=" + map);
    if (m.name == "shapewrap") {
        words.push_back("--scene");
        words.push_back("sphere 8,16 40,16");
    }
    return words;
}

std::string OutputExtension(const BuiltModule& m)
{
    if (m.name == "pagestoimages")
        return "0001.lud";   // the first page's file
    if (m.entry.kind == kKindFormat)
        return ".tga";
    if (m.entry.kind == kKindExport)
        return m.name == "curvesave" ? ".dl" : ".gif";
    return ".png";
}

TEST_F(CommandLine, EveryModuleTakesAnyPathAndIsFoundByItsNameAlone)
{
    const std::vector<BuiltModule> modules = BuiltModules();
    ASSERT_FALSE(modules.empty());
    // Chinese and accented names pass the GBK code page too, so every
    // module, whatever its file calls, opens and writes them.
    const std::string wideFolder = Path("图像 é");
    MakeFolder(wideFolder);
    const std::string picture = wideFolder + "\\照片.png";
    std::string error;
    ASSERT_TRUE(SavePng(picture, Stripes(48, 32), error)) << error;
    // A grey map: a displacement map and a texture alike.
    HostImage map = HostImage::make(16, 16, plugInModeGrayScale, 1);
    for (int32 i = 0; i < 256; ++i)
        map.pixels[(size_t)i] = (uint8)(i * 7);
    SavePicture("greymap.png", map);
    const std::string pdf = PdfBuilder::Simple({"<< /Type /Catalog /Pages 2 0 R >>",
                                                "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 48 32] >>"});
    FILE* pdfFile = _wfopen(WideOf(wideFolder + "\\文档.pdf").c_str(), L"wb");
    ASSERT_NE(pdfFile, nullptr);
    fwrite(pdf.data(), 1, pdf.size(), pdfFile);
    fclose(pdfFile);
    const std::string linuxFolder = LinuxPathOf(folder);
    MakeFolder(Path("sub"));
    for (const BuiltModule& m : modules) {
        SCOPED_TRACE(m.name);
        if (m.entry.kind == kKindExtension)
            continue;   // started with the host, never run on a file
        const std::string extension = OutputExtension(m);
        struct Case {
            const char* what;
            std::string out;          // as given
            std::string written;      // the file it must make
            std::string workingFolder;
        };
        std::vector<Case> cases = {
            {"wide", wideFolder + "\\结果é" + extension, wideFolder + "\\结果é" + extension, ""},
            {"relative", "./sub/rel" + extension, Path("sub\\rel" + extension), folder},
        };
        if (!linuxFolder.empty())
            cases.push_back({"linux", linuxFolder + "/lin" + extension, Path("lin" + extension), ""});
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            RemoveFile(c.written);
            const Outcome o = Host(WritingWords(m, picture, c.out, Path("greymap.png")), nullptr, c.workingFolder);
            ASSERT_TRUE(o.ended) << "hung";
            if (IsWizard(m)) {
                EXPECT_NE(o.err.find("cancelled (-128)"), std::string::npos) << o.err;
                EXPECT_FALSE(WideExists(c.written));
                continue;
            }
            EXPECT_EQ(o.exitCode, 0u) << o.err;
            EXPECT_TRUE(WideExists(c.written)) << c.out << "\n" << o.err;
        }
        // A Korean name has no form in GBK: the host writes it itself, a
        // module's ANSI calls would get another name and are refused first.
        const std::string korean = Path("결과" + extension);
        RemoveFile(korean);
        const Outcome k = Host(WritingWords(m, picture, korean, Path("greymap.png")));
        ASSERT_TRUE(k.ended) << "hung";
        // Modules that name files themselves (and texts naming them).
        if (m.entry.kind == kKindExport || m.name == "pagestoimages") {
            EXPECT_EQ(k.exitCode, 2u) << k.err;
            EXPECT_NE(k.err.find("cannot take in the code page"), std::string::npos) << k.err;
            EXPECT_FALSE(WideExists(korean));
        } else if (IsWizard(m)) {
            EXPECT_FALSE(WideExists(korean));
        } else {
            EXPECT_EQ(k.exitCode, 0u) << k.err;
            EXPECT_TRUE(WideExists(korean));
        }
        // A folder of the module's name where the host runs is not the module.
        MakeFolder(Path(m.name));
        const Outcome named = Host({"help", m.name}, nullptr, folder);
        ASSERT_TRUE(named.ended) << "hung";
        EXPECT_EQ(named.exitCode, 0u) << named.err;
        EXPECT_NE(named.out.find("entry 0: "), std::string::npos) << named.out;
        RemoveDirectoryW(WideOf(Path(m.name)).c_str());
        // The about box is read and closed by the host, never left waiting.
        const Outcome about = Host({"about", m.name});
        ASSERT_TRUE(about.ended) << "hung";
        EXPECT_EQ(about.exitCode, 0u) << about.err;
        EXPECT_FALSE(about.out.empty());
        EXPECT_EQ(about.out.find("showed no about box"), std::string::npos) << about.out;
    }
    // The Targa written to a wide path reads back through one.
    const Outcome read = Host({"read", "tgafile", "--in", wideFolder + "\\结果é.tga", "--out", wideFolder + "\\读回.png"});
    EXPECT_EQ(read.exitCode, 0u) << read.err;
    HostImage back, original;
    ASSERT_TRUE(LoadImageFile(wideFolder + "\\读回.png", back, error)) << error;
    ASSERT_TRUE(LoadImageFile(picture, original, error)) << error;
    EXPECT_TRUE(SameImage(back, original));
}

TEST_F(CommandLine, AutomationModulesAreListedHelpedAndAutomated)
{
    const Outcome listed = Host({"list"});
    EXPECT_NE(listed.out.find("LRIZ"), std::string::npos) << listed.out;
    // Every key with its type, from the terminology.
    const Outcome help = Host({"help", "proofsheet"});
    EXPECT_EQ(help.exitCode, 0u) << help.err;
    for (const char* key : {"InpD", "Wdth", "Hght", "Rslt", "Md", "RowO", "Cols", "Rows"})
        EXPECT_NE(help.out.find(std::string("\n  ") + key + " "), std::string::npos) << key << "\n" << help.out;
    EXPECT_NE(help.out.find("number[#unit]"), std::string::npos) << help.out;
    SavePicture("wide.png", Stripes(100, 50));
    const std::string fitted = Path("fitted.png");
    const Outcome run = Host({"automate", "clampsize", "--in", Path("wide.png"), "--out", fitted, "--trace",
                              "Wdth=40#Pxl", "Hght=40#Pxl"});
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_NE(run.err.find("event ImgS 0 Wdth=40#Pxl Hght=20#Pxl"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("Wdth=40#Pxl Hght=40#Pxl"), std::string::npos) << run.out;
    HostImage image;
    std::string error;
    ASSERT_TRUE(LoadImageFile(fitted, image, error)) << error;
    EXPECT_EQ(image.width, 40);
    EXPECT_EQ(image.height, 20);
    // Started as the host starts, the colour wizard that never ran comes at
    // the first event (its page closed here: nobody answers) and only then.
    const Outcome started = Host({"automate", "clampsize", "--startup", "--in", Path("wide.png"), "--trace",
                                  "Wdth=40#Pxl", "Hght=40#Pxl"});
    EXPECT_EQ(started.exitCode, 0u) << started.err;
    EXPECT_NE(started.err.find("closed window \"Corvane 色彩管理向导\""), std::string::npos) << started.err;
    size_t wizardEvents = 0;
    for (const std::string& line : Lines(started.err))
        wizardEvents += line.compare(0, 8, "event Md") == 0 && line.find(" 1 -") != std::string::npos;
    EXPECT_EQ(wizardEvents, 1u) << started.err;
    EXPECT_NE(started.err.find("event ImgS 0 Wdth=40#Pxl Hght=20#Pxl"), std::string::npos) << started.err;
    const Outcome failed = Host({"automate", "clampsize", "--in", Path("wide.png"), "--fail-event", "2:-108",
                                 "Wdth=40#Pxl", "Hght=40#Pxl"});
    EXPECT_EQ(failed.exitCode, 1u);
    EXPECT_NE(failed.err.find("-108"), std::string::npos) << failed.err;
    const Outcome notAutomation = Host({"automate", "vortex"});
    EXPECT_EQ(notAutomation.exitCode, 2u);
    EXPECT_NE(notAutomation.err.find("not an automation module"), std::string::npos) << notAutomation.err;
}

TEST_F(CommandLine, NamesAndOptionsTheHostDoesNotTakeAreRefused)
{
    SavePicture("in.png", Stripes(32, 24));
    const std::string in = Path("in.png");
    WriteFile(Path("bad-paths.txt"), "path A\nknot 3 0,0 0,0 0,0\n");
    WriteFile(Path("orphan-paths.txt"), "# no path yet\nclosed 2\n");
    struct Case {
        std::vector<std::string> words;
        const char* message;
        const char* notWritten;
    };
    const Case cases[] = {
        {{"help", "bulg"}, "did you mean bulge", nullptr},
        {{"run", "vortx", "--in", in, "--out", Path("o.png")}, "did you mean vortex", nullptr},
        {{"help", "zzzzzzzz"}, "no module 'zzzzzzzz'", nullptr},
        {{"run", "vortex", "--in", in, "--out", Path("o.jpg")}, "PNG files only", "o.jpg"},
        {{"run", "vortex", "--in", in, "--out", Path("o")}, "PNG files only", "o"},
        {{"read", "tgafile", "--in", in, "--out", Path("o.bmp")}, "PNG files only", "o.bmp"},
        {{"run", "vortex", "--in", in, "--out", Path("o.png"), "--host-capability", "2"}, "not 0 or 1", "o.png"},
        {{"run", "vortex", "--in", in, "--out", Path("o.png"), "--host-capability", "255"}, "not 0 or 1", "o.png"},
        {{"export", "vortex", "--in", in, "--out", Path("o.gif")}, "a LQFM module", "o.gif"},
        {{"export", "curvesave", "--in", in, "--out", Path("p.dl"), "--paths", Path("bad-paths.txt")}, "line 2", "p.dl"},
        {{"export", "curvesave", "--in", in, "--out", Path("p.dl"), "--paths", Path("orphan-paths.txt")},
         "line 2: a record before any", "p.dl"},
        {{"export", "curvesave", "--in", in, "--out", Path("p.dl"), "--paths", Path("none.txt")}, "cannot open", "p.dl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[0] + " " + c.words[1]);
        const Outcome o = Host(c.words);
        ASSERT_TRUE(o.ended) << "hung";
        EXPECT_TRUE(o.exitCode == 1 || o.exitCode == 2) << o.exitCode;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        if (c.notWritten) {
            EXPECT_FALSE(Exists(Path(c.notWritten)));
        }
    }
    const Outcome usage = Host({"--help"});
    EXPECT_EQ(usage.exitCode, 0u);
    EXPECT_NE(usage.out.find("lumorahost run <module>"), std::string::npos) << usage.out;
}

TEST_F(CommandLine, ValuesAModuleChangesOrDropsAreToldForEveryKind)
{
    SavePicture("in.png", Stripes(32, 24));
    const std::string in = Path("in.png");
    struct Case {
        std::vector<std::string> words;   // after --in and --out
        const char* command;
        const char* module;
        const char* extension;
        const char* told;
    };
    const Case cases[] = {
        {{"BtDp=8"}, "write", "tgafile", ".tga", "BtDp: given 8, the module kept 24"},
        {{"BtDp=-1"}, "write", "tgafile", ".tga", "BtDp: given -1, the module kept 24"},
        {{"GFTR=5"}, "export", "indexedexport", ".gif", "GFTR: given 5, the module dropped it"},
        {{"GFTC=1,2,3"}, "export", "indexedexport", ".gif", "GFTC: given 1,2,3, the module dropped it"},
        {{"Angl=5000"}, "run", "vortex", ".png", "Angl: given 5000, the module kept 999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.told);
        std::vector<std::string> words = {c.command, c.module, "--in", in, "--out", Path(std::string("told") + c.extension)};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const Outcome o = Host(words);
        ASSERT_TRUE(o.ended) << "hung";
        EXPECT_EQ(o.exitCode, 0u) << o.err;
        EXPECT_NE(o.err.find(c.told), std::string::npos) << o.err;
    }
}

// A number key's range as help tells it: "range a to b", and which sides
// refuse a run past them (", others refused", ", below a refused", ", above
// b refused") instead of clamping. A member of an object or list key names
// that key as its parent.
struct ToldRange {
    std::string key, parent;
    long low = 0, high = 0;
    bool lowRefused = false, highRefused = false;
};

bool RangeOf(const std::string& line, size_t indent, ToldRange& range)
{
    const size_t at = line.find("range ");
    if (at == std::string::npos || std::sscanf(line.c_str() + at, "range %ld to %ld", &range.low, &range.high) != 2)
        return false;
    const bool others = line.find(", others refused") != std::string::npos;
    range.lowRefused = others || line.find(", below " + std::to_string(range.low) + " refused") != std::string::npos;
    range.highRefused = others || line.find(", above " + std::to_string(range.high) + " refused") != std::string::npos;
    range.key = line.substr(indent, line.find(' ', indent) - indent);
    return true;
}

bool IndentedBy(const std::string& line, size_t indent)
{
    return line.size() > indent && line.find_first_not_of(' ') == indent;
}

// The words inside "key=[{...}]" (or "key={...}") of a text: a written-back
// line or the guide's example.
std::vector<std::string> ElementWords(const std::string& text, const std::string& key)
{
    std::vector<std::string> words;
    size_t at = text.find(key + "=[{");
    at = at != std::string::npos ? at + key.size() + 3 : text.find(key + "={");
    if (at == std::string::npos)
        return words;
    if (text.compare(at, key.size() + 2, key + "={") == 0)
        at += key.size() + 2;
    std::istringstream in(text.substr(at, text.find('}', at) - at));
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// word "key=value" of words set to value, added when missing.
void SetWord(std::vector<std::string>& words, const std::string& key, const std::string& value)
{
    for (std::string& w : words)
        if (w.compare(0, key.size() + 1, key + "=") == 0) {
            w = key + "=" + value;
            return;
        }
    words.push_back(key + "=" + value);
}

TEST_F(CommandLine, EveryRangeHelpShowsIsWhatARunClampsOrRefuses)
{
    SavePicture("in.png", Stripes(32, 24));
    HostImage map = HostImage::make(16, 16, plugInModeGrayScale, 1);
    for (int32 i = 0; i < 256; ++i)
        map.pixels[(size_t)i] = (uint8)(i * 7);
    SavePicture("greymap.png", map);
    int ranged = 0, refusing = 0, members = 0;
    for (const BuiltModule& m : BuiltModules()) {
        SCOPED_TRACE(m.name);
        const Outcome help = Host({"help", m.name});
        ASSERT_EQ(help.exitCode, 0u) << help.err;
        const std::vector<std::string> lines = Lines(help.out);
        std::vector<ToldRange> keys;
        std::string parent;   // the key whose members follow
        for (const std::string& line : lines) {
            ToldRange range;
            if (IndentedBy(line, 2)) {
                parent = line.find(" of ") != std::string::npos || line.find(" object ") != std::string::npos
                             ? line.substr(2, line.find(' ', 2) - 2)
                             : std::string();
                if (line.find(" integer ") != std::string::npos && RangeOf(line, 2, range))
                    keys.push_back(range);
            } else if (IndentedBy(line, 8) && !parent.empty() && line.find(" integer ") != std::string::npos &&
                       RangeOf(line, 8, range)) {
                range.parent = parent;
                keys.push_back(range);
                ++members;
            }
        }
        const std::vector<std::string> base =
            WritingWords(m, Path("in.png"), Path("ranged" + OutputExtension(m)), Path("greymap.png"));
        // A member goes inside one element: the example's where the guide
        // (help's second line) has one, which the run must take as it is.
        const std::string example = lines.size() > 1 ? lines[1] : std::string();
        auto withKeys = [&](std::vector<std::string> words,
                            const std::vector<std::pair<const ToldRange*, long>>& given) {
            std::map<std::string, std::vector<std::string>> elements;
            for (const auto& g : given) {
                if (g.first->parent.empty()) {
                    words.push_back(g.first->key + "=" + std::to_string(g.second));
                    continue;
                }
                auto found = elements.find(g.first->parent);
                if (found == elements.end())
                    found = elements.emplace(g.first->parent, ElementWords(example, g.first->parent)).first;
                SetWord(found->second, g.first->key, std::to_string(g.second));
            }
            for (const auto& e : elements) {
                std::string element;
                for (const std::string& w : e.second)
                    element += (element.empty() ? "" : " ") + w;
                const bool list = example.find(e.first + "={") == std::string::npos;
                words.push_back(e.first + "=" + (list ? "[{" + element + "}]" : "{" + element + "}"));
            }
            return words;
        };
        // Each key at an edge, one past it and one inside it. Values a run
        // keeps (given or clamped) go in one run for all keys; a value past
        // an edge that refuses goes in a run of its own, which must fail.
        for (int edge = 0; edge < 2; ++edge)
            for (long outward : {1L, 0L, -1L}) {
                std::vector<std::pair<const ToldRange*, long>> together;
                for (const ToldRange& k : keys) {
                    if (outward < 0 && k.low == k.high)
                        continue;   // no inside to a one-value range
                    const long at = edge == 0 ? k.low : k.high;
                    const long given = edge == 0 ? at - outward : at + outward;
                    const bool refused = outward > 0 && (edge == 0 ? k.lowRefused : k.highRefused);
                    if (!refused) {
                        together.emplace_back(&k, given);
                        continue;
                    }
                    SCOPED_TRACE(k.key + "=" + std::to_string(given) + " past a refusing edge");
                    const Outcome o = Host(withKeys(base, {{&k, given}}));
                    ASSERT_TRUE(o.ended) << "hung";
                    EXPECT_EQ(o.exitCode, 1u) << o.out << o.err;
                    ++refusing;
                }
                if (together.empty())
                    continue;
                const Outcome o = Host(withKeys(base, together));
                ASSERT_TRUE(o.ended) << "hung";
                ASSERT_EQ(o.exitCode, 0u) << o.err;
                std::string written = " " + o.out + " ";
                std::replace(written.begin(), written.end(), '\n', ' ');
                for (const auto& t : together) {
                    const ToldRange& k = *t.first;
                    const long given = t.second;
                    const long kept = given < k.low ? k.low : given > k.high ? k.high : given;
                    SCOPED_TRACE(k.key + "=" + std::to_string(given));
                    const std::string word = k.key + "=" + std::to_string(kept);
                    if (k.parent.empty()) {
                        EXPECT_NE(written.find(" " + word + " "), std::string::npos) << o.out;
                    } else {
                        const std::vector<std::string> element = ElementWords(written, k.parent);
                        EXPECT_NE(std::find(element.begin(), element.end(), word), element.end()) << o.out;
                    }
                    // A member is told by its place: "LghS[0].Rds".
                    const std::string name = k.parent.empty() ? k.key : k.parent + "[0]." + k.key;
                    const std::string told =
                        name + ": given " + std::to_string(given) + ", the module kept " + std::to_string(kept);
                    EXPECT_EQ(o.err.find(told) != std::string::npos, kept != given) << o.err;
                }
            }
        ranged += (int)keys.size();
    }
    EXPECT_GT(ranged, 0);
    EXPECT_GT(refusing, 0);
    EXPECT_GT(members, 0);   // lighting's lights
}

}  // namespace

// open: a parser module's page as text, the paths in page points; what
// cannot be written or read is refused with a message.
TEST_F(CommandLine, OpenWritesThePagesPathsAsText)
{
    WriteFile(Path("scene.txt"), "%SCENE\ncb cm 1 0 0 1 50 60\ncb rg 0 0 1\ncb m 0 0\ncb l 10 0\ncb l 0 10\ncb h\ncb f\n");
    const std::string module = BinFolder() + "testplugins\\parsermodule.dll";
    const Outcome run = Host({"open", module, "--in", Path("scene.txt"), "--out", Path("paths.txt")});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(0u, run.exitCode) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("selector 5 (parse): 0 success")) << run.out;
    EXPECT_EQ("fill rgb 0.0000 0.0000 1.0000\nm 50.0000 60.0000\nl 60.0000 60.0000\nl 50.0000 70.0000\nh\n",
              ReadFile(Path("paths.txt")));

    // The same calls painted on the raster: the triangle's inside blue, the
    // page white beside it (72 dpi: a point a pixel, y down from the top).
    const Outcome painted = Host({"open", module, "--in", Path("scene.txt"), "--out", Path("paths.png")});
    ASSERT_TRUE(painted.ended);
    ASSERT_EQ(0u, painted.exitCode) << painted.err;
    HostImage raster;
    std::string error;
    ASSERT_TRUE(LoadImageFile(Path("paths.png"), raster, error)) << error;
    ASSERT_EQ(612, raster.width);
    ASSERT_EQ(792, raster.height);
    const int planes = raster.planes();
    const uint8* inside = raster.row(792 - 63) + 53 * planes;
    const uint8* outside = raster.row(792 - 69) + 59 * planes;
    EXPECT_EQ(0, inside[0]);
    EXPECT_EQ(0, inside[1]);
    EXPECT_EQ(255, inside[2]);
    EXPECT_EQ(255, outside[0]);
    EXPECT_EQ(255, outside[2]);

    // Text through the port: a run noted in page points, glyphs painted.
    WriteFile(Path("hello.txt"), "%SCENE\ncb cm 2 0 0 2 10 20\ncb text 12 50 300\n");
    const Outcome hello = Host({"open", module, "--in", Path("hello.txt"), "--out", Path("hello-paths.txt")});
    ASSERT_TRUE(hello.ended);
    EXPECT_EQ(0u, hello.exitCode) << hello.err << hello.out;
    EXPECT_EQ("text Helvetica 24.0000 110.0000 620.0000\n", ReadFile(Path("hello-paths.txt")));
    const Outcome helloPng = Host({"open", module, "--in", Path("hello.txt"), "--out", Path("hello.png")});
    ASSERT_EQ(0u, helloPng.exitCode) << helloPng.err << helloPng.out;
    HostImage drawn;
    ASSERT_TRUE(LoadImageFile(Path("hello.png"), drawn, error)) << error;
    // The H's left stem: from x 110 + 24 x 0.076 for 24 x 0.088, cap height 0.729.
    int dark = 0;
    for (int y = 792 - 620 - 15; y < 792 - 620 - 2; ++y)
        for (int x = 112; x < 114; ++x) dark += drawn.row(y)[x * drawn.planes()] < 64;
    EXPECT_GT(dark, 20);
    EXPECT_EQ(255, drawn.row(792 - 620 - 8)[105 * drawn.planes()]);

    WriteFile(Path("faulty.txt"), "%SCENE\ncb entry 44\n");
    struct Case {
        std::vector<std::string> words;
        DWORD exitCode;
        const char* message;
    } cases[] = {
        {{"open", module, "--in", Path("scene.txt"), "--out", Path("page.bmp")}, 2, "written as .png"},
        {{"open", module, "--in", Path("missing.txt"), "--out", Path("paths.txt")}, 1, "cannot be opened"},
        {{"open", module, "--in", Path("scene.txt")}, 2, "--in and --out are needed"},
        {{"open", module, "--in", Path("scene.txt"), "--page", "0", "--out", Path("x.txt")}, 2, "out of range"},
        {{"open", module, "--in", Path("scene.txt"), "--pages", "3-2"}, 2, "out of range"},
        {{"open", module, "--in", Path("scene.txt"), "--pages", "1-2", "--out", Path("x.txt")}, 2, "--pages writes nothing"},
        {{"open", module, "--in", Path("faulty.txt"), "--out", Path("x.txt")}, 1, "unexpected 44"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = Host(c.words);
        ASSERT_TRUE(outcome.ended);
        EXPECT_EQ(c.exitCode, outcome.exitCode) << c.message;
        EXPECT_NE(std::string::npos, (outcome.err + outcome.out).find(c.message)) << outcome.err << outcome.out;
    }
}
