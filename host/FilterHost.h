// The host's side of a filter run: a real FilterRecord, the callbacks behind
// it, and the delivery of requested areas from the document.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hostapi/FilterRecord.h"
#include "host/Descriptors.h"
#include "host/DriverCore.h"
#include "host/HostImage.h"

// Knobs that tests and the command line set before a run.
struct RunOptions {
    // All zero: the whole image. Any other target that is empty, inverted or
    // not inside the image is refused (bad parameters) before any selector.
    Rect  target = {0, 0, 0, 0};
    const std::vector<uint8>* mask = nullptr;  // image-sized selection, 255 selected
    bool  separateArea = false;
    bool  showDialog = false;            // play mode 1; else scripted (0)
    // Scripting parameters for this run (the caller keeps its handle; the
    // host hands the module a copy). Null: the module's last parameters from
    // an earlier run in this process, else an empty list when the run is
    // silent, else none.
    Handle parameters = nullptr;
    int16 interpolation = interpolationBicubic;
    int32 workers = 0;                   // 0: the plugin library's default
    bool  progressBar = false;           // on standard error
    // A run with no person at the screen: every modal window a module opens
    // (message box, dialog, file chooser) is told on standard error with its
    // title and text and closed with its cancel or default button.
    bool  closeModalWindows = false;
    int8  hostFeatureLevel = 1;
    int32 memoryAvailable = 256 << 20;
    uint8 backgroundColour[4] = {255, 255, 255, 0};
    uint8 foregroundColour[4] = {0, 0, 0, 0};
    uint8 hostCapabilityByte = 1;        // 0: a host without the facilities some modules check for
    int16 channelLimit = -1;             // ChannelLimit; -1: the image's plane count
    // Names the host gives its channels ('nmch'), by plane; planes beyond the
    // list get the host's own names (Red, Green, Blue, Grey, Transparency,
    // Alpha 1, Alpha 2, ...).
    std::vector<std::string> channelNames;
    // The host's colour picker: each call takes the next answer (result 0
    // with the colour, or a result such as 1 for cancel); once they are used
    // up, or with none, it answers -30900, the host having no picker.
    struct ColourPick {
        int16 result = 0;
        uint8 colour[3] = {0, 0, 0};
    };
    std::vector<ColourPick> colourPicks;

    // Missing facilities: the matching record field is null.
    bool noDisplayProc = false;
    bool noAdvanceState = false;
    bool noPropertyProcs = false;
    bool noServicesHook = false;
    bool noBufferProcs = false;
    bool noHandleProcs = false;
    bool noDescriptors = false;

    int32 failAdvanceAt = 0;             // the k-th AdvanceStateProc call (1-based) answers failAdvanceCode
    int16 failAdvanceCode = memFullErr;
    int32 failAllocationAt = 0;          // the k-th buffer allocation fails
    int32 cancelFromCall = 0;            // CancelCheckProc answers 1 from its k-th call on
    // The k-th value the module puts through the descriptor writer (1-based,
    // any type, nested objects included) answers failDescriptorWriteCode.
    int32 failDescriptorWriteAt = 0;
    int16 failDescriptorWriteCode = descErrWriteFailed;

    // The buffer record as the module finds it: version, count, and one
    // procedure left null (its offset: 4 allocate ... 20 space; 0 none).
    int16 bufferVersion = 2;
    int16 bufferCount = 5;
    int32 nullBufferSlot = 0;
    // 'iclr' (interface colours) answers for indexes below this; -1 all.
    int32 colourFailFrom = -1;
    // Descriptor failures: the reader or the writer opens with a null token,
    // the k-th value read (1-based) fails, the writer's close answers a code.
    bool nullReaderToken = false;
    bool nullWriterToken = false;
    int32 failValueReadAt = 0;
    int16 closeWriterError = 0;
    // SeparateAreaRect all 0 when SeparateAreaFlag is clear (as some hosts
    // leave it); otherwise it is the target.
    bool zeroSeparateAreaRect = false;
    // A scene script for modules that take one (their SceneScript export,
    // outside the property list), handed over before any selector; a module
    // without the export or one that refuses the script ends the run there
    // with bad parameters and the reason in the report.
    std::string scene;

    // Called after every selector returns (tests look at the record here).
    std::function<void(int16 selector, FilterRecord& record)> afterSelector;
};

// What one run did, for tests and the command line.
struct RunReport {
    int16 result = 0;                    // the first nonzero selector result, else 0
    int16 failedSelector = -1;
    std::vector<int16> selectors;        // in call order
    std::vector<Rect> outRequests;       // OutAreaRect at each continue call
    std::vector<Rect> inRequests;        // InAreaRect at each continue call
    // The planes and request fields beside each of those rectangles.
    struct PlaneRequest {
        int16 inFirst = 0, inLast = 0, outFirst = 0, outLast = 0;
        int16 inRequestMode = 0;
        uint8 pluginRequestByte = 0;
    };
    std::vector<PlaneRequest> planeRequests;
    // Each call of the colour picker: the colour it was given (the request's
    // three components) and its prompt's text bytes, in the module's code page.
    struct ColourRequest {
        int16 colour[3] = {0, 0, 0};
        std::string prompt;
    };
    std::vector<ColourRequest> colourRequests;
    int32 advanceCalls = 0;
    int32 cancelChecks = 0;
    int32 lastProgressDone = 0, lastProgressTotal = 0;   // the module's last report
    // The progress bar's last value: the larger of the module's fraction and
    // the share of the target delivered and returned, 100 after a run that
    // succeeded (kept whether or not the bar is drawn).
    int32 progressPercent = 0;
    std::vector<int32> watchSets;        // values given to 'wtch'
    std::vector<std::string> closedWindows;  // "title: text" (UTF-8) of each modal window closed
    std::string sceneError;              // why the module refused the scene script
    int32 peakBuffers = 0;               // most host buffers live at once
};

// What DisplayProc last showed, kept for tests.
struct DisplayCopy {
    int32 rows = 0, columns = 0, planes = 0;
    int32 dstRow = 0, dstColumn = 0;
    int32 calls = 0;
    std::vector<uint8> pixels;           // rows x columns x planes, as the map held them
    int32 version = 0;                   // of the last map
    // Version 1 with a mask entry: the mask's bytes over the same rows and
    // columns (255 opaque); what is drawn is the map over white by them.
    std::vector<uint8> mask;
};

class FilterHost {
public:
    // reader and writer are the host's descriptor procedures; an empty
    // list handle is made with makeEmptyList.
    FilterHost(ReadDescriptorProcs* reader, WriteDescriptorProcs* writer, Handle (*makeEmptyList)());
    ~FilterHost();

    // Runs selectors 1 to 5 of entry on image, which receives the result.
    RunReport Run(FilterEntryProc entry, ModuleState& state, HostImage& image, const RunOptions& options);
    // Calls one selector with the record of the last run (tests of odd sequences).
    int16 CallSelector(FilterEntryProc entry, ModuleState& state, int16 selector);
    // Selector 0 with an AboutBoxRecord.
    int16 About(FilterEntryProc entry, ModuleState& state);

    // A copy taken under the lock the display callback writes under: tests
    // read it from another thread while a dialog draws.
    DisplayCopy LastDisplay() const;
    FilterRecord& Record() { return record_; }
    int32 LiveBuffers() const;           // host buffers the module holds now
    int32 PeakBuffers() const;
    void* MainWindow();                  // the owner window of module dialogs

private:
    struct Impl;
    friend struct Impl;
    FilterRecord record_;
    DisplayCopy display_;
    std::unique_ptr<Impl> impl_;
};
