/*
 * Carries out the export, read and write commands from argument list to exit code: 2 for words,
 * names or parameters that cannot be used, 1 for a failed load, run or file, 0 for success. Each
 * command parses its words into a CommandWords, loads the module, picks its first entry of the
 * needed kind and runs it through the export or format host. Export and write also turn the
 * Key=Value words into a descriptor handle, which they dispose of themselves after the run, and
 * report how the module's returned keys differ. The PathParameterFiles prepared before such a run
 * has to be the one handed to PrintWritten after it.
 */
#include "host/ExportCommands.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/Console.h"
#include "host/Descriptors.h"
#include "host/DescriptorText.h"
#include "host/DriverCore.h"
#include "host/ExportHost.h"
#include "host/FormatHost.h"
#include "host/ModuleNames.h"
#include "host/ParameterText.h"
#include "host/Paths.h"
#include "host/PathsText.h"
#include "hostapi/SupportLibrary.h"

const char kExportUsage[] =
    "  lumorahost export <module> --in <image> --out <file> [options] [Key=Value ...]\n"
    "      --out <file>           the file to write: the module's path key, or the answer\n"
    "                             of its Save dialog\n"
    "      --choice <n>           the entry of the Save dialog's list (from 0)\n"
    "      --indexed              the image as indexed colour (at most 256 colours)\n"
    "      --caption <text>       the document's caption\n"
    "      --paths <file>         the document's pen paths, as text: \"path <name>\" lines,\n"
    "                             each followed by its records (fill; closed <n>; open <n>;\n"
    "                             knot <s> h,v h,v h,v in fractions of the image; record <s> ...)\n"
    "      --colour-picker R,G,B|cancel|none   the host colour picker's next answer\n"
    "      --dialog               show the module's dialog\n"
    "  lumorahost read <module> --in <file> --out <file.png>\n"
    "  lumorahost write <module> --in <image> --out <file> [--indexed] [--dialog] [Key=Value ...]\n";

namespace {

// Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so a bare name comes back
// whole; "C:\a\b.png" gives "b.png".
std::string FileName(const std::string& path) { return path.substr(path.find_last_of("\\/") + 1); }

// How a run ended: the code in words, the code and the selector's number
// (the export and format kinds number their selectors differently from filters).
std::string Outcome(int16 result, int16 selector)
{
    // A cancel is told by its word alone, without code or selector, since it is an outcome the
    // user or a prepared answer chose.
    if (result == userCanceledErr)
        return "cancelled";
    return std::string(ResultText(result)) + " (" + std::to_string(result) + ", selector " + std::to_string(selector) +
           ")";
}

// What the three commands share of their words.
struct CommandWords {
    std::string module, in, out, caption, paths;
    std::vector<std::string> words;
    std::vector<RunOptions::ColourPick> picks;
    // -1 stands for no --choice given; ParseWords refuses negative numbers, so the mark cannot
    // clash with a real entry.
    long choice = -1;
    bool indexed = false;
    bool dialog = false;
};

// Walks the words once, each branch taking its value with ++i. The exportWords flag opens the
// words that belong to export, and comparing command with "read" shuts out --indexed, --dialog and
// Key=Value there. A word shut out this way falls through to the unknown option message, as does
// one that starts with a dash and holds '=', such as "--in=x".
bool ParseWords(const char* command, int argc, char** argv, bool exportWords, CommandWords& c)
{
    if (argc < 1) {
        std::fprintf(stderr, "%s needs a module\n", command);
        return false;
    }
    c.module = argv[0];
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        // Checked ahead of the branches below so that their argv[++i] stays inside argc. The value
        // itself is taken as it stands: in "--in --out x" the path for --in becomes "--out".
        if ((a == "--in" || a == "--out" || a == "--choice" || a == "--caption" || a == "--colour-picker" ||
             a == "--paths") &&
            !hasValue) {
            std::fprintf(stderr, "%s needs a value\n", a.c_str());
            return false;
        }
        if (a == "--in") c.in = WindowsPath(argv[++i]);
        else if (a == "--out") c.out = WindowsPath(argv[++i]);
        else if (a == "--indexed" && std::strcmp(command, "read") != 0) c.indexed = true;
        else if (a == "--dialog" && std::strcmp(command, "read") != 0) c.dialog = true;
        else if (a == "--choice" && exportWords) {
            char* end = nullptr;
            c.choice = std::strtol(argv[++i], &end, 10);
            // An empty value has no digits, and "12x" leaves end on the x, so both are refused
            // although strtol returns a number. A value too large for long comes back as LONG_MAX
            // and fails the upper limit.
            if (!*argv[i] || *end || c.choice < 0 || c.choice > 9999) {
                std::fprintf(stderr, "--choice '%s' is not a whole number from 0 to 9999\n", argv[i]);
                return false;
            }
        } else if (a == "--caption" && exportWords) c.caption = argv[++i];
        else if (a == "--paths" && exportWords) c.paths = WindowsPath(argv[++i]);
        else if (a == "--colour-picker" && exportWords) {
            const std::string text = argv[++i];
            RunOptions::ColourPick pick;
            std::string error;
            uint8 colour[4] = {};
            // The two words stand for answers without a colour: a cancelled picker, and a host
            // that has none to offer. Anything else has to parse as a triple.
            if (text == "cancel")
                pick.result = 1;
            else if (text == "none")
                pick.result = errPlugInHostInsufficient;
            else if (ParseColourTriple("--colour-picker", text, colour, error))
                std::memcpy(pick.colour, colour, 3);
            else {
                std::fprintf(stderr, "%s, cancel or none\n", error.c_str());
                return false;
            }
            // The option may be repeated; the picks keep their order, and AnswerColourPick gives
            // the first to the module's first request, the second to the next.
            c.picks.push_back(pick);
        } else if (a.find('=') != std::string::npos && a[0] != '-' && std::strcmp(command, "read") != 0)
            c.words.push_back(a);
        else {
            std::fprintf(stderr, "%s: unknown option %s\n", command, a.c_str());
            return false;
        }
    }
    if (c.in.empty() || c.out.empty()) {
        std::fprintf(stderr, "%s needs --in and --out\n", command);
        return false;
    }
    return true;
}

// The module and its first entry of kind; false with a message otherwise.
bool LoadDocument(const CommandWords& c, HostImage& image)
{
    std::string error;
    // Loads the --in image and, with --indexed, converts it; every failure is told on stderr
    // before false is returned.
    if (!LoadImageFile(c.in, image, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    // Refused before any conversion is tried. The upper limit also keeps both sides within the
    // int16 row and column fields that the export record casts them to, whose largest value is
    // 32767.
    if (image.width <= 0 || image.height <= 0 || image.width > 30000 || image.height > 30000) {
        std::fprintf(stderr, "%s: the image must be 1 to 30000 pixels on each side\n", c.in.c_str());
        return false;
    }
    if (c.indexed) {
        // The conversion reads image while it fills a second one, so the result replaces the
        // original after it has succeeded.
        HostImage indexed;
        if (!MakeIndexedImage(image, indexed, error)) {
            std::fprintf(stderr, "--indexed: %s\n", error.c_str());
            return false;
        }
        image = std::move(indexed);
    }
    return true;
}

// The pen paths of a --paths file; false after telling why not.
bool ReadPaths(const std::string& file, std::vector<HostPath>& paths)
{
    // Far more than the record limit's worth of text.
    constexpr size_t kMostBytes = 64u << 20;
    std::string text;
    FILE* f = OpenFile(file, "rb");
    if (!f) {
        std::fprintf(stderr, "--paths %s: cannot open the file\n", file.c_str());
        return false;
    }
    char chunk[65536];
    size_t n;
    // Stops reading once the text has passed the limit, so an oversized file costs at most one
    // more 64 KB chunk of memory. That last chunk is kept on purpose: it pushes the size above
    // kMostBytes, which is how the check below tells a file that is too large.
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && text.size() <= kMostBytes)
        text.append(chunk, n);
    // Has to be asked before fclose, after which the stream may no longer be used.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed || text.size() > kMostBytes) {
        std::fprintf(stderr, "--paths %s: %s\n", file.c_str(), failed ? "cannot read the file" : "the file is too large");
        return false;
    }
    std::vector<PathRecordsText> read;
    std::string error;
    if (!ParsePathsText(text, read, error)) {
        std::fprintf(stderr, "--paths %s: %s\n", file.c_str(), error.c_str());
        return false;
    }
    // The caller's list is touched after the whole text has parsed, so a bad file leaves it as it
    // was.
    paths.clear();
    for (PathRecordsText& p : read)
        paths.push_back(HostPath{p.name, std::move(p.records)});
    return true;
}

// Tells what the module changed or dropped of the given keys, and prints what
// it wrote back as Key=Value words.
void PrintWritten(Handle& written, DescriptorList given, const PathParameterFiles& files)
{
    DescriptorList list;
    // A null handle or one that cannot be read leaves list empty and have false; the comparison
    // below still runs, but no words are printed.
    const bool have = written && DescriptorListFromHandle(written, list) == noErr;
    // given is the function's own copy, so turning its prepared paths back into the user's names
    // leaves the caller's list alone. Both sides are restored before they are compared; otherwise
    // the host's rewriting of a path could show up as a change by the module.
    files.RestoreGiven(given);
    files.RestoreNames(list);
    for (const std::string& line : ChangedValues(given, list))
        std::fprintf(stderr, "%s\n", line.c_str());
    // The words go to stdout and the remarks about changes to stderr, so a script can capture the
    // keys alone.
    if (have && !list.empty())
        std::printf("%s\n", FormatDescriptorWords(list).c_str());
    // Takes over the handle: it is disposed of here and the caller's variable set to null, so that
    // nothing uses or frees it again.
    if (written)
        DisposeHandle(written);
    written = nullptr;
}

// The given keys (the output file under outputKey unless given) with every
// path made a full Windows path in the ANSI code page; false after telling
// why not.
bool ParametersOf(const ModuleEntry& entry, const CommandWords& c, OSType outputKey, DescriptorList& given,
                  PathParameterFiles& files)
{
    std::string error;
    bool ok = ParametersListFromWords(entry, c.words, given, error);
    // With an output key of 0 no path is added, and a key the user gave by hand wins over --out.
    // The explicit '\0' becomes part of the string, so the alias data carries its own terminator.
    if (ok && outputKey && !given.Find(outputKey))
        given.AddAlias(outputKey, c.out + '\0');
    // Runs after the output path has been added, so that path is prepared like the given ones. The
    // chain of ok keeps the message of the first step that failed.
    ok = ok && files.Prepare(entry, given, true, error, outputKey);
    if (!ok)
        std::fprintf(stderr, "%s\n", error.c_str());
    return ok;
}

}  // namespace

// Looks the name up, loads what it finds and scans the entries in order. index may be used after
// true alone: when no entry matches, it has run up to the entry count.
bool LoadEntry(const std::string& name, OSType kind, LoadedModule& module, size_t& index)
{
    std::string error, path;
    if (!FindModule(name, path, error) || !module.Load(path, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    for (index = 0; index < module.Entries().size(); ++index)
        if (module.Entries()[index].kind == kind)
            return true;
    // Names the kind of the module's first entry as a hint to which command would suit; a module
    // without entries is called "different".
    std::fprintf(stderr, "%s: no %s entry (a %s module)\n", name.c_str(), FourCCText(kind).c_str(),
                 module.Entries().empty() ? "different" : FourCCText(module.Entries()[0].kind).c_str());
    return false;
}

int ExportCommand(int argc, char** argv)
{
    CommandWords c;
    // Words are checked before the module is loaded, so a mistyped option runs none of its code.
    if (!ParseWords("export", argc, argv, true, c))
        return 2;
    LoadedModule module;
    size_t index = 0;
    if (!LoadEntry(c.module, kKindExport, module, index))
        return 1;
    const ModuleEntry& entry = module.Entries()[index];
    // The module writes the file through its own ANSI calls.
    std::string saveAs, error;
    // Turns --out into a path the module can open; this form goes to the Save dialog, while c.out
    // stays in use for the host's own file calls.
    if (!ModulePath("--out", c.out, saveAs, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    DescriptorList given;
    PathParameterFiles files;
    if (!ParametersOf(entry, c, OutputPathKey(entry), given, files))
        return 2;
    HostImage image;
    if (!LoadDocument(c, image))
        return 1;
    std::vector<HostPath> paths;
    if (!c.paths.empty() && !ReadPaths(c.paths, paths))
        return 1;
    // Null tells the run that no parameters were given, as opposed to an empty list. The handle
    // stays with this function.
    Handle parameters = given.empty() ? nullptr : DescriptorListToHandle(given);
    ExportOptions options;
    options.paths = std::move(paths);
    options.parameters = parameters;
    options.showDialog = c.dialog;
    // Without --dialog nobody is expected to answer a window, so modal windows are closed instead
    // of holding up the run; with it they are left to the user.
    options.closeModalWindows = !c.dialog;
    options.saveAs = saveAs;
    options.choice = (int32)c.choice;
    options.documentName = FileName(c.in);
    options.colourPicks = c.picks;
    if (!c.caption.empty())
        options.captionBlock = MakeCaptionBlock(c.caption);
    // The file is the export's to make: an old one would only raise the Save
    // dialog's question whether to replace it.
    RemoveFile(c.out);
    ModuleState state;
    const ExportReport report = RunExportModule(module, index, state, image, options);
    if (parameters)
        DisposeHandle(parameters);
    const std::string name = Utf8(entry.name, entry.codePage);
    if (report.result != 0) {
        std::fprintf(stderr, "%s: %s%s%s\n", name.c_str(), Outcome(report.result, report.failedSelector).c_str(),
                     report.error.empty() ? "" : ": ", report.error.c_str());
        DisposeHandle(state.parameters);
        return 1;
    }
    // A module may report success without writing anything, for instance after a dialog that went
    // unanswered, so its result code is not enough.
    if (!FileExists(c.out)) {
        std::fprintf(stderr, "%s: the export wrote no file %s\n", name.c_str(), c.out.c_str());
        DisposeHandle(state.parameters);
        return 1;
    }
    PrintWritten(state.parameters, given, files);
    return 0;
}

int ReadCommand(int argc, char** argv)
{
    CommandWords c;
    if (!ParseWords("read", argc, argv, false, c))
        return 2;
    // Settled before the module is loaded, as any other extension would fail only after the whole
    // file had been read.
    if (ExtensionOf(c.out) != "png") {
        std::fprintf(stderr, "--out %s: the host writes PNG files only; name the output .png\n", c.out.c_str());
        return 2;
    }
    LoadedModule module;
    size_t index = 0;
    if (!LoadEntry(c.module, kKindFormat, module, index))
        return 1;
    const ModuleEntry& entry = module.Entries()[index];
    FormatOptions options;
    options.closeModalWindows = true;
    ModuleState state;
    FormatDocument document;
    HostImage image;
    // Lives until the command returns, so the name is set throughout the format run below.
    RunningModuleName named(entry);
    const FormatReport report =
        ReadWithFormat((FormatEntryProc)module.Entry(index), state, document, c.in, image, options);
    // Read takes no keys and prints none, so what the module left is released at once, ahead of
    // both the failure and the success path.
    if (state.parameters)
        DisposeHandle(state.parameters);
    if (report.result != 0) {
        std::fprintf(stderr, "%s: %s%s%s\n", Utf8(entry.name, entry.codePage).c_str(),
                     Outcome(report.result, report.failedSelector).c_str(),
                     report.error.empty() ? "" : ": ", report.error.c_str());
        return 1;
    }
    std::string error;
    // An indexed image is expanded to its colours for the PNG; the line printed below still
    // describes the image as the module delivered it.
    if (!SavePng(c.out, ExpandIndexedImage(image), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("%d x %d, mode %d, %d planes, extra data %u bytes\n", (int)image.width, (int)image.height,
                (int)image.mode, (int)image.planes(), (unsigned)image.extraData.size());
    return 0;
}

int WriteCommand(int argc, char** argv)
{
    CommandWords c;
    if (!ParseWords("write", argc, argv, false, c))
        return 2;
    LoadedModule module;
    size_t index = 0;
    if (!LoadEntry(c.module, kKindFormat, module, index))
        return 1;
    const ModuleEntry& entry = module.Entries()[index];
    DescriptorList given;
    PathParameterFiles files;
    // The key 0 adds no output path to the parameters: a format module gets its file from
    // WriteWithFormat, which is handed c.out directly.
    if (!ParametersOf(entry, c, 0, given, files))
        return 2;
    HostImage image;
    if (!LoadDocument(c, image))
        return 1;
    Handle parameters = given.empty() ? nullptr : DescriptorListToHandle(given);
    FormatOptions options;
    options.parameters = parameters;
    options.showDialog = c.dialog;
    options.closeModalWindows = !c.dialog;
    ModuleState state;
    FormatDocument document;
    RunningModuleName named(entry);
    const FormatReport report =
        WriteWithFormat((FormatEntryProc)module.Entry(index), state, document, image, c.out, options);
    // The given handle is freed whatever the result. What the module wrote back sits in
    // state.parameters, freed on failure here and by PrintWritten on success.
    if (parameters)
        DisposeHandle(parameters);
    if (report.result != 0) {
        std::fprintf(stderr, "%s: %s%s%s\n", Utf8(entry.name, entry.codePage).c_str(),
                     Outcome(report.result, report.failedSelector).c_str(),
                     report.error.empty() ? "" : ": ", report.error.c_str());
        if (state.parameters)
            DisposeHandle(state.parameters);
        return 1;
    }
    PrintWritten(state.parameters, given, files);
    return 0;
}
