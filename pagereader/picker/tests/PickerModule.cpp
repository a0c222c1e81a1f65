// A parser module that shows the shared page picker and about box for the
// picker's tests. Input: a first line "%PICK", then "first last start kind"
// with kind "odd" (odd pages have a 4 x 3 thumbnail), "none" (the
// thumbnail procedure writes nothing), "zerowidth" (pixels of width 0) or
// "wide" (pixels of width 40000).
// Parse (selector 5) acquires the five suites, runs the picker and tells,
// in a warning, the page chosen, the thumbnails fetched and released, and
// how many fetches found an out value set before the call. The about
// selector shows dialog 16000, or the dialog whose id the data word holds.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "hostapi/KdmSuites.h"
#include "hostapi/ParserRecord.h"
#include "pagereader/picker/PagePicker.h"
#include "pagereader/vrs/VRSObject.h"

namespace {

struct Run {
    int32 first = 1, last = 1, start = 1;
    char kind[16] = "odd";
    int fetched = 0, released = 0, unclean = 0;
} run;

uint8 pixels[4 * 3 * 3];

void PIAPI Thumbnail(void*, int32 page, int32* height, int32* width, void** data, int32* bytesPerRow,
                     int32* colourKind, int32* bitsPerComponent, int32* paletteCount, void** palette)
{
    if (page == 0) {
        if (*data) ++run.released;
        *data = nullptr;
        return;
    }
    ++run.fetched;
    if (*height || *width || *data || *bytesPerRow || *colourKind || *bitsPerComponent || *paletteCount || *palette)
        ++run.unclean;
    if (!strcmp(run.kind, "none") || (!strcmp(run.kind, "odd") && page % 2 == 0)) return;
    memset(pixels, 0x80, sizeof pixels);
    *height = 3;
    *width = !strcmp(run.kind, "zerowidth") ? 0 : !strcmp(run.kind, "wide") ? 40000 : 4;
    *data = pixels;
    *bytesPerRow = 12;
    *colourKind = kdmImageThreeComponents;
    *bitsPerComponent = 8;
}

struct SuiteRow {
    const char* name;
    int32 version;
    const void** suite;
};

int16 RunPicker(ParserCallBlock* block)
{
    PickerSuites suites = {(KDMPluginRef)block->PluginRef, nullptr, nullptr, nullptr, nullptr, nullptr};
    SuiteRow rows[] = {
        {KDMBasicSuiteName, kKDMBasicSuiteVersion, (const void**)&suites.basic},
        {KDMDialogSuiteName, kKDMDialogSuiteVersion, (const void**)&suites.dialog},
        {KDMDrawerSuiteName, kKDMDrawerSuiteVersion, (const void**)&suites.drawer},
        {KDMItemSuiteName, kKDMItemSuiteVersion, (const void**)&suites.item},
        {KDMNotifierSuiteName, kKDMNotifierSuiteVersion, (const void**)&suites.notifier},
    };
    int16 result = noErr;
    int acquired = 0;
    for (SuiteRow& row : rows) {
        if (block->BasicSuite->AcquireSuite(row.name, row.version, row.suite) != 0) {
            result = errPlugInHostInsufficient;
            break;
        }
        ++acquired;
    }
    if (result == noErr) {
        int32 page = run.start;
        if (RunPagePicker(suites, block, run.first, run.last, &page, &Thumbnail)) {
            char text[128];
            snprintf(text, sizeof text, "page %d fetched %d released %d unclean %d", (int)page, run.fetched,
                     run.released, run.unclean);
            suites.basic->WarningAlert(text);
        } else {
            result = userCanceledErr;
        }
    }
    for (int i = 0; i < acquired; ++i) block->BasicSuite->ReleaseSuite(rows[i].name, rows[i].version);
    return result;
}

int16 ReadScript(ParserCallBlock* block)
{
    char script[256] = {};
    HostStreamRecord* stream = block->InputStream;
    int32 position = 0;
    if (stream->proc(stream, hostStreamSeek, nullptr, &position) != 0) return readErr;
    int32 count = block->InputLength < (int32)sizeof script - 1 ? block->InputLength : (int32)sizeof script - 1;
    if (stream->proc(stream, hostStreamRead, script, &count) != 0) return readErr;
    if (strncmp(script, "%PICK\n", 6) != 0) return parserNotRecognised;
    run = Run();
    if (sscanf(script + 6, "%d %d %d %15s", &run.first, &run.last, &run.start, run.kind) != 4) return parserNotRecognised;
    return noErr;
}

bool LibraryVersion(uint32* version) { return VRSGetVersion(version) == vrsOK; }

}  // namespace

extern "C" void PIAPI ParserEntry(int16 selector, ParserCallBlock* block, int32* data, int16* result)
{
    switch (selector) {
    case parserSelectorAbout:
        *result = ShowParserAboutBox((const AboutBoxRecord*)block, *data ? *data : 16000, &LibraryVersion);
        break;
    case parserSelectorRecognise: *result = ReadScript(block); break;
    case parserSelectorPrepare:
    case parserSelectorPrepareAlt:
    case parserSelectorFinish: *result = noErr; break;
    case parserSelectorPageInfo:
        block->PageCount = 1;
        *result = noErr;
        break;
    case parserSelectorParse: *result = RunPicker(block); break;
    default: *result = parserBadSelector;
    }
}
