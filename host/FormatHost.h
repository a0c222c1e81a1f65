// The host's side of a file-format module: reading a file into a document
// (selectors 1-4) and writing a document to a file (options 5-8, estimate
// 9-12, write 13-16) through a real ImageFormatRecord.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "hostapi/ExportRecord.h"
#include "host/FilterHost.h"
#include "host/HostImage.h"
#include "host/ModuleLoader.h"

// What the host keeps for one document between format calls: the module's
// PerDocumentHandle (made with NewHandleProc, freed with the document).
class FormatDocument {
public:
    FormatDocument() = default;
    ~FormatDocument();
    FormatDocument(const FormatDocument&) = delete;
    FormatDocument& operator=(const FormatDocument&) = delete;
    Handle perDocument = nullptr;
};

struct FormatOptions {
    bool showDialog = false;             // DialogMode 1; else scripted (0)
    Handle parameters = nullptr;         // as ExportOptions::parameters
    bool closeModalWindows = false;
    int16 supportedModes = (1 << plugInModeGrayScale) | (1 << plugInModeIndexedColor) | (1 << plugInModeRGBColor);
    int32 memoryBudget = 64 << 20;
    int32 cancelFromCall = 0;
    int32 failAllocationAt = 0;          // the k-th buffer allocation answers memFullErr
    // Called after every selector returns.
    std::function<void(int16 selector, ImageFormatRecord& record)> afterSelector;
};

struct FormatReport {
    int16 result = 0;                    // the first nonzero selector result, else 0
    int16 failedSelector = -1;
    std::string error;                   // the host's own failure (file, layout), when result is set by it
    std::vector<int16> selectors;
    std::vector<Rect> requests;          // RequestRect of each exchanged band
    int32 estimateMin = 0, estimateMax = 0;
    int32 cancelChecks = 0;
    int32 lastProgressDone = 0, lastProgressTotal = 0;
    int32 liveBuffers = 0;               // host buffers the module did not free
    std::vector<std::string> closedWindows;
};

// Reads file into image with a format entry: prepare, start (the module
// gives mode, size, planes, resolution, palette; the host makes the image),
// continue while FormatData is non-null, finish.
FormatReport ReadWithFormat(FormatEntryProc entry, ModuleState& state, FormatDocument& document,
                            const std::string& file, HostImage& image, const FormatOptions& options);
// Writes image to file (created or truncated): options, estimate, write.
// A failed write deletes the file.
FormatReport WriteWithFormat(FormatEntryProc entry, ModuleState& state, FormatDocument& document,
                             const HostImage& image, const std::string& file, const FormatOptions& options);
int16 FormatAbout(FormatEntryProc entry, ModuleState& state);

// An image of at most 256 colours as an indexed image (its colours in order of
// first appearance; the colour planes become one index plane, any other
// planes stay as alpha channels). False when it has more colours.
bool MakeIndexedImage(const HostImage& rgb, HostImage& indexed, std::string& error);
// The colours of an indexed image through its table, for showing or saving.
HostImage ExpandIndexedImage(const HostImage& indexed);
