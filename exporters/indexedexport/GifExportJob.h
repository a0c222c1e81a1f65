// The export job of indexedexport: one object from the first selector to
// finish, kept in the host's data slot. RgbGifExportJob reduces the
// colours of an RGB image; IndexedGifExportJob keeps an indexed image's
// palette and makes one entry transparent.
#pragma once

#include <windows.h>

#include "hostapi/ExportRecord.h"
#include "hostapi/SupportLibrary.h"
#include "exporters/indexedexport/ColourReduction.h"
#include "exporters/indexedexport/DialogLogic.h"

namespace indexedexport {

// The file reference indexedexport hands FSpCreate and FSpOpenDF: the full path
// as a length-prefixed string that is also zero-terminated.
typedef ::FSSpec GifFileRef;

void SetFileRefPath(GifFileRef& fileRef, const char* path);
inline const char* FileRefPath(const GifFileRef& fileRef) { return (const char*)fileRef.name + 1; }

class GifExportJob {
public:
    explicit GifExportJob(ExportModuleRecord* record);
    virtual ~GifExportJob() {}

    virtual int32 MemoryNeeded(int32& indexBufferSize) = 0;
    virtual int16 AllocateBuffers();
    virtual void FreeBuffers();
    virtual int16 PrepareExport() = 0;
    virtual int16 ConvertPixels() = 0;
    virtual int16 WriteDescriptors() = 0;
    virtual bool IsRgb() const = 0;

    // Start: buffers, caption, settings, pixels, the file.
    void Start();
    void ReadCaption();
    // Default name, scripted path or the Save dialog, then FSpCreate.
    int16 ChooseOutputFile();
    int16 WriteFile();
    // The 'In  ' value to record: the folder alone when default-named.
    void RecordedPath(char* out /* 256 */) const;
    bool HasCaption() const { return caption != nullptr; }

    ExportModuleRecord* record;
    int16 error = 0;
    GifFileRef outputFile{};
    int32 indexBufferSize = 0;
    int32 indexStride = 0;
    uint8* indexBuffer = nullptr;
    int16 transparentIndex = -1;
    bool interlace = true;
    char* caption = nullptr;
    bool exportCaption = false;
    uint8 palette[kPaletteBytes]{};
    int32 colourCount = 0;
    uint8 transparencyColour[3]{192, 192, 192};
    bool scriptedPath = false;
    bool defaultNamed = false;
    char scriptedPathText[256]{};      // 'In  ', when scriptedPath

protected:
    bool ownsIndexBuffer = true;
};

class RgbGifExportJob : public GifExportJob {
public:
    explicit RgbGifExportJob(ExportModuleRecord* record) : GifExportJob(record) {}
    int32 MemoryNeeded(int32& indexBufferSize) override;
    int16 AllocateBuffers() override;
    void FreeBuffers() override;
    int16 PrepareExport() override;
    int16 ConvertPixels() override;
    int16 WriteDescriptors() override;
    bool IsRgb() const override { return true; }

    // Reads the image band by band (planes 0-2, or 0-3 with transparency),
    // handing each band to visit. Answers the first error.
    typedef int16 (*BandVisitor)(void* context, const Rect& band, int32 rowStride, const uint8* pixels,
                                 int32 bytesPerPixel);
    int16 ReadImageBands(BandVisitor visit, void* context);
    // AssemblePalette with this job's settings.
    int16 Assemble();
    // Loads the built-in system palette.
    bool LoadSystemPalette();
    int16 LoadPaletteFile(const char* path, OSType kind);
    bool exactUsable() const { return exactList.count > 0 && !(exactList.count == 256 && record->TransparencyPresent); }

    int16* errorRows = nullptr;
    uint8* inverseMap = nullptr;        // kInverseMapBytes, then the distance plane
    ExactColourList exactList{};
    uint8 fixedPalette[kPaletteBytes]{};
    int32 fixedCount = 0;
    int32 requestedCount = 256;
    bool bestMatch = false;
    int32 paletteKind = kPaletteAdaptive;
    char paletteFile[256]{};
    OSType paletteFileKind = 0;
};

class IndexedGifExportJob : public GifExportJob {
public:
    explicit IndexedGifExportJob(ExportModuleRecord* record) : GifExportJob(record) {}
    int32 MemoryNeeded(int32& indexBufferSize) override;
    int16 AllocateBuffers() override;
    void FreeBuffers() override;
    int16 PrepareExport() override;
    int16 ConvertPixels() override { return noErr; }
    int16 WriteDescriptors() override;
    bool IsRgb() const override { return false; }

    IndexedImage Image() const;
    // ChannelToTransparency on channel (1..PlaneCount-1).
    int16 ApplyMask(int32 channel, bool inverted);
    void DropMask();

    uint8* maskBuffer = nullptr;        // the mask result, rows x columns
    MaskTransparency mask{nullptr, -1, false, -1};
    int32 maskChannel = -1;
    bool maskInverted = false;
    bool maskInForce = false;
    uint8 picked[256]{};
};

// Module-wide state: the module's instance for its resources.
HINSTANCE ModuleInstance();

// Scripting (Scripting.cpp). ReadParameters answers true when at least one
// key was taken and none refused; false sends the job to its dialog.
bool ReadParameters(GifExportJob& job);
int16 WriteParameters(GifExportJob& job);

// Dialogs (Dialogs.cpp). RunRgbOptions: 0 OK, 1 Cancel. RunIndexedOptions:
// 0 OK, userCanceledErr Cancel, 1 other ends.
int16 RunRgbOptions(RgbGifExportJob& job);
int16 RunIndexedOptions(IndexedGifExportJob& job);
// The Save (open false) or Open dialog; 0 or userCanceledErr. kind: the
// palette file kind chosen (Open).
int16 RunFileDialog(HWND owner, const char* initialPath, GifFileRef& fileRef, bool open, int32 filterId,
                    OSType* kind);
HWND OwnerWindow(const ExportModuleRecord* record);
int LoadModuleString(int32 id, char* out, int32 size);
// The palette reader's message for result (-2: colour spaces, else not a palette).
void ShowPaletteError(HWND owner, int16 result, const char* path);

}  // namespace indexedexport
