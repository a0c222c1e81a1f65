// The file chooser: one file to open or save through the common file
// dialog, with the single file type of string 20013, a start folder from
// the INI file named by strings 20009-20011, a test open (open) and an
// extension check (save). One chooser at a time per module.
//
// The module's resources carry strings 20002-20013 and, for systems before
// version 4, template dialog 21000 (kits/chooser/ChooserTemplate.rc).
#pragma once

#include <windows.h>

#include "hostapi/HostTypes.h"

enum : int16 { kChooseOpen = 21000, kChooseSave = 21001 };

enum : int32 {
    kChooserTemplate      = 21000,
    kChooserLabel         = 1089,   // "list files of type" label
    kChooserTypeList      = 1136,
    kChooserNameField     = 1152,
    kStrChooserOpenLabel  = 20002,
    kStrChooserSaveLabel  = 20003,
    kStrChooserOpenTitle  = 20004,
    kStrChooserSaveTitle  = 20005,
    kStrChooserBadExt     = 20006,
    kStrChooserNoExt      = 20007,
    kStrChooserNoAccess   = 20008,
    kStrChooserIniFile    = 20009,
    kStrChooserIniSection = 20010,
    kStrChooserIniKey     = 20011,
    kStrChooserFileType   = 20013,
    kStrChooserMsgTitle   = 20000,
};

// What the open branch does with the chosen file.
enum ChooserOpenCheck : int16 {
    // Test-opened for reading; access denied asks (Yes/No) for another file,
    // every other failure answers null.
    kOpenMustRead,
    // A file with the read-only attribute, or one that cannot be opened for
    // reading and writing (access denied), warns (OK/Cancel) that changes
    // cannot be saved: OK takes the file, Cancel shows the dialog again;
    // every other failure takes the file.
    kOpenWarnReadOnly,
};

// How one chooser differs from another; the defaults are ChooseFile's.
struct ChooserOptions {
    int16 mode = kChooseOpen;
    const char* initialPath = nullptr;        // folder and name preset; null: the INI start folder
    // Fixed from the start (at most 3 characters, no dot). Null: the hook
    // takes it from the type list, and the explorer-style dialog has none.
    const char* defaultExtension = nullptr;
    bool systemTitle = false;                 // explorer-style dialog keeps the system's title
    bool wideMessages = false;                // messages loaded and shown through the UTF-16 calls
    ChooserOpenCheck openCheck = kOpenMustRead;
};

// The chosen path (the chooser's own buffer, at most 255 characters) or
// null on cancel, failure or an unknown mode (which beeps).
char* ChooseFile(HINSTANCE module, HWND owner, const ChooserOptions& options);
char* ChooseFile(HINSTANCE module, HWND owner, int16 mode, const char* initialPath);

// Message box with string id formatted by wvsprintf; title string 20000;
// style 0 means MB_ICONWARNING. Gives the box's answer.
int ShowFormattedMessage(HWND owner, int32 stringId, UINT style, ...);

// Exposed for tests of the name handling.
// The filter list from string 20013: description, 0, pattern, 0, 0.
void BuildFileFilter();
// The entry whose pattern matches the file name's extension, or -1.
int32 FindFilterIndexForExtension(const char* fileName);
// Replaces (or appends) the extension of the chooser's path and name buffers
// by the default extension; oldExtension gets the old one or string 20007.
void ApplyDefaultExtension(char* oldExtension, int32 size);
// The chooser's buffers, for ApplyDefaultExtension's callers and tests.
char* ChooserPathBuffer();
char* ChooserNameBuffer();
void SetChooserDefaultExtension(const char* extension);

extern "C" UINT_PTR CALLBACK IOHookProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
