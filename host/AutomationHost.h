// The host's side of an automation run: a document model (documents of
// layers, a clipboard, the ruler unit) behind the action-control suite's
// events, a trace of every event played, and the driver that calls a
// module's ENTRYPOINT with its message and descriptor exchange.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/AutomationSuites.h"
#include "host/DocumentModes.h"
#include "host/HostImage.h"
#include "host/ModuleLoader.h"

// Results of events the stand-in refuses.
constexpr int16 kEventNoSuchObject = -1728;   // no document, layer, clipboard or selection to act on
constexpr int16 kEventBadParameters = -50;    // a descriptor the event cannot use
constexpr int16 kEventUnsupported = -1708;    // an event or form the stand-in does not play

// One layer: RGBA pixels (4 planes, alpha last) placed at left, top in the document.
struct AutomationLayer {
    int32 left = 0, top = 0;
    HostImage image;
};

struct AutomationDocument {
    std::string name;               // the file's name without its folder, or "Untitled-N"
    int32 width = 0, height = 0;    // pixels
    double resolution = 72;         // pixels per inch
    OSType mode = modeRGB;          // the class of one of the eight modes (DocumentModes.h)
    int32 depth = 8;                // bits per channel
    std::vector<AutomationLayer> layers;   // bottom first; the last is the current layer
    bool allSelected = false;
    int32 historyStates = 0;
    // After a change into a mode other than RGB: the pixels in that mode's
    // own planes, the layers then holding one RGBA view of them. Empty (0
    // wide): the layers are the pixels.
    ModePlanes planes;
    // The state before the last image-size change, for a step back through
    // the history (slct of the previous history state).
    struct Earlier {
        int32 width = 0, height = 0;
        double resolution = 72;
        std::vector<AutomationLayer> layers;
    };
    std::vector<Earlier> earlier;
};

// The documents and the events that act on them. The front document (the
// last of documents()) is the target.
class AutomationApp {
public:
    // Pixels a size given in points takes at a resolution, rounded.
    static int32 PixelsOfPoints(double points, double resolution);

    void SetRuler(OSType unit) { ruler_ = unit; }
    // The play-th play (from 1) answers code with a Msge result; 0 never.
    void FailEvent(int32 play, int16 code) { failPlay_ = play, failCode_ = code; }

    // Opens an image file as the front document: noErr, fnfErr (no file) or openErr.
    int16 OpenFile(const std::string& path, std::string& error);
    std::vector<std::unique_ptr<AutomationDocument>>& documents() { return documents_; }
    AutomationDocument* Front() { return documents_.empty() ? nullptr : documents_.back().get(); }

    // One event: result receives the result descriptor's contents when the
    // event gives one (hasResult set).
    int16 Play(OSType event, const DescriptorList* descriptor, int32 dialogOption, DescriptorList& result,
               bool& hasResult);
    // The properties a reference names (getd's work).
    int16 Get(const std::vector<ReferenceLevel>& reference, DescriptorList& result);

    // "ImgS 0 Wdth=256#Pxl Hght=128#Pxl": event, dialog option, descriptor (- for none).
    const std::vector<std::string>& Trace() const { return trace_; }
    int32 Plays() const { return plays_; }
    double EventSeconds() const { return eventSeconds_; }

    // The handle the host keeps for a module (by its instance) between runs:
    // the message's word 2. The app disposes of it when it goes.
    Handle KeptHandle(void* module) const;
    void KeepHandle(void* module, Handle handle);

    // The front document's layers composited (over transparency) into one RGBA image.
    static HostImage Composite(const AutomationDocument& document);
    // The one opaque layer covering the whole document, when that is all it
    // has (it is flat already); else null.
    static const HostImage* FlatLayer(const AutomationDocument& document);
    // The layers composited over white.
    static HostImage Flattened(const AutomationDocument& document);

    // ---- what outlives one module's run (AutomationAppEvents.cpp)
    // A module whose event (EventIdOfKey of its scripting identifier) runs
    // its "Do It", the event's dialog option as the exchange mode.
    void InstallModule(const std::string& identifier, AutomationEntryProc entry, void* instance);
    // Descriptors the descriptor registry suite keeps under key texts.
    std::map<std::string, DescriptorList>& Registry() { return registry_; }
    // The application's colour settings as setd left them: the objects of
    // the properties RGBS and PrfS (empty until set).
    const DescriptorList& ColourSettings(OSType property) { return colourSettings_[property]; }
    // Notifiers modules added (slot 4) and have not removed.
    size_t NotifierCount() const { return notifiers_.size(); }
    // Calls every notifier of event (or of all events), each once, also
    // when one plays events or removes others meanwhile.
    void CallNotifiers(OSType event);
    struct Notifier {
        PIPluginRef plugin;
        OSType event;
        EventNotifierProc proc;
        void* data;
    };
    std::vector<Notifier>& Notifiers() { return notifiers_; }
    OSType EventOfKey(const std::string& key);
    // The options of the run in progress (null between runs), for the runs
    // of installed modules inside it.
    const struct AutomationOptions* runOptions = nullptr;

private:
    int16 PlayEvent(OSType event, const DescriptorList& d, DescriptorList& result, bool& hasResult);
    // The wizards' events and properties (AutomationAppEvents.cpp): false
    // when the event or reference is none of theirs.
    bool PlayWizardEvent(OSType event, const DescriptorList& d, DescriptorList& result, bool& hasResult,
                         int16& answer);
    bool GetWizardProperty(const std::vector<ReferenceLevel>& reference, DescriptorList& result, int16& answer);
    int16 Make(const DescriptorList& d);
    int16 ImageSize(AutomationDocument& doc, const DescriptorList& d);
    int16 Transform(AutomationDocument& doc, const DescriptorList& d);
    int16 Save(const AutomationDocument& doc, const DescriptorList& d);

    std::vector<std::unique_ptr<AutomationDocument>> documents_;
    std::map<void*, std::shared_ptr<void>> keptHandles_;
    HostImage clipboard_;
    bool hasClipboard_ = false;
    OSType ruler_ = rulerPixels;
    int32 untitled_ = 0;
    std::vector<std::string> trace_;
    int32 plays_ = 0;
    int32 failPlay_ = 0;
    int16 failCode_ = 0;
    double eventSeconds_ = 0;
    struct Installed {
        std::string identifier;
        AutomationEntryProc entry;
        void* instance;
        OSType event;
    };
    std::vector<Installed> installed_;
    std::map<std::string, DescriptorList> registry_;
    std::map<OSType, DescriptorList> colourSettings_;
    std::vector<Notifier> notifiers_;
    int32 playOption_ = 0;          // the dialog option of the event being played
    int16 SetColourSetting(const DescriptorList& d);
    int16 RunInstalled(const Installed& module, int32 dialogOption);
};

// The app of the run in progress (null between runs).
AutomationApp* ActiveAutomationApp();
// The wizard modules' host suites and action-control slots (AutomationAppEvents.cpp).
void RegisterWizardSuites(class SuiteRegistry& registry);
OSErr PIAPI AppEventIdOfKey(const char* key, OSType* event);
OSErr PIAPI AppAddNotifier(PIPluginRef plugin, OSType event, EventNotifierProc proc, void* data);
OSErr PIAPI AppRemoveNotifier(PIPluginRef plugin, OSType event);

// Resamples an RGBA image to width x height with a bicubic (Catmull-Rom)
// kernel, widened by the reduction when shrinking so every source pixel counts.
HostImage ResampleBicubic(const HostImage& image, int32 width, int32 height);

struct AutomationOptions {
    std::vector<std::string> inputs;     // image files opened before the run, the last in front
    int32 exchangeMode = exchangeModeDefault;
    bool hasParameters = false;          // the exchange holds parameters (else null)
    DescriptorList parameters;
    OSType ruler = rulerPixels;
    int32 failPlay = 0;                  // the k-th event played fails with failCode
    int16 failCode = 0;
    bool poisonReleased = false;         // released suites trap their later calls
    bool failHandleLocks = false;
    int32 failSuiteAcquire = 0;          // the k-th suite acquire (from 1) fails; 0 none
    bool allowDialogs = false;           // the module's dialogs wait for a person (else they are cancelled)
    std::vector<std::string> chooserAnswers;   // the choosers' answers in turn (ANSI paths; empty cancels)
    struct Suite {
        std::string name;
        int32 version;
        const void* table;               // kept by the caller for the run
        size_t slots;
    };
    std::vector<Suite> suites;           // offered in place of the host's own of that name and version
    bool noBasicSuite = false;           // the message's word 3 is null
    const char* caller = kCallerHost;
    const char* selector = kSelectorDoIt;
};

struct AutomationReport {
    int32 result = 0;                    // the entry's answer (low 16 bits the result code)
    std::string openError;               // an input that did not open (the module was not called)
    bool hasWritten = false;             // the exchange holds a descriptor after the call
    DescriptorList written;
    bool staleDescriptorKept = false;    // a new descriptor was stored but the given one was not freed
    std::vector<std::string> trace;
    std::vector<std::string> acquired, released;   // suite names in call order, "!" before a failed acquire
    int32 outstandingSuites = 0, staleCalls = 0;   // suites not released; calls of released ones and bad releases
    std::vector<std::string> dialogs, alerts, dialogFaults;   // what the dialog manager saw
    std::vector<std::string> drawLog;    // the dialog manager's drawer calls, one line each
    SuiteObjectCounts leaked;            // what the module made and did not free
    double callSeconds = 0, eventSeconds = 0;

    int16 Result() const { return (int16)(result & 0xFFFF); }
};

// Runs entry once with the app's documents (opened from options.inputs into
// app first). The app keeps the documents afterwards.
// moduleInstance is the module's HINSTANCE, the plug-in reference it is handed.
AutomationReport RunAutomation(AutomationEntryProc entry, void* moduleInstance, AutomationApp& app,
                               const AutomationOptions& options);
AutomationReport RunAutomationModule(const LoadedModule& module, size_t index, AutomationApp& app,
                                     const AutomationOptions& options);
