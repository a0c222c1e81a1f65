// Lighting from the host's command line: the real lumorahost.exe as a child
// process, with a bump channel, colours and a light list in the key words;
// what it prints back reads back the same; bad words and files are refused
// with a message and exit status 1 or 2.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/DescriptorText.h"
#include "host/HostImage.h"
#include "host/ParameterText.h"
#include "host/tests/Harness.h"

namespace {

// A run that has not ended after this long is a hang: the test fails.
constexpr DWORD kHangLimitMs = 120000;

// What one run of the host left behind. ended stays false both when the process could not start
// and when it was stopped at the time limit, and exitCode starts as 0, so a test must check ended
// before it trusts the code.
struct Outcome {
    bool ended = false;
    DWORD exitCode = 0;
    std::string out, err;
};

// Returns the file's text without carriage returns, so that expected strings can use a bare
// newline. A file that cannot be opened gives an empty string.
std::string ReadWhole(const std::string& path)
{
    std::string bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            bytes.append(buffer, n);
        std::fclose(f);
    }
    bytes.erase(std::remove(bytes.begin(), bytes.end(), '\r'), bytes.end());
    return bytes;
}

// All tests of the suite share one temporary folder. Each test saves the pictures it needs under
// fixed names, then calls Host, whose output files are overwritten by the next call.
class LightingCommandLine : public ::testing::Test {
protected:
    static std::string folder;

    static void SetUpTestSuite()
    {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        // GetTempPathA ends its answer with a backslash, so none is added here. The process id
        // keeps simultaneous runs of this program apart.
        folder = std::string(temp) + "lumora-lighting-cli-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(folder.c_str(), nullptr);
    }
    static void TearDownTestSuite()
    {
        // RemoveDirectoryA removes only an empty folder, so a file name newly used by a test has
        // to be added to this list.
        for (const char* name : {"grey.png", "square.png", "small.png", "out.png", "stdout.txt", "stderr.txt"})
            DeleteFileA(Path(name).c_str());
        RemoveDirectoryA(folder.c_str());
    }

    static std::string Path(const std::string& name) { return folder + "\\" + name; }

    // Runs the host with the given words and waits for it. Both output streams go to files rather
    // than pipes, so a long output cannot fill a pipe and block the child while this side waits.
    static Outcome Host(const std::vector<std::string>& words)
    {
        Outcome outcome;
        // Every word is wrapped in quotes so that blanks, as in a light list, stay inside one
        // argument. Nothing is escaped: a word must not contain a quote or end in a backslash.
        std::string line = "\"" + BinFolder() + "lumorahost.exe\"";
        for (const std::string& w : words)
            line += " \"" + w + "\"";
        // The child can use the two files only if their handles are inheritable, which the TRUE
        // here sets, and if CreateProcessA is told to pass handles on, which its own TRUE does.
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        const std::string outFile = Path("stdout.txt"), errFile = Path("stderr.txt");
        HANDLE out = CreateFileA(outFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        HANDLE err = CreateFileA(errFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        STARTUPINFOA start = {};
        start.cb = sizeof start;
        start.dwFlags = STARTF_USESTDHANDLES;
        start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        start.hStdOutput = out;
        start.hStdError = err;
        PROCESS_INFORMATION process = {};
        // CreateProcessA takes a writable, null-terminated buffer, hence the copy.
        std::vector<char> command(line.begin(), line.end());
        command.push_back('\0');
        const BOOL started =
            CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &process);
        // The child holds its own copies by now. Closing these before the early return covers a
        // failed start too.
        CloseHandle(out);
        CloseHandle(err);
        EXPECT_TRUE(started) << line;
        if (!started)
            return outcome;
        outcome.ended = WaitForSingleObject(process.hProcess, kHangLimitMs) == WAIT_OBJECT_0;
        if (!outcome.ended)
            TerminateProcess(process.hProcess, 99);
        // TerminateProcess returns before the process is gone. This second wait makes the exit
        // code final and the output files complete before they are read; after a normal end it
        // returns at once.
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &outcome.exitCode);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        outcome.out = ReadWhole(outFile);
        outcome.err = ReadWhole(errFile);
        return outcome;
    }

    // A failed ASSERT leaves only this helper: the test is marked as failed but carries on with
    // its next line.
    static void Save(const std::string& name, const HostImage& image)
    {
        std::string error;
        ASSERT_TRUE(SavePng(Path(name), image, error)) << error;
    }

    // One plane makes a grey scale picture, any other number an RGB one; the tests pass 1 or 3.
    // Every byte gets the same value.
    static HostImage Grey(int32 width, int32 height, int16 planes, uint8 value)
    {
        HostImage image = HostImage::make(width, height, planes == 1 ? plugInModeGrayScale : plugInModeRGBColor, planes);
        std::fill(image.pixels.begin(), image.pixels.end(), value);
        return image;
    }
};

std::string LightingCommandLine::folder;

// One word on the command line although it contains blanks. It leaves out keys such as On, which
// the printed list must then fill in.
const char kLight[] = "LghS=[{Clr=255,255,255 Intn=40 LghT=LghD Pstn=0,0 Vct0=60,60}]";

TEST_F(LightingCommandLine, ABumpChannelAndALightListRunAndPrintBackAsTheyRead)
{
    Save("grey.png", Grey(96, 64, 3, 128));
    HostImage square = Grey(96, 64, 1, 0);
    // A white square on black, columns 32 to 63 and rows 16 to 47, serves as the height field.
    for (int32 y = 16; y < 48; ++y)
        for (int32 x = 32; x < 64; ++x)
            square.pixels[(size_t)y * 96 + x] = 255;
    Save("square.png", square);
    // The picture has three planes and --channel adds one more, so BmpC=4 names the square.
    const Outcome run = Host({"run", "lighting", "--in", Path("grey.png"), "--channel", Path("square.png"), "--out",
                              Path("out.png"), kLight, "PrvW=100", "PrvX=72", "AmbB=20", "AmbC=200,100,50", "BmpC=4",
                              "BmpA=100"});
    ASSERT_TRUE(run.ended);
    ASSERT_EQ(run.exitCode, 0u) << run.err;
    // The blank after the last value is part of the search, so that a longer number such as 500
    // does not match.
    EXPECT_NE(run.out.find("AmbC=200,100,50 "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("BmpC=4 WhHi=true BmpA=100 "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("LghS=[{Clr=255,255,255 On=true Intn=40 LghT=LghD Pstn=0,0 Vct0=60,60 "), std::string::npos)
        << run.out;

    // The printed words read back to what the module wrote, and run again.
    ModuleHarness harness("lighting.dll");
    ASSERT_TRUE(harness.Loaded()) << harness.Error();
    // The first line of the output holds the parameters. It is parsed against the module's own
    // keys and formatted again; the same text must come out, which shows that printing loses
    // nothing the parser needs.
    std::string line = run.out.substr(0, run.out.find('\n')), error;
    DescriptorList printed;
    ASSERT_TRUE(ParametersListFromText(harness.Module().Entries()[0], line, printed, error)) << line << ": " << error;
    EXPECT_EQ(FormatDescriptorWords(printed), line);
    HostImage lit;
    ASSERT_TRUE(LoadImageFile(Path("out.png"), lit, error)) << error;
    // The raised square's edges differ from the flat ground around it.
    EXPECT_NE(lit.at(32, 32)[0], lit.at(10, 32)[0]);
    // All three points lie on row 32: column 32 is the square's left edge, 63 its right edge and
    // 10 flat ground. The two edges slope in opposite directions, so the slanting light must treat
    // them differently too.
    EXPECT_NE(lit.at(63, 32)[0], lit.at(10, 32)[0]);
    EXPECT_NE(lit.at(32, 32)[0], lit.at(63, 32)[0]);
}

TEST_F(LightingCommandLine, HelpListsEachLightsKeys)
{
    const Outcome help = Host({"help", "lighting"});
    ASSERT_TRUE(help.ended);
    ASSERT_EQ(help.exitCode, 0u) << help.err;
    EXPECT_NE(help.out.find("AmbC  "), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("colour r,g,b"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("list [{Key=Value ...} ...] of LghS"), std::string::npos) << help.out;
    // Keys shorter than four letters are padded with blanks, and the newline with eight blanks
    // requires the key to start an indented line rather than appear somewhere in a description.
    for (const char* key : {"Clr ", "On  ", "Fcs ", "Intn", "LghT", "Pstn", "Vct0", "Vct1", "Rds "})
        EXPECT_NE(help.out.find(std::string("\n        ") + key), std::string::npos) << key << "\n" << help.out;
    // The bare name LghS already occurs in the description of the list, so the two blanks after it
    // are needed to find the entry for the value.
    for (const char* value : {"LghD", "LghO", "LghS  "})
        EXPECT_NE(help.out.find(value), std::string::npos) << value;
}

TEST_F(LightingCommandLine, BadWordsAndFilesAreRefusedWithAMessage)
{
    Save("grey.png", Grey(96, 64, 3, 128));
    Save("small.png", Grey(20, 20, 1, 128));
    const std::string in = Path("grey.png"), out = Path("out.png");
    // The extra words are appended to an otherwise valid command, so the refusal comes from them.
    // The message need only be a part of what is printed.
    struct Case {
        std::vector<std::string> extra;
        DWORD exitCode;
        const char* message;
    };
    // Exit status 2 stands for words that cannot be read, 1 for words that are well formed but
    // whose file or run fails. small.png is 20 x 20 against a picture of 96 x 64.
    const Case cases[] = {
        {{"--background", "1,2"}, 2, "--background '1,2' is not R,G,B"},
        {{"--foreground", "0,0,256"}, 2, "--foreground '0,0,256'"},
        {{"--colour-picker", "purple"}, 2, "--colour-picker 'purple'"},
        {{"--channel-limit", "-1"}, 2, "--channel-limit '-1'"},
        {{"--host-capability", "300"}, 2, "--host-capability '300'"},
        {{"--channel", Path("missing.png")}, 1, "missing.png"},
        {{"--channel", Path("small.png")}, 1, "--channel"},
        {{"AmbC=1,2"}, 2, "AmbC: '1,2' is not a colour r,g,b"},
        {{"LghS={Rds=4}"}, 2, "is not a list [{Key=Value ...} ...]"},
        {{"LghS=[{Rds=four}]"}, 2, "Rds: 'four' is not a whole number"},
        {{"LghS=[{Nope=1}]"}, 2, "unknown key 'Nope'"},
        {{"LghS=[{LghT=LghX}]"}, 2, "LghT: 'LghX' is not one of LghD LghO LghS"},
        {{"LghS=[{Rds=4}"}, 2, "LghS: '[{Rds=4}' is not a list"},
        {{"LghS=[{Pstn=1,2,3}]"}, 2, "Pstn"},
        // A host without the facility: the module's message is told, the run fails.
        {{"--host-capability", "0"}, 1, "Lumora 3.0"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = {"run", "lighting", "--in", in, "--out", out};
        words.insert(words.end(), c.extra.begin(), c.extra.end());
        // The last extra word names the case in a failure message.
        SCOPED_TRACE(words.back());
        const Outcome o = Host(words);
        ASSERT_TRUE(o.ended) << "hung";
        EXPECT_EQ(o.exitCode, c.exitCode) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    }
}

}  // namespace
