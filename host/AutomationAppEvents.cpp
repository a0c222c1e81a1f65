// The events and properties the wizard modules drive the host with: a
// document duplicated under a name, a step back through the history, the
// number and titles of the open documents, and the application's colour
// settings. Texts cross to the modules in the ANSI code page.

#include <windows.h>

#include <algorithm>

#include "host/AutomationHost.h"
#include "host/AutomationSuites.h"
#include "host/Paths.h"
#include "host/kdm/SuiteRegistry.h"

namespace {

// The codes are four characters long, so the padding spaces in those such as Nm and Ttl belong to
// the code and must stay.
constexpr OSType eventDuplicate = FourCC("Dplc");
constexpr OSType eventSelect = FourCC("slct");
constexpr OSType keyName = FourCC("Nm  ");
constexpr OSType keyTitle = FourCC("Ttl ");
constexpr OSType keyDocumentCount = FourCC("NmbD");
constexpr OSType classHistoryState = FourCC("HstS");
constexpr OSType ordinalPrevious = FourCC("Prvs");
constexpr OSType propertyRGBSetup = FourCC("RGBS");
constexpr OSType propertyProfileSetup = FourCC("PrfS");
// The same four characters as propertyRGBSetup in another role: there they key a property of the
// application, here they name the type of an enumerated value. SetColourSetting compares each in
// its own place.
constexpr OSType typeRGBSpace = FourCC("RGBS");
constexpr OSType valueBuiltIn = FourCC("Bltn");

// The RGB spaces the stand-in has by name.
const char* const kBuiltInSpaces[] = {"sRGB", "宽色域 RGB", "颜色匹配 RGB", "旧版本 RGB"};

// A title as a module reads texts (the ANSI code page); empty when it has no form there.
std::string AnsiOfUtf8(const std::string& text)
{
    std::string ansi, error;
    AnsiPathOf(text, ansi, error);
    return ansi;
}

// An item under the right key but of another type counts as missing, so callers test one pointer
// and may then read the field that belongs to the type they asked for.
const DescriptorValue* ValueOf(const DescriptorList& d, OSType key, OSType type)
{
    const DescriptorItem* item = d.Find(key);
    return item && item->value.type == type ? &item->value : nullptr;
}

// The size is tested first, so a caller may ask about a level the reference does not have and gets
// false.
bool IsLevel(const std::vector<ReferenceLevel>& r, size_t level, OSType form, OSType classCode)
{
    return r.size() > level && r[level].form == form && r[level].desiredClass == classCode;
}

// Level 0 names the property and level 1 its owner, which must be the current application. A
// reference of any other length is refused, so the key alone is not enough.
bool IsApplicationProperty(const std::vector<ReferenceLevel>& r, OSType key)
{
    return r.size() == 2 && IsLevel(r, 0, formProperty, classProperty) && r[0].key == key &&
           IsLevel(r, 1, formEnumerated, classApplication) && r[1].enumValue == ordinalTarget;
}

}  // namespace

// The return value says whether the event was handled here, and answer then holds its result code.
// On false PlayEvent goes on with its own events, so an event this code does not know must leave
// answer and result alone.
bool AutomationApp::PlayWizardEvent(OSType event, const DescriptorList& d, DescriptorList& result, bool& hasResult,
                                    int16& answer)
{
    const DescriptorValue* target = ValueOf(d, keyTarget, typeObjectReference);
    for (const Installed& module : installed_)
        if (module.event == event) {
            // playOption_ was set by Play just before this call; it reaches the installed module
            // as its exchange mode.
            answer = RunInstalled(module, playOption_);
            return true;
        }
    // Just these two application properties are taken here. Any other set event falls through to
    // the false at the end, because PlayEvent uses eventSet for selecting the whole document.
    if (event == eventSet && target && (IsApplicationProperty(target->reference, propertyRGBSetup) ||
                                        IsApplicationProperty(target->reference, propertyProfileSetup))) {
        answer = SetColourSetting(d);
        if (answer != noErr) {
            // A refused setting still hands back a descriptor, so the module gets the message
            // along with the error code.
            result.AddText(keyMessage, "颜色设置无效");
            hasResult = true;
        }
        return true;
    }
    if (event == eventDuplicate) {
        AutomationDocument* doc = Front();
        const DescriptorValue* name = ValueOf(d, keyName, typeText);
        if (!doc)
            answer = kEventNoSuchObject;
        else if (!target || target->reference.size() != 1 || !IsLevel(target->reference, 0, formEnumerated, classDocument) ||
                 target->reference[0].enumValue != ordinalTarget)
            answer = kEventUnsupported;
        else {
            // The copy takes the layers, size, resolution and mode with it, but starts with a
            // history of its own: no counted states and nothing to step back to.
            std::unique_ptr<AutomationDocument> copy(new AutomationDocument(*doc));
            copy->name = name ? Utf8OfAnsi(name->text) : doc->name + " 副本";
            copy->historyStates = 0;
            copy->earlier.clear();
            documents_.push_back(std::move(copy));
            answer = noErr;
        }
        return true;
    }
    if (event == eventSelect && target && target->reference.size() == 1 &&
        IsLevel(target->reference, 0, formEnumerated, classHistoryState)) {
        AutomationDocument* doc = Front();
        // One step back is the single move supported. It needs a state kept in earlier, which
        // ImageSize pushes before it changes a document; without one the event is unsupported
        // rather than a missing object.
        if (!doc || target->reference[0].enumValue != ordinalPrevious || doc->earlier.empty()) {
            answer = doc ? kEventUnsupported : kEventNoSuchObject;
            return true;
        }
        // before refers into earlier, so its layers are moved out first and the entry is removed
        // last.
        AutomationDocument::Earlier& before = doc->earlier.back();
        doc->width = before.width;
        doc->height = before.height;
        doc->resolution = before.resolution;
        doc->layers = std::move(before.layers);
        doc->earlier.pop_back();
        answer = noErr;
        return true;
    }
    return false;
}

bool AutomationApp::GetWizardProperty(const std::vector<ReferenceLevel>& r, DescriptorList& result, int16& answer)
{
    if (IsApplicationProperty(r, keyDocumentCount)) {
        result.AddInteger(keyDocumentCount, (int32)documents_.size());
        answer = noErr;
        return true;
    }
    // A document by index, from 1: the order they were opened in.
    if (r.size() == 2 && IsLevel(r, 0, formProperty, classProperty) && r[0].key == keyTitle &&
        IsLevel(r, 1, formIndex, classDocument)) {
        // Indexes start at 1 while documents_ starts at 0: with three documents open, index 3
        // reads documents_[2], and 0 or 4 answers kEventNoSuchObject.
        const uint32 index = r[1].number;
        if (index < 1 || index > documents_.size()) {
            answer = kEventNoSuchObject;
            return true;
        }
        result.AddText(keyTitle, AnsiOfUtf8(documents_[index - 1]->name));
        answer = noErr;
        return true;
    }
    return false;
}

// ---- colour settings -----------------------------------------------------------------

// The object under T   replaces the keys it names in the property's object;
// an RGB setup names a space the stand-in has (a built-in one by name, or
// the monitor's).
int16 AutomationApp::SetColourSetting(const DescriptorList& d)
{
    // target is used below without a test because PlayWizardEvent calls this only after checking
    // that the reference names one of the two setup properties.
    const DescriptorValue* target = ValueOf(d, keyTarget, typeObjectReference);
    const DescriptorValue* object = ValueOf(d, keyTo, typeObject);
    if (!object)
        return kEventBadParameters;
    const OSType property = target->reference[0].key;
    const DescriptorList& members = object->object.members;
    if (property == propertyRGBSetup) {
        const DescriptorValue* space = ValueOf(members, keyTo, typeEnumerated);
        if (!space || space->enumType != typeRGBSpace)
            return kEventBadParameters;
        // Only a built-in space is looked up by name. The name arrives in the ANSI code page and
        // is converted first, since the table is compared as UTF-8.
        if (space->enumValue == valueBuiltIn) {
            const DescriptorValue* name = ValueOf(members, FourCC("Nm  "), typeText);
            const std::string utf8 = name ? Utf8OfAnsi(name->text) : std::string();
            if (!std::any_of(std::begin(kBuiltInSpaces), std::end(kBuiltInSpaces),
                             [&](const char* n) { return utf8 == n; }))
                return kEventBadParameters;
        }
    }
    // The checks are over by now, so a refused setting leaves the kept one as it was. The first
    // setting of a property creates its empty entry here.
    DescriptorList& kept = colourSettings_[property];
    // Built apart because the loop still reads kept. With A=1, B=2 kept and B=3, C=4 given, the
    // first loop keeps A and the second adds B=3 and C=4.
    DescriptorList merged;
    for (const DescriptorItem& item : kept.items)
        if (!members.Find(item.key))
            merged.items.push_back(item);
    for (const DescriptorItem& item : members.items)
        merged.items.push_back(item);
    kept = merged;
    return noErr;
}

// ---- installed modules, notifiers and the descriptor registry --------------------------

void AutomationApp::InstallModule(const std::string& identifier, AutomationEntryProc entry, void* instance)
{
    Installed module{identifier, entry, instance, 0};
    // Four characters and the terminator. The number is the count of modules installed so far: the
    // first gets Md00, the thirteenth Md12.
    char code[5];
    snprintf(code, sizeof code, "Md%02d", (int)(installed_.size() % 100));
    module.event = FourCC(code);
    installed_.push_back(module);
}

OSType AutomationApp::EventOfKey(const std::string& key)
{
    for (const Installed& module : installed_)
        if (module.identifier == key)
            return module.event;
    // Zero stands for an unknown key; AppEventIdOfKey turns it into kEventNoSuchObject.
    return 0;
}

// The module's "Do It" inside the run in progress, with its options; the
// dialog option the event was played with is the exchange mode.
int16 AutomationApp::RunInstalled(const Installed& module, int32 dialogOption)
{
    // runOptions is set only while RunAutomation is calling a module, and the nested run takes its
    // settings from there.
    if (!runOptions)
        return kEventUnsupported;
    // A copy, so the outer run's options stay as they are. The inputs are cleared because the
    // nested run works on the same application, and they would otherwise be opened a second time.
    AutomationOptions nested = *runOptions;
    nested.inputs.clear();
    nested.hasParameters = false;
    nested.caller = kCallerHost;
    nested.selector = kSelectorDoIt;
    nested.exchangeMode = dialogOption;
    const AutomationReport report = RunAutomation(module.entry, module.instance, *this, nested);
    return report.Result();
}

// Play calls this after each event, whether the event succeeded or failed.
void AutomationApp::CallNotifiers(OSType event)
{
    // A copy: a notifier may add or remove notifiers, and play events that
    // call this again.
    const std::vector<Notifier> now = notifiers_;
    for (const Notifier& n : now) {
        if (n.event != eventAll && n.event != event)
            continue;
        // An earlier notifier in this round may have removed this one, and its data may be gone
        // with it. One added during the round is not in the copy and waits for the next event.
        const bool stillThere = std::any_of(notifiers_.begin(), notifiers_.end(), [&](const Notifier& m) {
            return m.plugin == n.plugin && m.event == n.event && m.proc == n.proc;
        });
        if (stillThere)
            n.proc(event, nullptr, n.data);
    }
}

namespace {

OSErr PIAPI RegistryRegister(const char* key, PIActionDescriptor descriptor, Boolean)
{
    // The contents are stored, not the descriptor itself, and registering a key again replaces
    // what it held.
    AutomationApp* app = ActiveAutomationApp();
    DescriptorList contents;
    if (!app || !key || !HostDescriptorContents(descriptor, contents))
        return kEventBadParameters;
    app->Registry()[key] = contents;
    return noErr;
}

OSErr PIAPI RegistryGet(const char* key, PIActionDescriptor* descriptor)
{
    if (!descriptor)
        return kEventBadParameters;
    *descriptor = nullptr;
    AutomationApp* app = ActiveAutomationApp();
    if (!app || !key)
        return kEventBadParameters;
    auto found = app->Registry().find(key);
    if (found == app->Registry().end())
        return kEventNoSuchObject;
    *descriptor = MakeHostDescriptor(found->second);
    // The module gets a new descriptor made from the stored contents, not one shared with the
    // registry.
    return noErr;
}

const DescriptorRegistrySuite kDescriptorRegistry = {RegistryRegister, RegistryGet};

}  // namespace

void RegisterWizardSuites(SuiteRegistry& registry)
{
    // The size is given as a number of function slots, here two.
    registry.Add(kDescriptorRegistrySuiteName, kDescriptorRegistrySuiteVersion, &kDescriptorRegistry,
                 (int32)(sizeof kDescriptorRegistry / sizeof(void*)));
}

OSErr PIAPI AppEventIdOfKey(const char* key, OSType* event)
{
    AutomationApp* app = ActiveAutomationApp();
    // Without an application or a key the event is written as zero, and the call fails like one
    // for an unknown key.
    if (!event)
        return kEventBadParameters;
    *event = app && key ? app->EventOfKey(key) : 0;
    return *event ? (OSErr)noErr : (OSErr)kEventNoSuchObject;
}

OSErr PIAPI AppAddNotifier(PIPluginRef plugin, OSType event, EventNotifierProc proc, void* data)
{
    AutomationApp* app = ActiveAutomationApp();
    if (!app || !proc)
        return kEventBadParameters;
    // Entries are not compared with those already there: a notifier added twice is called twice.
    app->Notifiers().push_back({plugin, event, proc, data});
    return noErr;
}

OSErr PIAPI AppRemoveNotifier(PIPluginRef plugin, OSType event)
{
    AutomationApp* app = ActiveAutomationApp();
    if (!app)
        return kEventBadParameters;
    std::vector<AutomationApp::Notifier>& all = app->Notifiers();
    const size_t before = all.size();
    // The procedure is not part of the match, so this removes every notifier the plugin has for
    // the event. If the list did not shrink there was none.
    all.erase(std::remove_if(all.begin(), all.end(),
                             [&](const AutomationApp::Notifier& n) { return n.plugin == plugin && n.event == event; }),
              all.end());
    return all.size() < before ? (OSErr)noErr : (OSErr)kEventNoSuchObject;
}
