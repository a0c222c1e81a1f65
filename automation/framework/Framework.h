// What every automation module shares: the suite globals and their table
// acquire and release, the entry's shape, descriptors and references made
// for one event, event playing, reading the target document, the file
// tests and the modal-dialog classes.
#pragma once

#include <windows.h>

#include "PathParser.h"
#include "hostapi/AutomationRecord.h"
#include "hostapi/KdmSuites.h"

// ---- suites ---------------------------------------------------------------------
extern PIPluginRef gPluginRef;
extern BasicSuiteProcs* gBasicSuite;
extern const DescriptorSuite* sDescriptor;
extern const ListSuite* sList;
extern const ReferenceSuite* sReference;
extern const ActionControlSuite* sActionControl;
extern const HandleSuite* sHandle;
extern const UIHooksSuite* sUIHooks;
extern const KDMBasicSuite* sKdmBasic;
extern const KDMDialogSuite* sKdmDialog;
extern const KDMItemSuite* sKdmItem;
extern const KDMNotifierSuite* sKdmNotifier;
extern const KDMListSuite* sKdmList;
extern const KDMEntrySuite* sKdmEntry;
extern const KDMTrackerSuite* sKdmTracker;
extern const KDMDrawerSuite* sKdmDrawer;

// Rows every module's table starts with, in this order; a module's table
// takes the ones it acquires.
#define SUITE_ROW_DESCRIPTOR {kDescriptorSuiteName, kDescriptorSuiteVersion, (const void**)&sDescriptor}
#define SUITE_ROW_LIST {kListSuiteName, kListSuiteVersion, (const void**)&sList}
#define SUITE_ROW_REFERENCE {kReferenceSuiteName, kReferenceSuiteVersion, (const void**)&sReference}
#define SUITE_ROW_ACTION {kActionControlSuiteName, kActionControlSuiteVersion, (const void**)&sActionControl}
#define SUITE_ROW_KDM_BASIC {KDMBasicSuiteName, kKDMBasicSuiteVersion, (const void**)&sKdmBasic}
#define SUITE_ROW_KDM_DIALOG {KDMDialogSuiteName, kKDMDialogSuiteVersion, (const void**)&sKdmDialog}
#define SUITE_ROW_KDM_ITEM {KDMItemSuiteName, kKDMItemSuiteVersion, (const void**)&sKdmItem}
#define SUITE_ROW_KDM_NOTIFIER {KDMNotifierSuiteName, kKDMNotifierSuiteVersion, (const void**)&sKdmNotifier}
#define SUITE_ROW_KDM_LIST {KDMListSuiteName, kKDMListSuiteVersion, (const void**)&sKdmList}
#define SUITE_ROW_KDM_ENTRY {KDMEntrySuiteName, kKDMEntrySuiteVersion, (const void**)&sKdmEntry}
#define SUITE_ROW_KDM_TRACKER {KDMTrackerSuiteName, kKDMTrackerSuiteVersion, (const void**)&sKdmTracker}
#define SUITE_ROW_KDM_DRAWER {KDMDrawerSuiteName, kKDMDrawerSuiteVersion, (const void**)&sKdmDrawer}
#define SUITE_ROW_UIHOOKS {kUIHooksSuiteName, kUIHooksSuiteVersion, (const void**)&sUIHooks}
#define SUITE_ROW_HANDLE {kHandleSuiteName, kHandleSuiteVersion, (const void**)&sHandle}

// 0; -1 without a basic suite; -30900 at the first row the host refuses
// (the rows before it stay acquired for ReleaseSuites).
int32 AcquireSuites(BasicSuiteProcs* basic, const SuiteRequest* table, int32 rows);
// Releases every row holding a suite, in table order, and nulls it, so that
// nothing can call a released suite through a stale pointer.
void ReleaseSuites(BasicSuiteProcs* basic, const SuiteRequest* table, int32 rows);
// The same over rows that hold their names inline (the older table form).
int32 AcquireSuites(BasicSuiteProcs* basic, const InlineSuiteRequest* table, int32 rows);
void ReleaseSuites(BasicSuiteProcs* basic, const InlineSuiteRequest* table, int32 rows);

// ---- descriptors and references for one event ----------------------------------------
// Owns a new host descriptor; the first failing put is kept and later puts
// do nothing, so a chain of puts is checked once.
class EventDescriptor {
public:
    EventDescriptor();
    ~EventDescriptor();
    EventDescriptor(const EventDescriptor&) = delete;
    EventDescriptor& operator=(const EventDescriptor&) = delete;

    PIActionDescriptor get() const { return descriptor_; }
    OSErr error() const { return error_; }
    // Hands the descriptor over (the caller frees it).
    PIActionDescriptor Release();

    EventDescriptor& Integer(OSType key, int32 value);
    EventDescriptor& UnitFloat(OSType key, OSType unit, double value);
    EventDescriptor& Boolean(OSType key, bool value);
    EventDescriptor& Enumerated(OSType key, OSType type, OSType value);
    EventDescriptor& Class(OSType key, OSType classCode);
    EventDescriptor& Object(OSType key, OSType classCode, const EventDescriptor& object);
    EventDescriptor& Object(OSType key, OSType classCode, PIActionDescriptor object);
    EventDescriptor& Reference(OSType key, PIActionReference reference);
    EventDescriptor& Alias(OSType key, Handle alias);
    EventDescriptor& Text(OSType key, const char* text);

private:
    PIActionDescriptor descriptor_ = nullptr;
    OSErr error_ = 0;
};

// Owns a new host reference.
class EventReference {
public:
    EventReference();
    ~EventReference();
    EventReference(const EventReference&) = delete;
    EventReference& operator=(const EventReference&) = delete;
    PIActionReference get() const { return reference_; }
    OSErr error() const { return error_; }
    EventReference& Enumerated(OSType classCode, OSType type, OSType value);
    EventReference& Property(OSType classCode, OSType key);
    EventReference& Index(OSType classCode, uint32 index);

private:
    PIActionReference reference_ = nullptr;
    OSErr error_ = 0;
};

// Plays event with descriptor (or none) and the dialog option; the result
// descriptor is handed to *result when asked for, else freed.
OSErr PlayEvent(OSType event, const EventDescriptor* descriptor, int32 dialogOption,
                PIActionDescriptor* result = nullptr);

// getd on the target of classCode (Ordn/Trgt); the result descriptor, which
// the caller frees, in *result.
OSErr GetTarget(OSType classCode, PIActionDescriptor* result);

// PlayEvent without a result for the caller; a failure that came with a
// result descriptor shows its message (Msge) with the error alert.
OSErr PlayEventReporting(OSType event, const EventDescriptor* descriptor, int32 dialogOption);

// The target document's Wdth and Hght (points, read as integers), Rslt and
// Dpth by getd; sizes in pixels = points x resolution / 72, truncated.
struct DocumentInfo {
    int32 widthPoints = 0, heightPoints = 0;
    double resolution = 72;
    int32 depth = 8;
    int32 width = 0, height = 0;     // pixels
};
OSErr GetDocumentInfo(DocumentInfo& info);
// The application's ruler unit (enumerated RlrU of capp by getd).
OSErr GetRulerUnits(OSType& unit);

// ---- files -------------------------------------------------------------------------------
// True when the test fails: a no-name path is a folder a temporary file
// "hey*" can be made in (and is deleted from again), any other must exist.
bool TestFolder(const PathParser& path);
// Copies at most 300 characters of the handle's text into buffer (301
// bytes); 0, or -43 when the path does not exist.
OSErr PathExists(Handle path, char* buffer);
// A new host handle holding path and its NUL: 0, -43 (no such path) or -1
// (no handle, or one that would not lock: disposed, *handle null).
OSErr PathToHandle(const char* path, Handle* handle);

// ---- entry -------------------------------------------------------------------------------
// The part of a run each module supplies.
class AutomationModule {
public:
    virtual ~AutomationModule() {}
    // After the suites are acquired, before the parameters are read; a
    // nonzero answer ends the run.
    virtual OSErr Prepare() { return 0; }
    // From the exchange's descriptor (may be null); nonzero: the dialog runs.
    virtual OSErr ReadParameters(PIActionDescriptor descriptor) = 0;
    // The dialog: the id of the item that ended it (1 runs Work, 2 cancels).
    virtual int32 RunDialog() = 0;
    virtual OSErr Work() = 0;
    // A fresh descriptor of the parameters.
    virtual OSErr WriteParameters(PIActionDescriptor* descriptor) = 0;

    int32 exchangeMode = 0;
    PIWindowRef mainWindow = nullptr;
};

// The about dialog aboutId through AboutDlgProc, owned by the host's main
// window, with the table's suites acquired for it.
void ShowAboutDialog(const SuiteRequest* table, int32 rows, int32 aboutId);
void ShowAboutDialog(const InlineSuiteRequest* table, int32 rows, int32 aboutId);

// "SP Interface"/"About": the about dialog aboutId through AboutDlgProc.
// "LU Lumora"/"Do It": the run. Anything else: 0, nothing done.
int32 RunAutomationEntry(const char* caller, const char* selector, AutomationMessage* message,
                         const SuiteRequest* table, int32 rows, int32 aboutId, AutomationModule* (*make)());

// The exported ENTRYPOINT of a module: its suite table, about dialog and
// the class of its run.
#define AUTOMATION_ENTRYPOINT(table, aboutId, ModuleClass)                                                    \
    extern "C" __declspec(dllexport) int32 PIAPI ENTRYPOINT(const char* caller, const char* selector,          \
                                                            AutomationMessage* message)                        \
    {                                                                                                          \
        return RunAutomationEntry(caller, selector, message, table, (int32)(sizeof table / sizeof table[0]),   \
                                  aboutId, []() -> AutomationModule* { return new ModuleClass; });             \
    }

// ---- dialogs -----------------------------------------------------------------------------
typedef KDMDialogRef DialogRef;
typedef KDMNotifierRef NotifierRef;

class IKDMDialog {
public:
    virtual ~IKDMDialog() {}
};

class IKDMPlusDialog : public IKDMDialog {
public:
    IKDMPlusDialog(PIPluginRef plugin, int32 dialogId, int32 style, const char* name = "")
        : dialog_(nullptr), plugin_(plugin), dialogId_(dialogId), style_(style), name_(name) {}
    virtual int32 Init() { return 0; }
    // Default: the dialog manager's own handling.
    virtual void Notify(NotifierRef notifier);

    DialogRef Dialog() const { return dialog_; }
    // The id of the item that ended the dialog (or the dialog manager's failure).
    int32 RunModalDialog();

    DialogRef dialog_;

protected:
    PIPluginRef plugin_;
    int32 dialogId_;
    int32 style_;
    const char* name_;   // the name the dialog manager is given for the dialog
};

// ---- dialog items (a missing item is skipped) ------------------------------------------
KDMItemRef DialogItem(DialogRef dialog, int32 id);
void FillListFromMenu(DialogRef dialog, int32 id, int32 menuId);
void SelectListIndex(DialogRef dialog, int32 id, int32 index);
// The index of the list's active entry, -1 when none.
int32 SelectedListIndex(DialogRef dialog, int32 id);
// Item id activated with its whole text selected.
void ActivateAndSelect(DialogRef dialog, int32 id);
// String index of list 16000 (string 16000 + index) in the error or warning alert.
void ShowIndexedAlert(int32 index, bool error);
// Number fields as every module sets them up: a number of places decimals
// (or a whole number) within low..high, telling when the user leaves it out
// of bounds, showing value.
void SetNumberField(KDMItemRef item, int32 places, double low, double high, double value);
void SetWholeField(KDMItemRef item, int32 low, int32 high, int32 value);

// The module's own instance (the framework is compiled into it).
HINSTANCE ModuleInstance();

int32 PIAPI DialogInitProc(DialogRef dialog);
void PIAPI DialogNotifyProc(DialogRef dialog, NotifierRef notifier);
