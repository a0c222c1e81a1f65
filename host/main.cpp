// The host stand-in's command line: lists modules and their keys, runs one on
// an image file, or applies every built filter to a generated sample (the
// main job).

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/AutomateCommand.h"
#include "host/Console.h"
#include "host/Descriptors.h"
#include "host/DescriptorText.h"
#include "host/ExportCommands.h"
#include "host/ExportHost.h"
#include "host/Extensions.h"
#include "host/FormatHost.h"
#include "host/HostImage.h"
#include "host/HostServices.h"
#include "host/LayeredWriter.h"
#include "host/ModalWatcher.h"
#include "host/ModuleLoader.h"
#include "host/ModuleNames.h"
#include "host/OpCommand.h"
#include "host/ParameterText.h"
#include "host/ParserCommands.h"
#include "host/Paths.h"
#include "host/RoutineTables.h"
#include "host/SampleJob.h"
#include "hostapi/SupportLibrary.h"

namespace {

// Each filter's folder (its DLL's name), the effect it gives and one command.
struct ModuleGuide {
    // GuideOf compares this with the DLL's name without its extension, exactly and with case
    // counting, so a row spelled differently from the file is never found.
    const char* folder;
    // Help prints this in place of the entry's own name, one line per module, so it has to cover
    // every entry the module has.
    const char* effect;
    // Printed after the program's name as a command to copy, but also read by code:
    // BaseElementWords searches it for an object or list key, such as LghS=[{...}], and takes the
    // members inside as the element that member ranges are probed in. Changing such an example
    // changes what the help command measures.
    const char* example;
};
// A module without a row still lists and runs: Help then shows its entry's own name and no
// example. The order of the rows does not matter as long as each folder appears once, because the
// search stops at the first match.
const ModuleGuide kGuide[] = {
    {"alternatives", "variations: colour balance, saturation and levels by channel",
     "run alternatives --in photo.png --out warm.png Strt=20 RdGm=1.2"},
    {"blocks", "extrude: blocks or pyramids rising out of the image", "run blocks --in photo.png --out out.png ExtS=20 ExtD=40 ExtT=Pyrm"},
    {"bulge", "spherize: the image wrapped round a sphere or cylinder", "run bulge --in photo.png --out out.png Amnt=75 SphM=HrzO"},
    {"clampsize", "fit image (an automation module): the front document resized into a box of Wdth x Hght "
                  "pixels keeping its proportions",
     "automate clampsize --in photo.png --out fitted.png Wdth=256#Pxl Hght=256#Pxl"},
    {"curveimport", "PDF path import (a parser module, kind LQYM): one page's paths, colours, clips, images and text handed to the host's graphics callbacks, font services and port, its paths becoming the document's pen paths (--out paths.txt) or all of it painted (--out page.png); --dialog lets it show its page picker and warnings",
     "open curveimport --in drawing.pdf --page 2 --out paths.txt"},
    {"curvesave", "paths export: the document's pen paths (--paths: a text of path records) as a vector-drawing text file, at their size in points",
     "export curvesave --in photo.png --out paths.dl --paths shapes.txt --choice 1"},
    {"edgeblur", "smart blur: blurs within edges, keeps the edges", "run edgeblur --in photo.png --out out.png Rds=5 Thsh=30"},
    {"glare", "lens flare: a camera flare screened into the image, its core at FlrC (fractions of the width and height), ghosts along the line through the image centre; lenses Zm, Nkn (35 mm), Nkn1 (105 mm) and PnVs (a streak lens)",
     "run glare --in photo.png --out out.png Brgh=130 FlrC=0.3,0.35 Lns=Nkn1"},
    {"gust", "wind: streaks blown from one side", "run gust --in photo.png --out out.png WndM=Blst Drct=Rght"},
    {"halfinvert", "solarize: inverts the bright half of the tones", "run halfinvert --in photo.png --out out.png"},
    {"indexedexport", "GIF89a export (an export module): exact, adaptive (median cut, dithered), system or file "
                      "palettes of 2-256 colours, transparency from the RGB image's transparency plane or from an "
                      "indexed image's alpha channel or picked entries, interlace, the caption as a comment",
     "export indexedexport --in photo.png --out photo.gif GFPL=GFPA GFCL=128"},
    {"lighting", "lighting effects: up to 16 coloured lights, with a channel as a bump map (--channel bumps.png BmpC=4)",
     "run lighting --in photo.png --out out.png \"LghS=[{Clr=255,255,0 LghT=LghS Intn=98 Fcs=0 Pstn=0,0 Vct0=30,30 Vct1=-15,15}]\" PrvW=100 PrvX=72"},
    {"nimbus", "clouds (--entry 0): soft clouds between the foreground and background colours; cloud texture "
               "(--entry 1): their difference with the image; Alt held at the start gives the contrasted variant",
     "run nimbus --in photo.png --out out.png --foreground 20,40,120 --background 255,255,255"},
    {"offsetmap", "displace: shifts pixels by a map image", "run offsetmap --in photo.png --out out.png DspF=map.png HrzS=10 VrtS=10"},
    {"pagereader", "PDF pages (a parser module): one page of a PDF file drawn at --dpi into a PNG; --dialog picks the page",
     "open pagereader --in file.pdf --page 2 --dpi 150 --out page.png"},
    {"proofsheet", "contact sheet (an automation module): every image of the folder InpD as a thumbnail in a "
                   "grid of Cols x Rows on sheets of Wdth x Hght points at Rslt pixels per inch",
     "automate proofsheet --out sheet.png InpD=photos Wdth=576#Rlt Hght=720#Rlt Rslt=72#Rsl Md=RGBM "
     "RowO=true Cols=5 Rows=6"},
    {"radial", "polar coordinates: rectangular to polar and back", "run radial --in photo.png --out out.png Cnvr=RctP"},
    {"shapewrap", "3D transform: the image wrapped onto boxes, spheres and cylinders (solids of revolution) built "
                  "over it and turned in 3D, in its editor or from a scene script (--scene: box x0,y0 x1,y1; "
                  "sphere x0,y0 x1,y1; cylinder x0,y0 x1,y1; anchor add x,y; anchor move i x,y; anchor sharp i; "
                  "anchor smooth i; anchor delete i; handle i x,y; orbit dx,dy; dolly v; fov m,b; all in target "
                  "pixels)",
     "run shapewrap --in photo.png --out out.png --scene \"sphere 100,256 412,256; orbit 90,0\" Alis=AnHi"},
    {"skew", "shear: rows shifted along a curve", "run skew --in photo.png --out out.png ShrP=\"0,1;20,64;0,128\""},
    {"slabs", "tiles: the image cut into shifted tiles", "run slabs --in photo.png --out out.png TlNm=8 TlOf=20"},
    {"squeeze", "pinch: squeezes towards or away from the centre", "run squeeze --in photo.png --out out.png Amnt=60"},
    {"texture", "texture fill: a greyscale picture (a greyscale or duotone layered file, or a grey image) repeated "
                "over the image from its top-left corner, the same grey in every channel",
     "run texture --in photo.png --out out.png TxtF=texture.png"},
    {"tgafile", "Targa files: written at 16, 24 or 32 bits (write), read back into an image (read)",
     "write tgafile --in photo.png --out out.tga BtDp=32"},
    {"undulate", "wave: ripples from several wave generators", "run undulate --in photo.png --out out.png NmbG=3 Wvtp=WvTr"},
    {"vortex", "twirl: turns the centre more than the edges", "run vortex --in photo.png --out out.png Angl=200"},
};

// Both kinds of separator count. For a bare name find_last_of gives npos, and npos + 1 wraps round
// to 0, so the whole text comes back unchanged.
std::string FileName(const std::string& path) { return path.substr(path.find_last_of("\\/") + 1); }

std::string FolderOf(const std::string& path)
{
    std::string name = FileName(path);
    // Cuts at the last dot only: "x\bulge.dll" gives "bulge". A name without a dot stays whole,
    // since the npos from find_last_of is then taken as the length.
    return name.substr(0, name.find_last_of('.'));
}

// The result points into the static table and so stays valid for the whole run; null means the
// module has no row, which callers must test for.
const ModuleGuide* GuideOf(const std::string& folder)
{
    for (const ModuleGuide& g : kGuide)
        if (folder == g.folder)
            return &g;
    return nullptr;
}

bool WholeNumber(const char* text, long low, long high, long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    // An empty text fails on *text, and "12x" fails because strtol stops at the x and leaves *end
    // set. errno catches a number too large for long, which strtol would otherwise hand back as
    // the largest long, a value that could pass the upper limit. Note that value is written even
    // when the answer is false.
    return *text && !*end && errno == 0 && value >= low && value <= high;
}

// An output the host writes as PNG must say so: another extension would
// name a file of another format holding PNG bytes.
bool PngOutputName(const std::string& out)
{
    if (ExtensionOf(out) == "png")
        return true;
    std::fprintf(stderr, "--out %s: the host writes PNG files only; name the output .png\n", out.c_str());
    return false;
}

// Returns 2, the exit code for a wrong command line, so that a command can end with "return
// Usage()". Callers that were asked for the text pass stdout and ignore the result, returning 0
// themselves.
int Usage(FILE* out = stderr)
{
    // The arguments must follow the order of the %s marks: four together for the other commands'
    // usage texts, and the last one for the plug-in folder in the closing lines.
    std::fprintf(out,
        "usage (lumorahost --help or -h: this text):\n"
        "  lumorahost list [folder] [--keys]    modules and their entries (--keys: and their keys)\n"
        "  lumorahost help [module]             the modules, or every key of one module\n"
        "  lumorahost run <module> --in <image> --out <file.png> [options] [Key=Value ...]\n"
        "      --entry <n>            entry of a module with several (default 0)\n"
        "      --mask <grey image>    selection mask of the image's size\n"
        "      --rect l,t,r,b         area to filter, inside the image (default the whole image)\n"
        "      --background R,G,B     the document's background colour (default 255,255,255)\n"
        "      --foreground R,G,B     the document's foreground colour (default 0,0,0)\n"
        "      --channel <grey image> an extra channel of the image's size (repeatable)\n"
        "      --channel-limit <n>    the highest channel number the host delivers\n"
        "      --host-capability 0|1  the host's capability byte (default 1)\n"
        "      --colour-picker R,G,B|cancel|none\n"
        "                             the host colour picker's next answer (repeatable;\n"
        "                             none: no picker, the module's own dialog)\n"
        "      --dialog               show the module's dialog\n"
        "      --interp nearest|bilinear|bicubic\n"
        "      --threads <n>          worker threads, 1 to 64\n"
        "      --progress             progress bar on standard error\n"
        "      --cancel-after <n>     the host's cancel check says yes from its n-th call\n"
        "      --scene <script|@file> a scene script for a module that takes one (shapewrap):\n"
        "                             box x0,y0 x1,y1; sphere x0,y0 x1,y1; cylinder x0,y0 x1,y1;\n"
        "                             anchor add x,y; anchor move i x,y; anchor sharp i;\n"
        "                             anchor smooth i; anchor delete i; handle i x,y;\n"
        "                             orbit dx,dy; dolly v; fov m,b (target pixels, y down)\n"
        "    Keys: integers, numbers (33.3), true/false, enumeration codes, files (PNG,\n"
        "    JPEG, BMP or layered), points x,y;x,y;..., colours r,g,b, objects\n"
        "    {Key=Value ...} and lists of them [{...} {...}] (see: lumorahost help <module>).\n"
        "%s%s%s%s"
        "  --extensions none|<names>  the extension modules started (default every one)\n"
        "  lumorahost about <module> [--entry <n>]   the about box's texts (closed at once)\n"
        "  lumorahost sample <output folder> [--size WxH]\n"
        "A module is a DLL path or the name of a built module (bulge) in %s.\n"
        "Paths may be Windows or Linux paths (/tmp/x.png, ./sub/x.png), in any script.\n",
        kExportUsage, kAutomateUsage, kOpenUsage, kOpUsage, DefaultPluginFolder().c_str());
    return 2;
}

// The image with one more plane after its others, an extra channel made
// from the luminance of a file of the image's size.
bool AddExtraChannel(HostImage& image, const std::string& file, std::string& error)
{
    std::vector<uint8> channel;
    // Nothing has touched the image yet, so a file that cannot be read or has another size leaves
    // it as it was.
    if (!LoadMaskFile(file, image.width, image.height, channel, error))
        return false;
    // A pixel's planes lie next to each other, so one more plane moves every pixel after the
    // first. That is why a wider image is built and filled rather than the old one extended.
    HostImage grown = HostImage::make(image.width, image.height, image.mode, image.colourPlanes,
                                      image.transparencyPlanes, (int16)(image.otherMaskPlanes + 1));
    grown.layerMaskPlanes = image.layerMaskPlanes;
    const int32 planes = image.planes();
    for (int32 y = 0; y < image.height; ++y)
        for (int32 x = 0; x < image.width; ++x) {
            // The old planes keep their numbers and the new one takes the next: with 3 planes
            // before, bytes 0 to 2 are copied and the channel's value becomes byte 3. The size_t
            // cast comes before the multiplication, so the channel index is not computed in 32
            // bits on a 64-bit build.
            std::memcpy(grown.at(x, y), image.at(x, y), (size_t)planes);
            grown.at(x, y)[planes] = channel[(size_t)y * image.width + x];
        }
    image = std::move(grown);
    return true;
}

// "R,G,B" (the colour chosen), "cancel" (answers 1) or "none" (no picker).
bool ParseColourPick(const std::string& text, RunOptions::ColourPick& pick, std::string& error)
{
    // The two words are tested before the triple, because anything else is read as a colour and
    // reported as a bad one.
    if (text == "cancel") {
        pick.result = 1;
        return true;
    }
    if (text == "none") {
        pick.result = errPlugInHostInsufficient;
        return true;
    }
    uint8 colour[4] = {};
    if (!ParseColourTriple("--colour-picker", text, colour, error)) {
        // The triple's own message only knows about colours, so the two words this option also
        // takes are added to it.
        error += ", cancel or none";
        return false;
    }
    pick.result = noErr;
    std::memcpy(pick.colour, colour, 3);
    return true;
}

// The module a command names, loaded; false after telling why.
bool LoadNamedModule(const std::string& name, LoadedModule& module)
{
    std::string path, error;
    // The || keeps Load from running on a path that was not found, and both calls report through
    // the same error text, so one print serves either failure.
    if (!FindModule(name, path, error) || !module.Load(path, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    return true;
}

// The written-back list of a silent run of the entry on a small generated
// image with the keys given (and a generated map for each file key a filter
// needs, a temporary file for an export's or format's output): what the
// module kept of them. False and a message when the run fails.
bool SilentRun(const LoadedModule& module, size_t index, const DescriptorList& keys, DescriptorList& written,
               std::string& error)
{
    // The entry is borrowed from the module, which has to stay loaded until this run has ended.
    const ModuleEntry& entry = module.Entries()[index];
    if (entry.kind == kKindAutomation)
        return AutomationSilentRun(module, index, keys, written, error);
    // RGB is preferred; greyscale is used only by an entry that does not take RGB. An entry that
    // takes neither cannot be tried at all, which the caller sees as a failed run with this
    // message.
    const bool rgb = entry.SupportsMode(plugInModeRGBColor);
    written = DescriptorList();
    if (!rgb && !entry.SupportsMode(plugInModeGrayScale)) {
        error = "no default run: the entry takes neither RGB nor greyscale images";
        return false;
    }
    HostImage image = MakeSampleImage(64, 64);
    if (!rgb) {
        HostImage grey = HostImage::make(image.width, image.height, plugInModeGrayScale, 1);
        // The grey value is the sample's green byte: with three bytes per pixel, pixel 10 starts
        // at byte 30 and its green is byte 31. No weighting is done, since the run only needs some
        // picture with tones in it.
        for (int32 i = 0; i < image.width * image.height; ++i)
            grey.pixels[(size_t)i] = image.pixels[(size_t)i * 3 + 1];
        image = std::move(grey);
    }
    // Files the run makes or is given go when it ends.
    struct Temporary {
        std::vector<std::string> files;
        ~Temporary()
        {
            for (const std::string& f : files)
                RemoveFile(f);
        }
    } temporary;
    // Keeps two spellings of one file: the host's own path goes into temporary.files, for writing
    // and removal, and ansi receives the path that is put into the module's keys. Whatever went
    // wrong, the message is replaced by one that says the run could not be tried.
    auto newFile = [&](std::string& ansi) {
        const std::string file = NewTemporaryFile("lud");
        if (file.empty() || !AnsiPathOf(file, ansi, error)) {
            error = "no default run: no temporary file";
            return false;
        }
        temporary.files.push_back(file);
        return true;
    };
    // A copy, because output and map paths are added below; the caller's list must not gain keys
    // that the user never gave.
    DescriptorList given = keys;
    std::string output;
    // Only exports and formats get an output file, and it is made first. The code below counts on
    // that: files.front() is the output for those kinds, while for a filter the only file in the
    // list can be the map.
    if (entry.kind != kKindFilter && !newFile(output))
        return false;
    const OSType outputKey = entry.kind == kKindExport ? OutputPathKey(entry) : 0;
    // An output path the caller gave is left alone. The appended '\0' becomes part of the alias
    // value itself, so the path is stored together with its terminator.
    if (outputKey && !given.Find(outputKey))
        given.AddAlias(outputKey, output + '\0');
    std::string map;
    for (const ScriptParameter& p : entry.parameters) {
        if (entry.kind != kKindFilter || p.type != typeAlias || p.IsOptional() || given.Find(p.key))
            continue;
        // The map is made when the first such key turns up and then shared: with two required file
        // keys the second reuses the same path. files.back() below is the map because newFile has
        // just added it.
        if (map.empty()) {
            if (!newFile(map))
                return false;
            // One grey channel: a displacement map and a texture alike.
            LayeredImage grey = LayeredFromHostImage(MakeSampleImage(32, 32), 1);
            grey.colourMode = plugInModeGrayScale;
            if (!WriteLayeredFile(temporary.files.back(), grey, LayeredFileOptions(), error))
                return false;
        }
        given.AddAlias(p.key, map + '\0');
    }
    // With no keys the module gets a null handle rather than an empty list, and so runs on its own
    // defaults. This is how DefaultParameters learns them.
    Handle parameters = given.empty() ? nullptr : DescriptorListToHandle(given);
    ModuleState state;
    int16 result = 0;
    std::string outcome;
    if (entry.kind == kKindExport) {
        ExportOptions options;
        options.parameters = parameters;
        options.closeModalWindows = true;
        options.saveAs = output;
        // The export begins with nothing at its output path. The name stays in temporary.files, so
        // whatever the module writes there is still removed when the run ends.
        RemoveFile(temporary.files.front());
        const ExportReport report = RunExportModule(module, index, state, image, options);
        result = report.result;
        outcome = std::string(ResultText(result)) + " (" + std::to_string(result) + ")";
    } else if (entry.kind == kKindFormat) {
        FormatOptions options;
        options.parameters = parameters;
        options.closeModalWindows = true;
        FormatDocument document;
        const FormatReport report = WriteWithFormat((FormatEntryProc)module.Entry(index), state, document, image,
                                                    temporary.files.front(), options);
        result = report.result;
        outcome = std::string(ResultText(result)) + " (" + std::to_string(result) + ")" +
                  (report.error.empty() ? "" : ": " + report.error);
    } else {
        RunOptions options;
        options.parameters = parameters;
        options.closeModalWindows = true;
        // Each silent run has a new host and a new ModuleState, so nothing a probe leaves behind
        // can colour the next one. ProbeRange depends on this when it compares runs.
        std::unique_ptr<FilterHost> host = MakeFilterHost();
        const RunReport report = RunModule(*host, module, index, state, image, options);
        result = report.result;
        // The last argument says whether the host's cancel check answered yes. It is false here
        // because these options never ask for a cancel, so a cancelled result came from the module
        // itself.
        outcome = RunOutcomeText(report.result, report.failedSelector, false);
        // A scene error explains more than the result code, so it is added first. Otherwise a
        // module that exports SceneScript and answers "cancelled" is taken to have had no scene to
        // draw, and the text names the two options that would supply one.
        if (result != 0 && !report.sceneError.empty())
            outcome += ": " + report.sceneError;
        else if (result == userCanceledErr && GetProcAddress((HMODULE)module.Handle(), "SceneScript"))
            outcome += ": without a scene (--scene) or its editor (--dialog) the module has nothing to render";
    }
    // Two handles are let go here: the one built from the given keys, and below it the one the
    // module left in state.parameters. Both go whether the run worked or not.
    if (parameters)
        DisposeHandle(parameters);
    bool ok = result == 0;
    if (!ok)
        error = "the default run stopped: " + outcome;
    // A module may write nothing back. The run then still counts as good and written stays empty,
    // which PrintKeys shows as a default not written back. After a failed run the handle is only
    // disposed of, not read.
    if (state.parameters) {
        if (ok && DescriptorListFromHandle(state.parameters, written) != noErr) {
            error = "the default run wrote damaged parameters";
            ok = false;
        }
        DisposeHandle(state.parameters);
    }
    return ok;
}

std::string FormatNumber(double value)
{
    char text[32];
    // Whole values print all their digits, so the probe value reads 1000000000 and not 1e+09;
    // others use %g, with six significant digits. The text is not only shown: RunWithMember puts
    // it into a Key=Value word that is parsed again.
    std::snprintf(text, sizeof text, value == (double)(long long)value ? "%.0f" : "%g", value);
    return text;
}

bool DefaultParameters(const LoadedModule& module, size_t index, DescriptorList& defaults, std::string& error)
{
    // With no keys given, what the module writes back is its defaults. The exceptions are keys
    // SilentRun had to fill in itself, such as a required map file.
    return SilentRun(module, index, DescriptorList(), defaults, error);
}

// What the module keeps of a number key given far past any range in either
// direction: the edges it clamps to. A value kept as given has no edge that
// side; one the module does not keep steadily (two neighbours far out kept
// apart) wraps. Where it refuses the run instead (it checks the value), the
// edge is the last value it takes, found by halving the distance from the
// default.
struct KeyRange {
    // These flags say whether low and high mean anything: a number without its flag is just the
    // initial 0, not a measured edge.
    bool lowEdge = false, highEdge = false;
    // Set only together with the matching edge flag. They change how RangeText words the edge, not
    // its value.
    bool lowRefused = false, highRefused = false;   // past the edge the run is refused, not clamped
    double low = 0, high = 0;
    std::string trouble;   // how values far out fare when they are neither clamped nor refused
};

// False for a key that is absent or holds something other than an integer or a float, and value is
// then left as it was. Callers rely on this to tell "not written back" from a written 0.
bool NumberOf(const DescriptorList& list, OSType key, double& value)
{
    const DescriptorItem* item = list.Find(key);
    if (!item)
        return false;
    if (item->value.type == typeInteger) {
        value = item->value.integer;
        return true;
    }
    if (item->value.type == typeFloat) {
        value = item->value.number;
        return true;
    }
    return false;
}

// What one probe showed: refused means the run failed for whatever reason, dropped that it
// succeeded but wrote back no number for the key, kept that a number came back. The halving in
// ProbeRange only asks whether a value was refused, so dropped counts there as taken.
enum class Kept { refused, dropped, kept };

// A silent run with one number key at a given value: whether the module took
// it, and as what it wrote it back.
using ProbeRun = std::function<Kept(double given, double& kept)>;

// One run with the key at given, the others left out.
Kept RunWith(const LoadedModule& module, size_t index, const ScriptParameter& p, double given, double& kept)
{
    DescriptorList keys, written;
    // The key is sent in the type the module declares for it. The cast to int32 holds for every
    // probe because ProbeRange never goes beyond 1000000000 either way, below the limit of
    // 2147483647.
    if (p.type == typeInteger)
        keys.AddInteger(p.key, (int32)given);
    else
        keys.AddFloat(p.key, given);
    std::string error;
    // Any failure counts as a refusal, whatever its cause. The probes are therefore only
    // meaningful once a run with a plain value has worked, which PrintKeys makes sure of before it
    // asks for a range.
    if (!SilentRun(module, index, keys, written, error))
        return Kept::refused;
    return NumberOf(written, p.key, kept) ? Kept::kept : Kept::dropped;
}

// Knows nothing of modules: it only calls runWith, so the same search serves a key of the entry
// and a member inside an object. defaultValue must be a value the module takes, because the
// halving starts from it.
KeyRange ProbeRange(const ScriptParameter& p, double defaultValue, const ProbeRun& runWith)
{
    KeyRange range;
    // Enumerations are left out even where they are stored as numbers: their values are listed by
    // name, and a range between codes would say nothing.
    if (p.enumerated || (p.type != typeInteger && p.type != typeFloat))
        return range;
    const double farOut = 1000000000.0;
    // Neighbours apart by a step a single-precision value still tells.
    const double step = p.type == typeFloat ? 1024 : 1;
    for (int side = 0; side < 2; ++side) {
        const double sign = side == 0 ? -1 : 1;
        const char* const where = side == 0 ? "below" : "above";
        double kept[2] = {0, 0};
        // The first probe on this side sorts out the dropped and refused cases, so that only a
        // value the module wrote back goes on to the comparison with its neighbour.
        const Kept first = runWith(sign * farOut, kept[0]);
        if (first == Kept::dropped)
            continue;   // told as a dropped value by a run
        if (first == Kept::refused) {
            // The halving stops when the two ends are 1 apart, which pins down an edge only for
            // whole numbers. For a float the refusal is reported in words without an edge.
            if (p.type != typeInteger) {
                range.trouble += std::string(range.trouble.empty() ? "" : "; ") + "values far " + where +
                                 " are refused";
                continue;
            }
            // The default is taken, the far value is not: the last value
            // taken lies between them.
            double taken = defaultValue, refused = sign * farOut, ignored = 0;
            // Throughout, taken is a value the module accepts and refused is one it rejects, so
            // the edge lies between them. With 99 taken and 101 refused, 100 is tried; if it is
            // accepted the ends are 100 and 101, the loop stops and 100 is the edge. From a
            // default near 0 this takes about 30 silent runs. It presumes a single edge between
            // the default and the far value.
            while (std::fabs(refused - taken) > 1) {
                // floor keeps the probe a whole number on the negative side too: between 0 and -3
                // it tries -2, which is neither end, so the gap shrinks on every pass.
                const double middle = std::floor((taken + refused) / 2);
                (runWith(middle, ignored) == Kept::refused ? refused : taken) = middle;
            }
            (side == 0 ? range.lowEdge : range.highEdge) = true;
            (side == 0 ? range.lowRefused : range.highRefused) = true;
            (side == 0 ? range.low : range.high) = taken;
            continue;
        }
        // One far value cannot tell clamping from wrapping, so its neighbour is tried as well.
        // Should that one be refused or dropped, nothing is claimed about this side.
        if (runWith(sign * (farOut - step), kept[1]) != Kept::kept)
            continue;
        if (kept[0] == sign * farOut && kept[1] == sign * (farOut - step))
            continue;   // kept as given: no edge this side
        // A clamp sends both neighbours to one value: a key limited to 999 gives 999 twice, and
        // 999 becomes the edge. A key cut to 16 bits gives 51712 for 1000000000 and 51711 for its
        // neighbour; these differ, so the side is described in words and no edge is set.
        if (kept[0] != kept[1]) {
            range.trouble += std::string(range.trouble.empty() ? "" : "; ") + "values far " + where +
                             " are changed, not clamped (" + FormatNumber(sign * farOut) + " kept as " +
                             FormatNumber(kept[0]) + ")";
            continue;
        }
        (side == 0 ? range.lowEdge : range.highEdge) = true;
        (side == 0 ? range.low : range.high) = kept[0];
    }
    return range;
}

// The members of an object or of a list's first element, as a list.
const DescriptorList* MembersOfValue(const DescriptorValue& value)
{
    // The result points into the value passed in, so it lasts only as long as that value. A list
    // is judged by its first element, which is enough here because RunWithMember sends one
    // element; an empty list gives null, like any other type.
    if (value.type == typeObject)
        return &value.object.members;
    if (value.type == typeValueList && !value.elements.empty())
        return &value.elements[0].members;
    return nullptr;
}

// A member of an object key (or of a list key's element) is probed inside one
// element that a run takes: the guide's example of the key where it has one,
// else each member at a plain value. The words are "Key=Value" texts.
std::vector<std::string> BaseElementWords(const ScriptParameter& p,
                                          const std::vector<ScriptParameter>& members, const char* example)
{
    std::vector<std::string> words;
    const std::string key = DescriptorCodeText(p.key) + "=";
    const std::string text = example ? example : "";
    // The search includes the "=" and the opening bracket, so a key's code that also occurs as an
    // enumeration value is not mistaken for it: the lighting example holds both LghS=[{ and
    // LghT=LghS, and only the first matches.
    size_t at = text.find(key + (p.IsList() ? "[{" : "{"));
    if (at != std::string::npos) {
        // Steps past the key and its brackets: for LghS=[{ that is 5 + 2 characters, so the text
        // then begins at Clr=255,255,0. For a plain object only the one brace is skipped.
        at += key.size() + (p.IsList() ? 2 : 1);
        // The element ends at the first closing brace and is then split at blanks. An example used
        // here must therefore have no nested object and no blank inside a value.
        const size_t end = text.find('}', at);
        std::istringstream in(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        for (std::string word; in >> word;)
            words.push_back(word);
        return words;
    }
    // Without an example every member gets the plainest value of its type: the first listed code,
    // 0, true, the origin or white. A member of another type gets no word, so the module meets the
    // element without it.
    for (const ScriptParameter& m : members) {
        const std::string name = DescriptorCodeText(m.key) + "=";
        if (m.enumerated && !m.values.empty())
            words.push_back(name + DescriptorCodeText(m.values[0]));
        else if (m.type == typeInteger || m.type == typeFloat)
            words.push_back(name + "0");
        else if (m.type == typeBoolean)
            words.push_back(name + "true");
        else if (m.type == classPoint)
            words.push_back(name + "0,0");
        else if (m.type == classRGBColour)
            words.push_back(name + "255,255,255");
    }
    return words;
}

// A run with the member at given inside the base element.
Kept RunWithMember(const LoadedModule& module, size_t index, const ScriptParameter& p, const ScriptParameter& m,
                   const std::vector<std::string>& base, double given, double& kept)
{
    const std::string name = DescriptorCodeText(m.key) + "=";
    std::string element;
    bool placed = false;
    for (const std::string& word : base) {
        // The "=" belongs to the compared name, so a code matches only as a whole key and not as
        // the beginning of a longer one.
        const bool ours = word.compare(0, name.size(), name) == 0;
        element += (element.empty() ? "" : " ") + (ours ? name + FormatNumber(given) : word);
        placed = placed || ours;
    }
    // A member the base element lacks is added at the end, so the probed value reaches the module
    // either way. With the base "Fcs=0" and Intn probed at 50, the element becomes "Fcs=0
    // Intn=50".
    if (!placed)
        element += (element.empty() ? "" : " ") + name + FormatNumber(given);
    const std::string text =
        DescriptorCodeText(p.key) + "=" + (p.IsList() ? "[{" + element + "}]" : "{" + element + "}");
    DescriptorList keys, written;
    std::string error;
    // The value travels as text through the same parser as the user's words. A value that the
    // parser rejects counts as refused, just like one that the module rejects.
    if (!ParametersListFromText(module.Entries()[index], text, keys, error) ||
        !SilentRun(module, index, keys, written, error))
        return Kept::refused;
    // The member is read back from the written object, or from the first element of the written
    // list. A module that wrote back no such key or an empty list gives dropped.
    const DescriptorItem* item = written.Find(p.key);
    const DescriptorList* members = item ? MembersOfValue(item->value) : nullptr;
    return members && NumberOf(*members, m.key, kept) ? Kept::kept : Kept::dropped;
}

// "range a to b" (values past an edge are clamped to it), with the sides
// where they are refused instead named after it.
std::string RangeText(const KeyRange& r)
{
    std::string text;
    // When both sides end at one value, the module does not clamp but replaces bad values with
    // that value, so "range 50 to 50" would mislead. This wording is kept for sides that are not
    // refused, since a refused value becomes nothing.
    if (r.lowEdge && r.highEdge && r.low == r.high && !r.lowRefused && !r.highRefused)
        text = "values it does not take become " + FormatNumber(r.low);
    else if (r.lowEdge && r.highEdge)
        text = "range " + FormatNumber(r.low) + " to " + FormatNumber(r.high);
    else if (r.lowEdge)
        text = "at least " + FormatNumber(r.low);
    else if (r.highEdge)
        text = "at most " + FormatNumber(r.high);
    // Added to the text chosen above: with edges 1 and 100 and only the lower side refused, the
    // result is "range 1 to 100, below 1 refused", which leaves the upper side as clamped.
    if (r.lowRefused && r.highRefused)
        text += ", others refused";
    else if (r.lowRefused)
        text += ", below " + FormatNumber(r.low) + " refused";
    else if (r.highRefused)
        text += ", above " + FormatNumber(r.high) + " refused";
    // Trouble on one side can stand beside an edge on the other, so it is appended; with no edges
    // at all it is the whole text. An empty result means there is nothing to say about the range.
    if (!r.trouble.empty())
        text += (text.empty() ? "" : "; ") + r.trouble;
    return text;
}

// The members of an object class, as the keys below: code, name, type, an
// enumeration's values, and what extra gives for the member (its range).
void PrintMembers(const ModuleEntry& entry, const std::vector<ScriptParameter>& members, const std::string& indent,
                  const std::function<std::string(const ScriptParameter&)>& extra)
{
    // The widths need every member before the first line can be printed, hence two passes. Names
    // are measured by display width, because a wide character fills more than one column.
    int nameWidth = 0, typeWidth = 0;
    for (const ScriptParameter& m : members) {
        nameWidth = std::max(nameWidth, DisplayWidth(KeyNameText(entry, m)));
        typeWidth = std::max(typeWidth, (int)ParameterTypeText(entry, m).size());
    }
    for (const ScriptParameter& m : members) {
        // This call can be slow: with ranges asked for, it runs the module many times for one
        // member. An empty extra is allowed and gives lines without a range.
        const std::string more = extra ? extra(m) : std::string();
        std::string line = indent + PadToWidth(DescriptorCodeText(m.key), 6) +
                           PadToWidth(KeyNameText(entry, m), nameWidth + 2) +
                           (more.empty() ? ParameterTypeText(entry, m)
                                         : PadToWidth(ParameterTypeText(entry, m), typeWidth + 2) + more);
        std::printf("%s\n", line.c_str());
        for (size_t v = 0; v < m.values.size(); ++v) {
            // A module may name fewer values than it lists; those past the end of valueNames print
            // their code alone.
            const std::string name = v < m.valueNames.size() ? Utf8(m.valueNames[v], entry.codePage) : std::string();
            std::printf("%s      %s%s\n", indent.c_str(), PadToWidth(DescriptorCodeText(m.values[v]), 6).c_str(),
                        name.c_str());
        }
    }
}

// One line per key of the entry: code, readable name, type and default, and
// below an enumeration its values with their names, below an object or list
// of a class its members; columns by display width.
void PrintKeys(const LoadedModule& module, size_t index, const char* indent, bool probeRanges,
               const char* example = nullptr)
{
    const ModuleEntry& entry = module.Entries()[index];
    if (entry.parameters.empty()) {
        std::printf("%s(no keys)\n", indent);
        return;
    }
    DescriptorList defaults;
    std::string error;
    // One run with no keys supplies the defaults for the whole table. If it fails the keys are
    // still printed, each with "default unknown", and the reason follows after the last of them.
    const bool haveDefaults = DefaultParameters(module, index, defaults, error);
    int nameWidth = 0, typeWidth = 0;
    for (const ScriptParameter& p : entry.parameters) {
        nameWidth = std::max(nameWidth, DisplayWidth(KeyNameText(entry, p)));
        typeWidth = std::max(typeWidth, (int)ParameterTypeText(entry, p).size());
    }
    for (const ScriptParameter& p : entry.parameters) {
        std::string line = indent + PadToWidth(DescriptorCodeText(p.key), 6) +
                           PadToWidth(KeyNameText(entry, p), nameWidth + 2) +
                           PadToWidth(ParameterTypeText(entry, p), typeWidth + 2);
        const DescriptorItem* value = haveDefaults ? defaults.Find(p.key) : nullptr;
        // Tested before the written-back value on purpose: SilentRun fills a required file key
        // with a temporary map, and the path of that deleted file would otherwise be printed as
        // the default.
        if (p.type == typeAlias && !p.IsOptional())
            line += "needed";
        else if (value)
            line += "default " + FormatDescriptorValue(value->value);
        else
            line += haveDefaults ? "default not written back" : "default unknown";
        // Only a key with a written-back default is probed, since that value is where the halving
        // starts. A default that is not a number yields an empty range and adds nothing to the
        // line.
        if (probeRanges && value) {
            double defaultValue = 0;
            const std::string range =
                NumberOf(defaults, p.key, defaultValue)
                    ? RangeText(ProbeRange(p, defaultValue,
                                           [&](double given, double& kept) {
                                               return RunWith(module, index, p, given, kept);
                                           }))
                    : "";
            if (!range.empty())
                line += "; " + range;
        }
        // The type column is padded for what follows it; when nothing visible follows, the padding
        // would be left as blanks at the end of the line.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        std::printf("%s\n", line.c_str());
        for (size_t v = 0; v < p.values.size(); ++v) {
            const std::string name = v < p.valueNames.size() ? Utf8(p.valueNames[v], entry.codePage) : std::string();
            std::printf("%s      %s%s\n", indent, PadToWidth(DescriptorCodeText(p.values[v]), 6).c_str(), name.c_str());
        }
        if (ObjectClassOf(entry, p) != 0) {
            const std::vector<ScriptParameter> members = ClassPropertiesOfEntry(entry, p.type);
            const std::vector<std::string> base = BaseElementWords(p, members, example);
            // A member's range needs a base element a run takes; its own
            // value there (0 where the base lacks it) is the default.
            std::function<std::string(const ScriptParameter&)> extra;
            // Left empty when ranges are not wanted or the default run failed. The lambda holds
            // references to this pass's members and base, which is enough because PrintMembers
            // calls it before the pass ends.
            if (probeRanges && haveDefaults)
                extra = [&](const ScriptParameter& m) -> std::string {
                    auto run = [&](double given, double& kept) {
                        return RunWithMember(module, index, p, m, base, given, kept);
                    };
                    double start = 0, ignored = 0;
                    const std::string name = DescriptorCodeText(m.key) + "=";
                    // The starting value is read from the base element's own word: with "Intn=98"
                    // the halving begins at 98, a value that is known to go with the other members
                    // there.
                    for (const std::string& word : base)
                        if (word.compare(0, name.size(), name) == 0)
                            start = std::atof(word.c_str() + name.size());
                    // The element is first tried unchanged. If the module refuses even that, every
                    // far value would look refused too, and the edges found would say nothing
                    // about this member, so no range is given.
                    if (m.enumerated || (m.type != typeInteger && m.type != typeFloat) ||
                        run(start, ignored) == Kept::refused)
                        return std::string();
                    return RangeText(ProbeRange(m, start, run));
                };
            PrintMembers(entry, members, std::string(indent) + "      ", extra);
        }
    }
    if (!haveDefaults)
        std::printf("%s(%s)\n", indent, error.c_str());
}

// argc and argv start after the command's name, as they do for each command main calls. Exit code
// 2 means a wrong option; 1 means the folder does not exist or some module had a problem.
int List(int argc, char** argv)
{
    std::string folder = DefaultPluginFolder();
    bool keys = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keys") == 0)
            keys = true;
        else if (argv[i][0] == '-') {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return Usage();
        } else
            folder = WindowsPath(argv[i]);
    }
    if (!IsFolderPath(folder)) {
        std::fprintf(stderr, "list: no folder '%s'\n", folder.c_str());
        return 1;
    }
    std::vector<std::string> problems;
    // Modules that cannot be read go into problems and do not stop the listing. They are printed
    // on standard error after the table, and turn the exit code into 1.
    std::vector<ModuleEntry> entries = ListModules(folder, &problems);
    int fileWidth = 0, categoryWidth = 0;
    for (const ModuleEntry& e : entries) {
        fileWidth = std::max(fileWidth, DisplayWidth(FileName(e.file)));
        categoryWidth = std::max(categoryWidth, DisplayWidth(Utf8(e.category, e.codePage)));
    }
    std::string loadedFile;
    // Holds one module at a time. Entries of one file that follow each other share a single load;
    // resetting the pointer lets the previous module go before the next is loaded.
    std::unique_ptr<LoadedModule> module;
    for (const ModuleEntry& e : entries) {
        std::printf("%s%s %s%s\n", PadToWidth(FileName(e.file), fileWidth + 1).c_str(), FourCCText(e.kind).c_str(),
                    PadToWidth(Utf8(e.category, e.codePage), categoryWidth + 1).c_str(),
                    Utf8(e.name, e.codePage).c_str());
        if (!keys)
            continue;
        std::string error;
        if (e.file != loadedFile) {
            module.reset(new LoadedModule);
            // Noted before loading, so a file that fails is not tried again for its next entry and
            // its error is reported once. The null module then makes those entries skip their
            // keys.
            loadedFile = e.file;
            if (!module->Load(e.file, error)) {
                problems.push_back(error);
                module.reset();
            }
        }
        if (!module)
            continue;
        // The list runs over many modules, so a position in it is no index into this one. The
        // entry is found again by its resource id.
        for (size_t index = 0; index < module->Entries().size(); ++index)
            if (module->Entries()[index].resourceId == e.resourceId)
                PrintKeys(*module, index, "    ", false);
    }
    for (const std::string& p : problems)
        std::fprintf(stderr, "%s\n", p.c_str());
    return problems.empty() ? 0 : 1;
}

int Help(int argc, char** argv)
{
    if (argc < 1) {
        Usage(stdout);
        std::vector<ModuleEntry> entries = ListModules(DefaultPluginFolder());
        std::printf("modules (folder, effect, example):\n");
        std::string lastFolder;
        for (const ModuleEntry& e : entries) {
            const std::string folder = FolderOf(e.file);
            // Compares with the previous entry only, so it relies on ListModules giving the
            // entries of one module next to each other.
            if (folder == lastFolder)   // one line per module, whatever its entries
                continue;
            lastFolder = folder;
            const ModuleGuide* g = GuideOf(folder);
            std::printf("  %s%s\n", PadToWidth(folder, 14).c_str(), g ? g->effect : Utf8(e.name, e.codePage).c_str());
            if (g)
                std::printf("  %slumorahost %s\n", PadToWidth("", 14).c_str(), g->example);
        }
        std::printf("Every key of a module: lumorahost help <module>.\n");
        return 0;
    }
    LoadedModule module;
    if (!LoadNamedModule(argv[0], module))
        return 1;
    // The first entry's file gives the name even if the user typed a path. With no entries the
    // typed word itself is used.
    const std::string folder = FolderOf(module.Entries().empty() ? argv[0] : module.Entries()[0].file);
    const ModuleGuide* g = GuideOf(folder);
    if (g)
        std::printf("%s: %s\n  lumorahost %s\n", folder.c_str(), g->effect, g->example);
    for (size_t index = 0; index < module.Entries().size(); ++index) {
        const ModuleEntry& e = module.Entries()[index];
        std::printf("entry %u: %s (%s)\n", (unsigned)index, Utf8(e.name, e.codePage).c_str(),
                    Utf8(e.category, e.codePage).c_str());
        // The guide's example goes along so that members of object keys are probed inside an
        // element known to work, for instance the light in the lighting example.
        PrintKeys(module, index, "  ", true, g ? g->example : nullptr);
    }
    return 0;
}

// Which given values the module refuses: each tried alone in a silent run
// (a run's result cannot carry a key). Where none is refused alone, it is
// their combination, and every one is named.
std::string RefusedValuesOf(const LoadedModule& module, size_t index, const DescriptorList& given)
{
    // With a single key there is nothing to separate: it must be the cause, and RefusedKeysText
    // names it without another run.
    if (given.items.size() > 1) {
        std::string keys;
        for (const DescriptorItem& item : given.items) {
            DescriptorList one, written;
            one.items.push_back(item);
            std::string error;
            // The trials use SilentRun's small sample and the module's defaults for all other
            // keys, not the user's image. A value refused only for that image or beside another
            // key passes here, and the final line then names all the keys.
            if (!SilentRun(module, index, one, written, error))
                keys += (keys.empty() ? "" : ", ") + DescriptorCodeText(item.key) + "=" +
                        FormatDescriptorValue(item.value);
        }
        if (!keys.empty())
            return ": the module refused " + keys;
    }
    return RefusedKeysText(given);
}

// Options are read completely before anything is loaded, and the module comes before the image
// because the keys can only be parsed against its entry. Returns 2 for what the command line got
// wrong, including a scene script that cannot be read or is refused, and 1 when loading, running
// or saving fails.
int RunOne(int argc, char** argv)
{
    if (argc < 1)
        return Usage();
    std::string moduleName = argv[0], in, out, maskFile, error;
    std::vector<std::string> words, channelFiles;
    long entryIndex = 0, cancelAfter = 0;
    bool rectGiven = false;
    RunOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Moves i on to the value, so the loop does not meet it again as a word of its own. An
        // option at the very end of the line ends the program with 2.
        auto next = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", what);
                std::exit(2);
            }
            return argv[++i];
        };
        // Wraps next and WholeNumber and prints the limits that were broken; the caller only has
        // to return 2. The limits given at each use are what make the later casts to int16 and
        // int32 lossless.
        auto number = [&](const char* what, long low, long high, long& value) {
            const char* text = next(what);
            if (WholeNumber(text, low, high, value))
                return true;
            std::fprintf(stderr, "%s '%s' is not a whole number from %ld to %ld\n", what, text, low, high);
            return false;
        };
        long workers = 0;
        if (a == "--in") in = WindowsPath(next("--in"));
        else if (a == "--out") out = WindowsPath(next("--out"));
        else if (a == "--mask") maskFile = WindowsPath(next("--mask"));
        else if (a == "--entry") {
            if (!number("--entry", 0, 999, entryIndex))
                return 2;
        } else if (a == "--rect") {
            if (!ParseTargetRect(next("--rect"), options.target, error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return 2;
            }
            // Remembered because the rectangle can only be checked against the image's size, which
            // is known much later. Without the option, options.target is left as it started and no
            // check is made.
            rectGiven = true;
        } else if (a == "--background" || a == "--foreground") {
            uint8* colour = a == "--background" ? options.backgroundColour : options.foregroundColour;
            if (!ParseColourTriple(a, next(a.c_str()), colour, error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return 2;
            }
        } else if (a == "--channel") {
            channelFiles.push_back(WindowsPath(next("--channel")));
        } else if (a == "--channel-limit") {
            long limit = 0;
            if (!number("--channel-limit", 0, 32767, limit))
                return 2;
            options.channelLimit = (int16)limit;
        } else if (a == "--host-capability") {
            const std::string value = next("--host-capability");
            if (value != "0" && value != "1") {
                std::fprintf(stderr, "--host-capability '%s' is not 0 or 1\n", value.c_str());
                return 2;
            }
            // The text is exactly "0" or "1" at this point, so subtracting '0' gives the byte 0 or
            // 1.
            options.hostCapabilityByte = (uint8)(value[0] - '0');
        } else if (a == "--colour-picker") {
            RunOptions::ColourPick pick;
            if (!ParseColourPick(next("--colour-picker"), pick, error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return 2;
            }
            // Each use of the option adds one answer, kept in the order they were given.
            options.colourPicks.push_back(pick);
        } else if (a == "--dialog") options.showDialog = true;
        else if (a == "--progress") options.progressBar = true;
        else if (a == "--threads") {
            if (!number("--threads", 1, 64, workers))
                return 2;
            options.workers = (int32)workers;
        } else if (a == "--cancel-after") {
            if (!number("--cancel-after", 1, 1L << 30, cancelAfter))
                return 2;
            options.cancelFromCall = (int32)cancelAfter;
        } else if (a == "--scene") {
            options.scene = next("--scene");
            // A leading @ means the rest is a file's name and the script is its contents; anything
            // else is the script itself.
            if (!options.scene.empty() && options.scene[0] == '@') {
                FILE* f = OpenFile(WindowsPath(options.scene.substr(1)), "rb");
                if (!f) {
                    std::fprintf(stderr, "cannot read the scene script %s\n", options.scene.c_str() + 1);
                    return 2;
                }
                std::string text;
                char chunk[4096];
                size_t n;
                // Reading ends at the end of the file or once 1 MiB is held, that is 256 full
                // chunks of 4096 bytes, so a wrong file named here cannot fill the memory.
                while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && text.size() < (1u << 20))
                    text.append(chunk, n);
                std::fclose(f);
                options.scene = text;
            }
        } else if (a == "--interp") {
            std::string m = next("--interp");
            if (m == "nearest") options.interpolation = interpolationNearest;
            else if (m == "bilinear") options.interpolation = interpolationBilinear;
            else if (m == "bicubic") options.interpolation = interpolationBicubic;
            else {
                std::fprintf(stderr, "unknown interpolation %s (nearest, bilinear or bicubic)\n", m.c_str());
                return 2;
            }
        } else if (a.find('=') != std::string::npos && a[0] != '-') {
            words.push_back(a);
        } else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return Usage();
        }
    }
    if (in.empty() || out.empty()) {
        std::fprintf(stderr, "run needs --in and --out\n");
        return Usage();
    }
    // Checked before the module and image are loaded, so a wrong name does not cost a whole run.
    if (!PngOutputName(out))
        return 2;
    // Without --dialog nobody is expected to answer, so windows that the module opens are closed
    // for it; with --dialog they must stay up.
    options.closeModalWindows = !options.showDialog;

    LoadedModule module;
    if (!LoadNamedModule(moduleName, module))
        return 1;
    if ((size_t)entryIndex >= module.Entries().size()) {
        std::fprintf(stderr, "--entry %ld: the module has %u entries\n", entryIndex, (unsigned)module.Entries().size());
        return 2;
    }
    // Refers into the module, which is declared in this function and so outlives every use below.
    const ModuleEntry& entry = module.Entries()[(size_t)entryIndex];
    const std::string entryName = Utf8(entry.name, entry.codePage);
    DescriptorList given;
    if (!ParametersListFromWords(entry, words, given, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    // Has to live until the end of the function: after the run, RestoreGiven and RestoreNames use
    // what Prepare recorded here.
    PathParameterFiles pathFiles;
    if (!pathFiles.Prepare(entry, given, options.showDialog, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    HostImage image;
    if (!LoadImageFile(in, image, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (image.width <= 0 || image.height <= 0) {
        std::fprintf(stderr, "%s: the image has no pixels\n", in.c_str());
        return 1;
    }
    // Each file adds a plane after those already there, so the order of the --channel options is
    // the order of the channel numbers.
    for (const std::string& file : channelFiles) {
        if (!AddExtraChannel(image, file, error)) {
            std::fprintf(stderr, "--channel %s\n", error.c_str());
            return 1;
        }
    }
    // Needs the loaded image's size. A rectangle reaching outside it is a wrong command line,
    // hence 2 and not 1.
    if (rectGiven && !TargetFitsImage(options.target, image.width, image.height, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    std::vector<uint8> mask;
    if (!maskFile.empty()) {
        if (!LoadMaskFile(maskFile, image.width, image.height, mask, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        // options only points at the mask, so the vector is declared outside this block and stays
        // alive until the run is over.
        options.mask = &mask;
    }
    // Asked before running, so an image in a mode the entry does not list gets a plain message,
    // with the same text as the module's own result for it.
    if (!entry.SupportsMode(image.mode)) {
        std::fprintf(stderr, "%s: %s\n", entryName.c_str(), ResultText(filterBadMode));
        return 1;
    }
    Handle parameters = nullptr;
    if (!given.empty()) {
        if (!(parameters = DescriptorListToHandle(given))) {
            std::fprintf(stderr, "out of memory\n");
            return 1;
        }
        // The handle stays this function's own: it is disposed of right after the run, and options
        // must not be used for another run after that.
        options.parameters = parameters;
    }
    std::unique_ptr<FilterHost> host = MakeFilterHost();
    ModuleState state;
    const RunReport report = RunModule(*host, module, (size_t)entryIndex, state, image, options);
    if (parameters)
        DisposeHandle(parameters);
    DescriptorList written;
    // The list is read out before its handle is disposed of below, so written is a separate copy
    // that can be used to the end. It is read even after a failed run, as the handle has to go
    // either way.
    const bool haveWritten = state.parameters && DescriptorListFromHandle(state.parameters, written) == noErr;
    if (state.parameters)
        DisposeHandle(state.parameters);
    // Looked at before the general result, because the scene's own message says more than the
    // result code that comes with it.
    if (!report.sceneError.empty()) {
        std::fprintf(stderr, "%s: scene script refused: %s\n", entryName.c_str(), report.sceneError.c_str());
        return 2;
    }
    if (report.result != 0) {
        // Tells the host's own cancel from the module's: with --cancel-after 3 and five checks
        // made, the host did answer yes; with two checks it never did, and the cancel came from
        // the module.
        const bool cancelAnswered = options.cancelFromCall > 0 && report.cancelChecks >= options.cancelFromCall;
        // The extra silent runs that look for the refused values happen only for a bad-parameters
        // result. The texts are temporaries whose c_str pointers last until this whole call has
        // ended, so they may be used inside it but not kept.
        std::fprintf(stderr, "%s: %s%s\n", entryName.c_str(),
                     RunOutcomeText(report.result, report.failedSelector, cancelAnswered).c_str(),
                     report.result == filterBadParameters ? RefusedValuesOf(module, (size_t)entryIndex, given).c_str() : "");
        return 1;
    }
    // Reached only after a good run, so a failed one writes no output file. The image was filtered
    // in place, so this saves the same object that was loaded.
    if (!SavePng(out, image, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // Both lists get their file names back before they are compared; otherwise a path that Prepare
    // had replaced would be reported as a value the module changed.
    pathFiles.RestoreGiven(given);
    pathFiles.RestoreNames(written);
    for (const std::string& line : ChangedValues(given, written))
        std::fprintf(stderr, "%s\n", line.c_str());
    // The written-back keys go to standard output as Key=Value words, while changed values and
    // errors go to standard error, so the output can be captured on its own.
    if (haveWritten && !written.empty())
        std::printf("%s\n", FormatDescriptorWords(written).c_str());
    return 0;
}

int About(int argc, char** argv)
{
    if (argc < 1)
        return Usage();
    long entryIndex = 0;
    // Accepts one word, or exactly three with --entry in the middle. A stray second or fourth word
    // is an error and is not ignored.
    if (argc >= 2 && (std::strcmp(argv[1], "--entry") != 0 || argc != 3 || !WholeNumber(argv[2], 0, 999, entryIndex))) {
        std::fprintf(stderr, "about wants <module> [--entry <n>]\n");
        return 2;
    }
    LoadedModule module;
    if (!LoadNamedModule(argv[0], module))
        return 1;
    if ((size_t)entryIndex >= module.Entries().size()) {
        std::fprintf(stderr, "--entry %ld: the module has %u entries\n", entryIndex, (unsigned)module.Entries().size());
        return 2;
    }
    const ModuleEntry& entry = module.Entries()[(size_t)entryIndex];
    // The box is read and closed as soon as it is up: nobody waits on it.
    std::vector<std::string> shown;
    int16 result = 0;
    ModuleState state;
    {
        // The watcher lives only inside these braces. It is gone before shown is read below, so
        // the list is no longer being filled by then.
        ModalWindowWatcher watcher(shown, false);
        if (entry.kind == kKindAutomation)
            result = AutomationAbout(module, (size_t)entryIndex);
        else if (entry.kind == kKindExtension)
            result = ExtensionAbout((ExtensionEntryProc)(void*)module.Entry((size_t)entryIndex));
        else if (entry.kind == kKindExport)
            result = ExportAbout((ExportEntryProc)module.Entry((size_t)entryIndex), state);
        else if (entry.kind == kKindFormat)
            result = FormatAbout((FormatEntryProc)module.Entry((size_t)entryIndex), state);
        else {
            // The remaining kinds are treated as filters, the only ones here that need a host
            // object for their about call.
            std::unique_ptr<FilterHost> host = MakeFilterHost();
            result = host->About(module.Entry((size_t)entryIndex), state);
        }
    }
    for (const std::string& text : shown)
        std::printf("%s\n", text.c_str());
    // Showing no box is not an error in itself: it is reported on standard output, and the exit
    // code depends on the result alone.
    if (shown.empty())
        std::printf("%s: the module showed no about box\n", Utf8(entry.name, entry.codePage).c_str());
    if (result != 0) {
        std::fprintf(stderr, "%s: about: %s (result %d)\n", Utf8(entry.name, entry.codePage).c_str(),
                     ResultText(result), (int)result);
        return 1;
    }
    return 0;
}

int Sample(int argc, char** argv)
{
    if (argc < 1)
        return Usage();
    int32 width = 640, height = 480;
    if (argc >= 2) {
        // Catches anything after the height: "640x480" converts two values and passes, while
        // "640x480p" also fills this character, converts three and is refused. A size without a
        // height converts one and is refused as well.
        char extra = 0;
        if (argc != 3 || std::strcmp(argv[1], "--size") != 0 ||
            std::sscanf(argv[2], "%dx%d%c", &width, &height, &extra) != 2 || width < 1 || height < 1 ||
            width > 30000 || height > 30000) {
            std::fprintf(stderr, "sample wants <output folder> [--size WxH], each side 1 to 30000\n");
            return 2;
        }
    }
    return RunSampleJob(WindowsPath(argv[0]), width, height);
}

}  // namespace

int main()
{
    // The words as UTF-16 made them: a name in any script stays whole.
    std::vector<std::string> words = CommandLineWords();
    std::string extensionsWanted, extensionsError;
    // Done before the words are turned into argv and counted, because it works on the list itself
    // and the commands know nothing of this option.
    if (!TakeExtensionsOption(words, extensionsWanted, extensionsError)) {
        std::fprintf(stderr, "%s\n", extensionsError.c_str());
        return 2;
    }
    std::vector<char*> pointers;
    // After this loop words must not be added to, removed or reassigned, since each pointer refers
    // to a string's own buffer. The null pushed at the end gives the same closing entry as a
    // normal argv.
    for (std::string& w : words)
        pointers.push_back(&w[0]);
    pointers.push_back(nullptr);
    const int argc = (int)words.size();
    char** const argv = pointers.data();
    // Comes before the extensions are started, as does the help option below, so asking for the
    // usage text loads no module.
    if (argc < 2)
        return Usage();
    // Module names are converted to UTF-8 before printing; without this the console would read
    // those bytes in its own code page.
    SetConsoleOutputCP(CP_UTF8);
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        Usage(stdout);
        return 0;
    }
    // A crash inside a module reports itself on standard error instead of a
    // window that waits for a person.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // The extensions take over the routine tables for the whole run.
    ExtensionSet extensions;
    std::vector<std::string> extensionWarnings;
    if (!extensions.Start(DefaultPluginFolder(), extensionsWanted, HostBottleneckList(), extensionsError,
                          extensionWarnings)) {
        std::fprintf(stderr, "%s\n", extensionsError.c_str());
        return 2;
    }
    // Warnings are only told and the command goes on; a failed Start above ends the program with
    // 2.
    for (const std::string& w : extensionWarnings)
        std::fprintf(stderr, "%s\n", w.c_str());
    // Each command gets the words after its own name, so its argv[0] is its first argument and
    // argc may be 0. Their return values become the exit code.
    const std::string command = argv[1];
    if (command == "op")
        return OpCommand(argc - 2, argv + 2);
    if (command == "list")
        return List(argc - 2, argv + 2);
    if (command == "help")
        return Help(argc - 2, argv + 2);
    if (command == "run")
        return RunOne(argc - 2, argv + 2);
    if (command == "about")
        return About(argc - 2, argv + 2);
    if (command == "export")
        return ExportCommand(argc - 2, argv + 2);
    if (command == "open")
        return OpenCommand(argc - 2, argv + 2);
    if (command == "read")
        return ReadCommand(argc - 2, argv + 2);
    if (command == "write")
        return WriteCommand(argc - 2, argv + 2);
    if (command == "automate")
        return AutomateCommand(argc - 2, argv + 2);
    if (command == "sample")
        return Sample(argc - 2, argv + 2);
    std::fprintf(stderr, "unknown command %s\n", command.c_str());
    return Usage();
}
