/*
 * Runs an automation module for the host: the entry stores the host's plug-in reference and basic
 * suite in globals, fills the suite pointers from the module's table, takes the module through its
 * steps and releases the suites again. The descriptor, event, dialog and file helpers call the
 * host through those same globals, so they work only between the acquire and the release, and only
 * for suites the table lists. Descriptors and references keep their first error, which is checked
 * when an event is played. Dialog callbacks find their C++ object through the dialog's user data.
 */
#include "Framework.h"

#include <string.h>

#include "hostapi/SupportLibraryUI.h"

PIPluginRef gPluginRef = nullptr;
BasicSuiteProcs* gBasicSuite = nullptr;
// The suite pointers stay null until a table row naming them is acquired, and go back to null on
// release. A module need not list every suite, which is why some functions below test a pointer
// before using it.
const DescriptorSuite* sDescriptor = nullptr;
const ListSuite* sList = nullptr;
const ReferenceSuite* sReference = nullptr;
const ActionControlSuite* sActionControl = nullptr;
const HandleSuite* sHandle = nullptr;
const UIHooksSuite* sUIHooks = nullptr;
const KDMBasicSuite* sKdmBasic = nullptr;
const KDMDialogSuite* sKdmDialog = nullptr;
const KDMItemSuite* sKdmItem = nullptr;
const KDMNotifierSuite* sKdmNotifier = nullptr;
const KDMListSuite* sKdmList = nullptr;
const KDMEntrySuite* sKdmEntry = nullptr;
const KDMTrackerSuite* sKdmTracker = nullptr;
const KDMDrawerSuite* sKdmDrawer = nullptr;

// ---- suites -------------------------------------------------------------------------

namespace {

// The two overloads let one template serve both row types, whether the name is a pointer or held
// inline.
const char* NameOf(const SuiteRequest& row) { return row.name; }
const char* NameOf(const InlineSuiteRequest& row) { return row.name; }

template <class Row>
int32 AcquireRows(BasicSuiteProcs* basic, const Row* table, int32 rows)
{
    // Every pointer is cleared before the first acquire, so that a release after a failure can
    // tell the rows that were reached from those that were not. If row 2 of 5 is refused, rows 0
    // and 1 hold suites and rows 2 to 4 are null.
    for (int32 i = 0; i < rows; ++i)
        *table[i].suite = nullptr;
    if (!basic)
        return -1;
    for (int32 i = 0; i < rows; ++i)
        if (basic->AcquireSuite(NameOf(table[i]), (int16)table[i].version, table[i].suite) != 0) {
            *table[i].suite = nullptr;
            return errPlugInHostInsufficient;
        }
    return 0;
}

template <class Row>
void ReleaseRows(BasicSuiteProcs* basic, const Row* table, int32 rows)
{
    if (!basic)
        return;
    for (int32 i = 0; i < rows; ++i)
        if (*table[i].suite) {
            // The name and version must match those of the acquire, so a table has to stay
            // unchanged between the two calls.
            basic->ReleaseSuite(NameOf(table[i]), (int16)table[i].version);
            *table[i].suite = nullptr;
        }
}

}  // namespace

int32 AcquireSuites(BasicSuiteProcs* basic, const SuiteRequest* table, int32 rows)
{
    return AcquireRows(basic, table, rows);
}

void ReleaseSuites(BasicSuiteProcs* basic, const SuiteRequest* table, int32 rows) { ReleaseRows(basic, table, rows); }

int32 AcquireSuites(BasicSuiteProcs* basic, const InlineSuiteRequest* table, int32 rows)
{
    return AcquireRows(basic, table, rows);
}

void ReleaseSuites(BasicSuiteProcs* basic, const InlineSuiteRequest* table, int32 rows)
{
    ReleaseRows(basic, table, rows);
}

// ---- descriptors and references -------------------------------------------------------

EventDescriptor::EventDescriptor() { error_ = sDescriptor->Make(&descriptor_); }

// A descriptor handed over by Release is null here and is left to its new owner.
EventDescriptor::~EventDescriptor()
{
    if (descriptor_)
        sDescriptor->Free(descriptor_);
}

PIActionDescriptor EventDescriptor::Release()
{
    PIActionDescriptor d = descriptor_;
    descriptor_ = nullptr;
    return d;
}

// Once a put has failed, error_ stays as it is and later puts skip the host call, while the chain
// still gets its object back. The macro expands to two statements, so it has to be the last thing
// in a function body and not the branch of an if.
#define PUT(call)                \
    if (error_ == 0)             \
        error_ = sDescriptor->call; \
    return *this

EventDescriptor& EventDescriptor::Integer(OSType key, int32 value) { PUT(PutInteger(descriptor_, key, value)); }
EventDescriptor& EventDescriptor::UnitFloat(OSType key, OSType unit, double value)
{
    PUT(PutUnitFloat(descriptor_, key, unit, value));
}
EventDescriptor& EventDescriptor::Boolean(OSType key, bool value) { PUT(PutBoolean(descriptor_, key, value ? 1 : 0)); }
EventDescriptor& EventDescriptor::Enumerated(OSType key, OSType type, OSType value)
{
    PUT(PutEnumerated(descriptor_, key, type, value));
}
EventDescriptor& EventDescriptor::Class(OSType key, OSType classCode) { PUT(PutClass(descriptor_, key, classCode)); }
EventDescriptor& EventDescriptor::Object(OSType key, OSType classCode, PIActionDescriptor object)
{
    PUT(PutObject(descriptor_, key, classCode, object));
}

// An error inside the nested descriptor becomes this one's error, so checking the outer descriptor
// covers both. The nested descriptor is lent with get, not released, and its own object still
// frees it.
EventDescriptor& EventDescriptor::Object(OSType key, OSType classCode, const EventDescriptor& object)
{
    if (error_ == 0 && object.error() != 0)
        error_ = object.error();
    PUT(PutObject(descriptor_, key, classCode, object.get()));
}
EventDescriptor& EventDescriptor::Reference(OSType key, PIActionReference reference)
{
    PUT(PutReference(descriptor_, key, reference));
}
EventDescriptor& EventDescriptor::Alias(OSType key, Handle alias) { PUT(PutAlias(descriptor_, key, alias)); }
EventDescriptor& EventDescriptor::Text(OSType key, const char* text) { PUT(PutString(descriptor_, key, text)); }

#undef PUT

// A failed Make is kept in error_, so the puts that follow do nothing and the caller sees the
// failure at its one check.
EventReference::EventReference() { error_ = sReference->Make(&reference_); }

EventReference::~EventReference()
{
    if (reference_)
        sReference->Free(reference_);
}

EventReference& EventReference::Enumerated(OSType classCode, OSType type, OSType value)
{
    if (error_ == 0)
        error_ = sReference->PutEnumerated(reference_, classCode, type, value);
    return *this;
}

EventReference& EventReference::Property(OSType classCode, OSType key)
{
    if (error_ == 0)
        error_ = sReference->PutProperty(reference_, classCode, key);
    return *this;
}

EventReference& EventReference::Index(OSType classCode, uint32 index)
{
    if (error_ == 0)
        error_ = sReference->PutIndex(reference_, classCode, index);
    return *this;
}

OSErr PlayEvent(OSType event, const EventDescriptor* descriptor, int32 dialogOption, PIActionDescriptor* result)
{
    // The result is cleared before the first return, so a caller can test it for null whatever
    // error comes back.
    if (result)
        *result = nullptr;
    // A descriptor that was not fully built is never played; its stored error is returned as if
    // the event had failed.
    if (descriptor && descriptor->error() != 0)
        return descriptor->error();
    PIActionDescriptor answer = nullptr;
    const OSErr err = sActionControl->Play(&answer, event, descriptor ? descriptor->get() : nullptr, dialogOption);
    // The answer is passed on even when the event failed, because it can carry the error message.
    // Callers therefore free a non-null result whatever the return value.
    if (result)
        *result = answer;
    else if (answer)
        sDescriptor->Free(answer);
    return err;
}

OSErr PlayEventReporting(OSType event, const EventDescriptor* descriptor, int32 dialogOption)
{
    PIActionDescriptor result = nullptr;
    const OSErr err = PlayEvent(event, descriptor, dialogOption, &result);
    // The alert needs a failure, a result descriptor and the dialog manager's basic suite, which a
    // module may not have acquired. A missing or empty message shows nothing, and the error is
    // still returned.
    if (err != 0 && result && sKdmBasic) {
        char message[512] = "";
        if (sDescriptor->GetString(result, keyMessage, message, sizeof message) == 0 && message[0])
            sKdmBasic->ErrorAlert(message);
    }
    if (result)
        sDescriptor->Free(result);
    return err;
}

// getd on the target of classCode; the result descriptor in *result.
OSErr GetTarget(OSType classCode, PIActionDescriptor* result)
{
    EventReference reference;
    reference.Enumerated(classCode, typeOrdinal, ordinalTarget);
    // This return leaves *result untouched, so callers set their pointer to null before the call.
    if (reference.error())
        return reference.error();
    EventDescriptor d;
    d.Reference(keyTarget, reference.get());
    const OSErr err = PlayEvent(eventGet, &d, playDialogSilent, result);
    // Success without a descriptor is turned into an error, so that callers may read from the
    // result whenever the answer is 0.
    if (err == 0 && !*result)
        return -1;
    return err;
}

OSErr GetDocumentInfo(DocumentInfo& info)
{
    PIActionDescriptor result = nullptr;
    OSErr err = GetTarget(classDocument, &result);
    if (err == 0) {
        OSType unit = 0;
        // The reads form a chain in which the first failure skips the rest, and the result is
        // freed below on either outcome. Fields read before a failure keep their new values, so
        // info is complete only when 0 is returned.
        err = sDescriptor->GetInteger(result, keyWidth, &info.widthPoints);
        if (err == 0)
            err = sDescriptor->GetInteger(result, keyHeight, &info.heightPoints);
        if (err == 0)
            err = sDescriptor->GetUnitFloat(result, keyResolution, &unit, &info.resolution);
        if (err == 0)
            err = sDescriptor->GetInteger(result, keyDepth, &info.depth);
        // Written as a negated comparison, the test also refuses a resolution that is not a
        // number, along with zero and negative ones.
        if (err == 0 && !(info.resolution > 0))
            err = -1;
        if (err == 0) {
            // At 300 pixels an inch, 612 points give 612 x 300 / 72 = 2550 pixels. At 100, a width
            // of 100 points gives 138.9, which is cut to 138.
            info.width = (int32)(info.widthPoints * info.resolution / 72);
            info.height = (int32)(info.heightPoints * info.resolution / 72);
        }
    }
    if (result)
        sDescriptor->Free(result);
    return err;
}

OSErr GetRulerUnits(OSType& unit)
{
    PIActionDescriptor result = nullptr;
    OSErr err = GetTarget(classApplication, &result);
    if (err == 0) {
        OSType type = 0;
        err = sDescriptor->GetEnumerated(result, keyRulerUnits, &type, &unit);
    }
    if (result)
        sDescriptor->Free(result);
    return err;
}

// ---- files -----------------------------------------------------------------------------

bool TestFolder(const PathParser& path)
{
    // This mode keeps Windows from showing its own error box when a drive holds no disk. The
    // former mode is put back before the return, as it applies to the whole process.
    const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS);
    bool failed;
    if (path.NoName()) {
        char file[MAX_PATH + 1];
        // With 0 as its unique number GetTempFileNameA creates the file, which proves the folder
        // can be written to, and so the file has to be deleted again.
        failed = GetTempFileNameA(path.FullPath(), "hey", 0, file) == 0;
        if (!failed)
            DeleteFileA(file);
    } else {
        failed = GetFileAttributesA(path.FullPath()) == INVALID_FILE_ATTRIBUTES;
    }
    SetErrorMode(previous);
    return failed;
}

OSErr PathExists(Handle path, char* buffer)
{
    buffer[0] = 0;
    if (!path || !*path)
        return fnfErr;
    strncpy(buffer, *path, kPathCharacters);
    // strncpy writes no terminator when the text fills the whole count, so the last byte is set
    // here. The buffer must hold kPathCharacters + 1 bytes.
    buffer[kPathCharacters] = 0;
    return GetFileAttributesA(buffer) == INVALID_FILE_ATTRIBUTES ? (OSErr)fnfErr : (OSErr)0;
}

OSErr PathToHandle(const char* path, Handle* handle)
{
    *handle = nullptr;
    if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES)
        return fnfErr;
    // The size includes the terminating NUL, so the copy below brings it along.
    const int32 size = (int32)strlen(path) + 1;
    Handle h = sHandle->New(size);
    if (!h)
        return -1;
    Ptr address = nullptr;
    Boolean previous = 0;
    sHandle->SetLock(h, 1, &address, &previous);
    // A handle that gives no address cannot be filled, so it is disposed of here and *handle keeps
    // the null set at the start.
    if (!address) {
        sHandle->Dispose(h);
        return -1;
    }
    memcpy(address, path, (size_t)size);
    sHandle->SetLock(h, 0, &address, &previous);
    *handle = h;
    return 0;
}

// ---- entry ---------------------------------------------------------------------------------

namespace {

template <class Row>
void AboutDialog(const Row* table, int32 rows, int32 aboutId)
{
    // The release below runs even when the acquire fails, because rows before the refused one
    // still hold their suites. The dialog is then not shown.
    if (AcquireSuites(gBasicSuite, table, rows) == 0)
        DialogBoxParamA(ModuleInstance(), MAKEINTRESOURCEA(aboutId), (HWND)sUIHooks->MainWindow(), AboutDlgProc, 0);
    ReleaseSuites(gBasicSuite, table, rows);
}

}  // namespace

void ShowAboutDialog(const SuiteRequest* table, int32 rows, int32 aboutId) { AboutDialog(table, rows, aboutId); }
void ShowAboutDialog(const InlineSuiteRequest* table, int32 rows, int32 aboutId)
{
    AboutDialog(table, rows, aboutId);
}

int32 RunAutomationEntry(const char* caller, const char* selector, AutomationMessage* message,
                         const SuiteRequest* table, int32 rows, int32 aboutId, AutomationModule* (*make)())
{
    if (!caller || !selector || !message)
        return 0;
    // Both globals are set ahead of the branches, since the about dialog and the run each acquire
    // through gBasicSuite.
    gPluginRef = message->pluginRef;
    gBasicSuite = message->basicSuite;
    if (strcmp(caller, kCallerInterface) == 0 && strcmp(selector, kSelectorAbout) == 0) {
        ShowAboutDialog(table, rows, aboutId);
        return 0;
    }
    if (strcmp(caller, kCallerHost) != 0 || strcmp(selector, kSelectorDoIt) != 0)
        return 0;
    DescriptorExchange* exchange = message->exchange;
    // The module is made before any suite is acquired, so its constructor must not call one. With
    // no module there is nothing to release yet, and the function can return at once.
    AutomationModule* module = make();
    if (!module)
        return memFullErr;
    int32 result = AcquireSuites(gBasicSuite, table, rows);
    if (result == 0 && !exchange)
        result = -1;
    if (result == 0) {
        module->exchangeMode = exchange->mode;
        // The main window is null for a module whose table has no UI hooks row.
        module->mainWindow = sUIHooks ? sUIHooks->MainWindow() : nullptr;
        result = module->Prepare();
    }
    if (result == 0) {
        const OSErr read = module->ReadParameters(exchange->descriptor);
        // The dialog runs when the host asks for it or when the parameters could not be read.
        // Otherwise the module works straight from the descriptor.
        if (read != 0 || exchange->mode == exchangeModeDialog) {
            const int32 item = module->RunDialog();
            // Item 1 does the work and item 2 becomes userCanceledErr. Any other value is passed
            // on as the result, so a failure code from the dialog manager reaches the host
            // unchanged.
            result = item == 1 ? module->Work() : item == 2 ? (int32)userCanceledErr : item;
        } else {
            result = module->Work();
        }
    }
    if (result == 0) {
        PIActionDescriptor written = nullptr;
        // Parameters are written only after a successful run; if writing them fails, the exchange
        // keeps its old descriptor.
        result = module->WriteParameters(&written);
        if (result == 0) {
            // The old descriptor goes before the new one takes its place.
            if (exchange->descriptor)
                sDescriptor->Free(exchange->descriptor);
            exchange->descriptor = written;
        }
    }
    // Both success and failure come through here once the module exists. The module is deleted
    // after the release, when the pointers of its table are null, so its destructor must not call
    // those suites.
    ReleaseSuites(gBasicSuite, table, rows);
    delete module;
    return result;
}

// ---- dialogs ----------------------------------------------------------------------------------

HINSTANCE ModuleInstance()
{
    HMODULE module = nullptr;
    // The address of this function picks out the module it is compiled into, which need not be the
    // host's executable. The reference count is left unchanged, so the handle needs no
    // FreeLibrary.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       (LPCSTR)(void*)&ModuleInstance, &module);
    return module;
}

void SetNumberField(KDMItemRef item, int32 places, double low, double high, double value)
{
    if (!item)
        return;
    sKdmItem->SetFieldKind(item, kdmFieldNumber);
    sKdmItem->SetBoundsMode(item, kdmBoundsNotify);
    sKdmItem->SetPrecision(item, places);
    sKdmItem->SetMinFloat(item, low);
    sKdmItem->SetMaxFloat(item, high);
    // The value goes in last, once the field's kind, precision and bounds are set.
    sKdmItem->SetFloat(item, value);
}

void SetWholeField(KDMItemRef item, int32 low, int32 high, int32 value)
{
    if (!item)
        return;
    sKdmItem->SetFieldKind(item, kdmFieldNumber);
    sKdmItem->SetBoundsMode(item, kdmBoundsNotify);
    sKdmItem->SetPrecision(item, 0);
    sKdmItem->SetMinInteger(item, low);
    sKdmItem->SetMaxInteger(item, high);
    sKdmItem->SetInteger(item, value);
}

void IKDMPlusDialog::Notify(NotifierRef notifier)
{
    if (sKdmDialog)
        sKdmDialog->DefaultNotify(dialog_, notifier);
}

int32 IKDMPlusDialog::RunModalDialog()
{
    if (!sKdmDialog)
        return errPlugInHostInsufficient;
    // The object travels through the dialog manager as user data without its type. The callbacks
    // cast it back to IKDMPlusDialog*, so exactly that pointer type has to be passed in.
    return sKdmDialog->Modal((KDMPluginRef)plugin_, name_, dialogId_, style_, DialogInitProc,
                             static_cast<IKDMPlusDialog*>(this));
}

int32 PIAPI DialogInitProc(DialogRef dialog)
{
    IKDMPlusDialog* object = sKdmDialog ? (IKDMPlusDialog*)sKdmDialog->GetUserData(dialog) : nullptr;
    if (!object)
        return -1;
    // The dialog is stored and the notify procedure set before Init runs, so an override of Init
    // can already reach its items through dialog_.
    object->dialog_ = dialog;
    sKdmDialog->SetNotifyProc(dialog, DialogNotifyProc);
    return object->Init();
}

void PIAPI DialogNotifyProc(DialogRef dialog, NotifierRef notifier)
{
    // A notification for a dialog without user data is dropped. Otherwise the virtual call leads
    // to the module's own override, or to the default handling if it has none.
    if (IKDMPlusDialog* object = sKdmDialog ? (IKDMPlusDialog*)sKdmDialog->GetUserData(dialog) : nullptr)
        object->Notify(notifier);
}

KDMItemRef DialogItem(DialogRef dialog, int32 id) { return sKdmDialog->GetItem(dialog, id); }

void FillListFromMenu(DialogRef dialog, int32 id, int32 menuId)
{
    KDMItemRef item = DialogItem(dialog, id);
    if (KDMListRef list = item ? sKdmItem->GetList(item) : nullptr)
        sKdmList->FillFromMenu(list, menuId);
}

void SelectListIndex(DialogRef dialog, int32 id, int32 index)
{
    // A missing item, list or entry each leads to a null at the next step, so the selection then
    // stays as it was.
    KDMItemRef item = DialogItem(dialog, id);
    KDMListRef list = item ? sKdmItem->GetList(item) : nullptr;
    if (KDMEntryRef entry = list ? sKdmList->EntryByIndex(list, index) : nullptr)
        sKdmEntry->Select(entry, 1);
}

int32 SelectedListIndex(DialogRef dialog, int32 id)
{
    KDMItemRef item = DialogItem(dialog, id);
    KDMListRef list = item ? sKdmItem->GetList(item) : nullptr;
    KDMEntryRef entry = list ? sKdmList->ActiveEntry(list) : nullptr;
    return entry ? sKdmEntry->GetIndex(entry) : -1;
}

void ActivateAndSelect(DialogRef dialog, int32 id)
{
    if (KDMItemRef item = DialogItem(dialog, id)) {
        sKdmItem->Activate(item, 1);
        sKdmItem->SelectAll(item);
    }
}

void ShowIndexedAlert(int32 index, bool error)
{
    // The buffer starts zeroed because the string call's result is not checked; if nothing is
    // written, the alert gets an empty text and not stray bytes.
    char text[256] = {};
    sKdmBasic->GetIndexedString((KDMPluginRef)gPluginRef, 16000, index, text, sizeof text);
    if (error)
        sKdmBasic->ErrorAlert(text);
    else
        sKdmBasic->WarningAlert(text);
}
