// The events and properties the wizard modules drive the host with: a
// document duplicated under a name, a step back through the history, the
// number and titles of the open documents, and the application's colour
// settings. Texts cross to the modules in the ANSI code page.

#include <windows.h>

#include "host/AutomationHost.h"
#include "host/Paths.h"

namespace {

constexpr OSType eventDuplicate = FourCC("Dplc");
constexpr OSType eventSelect = FourCC("slct");
constexpr OSType keyName = FourCC("Nm  ");
constexpr OSType keyTitle = FourCC("Ttl ");
constexpr OSType keyDocumentCount = FourCC("NmbD");
constexpr OSType classHistoryState = FourCC("HstS");
constexpr OSType ordinalPrevious = FourCC("Prvs");

std::string AnsiOfUtf8(const std::string& text)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0);
    std::wstring wide((size_t)n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), &wide[0], n);
    const int m = WideCharToMultiByte(CP_ACP, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
    std::string ansi((size_t)m, '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), n, &ansi[0], m, nullptr, nullptr);
    return ansi;
}

const DescriptorValue* ValueOf(const DescriptorList& d, OSType key, OSType type)
{
    const DescriptorItem* item = d.Find(key);
    return item && item->value.type == type ? &item->value : nullptr;
}

bool IsLevel(const std::vector<ReferenceLevel>& r, size_t level, OSType form, OSType classCode)
{
    return r.size() > level && r[level].form == form && r[level].desiredClass == classCode;
}

bool IsApplicationProperty(const std::vector<ReferenceLevel>& r, OSType key)
{
    return r.size() == 2 && IsLevel(r, 0, formProperty, classProperty) && r[0].key == key &&
           IsLevel(r, 1, formEnumerated, classApplication) && r[1].enumValue == ordinalTarget;
}

}  // namespace

bool AutomationApp::PlayWizardEvent(OSType event, const DescriptorList& d, DescriptorList&, bool&, int16& answer)
{
    const DescriptorValue* target = ValueOf(d, keyTarget, typeObjectReference);
    if (event == eventDuplicate) {
        AutomationDocument* doc = Front();
        const DescriptorValue* name = ValueOf(d, keyName, typeText);
        if (!doc)
            answer = kEventNoSuchObject;
        else if (!target || target->reference.size() != 1 || !IsLevel(target->reference, 0, formEnumerated, classDocument) ||
                 target->reference[0].enumValue != ordinalTarget)
            answer = kEventUnsupported;
        else {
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
        if (!doc || target->reference[0].enumValue != ordinalPrevious || doc->earlier.empty()) {
            answer = doc ? kEventUnsupported : kEventNoSuchObject;
            return true;
        }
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
