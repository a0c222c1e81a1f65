// Import errors and import warnings. A failure anywhere in the reader is a
// numbered import error thrown as an ImportException; every routine that
// holds something opens an ImportFrame, releases what it holds when the
// error passes and lets it go on. Frames are counted so that no more than
// kImportFrameLimit are ever open; every entry of the module opens the
// outermost one (ImportRun), so nothing thrown leaves the module.
#pragma once

#include <cstdint>

#include "curveimport/reader/ImportHost.h"

// The import error codes.
enum : int32_t {
    kImportErrWarningsFull = 1,  // also: a request a decoding layer does not serve
    kImportErrUserStop = 2,
    kImportErrCodec = 4,
    kImportErrEncrypted = 7,
    kImportErrUnderflow = 10,  // also: an object or page that is not there
    kImportErrOverflow = 11,
    kImportErrSyntax = 12,
    kImportErrNoMemory = 13,
    kImportErrRange = 14,
    kImportErrType = 15,
    kImportErrBrackets = 16,
    kImportErrTextState = 17,
    kImportErrShortData = 18,
};

constexpr int32_t kImportFrameLimit = 32;

struct ImportException {
    int32_t code;
};

// An open error frame for the length of its scope. Opening one past the
// limit raises kImportErrSyntax in the frame below it.
class ImportFrame {
public:
    ImportFrame();
    ~ImportFrame();
    ImportFrame(const ImportFrame&) = delete;
    ImportFrame& operator=(const ImportFrame&) = delete;
};

int32_t ImportFrameDepth();

// Records code as the pending error and throws it to the innermost frame.
// 0 returns 0. With no frame open it asserts (debug builds) and answers
// kImportErrUnderflow: every entry opens a frame, so that is a fault here.
int32_t RaiseImportError(int32_t code);
// The pending error raised again; 0 when none is pending.
int32_t ReRaiseImportError();
int32_t PendingImportError();
int32_t TakeImportError();

// RaiseImportError for callers that never continue.
[[noreturn]] void ImportFail(int32_t code);

// Runs body inside a frame; on an error runs cleanup and passes the error
// on, else runs cleanup after the body.
template <class Body, class Cleanup>
void ImportProtected(Body&& body, Cleanup&& cleanup)
{
    try {
        ImportFrame frame;
        body();
    } catch (...) {
        cleanup();
        throw;
    }
    cleanup();
}

// An entry's outermost frame: the body's error code, 0 when it finished.
// Run-time exceptions become kImportErrNoMemory (allocation) or
// kImportErrSyntax; none leaves.
int32_t ImportRunCatching(void (*body)(void*), void* data);
template <class Body>
int32_t ImportRun(Body&& body)
{
    return ImportRunCatching([](void* data) { (*static_cast<Body*>(data))(); }, &body);
}

// ---- warnings ----

constexpr int32_t kImportWarningLimit = 64;

enum : int16_t {
    kImportWarnXObjectKind = 1,
    kImportWarnForm = 3,
    kImportWarnType3 = 4,
    kImportWarnEncoding = 5,
    kImportWarnMMFont = 8,
    kImportWarnType1Font = 9,
    kImportWarnTrueTypeFont = 10,
    kImportWarnCompositeSubstitute = 11,
    kImportWarnInlineCS2 = 13,
    kImportWarnIntent = 14,
    kImportWarnOldHeader = 15,
    kImportWarnComposite = 16,
};

// A code already held does nothing; a 65th distinct one raises
// kImportErrWarningsFull and leaves the set as it was.
void AddImportWarning(int16_t code);
int16_t LastImportWarning();
int16_t PopImportWarning();
void ClearImportWarnings();
int32_t ImportWarningCount();

// ---- messages through the dialog manager ----

// Host string (listId, index) into buffer (256 bytes): at most 255
// characters; "" when the suite is missing.
void GetPluginString(int32_t listId, int32_t index, char* buffer);
// The error alert: string(18010, index) " " string(18020, code) " " detail.
// index 1 while preparing, 2 while importing.
enum : int32_t { kImportStagePreparing = 1, kImportStageImporting = 2 };
void ShowImportError(int32_t index, int32_t code, const char* detail);
// The import-warnings dialog (103 "Import", or 104 "Export" for the
// second range); true when it ended with OK. Empties the warning set.
bool ShowImportWarnings(const char* userText);
int32 PIAPI InitImportWarningsDialog(KDMDialogRef dialog);
