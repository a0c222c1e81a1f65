// Import errors, frames and warnings; the warnings dialog and the error
// alert through the dialog-manager suites.
#include "curveimport/reader/ImportErrors.h"

#include <cassert>
#include <cstring>
#include <new>
#include <string>

// Keeps the module's error and warning state in a few globals and turns thrown errors back into
// codes. Raising records the code as pending and then throws it; ImportRunCatching catches at the
// module's edge and answers the code, while the pending one stays until it is taken or
// overwritten. Warnings gather in a set without duplicates, which the dialog's init procedure
// empties as it writes the list. Nothing here is locked, so the calls must come from one thread.
ImportHostLinks gImportHost;

namespace {

int32_t gFrameDepth = 0;
int32_t gPendingError = 0;

// codes[0..count) holds distinct codes in order of arrival; last equals codes[count - 1], or 0
// when the set is empty.
struct WarningSet {
    int16_t codes[kImportWarningLimit];
    int32_t count;
    int16_t last;
};
WarningSet gWarnings = {};

// Warning codes above this one belong to the export dialog's list.
constexpr int16_t kSecondRangeStart = 1000;

constexpr int32_t kErrorStageList = 18010;
constexpr int32_t kErrorTextList = 18020;
constexpr int32_t kWarningTextList = 18050;
constexpr int32_t kExportWarningTextList = 18090;
constexpr int32_t kWarningTitleList = 19010;
constexpr int32_t kTitleItem = 1013;
constexpr int32_t kListItem = 1014;
constexpr int32_t kListFont = 2;

}  // namespace

ImportFrame::ImportFrame()
{
    // Tested before the count goes up: the destructor does not run for a constructor that throws,
    // so counting first would leave the depth one too high.
    if (gFrameDepth >= kImportFrameLimit)
        ImportFail(kImportErrSyntax);
    ++gFrameDepth;
}

ImportFrame::~ImportFrame()
{
    --gFrameDepth;
}

int32_t ImportFrameDepth()
{
    return gFrameDepth;
}

int32_t RaiseImportError(int32_t code)
{
    // Code 0 is stored as well, so raising 0 clears a pending error.
    gPendingError = code;
    if (code == 0)
        return 0;
    if (gFrameDepth == 0) {
        assert(!"an import error raised with no frame open");
        return kImportErrUnderflow;
    }
    throw ImportException{code};
}

void ImportFail(int32_t code)
{
    gPendingError = code;
    throw ImportException{code};
}

int32_t ReRaiseImportError()
{
    return gPendingError ? RaiseImportError(gPendingError) : 0;
}

int32_t PendingImportError()
{
    return gPendingError;
}

int32_t TakeImportError()
{
    const int32_t code = gPendingError;
    gPendingError = 0;
    return code;
}

int32_t ImportRunCatching(void (*body)(void*), void* data)
{
    try {
        // Inside the try, so a frame refused at the limit also becomes an answered code; unwinding
        // closes the frame before a handler runs.
        ImportFrame frame;
        body(data);
        return 0;
    } catch (const ImportException& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        // Nothing has recorded a code for a run-time exception, so it is made pending here to
        // agree with the answer.
        gPendingError = kImportErrNoMemory;
        return kImportErrNoMemory;
    } catch (...) {
        gPendingError = kImportErrSyntax;
        return kImportErrSyntax;
    }
}

void AddImportWarning(int16_t code)
{
    for (int32_t i = 0; i < gWarnings.count; ++i)
        if (gWarnings.codes[i] == code)
            return;
    if (gWarnings.count >= kImportWarningLimit)
        ImportFail(kImportErrWarningsFull);
    gWarnings.codes[gWarnings.count++] = code;
    gWarnings.last = code;
}

int16_t LastImportWarning()
{
    return gWarnings.last;
}

int16_t PopImportWarning()
{
    if (gWarnings.count == 0)
        return 0;
    const int16_t code = gWarnings.codes[--gWarnings.count];
    // With 3 then 8 held, popping answers 8 and last goes back to 3.
    gWarnings.last = gWarnings.count ? gWarnings.codes[gWarnings.count - 1] : 0;
    return code;
}

void ClearImportWarnings()
{
    gWarnings.count = 0;
    gWarnings.last = 0;
}

int32_t ImportWarningCount()
{
    return gWarnings.count;
}

void GetPluginString(int32_t listId, int32_t index, char* buffer)
{
    buffer[0] = 0;
    if (gImportHost.basic && gImportHost.basic->GetIndexedString)
        gImportHost.basic->GetIndexedString(gImportHost.plugin, listId, index, buffer, 255);
    buffer[255] = 0;
}

void ShowImportError(int32_t index, int32_t code, const char* detail)
{
    char part[256];
    std::string text;
    GetPluginString(kErrorStageList, index, part);
    text += part;
    text += ' ';
    GetPluginString(kErrorTextList, code, part);
    text += part;
    text += ' ';
    text += detail ? detail : "";
    if (gImportHost.basic && gImportHost.basic->ErrorAlert)
        gImportHost.basic->ErrorAlert(text.c_str());
}

bool ShowImportWarnings(const char* userText)
{
    const KDMDialogSuite* dialog = gImportHost.dialog;
    if (!dialog || !dialog->Modal)
        return false;
    // The newest warning alone picks the dialog, and it has to be read before Modal, whose init
    // procedure empties the set. Code 1000 itself still counts as import.
    const bool second = LastImportWarning() > kSecondRangeStart;
    const int32 ended = dialog->Modal(gImportHost.plugin, second ? "Export" : "Import", second ? 104 : 103, 0,
                                      InitImportWarningsDialog, const_cast<char*>(userText));
    return ended == 1;
}

int32 PIAPI InitImportWarningsDialog(KDMDialogRef dialogRef)
{
    const KDMDialogSuite* dialog = gImportHost.dialog;
    const KDMItemSuite* item = gImportHost.item;
    // A procedure the host calls: nothing may be thrown through it.
    try {
        char format[256];
        // Has to come before the pops below, which set the last warning back to 0.
        GetPluginString(kWarningTitleList, LastImportWarning() > kSecondRangeStart ? 1 : 2, format);
        const char* user = static_cast<const char*>(dialog->GetUserData(dialogRef));
        // The title format's "%s" takes the user text; nothing else in it
        // is a format directive.
        std::string title = format;
        const size_t at = title.find("%s");
        if (at != std::string::npos)
            title.replace(at, 2, user ? user : "");
        if (KDMItemRef titleItem = dialog->GetItem(dialogRef, kTitleItem))
            item->SetText(titleItem, title.c_str());

        std::string list;
        char text[256];
        // Lists the newest warning first. 0 means the set is empty, so it cannot serve as a code.
        while (int16_t code = PopImportWarning()) {
            if (code > kSecondRangeStart)
                GetPluginString(kExportWarningTextList, code - kSecondRangeStart, text);
            else
                GetPluginString(kWarningTextList, code, text);
            list += text;
            list += "\n\n";
        }
        if (KDMItemRef listItem = dialog->GetItem(dialogRef, kListItem)) {
            item->SetFont(listItem, kListFont);
            item->SetText(listItem, list.c_str());
        }
    } catch (...) {
        // Drops what the loop had not reached, so that it does not turn up in a later dialog.
        ClearImportWarnings();
    }
    return 0;
}
