// The automation kind of module: its entry, the message the host hands it,
// the descriptor exchange, the rows of a module's suite table, and the
// procedure tables of the host suites it acquires by name and version
// (descriptors, lists, references, event playing, handles, the UI hooks).
// Every slot sits at the offset its number gives (4 bytes a slot, 32-bit
// pointers); the dialog-manager suites have their own header.
#pragma once

#include <stddef.h>

#include "hostapi/HostSuites.h"
#include "hostapi/HostTypes.h"

// ---- opaque host objects -------------------------------------------------------
typedef struct AutomationDescriptorOpaque* PIActionDescriptor;
typedef struct AutomationListOpaque* PIActionList;
typedef struct AutomationReferenceOpaque* PIActionReference;
typedef void* PIPluginRef;   // the host's reference to the module (its HINSTANCE inside)
typedef void* PIWindowRef;   // a Win32 window handle

// ---- entry ----------------------------------------------------------------------
struct DescriptorExchange;

// Word 0 is reserved (0); words 1 to 4 are what the modules read.
struct AutomationMessage {
    int32 reserved;                  // 0
    PIPluginRef pluginRef;           // 4
    Handle keptHandle;               // 8: kept for the module between runs
    BasicSuiteProcs* basicSuite;     // 12
    DescriptorExchange* exchange;    // 16
};
static_assert(offsetof(AutomationMessage, pluginRef) == 4, "AutomationMessage word 1");
static_assert(offsetof(AutomationMessage, keptHandle) == 8, "AutomationMessage word 2");
static_assert(offsetof(AutomationMessage, basicSuite) == 12, "AutomationMessage word 3");
static_assert(offsetof(AutomationMessage, exchange) == 16, "AutomationMessage word 4");
static_assert(sizeof(AutomationMessage) == 20 || sizeof(void*) != 4, "AutomationMessage size");

// Exchange modes the host sets in word 0.
enum : int32 {
    exchangeModeDefault = 0,   // run with the parameters given, the dialog only if they fail
    exchangeModeDialog  = 1,   // the user asked for the dialog
    exchangeModeSilent  = 2,   // no dialog and no messages
};

struct DescriptorExchange {
    int32 mode;                      // 0
    int32 reserved;                  // 4
    PIActionDescriptor descriptor;   // 8: the last parameters in (may be null), the new ones out
};
static_assert(offsetof(DescriptorExchange, mode) == 0, "DescriptorExchange word 0");
static_assert(offsetof(DescriptorExchange, descriptor) == 8, "DescriptorExchange word 2");

typedef int32 (PIAPI *AutomationEntryProc)(const char* caller, const char* selector, AutomationMessage* message);

// Caller and selector texts.
#define kCallerInterface "SP Interface"
#define kCallerHost "LU Lumora"
#define kSelectorAbout "About"
#define kSelectorStartup "Startup"
#define kSelectorDoIt "Do It"

// ---- suite acquisition (BasicSuiteProcs: hostapi/HostSuites.h) ---------------------
// One row of a module's suite table.
struct SuiteRequest {
    const char* name;      // 0
    int32 version;         // 4 (passed to the host as a 16-bit value)
    const void** suite;    // 8: the global that receives the table
};
static_assert(offsetof(SuiteRequest, version) == 4 && offsetof(SuiteRequest, suite) == 8, "SuiteRequest");

// The older form of a row: the name inline in a 256-byte field.
struct InlineSuiteRequest {
    char name[256];        // 0
    int32 version;         // 256
    const void** suite;    // 260
};
static_assert(offsetof(InlineSuiteRequest, version) == 256 && offsetof(InlineSuiteRequest, suite) == 260,
              "InlineSuiteRequest");

#define kDescriptorSuiteName "df135115-c769-11d0-8079-00c04fd7ec47"
#define kListSuiteName "df135116-c769-11d0-8079-00c04fd7ec47"
#define kReferenceSuiteName "df135117-c769-11d0-8079-00c04fd7ec47"
#define kActionControlSuiteName "bc1e4d70-f953-11d0-8d9f-00c04fd5f7ee"
#define kUIHooksSuiteName "Lumora UIHooks Suite for Plug-ins"
#define kHandleSuiteName "Lumora Handle Suite for Plug-ins"
#define kPluginsSuiteName "SP Plug-ins Suite"
#define kZStringSuiteName "QS ZString Suite"
constexpr int32 kPluginsSuiteVersion = 4;
constexpr int32 kZStringSuiteVersion = 1;
constexpr int32 kDescriptorSuiteVersion = 2;
constexpr int32 kListSuiteVersion = 1;
constexpr int32 kReferenceSuiteVersion = 2;
constexpr int32 kActionControlSuiteVersion = 2;
constexpr int32 kUIHooksSuiteVersion = 1;
constexpr int32 kHandleSuiteVersion = 1;

// A slot no module calls: it answers descErrUnsupportedSlot whatever it is given.
typedef int16 (PIAPI *UnusedSuiteProc)(void);
constexpr int16 descErrUnsupportedSlot = -1708;

// ---- value types and codes ------------------------------------------------------
constexpr OSType typeUnitFloat = FourCC("UntF");
constexpr OSType typeText = FourCC("TEXT");
constexpr OSType typeClass = FourCC("type");
constexpr OSType typeObjectReference = FourCC("obj ");

constexpr OSType unitPixels = FourCC("#Pxl");
constexpr OSType unitPoints = FourCC("#Rlt");   // 1/72 inch
constexpr OSType unitDensity = FourCC("#Rsl");  // pixels per inch
constexpr OSType unitPercent = FourCC("#Prc");
constexpr OSType unitNone = FourCC("#Nne");

// Reference forms.
constexpr OSType formClass = FourCC("Clss");
constexpr OSType formEnumerated = FourCC("Enmr");
constexpr OSType formProperty = FourCC("prop");
constexpr OSType formIndex = FourCC("indx");
constexpr OSType formIdentifier = FourCC("Idnt");

// ---- descriptor suite ("df135115-...", version 2): 36 slots -----------------------
typedef OSErr (PIAPI *DescMakeProc)(PIActionDescriptor* descriptor);
typedef OSErr (PIAPI *DescFreeProc)(PIActionDescriptor descriptor);
typedef OSErr (PIAPI *DescGetTypeProc)(PIActionDescriptor d, OSType key, OSType* type);
typedef OSErr (PIAPI *DescGetKeyProc)(PIActionDescriptor d, uint32 index, OSType* key);
typedef OSErr (PIAPI *DescHasKeyProc)(PIActionDescriptor d, OSType key, Boolean* has);
typedef OSErr (PIAPI *DescGetCountProc)(PIActionDescriptor d, uint32* count);
typedef OSErr (PIAPI *DescEraseProc)(PIActionDescriptor d, OSType key);
typedef OSErr (PIAPI *DescClearProc)(PIActionDescriptor d);
typedef OSErr (PIAPI *DescPutIntegerProc)(PIActionDescriptor d, OSType key, int32 value);
typedef OSErr (PIAPI *DescPutFloatProc)(PIActionDescriptor d, OSType key, double value);
typedef OSErr (PIAPI *DescPutUnitFloatProc)(PIActionDescriptor d, OSType key, OSType unit, double value);
typedef OSErr (PIAPI *DescPutStringProc)(PIActionDescriptor d, OSType key, const char* text);
typedef OSErr (PIAPI *DescPutBooleanProc)(PIActionDescriptor d, OSType key, Boolean value);
typedef OSErr (PIAPI *DescPutListProc)(PIActionDescriptor d, OSType key, PIActionList list);
typedef OSErr (PIAPI *DescPutObjectProc)(PIActionDescriptor d, OSType key, OSType classCode, PIActionDescriptor object);
typedef OSErr (PIAPI *DescPutEnumeratedProc)(PIActionDescriptor d, OSType key, OSType type, OSType value);
typedef OSErr (PIAPI *DescPutReferenceProc)(PIActionDescriptor d, OSType key, PIActionReference reference);
typedef OSErr (PIAPI *DescPutClassProc)(PIActionDescriptor d, OSType key, OSType classCode);
typedef OSErr (PIAPI *DescPutAliasProc)(PIActionDescriptor d, OSType key, Handle alias);
typedef OSErr (PIAPI *DescGetIntegerProc)(PIActionDescriptor d, OSType key, int32* value);
typedef OSErr (PIAPI *DescGetFloatProc)(PIActionDescriptor d, OSType key, double* value);
typedef OSErr (PIAPI *DescGetUnitFloatProc)(PIActionDescriptor d, OSType key, OSType* unit, double* value);
typedef OSErr (PIAPI *DescGetStringLengthProc)(PIActionDescriptor d, OSType key, uint32* length);
typedef OSErr (PIAPI *DescGetStringProc)(PIActionDescriptor d, OSType key, char* buffer, uint32 size);
typedef OSErr (PIAPI *DescGetBooleanProc)(PIActionDescriptor d, OSType key, Boolean* value);
typedef OSErr (PIAPI *DescGetListProc)(PIActionDescriptor d, OSType key, PIActionList* list);
typedef OSErr (PIAPI *DescGetObjectProc)(PIActionDescriptor d, OSType key, OSType* classCode, PIActionDescriptor* object);
typedef OSErr (PIAPI *DescGetEnumeratedProc)(PIActionDescriptor d, OSType key, OSType* type, OSType* value);
typedef OSErr (PIAPI *DescGetReferenceProc)(PIActionDescriptor d, OSType key, PIActionReference* reference);
typedef OSErr (PIAPI *DescGetClassProc)(PIActionDescriptor d, OSType key, OSType* classCode);
typedef OSErr (PIAPI *DescGetAliasProc)(PIActionDescriptor d, OSType key, Handle* alias);

// Gets give new lists, objects, references and handles that the caller frees;
// puts copy what they are given. A get of a missing key answers a nonzero result.
struct DescriptorSuite {
    DescMakeProc Make;                       // 0
    DescFreeProc Free;                       // 1
    DescGetTypeProc GetType;                 // 2
    DescGetKeyProc GetKey;                   // 3 (index from 0)
    DescHasKeyProc HasKey;                   // 4
    DescGetCountProc GetCount;               // 5
    UnusedSuiteProc reserved6;               // 6
    DescEraseProc Erase;                     // 7
    DescClearProc Clear;                     // 8
    DescPutIntegerProc PutInteger;           // 9
    DescPutFloatProc PutFloat;               // 10
    DescPutUnitFloatProc PutUnitFloat;       // 11
    DescPutStringProc PutString;             // 12
    DescPutBooleanProc PutBoolean;           // 13
    DescPutListProc PutList;                 // 14
    DescPutObjectProc PutObject;             // 15
    UnusedSuiteProc reserved16;              // 16
    DescPutEnumeratedProc PutEnumerated;     // 17
    DescPutReferenceProc PutReference;       // 18
    DescPutClassProc PutClass;               // 19
    UnusedSuiteProc reserved20;              // 20
    DescPutAliasProc PutAlias;               // 21
    DescGetIntegerProc GetInteger;           // 22
    DescGetFloatProc GetFloat;               // 23
    DescGetUnitFloatProc GetUnitFloat;       // 24
    DescGetStringLengthProc GetStringLength; // 25 (without the NUL)
    DescGetStringProc GetString;             // 26 (NUL-terminated, cut to size - 1)
    DescGetBooleanProc GetBoolean;           // 27
    DescGetListProc GetList;                 // 28
    DescGetObjectProc GetObject;             // 29
    UnusedSuiteProc reserved30;              // 30
    DescGetEnumeratedProc GetEnumerated;     // 31
    DescGetReferenceProc GetReference;       // 32
    DescGetClassProc GetClass;               // 33
    UnusedSuiteProc reserved34;              // 34
    DescGetAliasProc GetAlias;               // 35
};
static_assert(offsetof(DescriptorSuite, PutInteger) == 9 * sizeof(void*), "DescriptorSuite slot 9");
static_assert(offsetof(DescriptorSuite, PutUnitFloat) == 11 * sizeof(void*), "DescriptorSuite slot 11");
static_assert(offsetof(DescriptorSuite, PutString) == 12 * sizeof(void*), "DescriptorSuite slot 12");
static_assert(offsetof(DescriptorSuite, PutObject) == 15 * sizeof(void*), "DescriptorSuite slot 15");
static_assert(offsetof(DescriptorSuite, PutEnumerated) == 17 * sizeof(void*), "DescriptorSuite slot 17");
static_assert(offsetof(DescriptorSuite, PutAlias) == 21 * sizeof(void*), "DescriptorSuite slot 21");
static_assert(offsetof(DescriptorSuite, GetInteger) == 22 * sizeof(void*), "DescriptorSuite slot 22");
static_assert(offsetof(DescriptorSuite, GetUnitFloat) == 24 * sizeof(void*), "DescriptorSuite slot 24");
static_assert(offsetof(DescriptorSuite, GetString) == 26 * sizeof(void*), "DescriptorSuite slot 26");
static_assert(offsetof(DescriptorSuite, GetObject) == 29 * sizeof(void*), "DescriptorSuite slot 29");
static_assert(offsetof(DescriptorSuite, GetEnumerated) == 31 * sizeof(void*), "DescriptorSuite slot 31");
static_assert(offsetof(DescriptorSuite, GetClass) == 33 * sizeof(void*), "DescriptorSuite slot 33");
static_assert(offsetof(DescriptorSuite, GetAlias) == 35 * sizeof(void*), "DescriptorSuite slot 35");
static_assert(sizeof(DescriptorSuite) == 36 * sizeof(void*), "DescriptorSuite has 36 slots");

// ---- list suite ("df135116-...", version 1): 27 slots -------------------------------
typedef OSErr (PIAPI *ListMakeProc)(PIActionList* list);
typedef OSErr (PIAPI *ListFreeProc)(PIActionList list);
typedef OSErr (PIAPI *ListGetTypeProc)(PIActionList list, uint32 index, OSType* type);
typedef OSErr (PIAPI *ListGetCountProc)(PIActionList list, uint32* count);
typedef OSErr (PIAPI *ListPutIntegerProc)(PIActionList list, int32 value);
typedef OSErr (PIAPI *ListPutFloatProc)(PIActionList list, double value);
typedef OSErr (PIAPI *ListPutUnitFloatProc)(PIActionList list, OSType unit, double value);
typedef OSErr (PIAPI *ListPutStringProc)(PIActionList list, const char* text);
typedef OSErr (PIAPI *ListPutBooleanProc)(PIActionList list, Boolean value);
typedef OSErr (PIAPI *ListPutListProc)(PIActionList list, PIActionList value);
typedef OSErr (PIAPI *ListPutObjectProc)(PIActionList list, OSType classCode, PIActionDescriptor value);
typedef OSErr (PIAPI *ListPutEnumeratedProc)(PIActionList list, OSType type, OSType value);
typedef OSErr (PIAPI *ListPutReferenceProc)(PIActionList list, PIActionReference value);
typedef OSErr (PIAPI *ListPutClassProc)(PIActionList list, OSType classCode);
typedef OSErr (PIAPI *ListPutAliasProc)(PIActionList list, Handle alias);
typedef OSErr (PIAPI *ListGetIntegerProc)(PIActionList list, uint32 index, int32* value);
typedef OSErr (PIAPI *ListGetFloatProc)(PIActionList list, uint32 index, double* value);
typedef OSErr (PIAPI *ListGetUnitFloatProc)(PIActionList list, uint32 index, OSType* unit, double* value);
typedef OSErr (PIAPI *ListGetStringLengthProc)(PIActionList list, uint32 index, uint32* length);
typedef OSErr (PIAPI *ListGetStringProc)(PIActionList list, uint32 index, char* buffer, uint32 size);
typedef OSErr (PIAPI *ListGetBooleanProc)(PIActionList list, uint32 index, Boolean* value);
typedef OSErr (PIAPI *ListGetListProc)(PIActionList list, uint32 index, PIActionList* value);
typedef OSErr (PIAPI *ListGetObjectProc)(PIActionList list, uint32 index, OSType* classCode, PIActionDescriptor* value);
typedef OSErr (PIAPI *ListGetEnumeratedProc)(PIActionList list, uint32 index, OSType* type, OSType* value);

struct ListSuite {
    ListMakeProc Make;                       // 0
    ListFreeProc Free;                       // 1
    ListGetTypeProc GetType;                 // 2
    ListGetCountProc GetCount;               // 3
    ListPutIntegerProc PutInteger;           // 4
    ListPutFloatProc PutFloat;               // 5
    ListPutUnitFloatProc PutUnitFloat;       // 6
    ListPutStringProc PutString;             // 7
    ListPutBooleanProc PutBoolean;           // 8
    ListPutListProc PutList;                 // 9
    ListPutObjectProc PutObject;             // 10
    UnusedSuiteProc reserved11;              // 11
    ListPutEnumeratedProc PutEnumerated;     // 12
    ListPutReferenceProc PutReference;       // 13
    ListPutClassProc PutClass;               // 14
    UnusedSuiteProc reserved15;              // 15
    ListPutAliasProc PutAlias;               // 16
    ListGetIntegerProc GetInteger;           // 17
    ListGetFloatProc GetFloat;               // 18
    ListGetUnitFloatProc GetUnitFloat;       // 19
    ListGetStringLengthProc GetStringLength; // 20
    ListGetStringProc GetString;             // 21
    ListGetBooleanProc GetBoolean;           // 22
    ListGetListProc GetList;                 // 23
    ListGetObjectProc GetObject;             // 24
    UnusedSuiteProc reserved25;              // 25
    ListGetEnumeratedProc GetEnumerated;     // 26
};
static_assert(offsetof(ListSuite, GetCount) == 3 * sizeof(void*), "ListSuite slot 3");
static_assert(offsetof(ListSuite, PutEnumerated) == 12 * sizeof(void*), "ListSuite slot 12");
static_assert(offsetof(ListSuite, GetEnumerated) == 26 * sizeof(void*), "ListSuite slot 26");
static_assert(sizeof(ListSuite) == 27 * sizeof(void*), "ListSuite has 27 slots");

// ---- reference suite ("df135117-...", version 2): 10 slots ------------------------
// Each put adds one level to the reference, the first put being the innermost
// thing named (property HsSt of class Prpr, then enumerated Dcmn/Ordn/Frst:
// the history of the first document).
typedef OSErr (PIAPI *RefMakeProc)(PIActionReference* reference);
typedef OSErr (PIAPI *RefFreeProc)(PIActionReference reference);
typedef OSErr (PIAPI *RefGetFormProc)(PIActionReference reference, OSType* form);
typedef OSErr (PIAPI *RefGetDesiredClassProc)(PIActionReference reference, OSType* classCode);
typedef OSErr (PIAPI *RefPutNameProc)(PIActionReference reference, OSType classCode, const char* name);
typedef OSErr (PIAPI *RefPutIndexProc)(PIActionReference reference, OSType classCode, uint32 index);
typedef OSErr (PIAPI *RefPutIdentifierProc)(PIActionReference reference, OSType classCode, uint32 identifier);
typedef OSErr (PIAPI *RefPutClassProc)(PIActionReference reference, OSType classCode);
typedef OSErr (PIAPI *RefPutEnumeratedProc)(PIActionReference reference, OSType classCode, OSType type, OSType value);
typedef OSErr (PIAPI *RefPutPropertyProc)(PIActionReference reference, OSType classCode, OSType key);

struct ReferenceSuite {
    RefMakeProc Make;                        // 0
    RefFreeProc Free;                        // 1
    RefGetFormProc GetForm;                  // 2 (of the first level)
    RefGetDesiredClassProc GetDesiredClass;  // 3
    RefPutNameProc PutName;                  // 4
    RefPutIndexProc PutIndex;                // 5
    RefPutIdentifierProc PutIdentifier;      // 6
    RefPutClassProc PutClass;                // 7
    RefPutEnumeratedProc PutEnumerated;      // 8
    RefPutPropertyProc PutProperty;          // 9
};
static_assert(offsetof(ReferenceSuite, PutEnumerated) == 8 * sizeof(void*), "ReferenceSuite slot 8");
static_assert(offsetof(ReferenceSuite, PutProperty) == 9 * sizeof(void*), "ReferenceSuite slot 9");
static_assert(sizeof(ReferenceSuite) == 10 * sizeof(void*), "ReferenceSuite has 10 slots");

// ---- action control suite ("bc1e4d70-...", version 2): 7 slots ---------------------
// Dialog options of a play.
enum : int32 {
    playDialogDefault = 0,   // the host's own choice (the stand-in shows none)
    playDialogAllowed = 1,   // the host may show the event's dialog
    playDialogSilent  = 2,   // never a dialog
};

// result: when not null, receives a new descriptor (the caller frees it) or null.
typedef OSErr (PIAPI *PlayEventProc)(PIActionDescriptor* result, OSType event, PIActionDescriptor descriptor,
                                     int32 dialogOption);
typedef OSErr (PIAPI *GetPropertiesProc)(PIActionDescriptor* result, PIActionReference reference);
// Slot 6: the procedure run on the referenced object as one host step (one
// history state), named by the value UIHooks slot 7 gave; answers the
// procedure's result.
typedef OSErr (PIAPI *HostStepProc)(void* context);
typedef OSErr (PIAPI *RunAsStepProc)(PIActionReference reference, HostStepProc procedure, void* context,
                                     int32 nameValue);

// The event code the host gives a key text (a module's scripting identifier).
typedef OSErr (PIAPI *EventIdOfKeyProc)(const char* key, OSType* event);
// Called by the host after every event it played (event all: any event);
// it may play events of its own. data is what the module gave with it.
typedef void (PIAPI *EventNotifierProc)(OSType event, PIActionDescriptor descriptor, void* data);
typedef OSErr (PIAPI *AddNotifierProc)(PIPluginRef plugin, OSType event, EventNotifierProc proc, void* data);
typedef OSErr (PIAPI *RemoveNotifierProc)(PIPluginRef plugin, OSType event);
constexpr OSType eventAll = FourCC("All ");
struct ActionControlSuite {
    PlayEventProc Play;                      // 0
    GetPropertiesProc Get;                   // 1
    EventIdOfKeyProc EventIdOfKey;           // 2
    UnusedSuiteProc reserved3;               // 3
    AddNotifierProc AddNotifier;             // 4
    RemoveNotifierProc RemoveNotifier;       // 5
    RunAsStepProc RunAsStep;                 // 6
};
static_assert(offsetof(ActionControlSuite, RunAsStep) == 6 * sizeof(void*), "ActionControlSuite slot 6");
static_assert(offsetof(ActionControlSuite, EventIdOfKey) == 8, "ActionControlSuite slot 2");
static_assert(offsetof(ActionControlSuite, AddNotifier) == 16, "ActionControlSuite slot 4");
static_assert(offsetof(ActionControlSuite, RemoveNotifier) == 20, "ActionControlSuite slot 5");
static_assert(offsetof(ActionControlSuite, Get) == 4, "ActionControlSuite slot 1");
static_assert(sizeof(ActionControlSuite) == 7 * sizeof(void*), "ActionControlSuite has 7 slots");

// ---- handle suite ("Lumora Handle Suite for Plug-ins", version 1) ------------------
typedef Handle (PIAPI *HandleNewProc)(int32 size);
typedef void (PIAPI *HandleDisposeProc)(Handle handle);
// lock: 1 locks (address receives the block), 0 unlocks; previous receives the old state.
typedef void (PIAPI *HandleSetLockProc)(Handle handle, Boolean lock, Ptr* address, Boolean* previous);

struct HandleSuite {
    HandleNewProc New;                       // 0
    HandleDisposeProc Dispose;               // 1
    HandleSetLockProc SetLock;               // 2
};
static_assert(offsetof(HandleSuite, SetLock) == 8, "HandleSuite slot 2");

// ---- descriptor registry suite ("61e608b0-...", version 1) ----------------------
// Descriptors the host keeps under a key text across runs and host sessions.
#define kDescriptorRegistrySuiteName "61e608b0-40fd-11d1-8da3-00c04fd5f7ee"
constexpr int32 kDescriptorRegistrySuiteVersion = 1;
// register copies the descriptor (the caller still frees its own); get gives
// a new one the caller frees, or a nonzero result and null for an unknown key.
typedef OSErr (PIAPI *RegistryRegisterProc)(const char* key, PIActionDescriptor descriptor, Boolean persistent);
typedef OSErr (PIAPI *RegistryGetProc)(const char* key, PIActionDescriptor* descriptor);
struct DescriptorRegistrySuite {
    RegistryRegisterProc Register;           // 0
    RegistryGetProc Get;                     // 1
};
static_assert(offsetof(DescriptorRegistrySuite, Get) == 4, "DescriptorRegistrySuite slot 1");

// ---- UI hooks suite ("Lumora UIHooks Suite for Plug-ins", version 1) ---------------
typedef PIWindowRef (PIAPI *MainWindowProc)(void);
// Slot 7: the value naming the module's steps (its menu name, kept by the host).
typedef int32 (PIAPI *StepNameValueProc)(PIPluginRef plugin);

struct UIHooksSuite {
    UnusedSuiteProc reserved0;               // 0
    UnusedSuiteProc reserved1;               // 1
    UnusedSuiteProc reserved2;               // 2
    UnusedSuiteProc reserved3;               // 3
    MainWindowProc MainWindow;               // 4: owner of every module dialog
    UnusedSuiteProc reserved5;               // 5
    UnusedSuiteProc reserved6;               // 6
    StepNameValueProc StepNameValue;         // 7
};
static_assert(offsetof(UIHooksSuite, StepNameValue) == 28, "UIHooksSuite slot 7");
static_assert(offsetof(UIHooksSuite, MainWindow) == 16, "UIHooksSuite slot 4");

// ---- events, classes and keys the modules use -------------------------------------
constexpr OSType eventGet = FourCC("getd");
constexpr OSType eventSet = FourCC("setd");
constexpr OSType eventOpen = FourCC("Opn ");
constexpr OSType eventMake = FourCC("Mk  ");
constexpr OSType eventConvertMode = FourCC("CnvM");
constexpr OSType eventFlatten = FourCC("FltI");
constexpr OSType eventImageSize = FourCC("ImgS");
constexpr OSType eventCopy = FourCC("copy");
constexpr OSType eventPaste = FourCC("past");
constexpr OSType eventTransform = FourCC("Trnf");
constexpr OSType eventMergeLayers = FourCC("MrgL");
constexpr OSType eventClear = FourCC("Cler");
constexpr OSType eventClose = FourCC("Cls ");
constexpr OSType eventSave = FourCC("save");

constexpr OSType classDocument = FourCC("Dcmn");
constexpr OSType classApplication = FourCC("capp");
constexpr OSType classChannel = FourCC("Chnl");
constexpr OSType classLayer = FourCC("Lyr ");
constexpr OSType classProperty = FourCC("Prpr");

constexpr OSType typeOrdinal = FourCC("Ordn");
constexpr OSType ordinalTarget = FourCC("Trgt");
constexpr OSType ordinalFirst = FourCC("Frst");
constexpr OSType ordinalAll = FourCC("Al  ");
constexpr OSType typePixel = FourCC("Pxel");

constexpr OSType keyTarget = FourCC("null");
constexpr OSType keyWidth = FourCC("Wdth");
constexpr OSType keyHeight = FourCC("Hght");
constexpr OSType keyResolution = FourCC("Rslt");
constexpr OSType keyDepth = FourCC("Dpth");
constexpr OSType keyMode = FourCC("Md  ");
constexpr OSType keyMessage = FourCC("Msge");
constexpr OSType keyRulerUnits = FourCC("RlrU");
constexpr OSType keyNew = FourCC("Nw  ");
constexpr OSType keyFill = FourCC("Fl  ");
constexpr OSType keyTo = FourCC("T   ");
constexpr OSType keyPosition = FourCC("Pstn");
constexpr OSType keyRelative = FourCC("Rltv");
constexpr OSType keyConstrain = FourCC("CnsP");
constexpr OSType keyInterpolation = FourCC("Intr");
constexpr OSType keySaving = FourCC("Svng");
constexpr OSType keySelection = FourCC("fsel");
constexpr OSType keyHistory = FourCC("HsSt");
constexpr OSType keyAs = FourCC("As  ");
constexpr OSType keyIn = FourCC("In  ");

constexpr OSType classPdfOpen = FourCC("PDFU");         // Opn's As: a page of a PDF file
constexpr OSType classLayeredFile = FourCC("Lmr3");     // save's As: the host's layered file

constexpr OSType modeGrey = FourCC("Grys");
constexpr OSType modeRGB = FourCC("RGBM");
constexpr OSType modeCMYK = FourCC("CMYM");
constexpr OSType modeLab = FourCC("LbCM");

constexpr OSType typeFill = FourCC("Fl  ");
constexpr OSType fillTransparent = FourCC("Trns");
constexpr OSType typeInterpolation = FourCC("Intp");
constexpr OSType interpolationBicubicCode = FourCC("Bcbc");
constexpr OSType typeYesNo = FourCC("YsN ");
constexpr OSType valueNo = FourCC("N   ");
constexpr OSType typeRulerUnits = FourCC("RlrU");
constexpr OSType rulerInches = FourCC("RrIn");
constexpr OSType rulerCentimetres = FourCC("RrCm");
constexpr OSType rulerPixels = FourCC("RrPx");
