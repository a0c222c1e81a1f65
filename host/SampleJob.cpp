#include "host/SampleJob.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "host/Console.h"
#include "host/DescriptorText.h"
#include "host/ExportHost.h"
#include "host/FormatHost.h"
#include "host/HostImage.h"
#include "host/HostServices.h"
#include "host/LayeredWriter.h"
#include "host/ModuleLoader.h"
#include "host/ModuleNames.h"
#include "host/ParameterText.h"
#include "host/Paths.h"
#include "hostapi/SupportLibrary.h"

namespace {

// Parameters that show what each filter does, by its DLL's name; filters not
// named here run with their defaults, which show it already. A module that
// takes a scene gets one drawn for the sample's size; file parameters name
// the generated map, or its grey copy where a module reads only grey.
struct SampleSettings {
    const char* module;
    const char* parameters;
    std::string (*scene)(int32 width, int32 height);
    bool greyFile;
};

// The image on a ball across most of the sample, turned a quarter round.
std::string BallScene(int32 width, int32 height)
{
    char text[96];
    std::snprintf(text, sizeof text, "sphere %d,%d %d,%d; orbit 90,0", (int)(width * 3 / 16), (int)(height / 2),
                  (int)(width * 13 / 16), (int)(height / 2));
    return text;
}

const SampleSettings kSampleSettings[] = {
    // A visible S-shaped shear: the top and bottom rows go left, the middle right.
    {"skew", "ShrP=-24,0;24,64;-24,128", nullptr, false},
    // A warm cast and stronger colours.
    {"alternatives", "RdGm=1.6 BlGm=0.7 RdBl=10 Strt=160", nullptr, false},
    // Defaults too gentle to see on a thumbnail.
    {"edgeblur", "Rds=20 Thsh=100 SmBQ=SBQH", nullptr, false},
    {"gust", "WndM=Stgr", nullptr, false},
    {"offsetmap", "HrzS=40 VrtS=40", nullptr, false},
    {"squeeze", "Amnt=100", nullptr, false},
    {"vortex", "Angl=360", nullptr, false},
    // A run without the dialog has only the lights it is given: one yellow spot.
    {"lighting",
     "LghS=[{Clr=255,255,0 LghT=LghS Intn=98 Fcs=0 Pstn=0,0 Vct0=30,30 Vct1=-15,15}] PrvW=100 PrvX=72", nullptr, false},
    {"shapewrap", "Alis=AnHi", BallScene, false},
    {"texture", "", nullptr, true},
};

const SampleSettings* SampleSettingsOf(const std::string& module)
{
    for (const SampleSettings& s : kSampleSettings)
        if (module == s.module)
            return &s;
    return nullptr;
}

std::wstring Wide(const std::string& text, uint32 codePage)
{
    const UINT from = codePage ? codePage : CP_ACP;
    const int n = MultiByteToWideChar(from, 0, text.data(), (int)text.size(), nullptr, 0);
    std::wstring out((size_t)(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(from, 0, text.data(), (int)text.size(), &out[0], n);
    return out;
}

// A menu name without the dots that promise a dialog.
std::wstring LabelOf(const std::wstring& name)
{
    std::wstring label = name;
    while (!label.empty() && (label.back() == L'.' || label.back() == L'\x2026' || label.back() == L' '))
        label.pop_back();
    return label;
}

struct SheetCell {
    HostImage image;
    std::wstring label;
};

// "menu name (folder)": what the module calls itself, and the name the
// command line takes.
std::wstring CellLabel(const ModuleEntry& entry, const std::string& folder)
{
    return LabelOf(Wide(entry.name, entry.codePage)) + L" (" + WideOf(folder) + L")";
}

// The first entry of kind of a built module, loaded; false when the module
// is not built or has none (the job then shows no cell for it).
bool LoadBuilt(const char* name, OSType kind, LoadedModule& module, size_t& index)
{
    std::string path, error;
    if (!FindModule(name, path, error) || !module.Load(path, error))
        return false;
    for (index = 0; index < module.Entries().size(); ++index)
        if (module.Entries()[index].kind == kind)
            return true;
    return false;
}

// The sample exported as a GIF file and read back as the host reads GIF:
// the cell shows what the file holds. False after telling why.
bool ExportGif(const std::string& folder, const HostImage& sample, std::vector<SheetCell>& cells)
{
    LoadedModule module;
    size_t index = 0;
    if (!LoadBuilt("indexedexport", kKindExport, module, index))
        return true;
    const ModuleEntry& entry = module.Entries()[index];
    const std::string file = folder + "\\sample.gif";
    std::string ansi, error;
    if (!ModulePath("sample.gif", file, ansi, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    DescriptorList given;
    given.AddAlias(OutputPathKey(entry), ansi + '\0');
    Handle parameters = DescriptorListToHandle(given);
    ExportOptions options;
    options.parameters = parameters;
    options.closeModalWindows = true;
    options.saveAs = ansi;
    options.documentName = "sample.png";
    RemoveFile(file);
    ModuleState state;
    const ExportReport report = RunExportModule(module, index, state, sample, options);
    if (parameters)
        DisposeHandle(parameters);
    if (state.parameters)
        DisposeHandle(state.parameters);
    HostImage written;
    if (report.result != 0 || !LoadImageFile(file, written, error)) {
        std::fprintf(stderr, "indexedexport: %s\n", report.result != 0 ? ResultText(report.result) : error.c_str());
        return false;
    }
    std::printf("%s => sample.gif\n", Utf8(entry.name, entry.codePage).c_str());
    cells.push_back(SheetCell{std::move(written), CellLabel(entry, "indexedexport")});
    return true;
}

// The sample written as a Targa file and read back through the same module:
// the cell shows the image read back (also saved as sample-tga.png).
bool WriteTarga(const std::string& folder, const HostImage& sample, std::vector<SheetCell>& cells)
{
    LoadedModule module;
    size_t index = 0;
    if (!LoadBuilt("tgafile", kKindFormat, module, index))
        return true;
    const ModuleEntry& entry = module.Entries()[index];
    const FormatEntryProc proc = (FormatEntryProc)module.Entry(index);
    FormatOptions options;
    options.closeModalWindows = true;
    ModuleState state;
    FormatDocument written, read;
    const std::string file = folder + "\\sample.tga";
    FormatReport report = WriteWithFormat(proc, state, written, sample, file, options);
    HostImage back;
    if (report.result == 0)
        report = ReadWithFormat(proc, state, read, file, back, options);
    if (state.parameters)
        DisposeHandle(state.parameters);
    std::string error;
    if (report.result != 0) {
        std::fprintf(stderr, "tgafile: %s%s%s\n", ResultText(report.result), report.error.empty() ? "" : ": ",
                     report.error.c_str());
        return false;
    }
    if (!SavePng(folder + "\\sample-tga.png", back, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    std::printf("%s => sample.tga, read back as sample-tga.png\n", Utf8(entry.name, entry.codePage).c_str());
    cells.push_back(SheetCell{std::move(back), CellLabel(entry, "tgafile")});
    return true;
}

// The sheet as a 32-bit top-down DIB section: thumbnails copied in, labels
// drawn by GDI in a font that has the CJK names.
class ContactSheet {
public:
    explicit ContactSheet(int32 cells)
    {
        const int32 rows = (cells + kSheetColumns - 1) / kSheetColumns;
        width_ = kSheetGap + kSheetColumns * (kSheetCellWidth + kSheetGap);
        height_ = kSheetGap + rows * (kSheetCellHeight + kSheetGap);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width_;
        info.bmiHeader.biHeight = -height_;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        dc_ = CreateCompatibleDC(nullptr);
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, (void**)&bits_, nullptr, 0);
        if (!dc_ || !bitmap_ || !bits_)
            return;
        previous_ = SelectObject(dc_, bitmap_);
        for (int32 i = 0; i < width_ * height_; ++i)
            bits_[i] = 0x00F4F4F4;
        font_ = CreateFontW(-15, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                            CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, L"WenQuanYi Micro Hei");
    }
    ~ContactSheet()
    {
        if (previous_)
            SelectObject(dc_, previous_);
        if (font_)
            DeleteObject(font_);
        if (bitmap_)
            DeleteObject(bitmap_);
        if (dc_)
            DeleteDC(dc_);
    }
    bool Ready() const { return bits_ != nullptr; }

    // The image scaled to fit the thumbnail (each pixel the mean of its
    // footprint), centred on a mid-grey field, the label centred below.
    void Place(int32 index, const SheetCell& cell)
    {
        const int32 left = SheetCellLeft(index), top = SheetCellTop(index);
        for (int32 y = 0; y < kSheetThumbHeight; ++y)
            for (int32 x = 0; x < kSheetThumbWidth; ++x)
                bits_[(size_t)(top + y) * width_ + left + x] = 0x00808080;
        const HostImage& image = cell.image;
        if (image.width > 0 && image.height > 0) {
            const double scale = std::min((double)kSheetThumbWidth / image.width,
                                          (double)kSheetThumbHeight / image.height);
            const int32 w = std::max(1, (int32)(image.width * scale)), h = std::max(1, (int32)(image.height * scale));
            const int32 x0 = left + (kSheetThumbWidth - w) / 2, y0 = top + (kSheetThumbHeight - h) / 2;
            const bool grey = image.colourPlanes < 3;
            for (int32 y = 0; y < h; ++y) {
                const int32 sy0 = (int32)((int64_t)y * image.height / h);
                const int32 sy1 = std::max(sy0 + 1, (int32)((int64_t)(y + 1) * image.height / h));
                for (int32 x = 0; x < w; ++x) {
                    const int32 sx0 = (int32)((int64_t)x * image.width / w);
                    const int32 sx1 = std::max(sx0 + 1, (int32)((int64_t)(x + 1) * image.width / w));
                    uint32 sum[3] = {0, 0, 0};
                    for (int32 sy = sy0; sy < sy1; ++sy)
                        for (int32 sx = sx0; sx < sx1; ++sx) {
                            const uint8* p = image.at(sx, sy);
                            for (int32 c = 0; c < 3; ++c)
                                sum[c] += p[grey ? 0 : c];
                        }
                    const uint32 n = (uint32)((sy1 - sy0) * (sx1 - sx0));
                    const uint32 r = (sum[0] + n / 2) / n, g = (sum[1] + n / 2) / n, b = (sum[2] + n / 2) / n;
                    bits_[(size_t)(y0 + y) * width_ + x0 + x] = r << 16 | g << 8 | b;
                }
            }
        }
        RECT band = {left, top + kSheetThumbHeight, left + kSheetCellWidth, top + kSheetCellHeight};
        HGDIOBJ oldFont = font_ ? SelectObject(dc_, font_) : nullptr;
        SetBkMode(dc_, TRANSPARENT);
        SetTextColor(dc_, RGB(32, 32, 32));
        DrawTextW(dc_, cell.label.c_str(), (int)cell.label.size(), &band,
                  DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
        if (oldFont)
            SelectObject(dc_, oldFont);
    }

    HostImage Image()
    {
        GdiFlush();
        HostImage image = HostImage::make(width_, height_, plugInModeRGBColor, 3);
        for (int32 y = 0; y < height_; ++y)
            for (int32 x = 0; x < width_; ++x) {
                const uint32 v = bits_[(size_t)y * width_ + x];
                uint8* p = image.at(x, y);
                p[0] = (uint8)(v >> 16);
                p[1] = (uint8)(v >> 8);
                p[2] = (uint8)v;
            }
        return image;
    }

private:
    int32 width_ = 0, height_ = 0;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    HFONT font_ = nullptr;
    uint32* bits_ = nullptr;
};

}  // namespace

// Applies every filter entry that takes RGB to the generated sample with
// parameters that show its effect, no dialog and no person at the screen.
int RunSampleJob(const std::string& folder, int32 width, int32 height)
{
    CreateDirectoryW(WideOf(folder).c_str(), nullptr);
    std::string error;
    const HostImage sample = MakeSampleImage(width, height);
    if (!SavePng(folder + "\\sample.png", sample, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // Modules that read an image file get a generated one in the host's
    // layered format: the sample itself, and a small grey copy.
    const std::string mapFile = folder + "\\sample-map.lud";
    const std::string greyMapFile = folder + "\\sample-grey.lud";
    LayeredImage grey = LayeredFromHostImage(MakeSampleImage(64, 64), 1);
    grey.colourMode = plugInModeGrayScale;
    if (!WriteLayeredFile(mapFile, LayeredFromHostImage(MakeSampleImage(256, 256), 3), LayeredFileOptions(), error) ||
        !WriteLayeredFile(greyMapFile, grey, LayeredFileOptions(), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::vector<SheetCell> cells;
    cells.push_back(SheetCell{sample, L"sample"});
    int failures = 0, written = 0;
    std::vector<ModuleEntry> entries = ListModules(DefaultPluginFolder());
    std::string lastFile;
    std::unique_ptr<LoadedModule> module;
    size_t index = 0;
    for (const ModuleEntry& e : entries) {
        if (e.kind != kKindFilter || !e.SupportsMode(plugInModeRGBColor))
            continue;
        if (e.file != lastFile) {
            module.reset(new LoadedModule);
            if (!module->Load(e.file, error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                ++failures;
                continue;
            }
            lastFile = e.file;
        }
        for (index = 0; index < module->Entries().size(); ++index)
            if (module->Entries()[index].resourceId == e.resourceId)
                break;
        std::string moduleName = e.file.substr(e.file.find_last_of("\\/") + 1);
        moduleName = moduleName.substr(0, moduleName.find_last_of('.'));
        const SampleSettings* settings = SampleSettingsOf(moduleName);
        std::string text = settings ? settings->parameters : "";
        const std::string& imageFile = settings && settings->greyFile ? greyMapFile : mapFile;
        for (const ScriptParameter& p : e.parameters)
            if (p.type == typeAlias)
                text += (text.empty() ? "" : " ") + DescriptorCodeText(p.key) + "=\"" + imageFile + "\"";
        Handle parameters = nullptr;
        if (!text.empty() && !(parameters = ParametersFromText(e, text, error))) {
            std::fprintf(stderr, "%s: %s\n", moduleName.c_str(), error.c_str());
            ++failures;
            continue;
        }
        RunOptions options;
        options.parameters = parameters;
        options.closeModalWindows = true;
        if (settings && settings->scene)
            options.scene = settings->scene(width, height);
        std::unique_ptr<FilterHost> host = MakeFilterHost();
        ModuleState state;
        HostImage image = sample;
        RunReport report = RunModule(*host, *module, index, state, image, options);
        if (parameters)
            DisposeHandle(parameters);
        std::string base = moduleName;
        if (module->Entries().size() > 1)
            base += "-" + std::to_string(e.resourceId);
        if (report.result != 0) {
            std::fprintf(stderr, "%s: %s\n", base.c_str(), RunOutcomeText(report.result, report.failedSelector, false).c_str());
            ++failures;
        } else if (!SavePng(folder + "\\" + base + ".png", image, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            ++failures;
        } else {
            std::printf("%s -> %s.png\n", Utf8(e.name, e.codePage).c_str(), base.c_str());
            cells.push_back(SheetCell{std::move(image), CellLabel(e, moduleName)});
            ++written;
        }
        if (state.parameters)
            DisposeHandle(state.parameters);
    }

    // The export and format modules' files, shown as they read back.
    if (!ExportGif(folder, sample, cells))
        ++failures;
    if (!WriteTarga(folder, sample, cells))
        ++failures;

    ContactSheet sheet((int32)cells.size());
    if (!sheet.Ready()) {
        std::fprintf(stderr, "the contact sheet cannot be drawn (error %lu)\n", (unsigned long)GetLastError());
        return 1;
    }
    for (size_t i = 0; i < cells.size(); ++i)
        sheet.Place((int32)i, cells[i]);
    if (!SavePng(folder + "\\index.png", sheet.Image(), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("%d filters applied, %d failed; contact sheet index.png\n", written, failures);
    return failures == 0 && written > 0 ? 0 : 1;
}
