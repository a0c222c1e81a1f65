// The host's dialog manager (KDM) as modules reach it: eight suites of
// procedures acquired through BasicSuiteProcs (HostSuites.h) by name and
// version. Slot n of a table is the procedure at byte 4 n; every named slot
// is asserted below. Slots no module calls are reserved: the host fills
// them with a procedure that reports the slot and answers 0.
//
// Calling convention: cdecl (caller pops) for every suite procedure and for
// every procedure a module hands the dialog manager (init, notify, track,
// draw).
//
// The host's own decisions where the module's side leaves them open:
// - Texts are ANSI (the system code page) and NUL-terminated; a buffer
//   argument with its size receives at most size - 1 characters and a NUL.
// - Rectangles are KDMRect (left, top, right, bottom; int32 pixels). An
//   item's bounds (Item 44) and every drawer coordinate are in the dialog's
//   client pixels; an item's local rectangle (Item 42) is 0, 0, width, height.
// - Dialog 1's name names the dialog in the host's log; the caption is the
//   resource's. Style 0 is the only style. The init procedure runs once the
//   items exist, before the dialog is shown; a nonzero answer ends the
//   dialog unshown and Dialog 1 answers that value.
// - Notifications: a user change of an item (a button pressed, a check box
//   or radio button clicked, a list entry picked, a field left after its
//   text changed) goes to the item's notify procedure, else to the
//   dialog's. Item 12 (default handling) passes it on to the dialog's
//   notify procedure, else to Dialog 14. Dialog 14 ends the dialog when
//   items 1 or 2 were changed by the user (the dialog answers their id).
//   A number field left with a value outside its range notifies "KDM
//   Number Out Of Bounds Notifier" in place of "KDM User Changed Notifier".
// - Tracker actions: 7 the Alt key went down, -7 it went up (to the
//   dialog's track procedure); -15 a key was typed into a field; 11 the
//   pointer entered an item, -11 it left one (to the item's track
//   procedure, else the dialog's). Default tracking (Item 7, Dialog 9)
//   applies the input: a typed key reaches the field only through it.
// - Dialog mask (10, 11): kept and answered; every tracker is delivered
//   whatever the mask holds.
// - Dialog 32 (dialog, item id): the default item, the button that Enter
//   presses. Dialog 34 (dialog, flag): enables (1) or disables (0) that
//   default item. Dialog 73 (dialog, flag): 1 moves the focus to the first
//   item that takes it once init returns; 0 leaves it where init put it.
// - Dialog cursor (49, 50): two values; the first is the resting cursor,
//   the second a temporary one: 0 none, -1 arrow, -2 text beam, -3 wait.
//   While the second is not 0 the pointer shows it over the dialog.
// - Item 31 (item, kind): 0 text, 1 whole numbers, 2 numbers with a
//   fraction. Item 82 (item, mode): what a number field does with a value
//   outside its range: 0 notify it as out of bounds and keep the text, 1
//   clamp it into the range silently. Item 57 (item, lines): scrolls a
//   multi-line text by lines (negative: up; -1000 to its top).
// - Fonts (Item 70, Drawer 21): 0 the dialog's font, 1 its bold form, 2 a
//   small form (four fifths of its height).
// - Pictures (Item 61): an icon resource of the module, by id. A "KDM
//   Picture Push Button Type" item shows once it has its picture.
// - Drawer colour indexes (16, 17): 0 black, 1 white, 2 red, 3 green,
//   4 blue, 5 the face of controls, 6 their shadow, 7 their highlight.
//   Drawer 16 answers -1 after Drawer 15 set a colour by its components.
// - Drawer 34's matrix maps image pixels to drawing pixels:
//   x' = a x + c y + tx, y' = b x + d y + ty, all 16.16; flags 0.
// - Lists (List 0) are filled from the module's MENU resource: one entry
//   per item, its text and menu item id; separators and pop-ups skipped (a
//   menu of one pop-up gives that pop-up's items).
// - Alerts (Basic 2, 3, 20) are message boxes over the host's window.
//   Choosers (Basic 10, 11, 12) are the system's dialogs; their path
//   buffers hold kKDMPathSize bytes.
// - Without the host's dialog flag no window waits: each one is closed
//   with its cancel button as soon as it would show.
#pragma once

#include <stddef.h>
#include "HostTypes.h"

// ---- names and versions ------------------------------------------------------

#define KDMBasicSuiteName    "KDM Basic Suite"
#define KDMDialogSuiteName   "KDM Dialog Suite"
#define KDMItemSuiteName     "KDM Item Suite"
#define KDMNotifierSuiteName "KDM Notifier Suite"
#define KDMListSuiteName     "KDM List Suite"
#define KDMEntrySuiteName    "KDM Entry Suite"
#define KDMTrackerSuiteName  "KDM Tracker Suite"
#define KDMDrawerSuiteName   "KDM Drawer Suite"
#define KDMDialogGroupSuiteName "KDM Dialog Group Suite"

constexpr int32 kKDMBasicSuiteVersion = 2;      // also served as 3
constexpr int32 kKDMBasicSuiteVersion3 = 3;
constexpr int32 kKDMDialogSuiteVersion = 3;
constexpr int32 kKDMItemSuiteVersion = 4;
constexpr int32 kKDMNotifierSuiteVersion = 1;
constexpr int32 kKDMListSuiteVersion = 1;
constexpr int32 kKDMEntrySuiteVersion = 2;
constexpr int32 kKDMTrackerSuiteVersion = 1;
constexpr int32 kKDMDrawerSuiteVersion = 3;
constexpr int32 kKDMDialogGroupSuiteVersion = 1;

// Notifier types (Notifier 2, 3).
#define KDMUserChangedNotifier "KDM User Changed Notifier"
#define KDMNumberOutOfBoundsNotifier "KDM Number Out Of Bounds Notifier"

// Item types (Item 0, 29, and the class names of dialog resource controls).
#define KDMPicturePushButtonType "KDM Picture Push Button Type"
#define KDMFrameType "KDM Frame Type"
#define KDMTextStaticMultiLineType "KDM Text Static Multi Line Type"

// ---- values --------------------------------------------------------------------

constexpr int32 kKDMPathSize = 300;

enum : int32 {
    kdmTrackAltDown = 7,
    kdmTrackAltUp = -7,
    kdmTrackKeyInField = -15,
    kdmTrackPointerEnters = 11,
    kdmTrackPointerLeaves = -11,
};

enum : int32 {
    kdmFieldText = 0,
    kdmFieldInteger = 1,
    kdmFieldNumber = 2,
};

enum : int32 {
    kdmBoundsNotify = 0,
    kdmBoundsClamp = 1,
};

enum : int32 {
    kdmFontDialog = 0,
    kdmFontBold = 1,
    kdmFontSmall = 2,
};

enum : int32 {
    kdmCursorNone = 0,
    kdmCursorArrow = -1,
    kdmCursorText = -2,
    kdmCursorWait = -3,
};

enum : int32 {
    kdmColourBlack = 0,
    kdmColourWhite = 1,
    kdmColourRed = 2,
    kdmColourGreen = 3,
    kdmColourBlue = 4,
    kdmColourFace = 5,
    kdmColourShadow = 6,
    kdmColourHighlight = 7,
    kdmColourCount = 8,
};

// ---- records -----------------------------------------------------------------

struct KDMRect {
    int32 left, top, right, bottom;
};
static_assert(sizeof(KDMRect) == 16, "KDMRect is four int32");

struct KDMPoint {
    int32 h, v;
};
static_assert(sizeof(KDMPoint) == 8, "KDMPoint is two int32");

// Colour kinds of KDMPixelImage: components per pixel.
enum : int16 {
    kdmImageOneComponent = 0,    // grey, or palette indexes when a palette is given
    kdmImageThreeComponents = 1, // RGB
    kdmImageFourComponents = 2,  // CMYK
};

// Drawer 34's image: rows of pixels from the top, components interleaved.
// A palette holds four bytes per entry (red, green, blue, unused).
struct KDMPixelImage {
    int16 left, top, right, bottom;  // 0: the image's bounds (0, 0, width, height)
    const void* pixels;              // 8
    int16 rowBytes;                  // 12
    int16 colourKind;                // 14
    int16 bitsPerComponent;          // 16: 8, or 1, 2, 4 for one component
    int16 reserved;                  // 18: 0
    int32 paletteCount;              // 20
    const void* palette;             // 24: NULL when paletteCount is 0
};
static_assert(offsetof(KDMPixelImage, pixels) == 8, "KDMPixelImage pixels");
static_assert(offsetof(KDMPixelImage, rowBytes) == 12, "KDMPixelImage rowBytes");
static_assert(offsetof(KDMPixelImage, colourKind) == 14, "KDMPixelImage colourKind");
static_assert(offsetof(KDMPixelImage, bitsPerComponent) == 16, "KDMPixelImage bitsPerComponent");
static_assert(offsetof(KDMPixelImage, paletteCount) == 20, "KDMPixelImage paletteCount");
static_assert(offsetof(KDMPixelImage, palette) == 24, "KDMPixelImage palette");
static_assert(sizeof(KDMPixelImage) == 28, "KDMPixelImage is 28 bytes");

// ---- references (opaque to modules) ---------------------------------------------

typedef struct KDMPlugin* KDMPluginRef;    // ParserCallBlock +116, AutomationMessage word 1
typedef struct KDMDialog* KDMDialogRef;
typedef struct KDMItem* KDMItemRef;
typedef struct KDMNotifier* KDMNotifierRef;
typedef struct KDMList* KDMListRef;
typedef struct KDMEntry* KDMEntryRef;
typedef struct KDMTracker* KDMTrackerRef;
typedef struct KDMDrawer* KDMDrawerRef;

// ---- the module's procedures ----------------------------------------------------

typedef int32 (PIAPI *KDMDialogInitProc)(KDMDialogRef dialog);
typedef void (PIAPI *KDMDialogNotifyProc)(KDMDialogRef dialog, KDMNotifierRef notifier);
typedef void (PIAPI *KDMDialogTrackProc)(KDMDialogRef dialog, KDMTrackerRef tracker);
typedef void (PIAPI *KDMDialogDrawProc)(KDMDialogRef dialog, KDMDrawerRef drawer);
typedef void (PIAPI *KDMItemNotifyProc)(KDMItemRef item, KDMNotifierRef notifier);
typedef void (PIAPI *KDMItemTrackProc)(KDMItemRef item, KDMTrackerRef tracker);
typedef void (PIAPI *KDMItemDrawProc)(KDMItemRef item, KDMDrawerRef drawer);

typedef void* KDMReservedProc;

// ---- Basic -----------------------------------------------------------------------

struct KDMBasicSuite {
    // 0: string index of the module's string list listId (resource listId + index).
    // Answers the characters stored; a missing string gives "" and 0.
    int32 (PIAPI *GetIndexedString)(KDMPluginRef plugin, int32 listId, int32 index, char* buffer, int32 size);
    KDMReservedProc reserved1;
    void (PIAPI *ErrorAlert)(const char* text);                                  // 2
    void (PIAPI *WarningAlert)(const char* text);                                // 3
    KDMReservedProc reserved4[6];
    // 10: filters as the system's open dialog takes them (pairs of texts,
    // an empty text ends); startPath may be NULL. True when chosen.
    Boolean (PIAPI *ChooseFileToOpen)(const char* prompt, const char* filters, const char* startPath,
                                      int32 reserved, char* path);
    Boolean (PIAPI *ChooseFolder)(const char* prompt, int32 reserved, char* path);  // 11: path in and out
    Boolean (PIAPI *ChooseFileToSave)(const char* prompt, const char* filters, const char* defaultName,
                                      int32 reserved, char* path);                // 12
    KDMReservedProc reserved13[7];
    void (PIAPI *AboutAlert)(KDMPluginRef plugin, const char* title, const char* text);  // 20
};

// ---- Dialog ----------------------------------------------------------------------

struct KDMDialogSuite {
    KDMReservedProc reserved0;
    // 1: runs the module's DIALOG resource dialogId modally; the id of the
    // item that ended it.
    int32 (PIAPI *Modal)(KDMPluginRef plugin, const char* name, int32 dialogId, int32 style,
                         KDMDialogInitProc init, void* userData);
    KDMReservedProc reserved2[2];
    void (PIAPI *SetDrawProc)(KDMDialogRef dialog, KDMDialogDrawProc proc);       // 4
    KDMReservedProc reserved5;
    void (PIAPI *DefaultDraw)(KDMDialogRef dialog, KDMDrawerRef drawer);          // 6
    void (PIAPI *SetTrackProc)(KDMDialogRef dialog, KDMDialogTrackProc proc);     // 7
    KDMReservedProc reserved8;
    void (PIAPI *DefaultTrack)(KDMDialogRef dialog, KDMTrackerRef tracker);       // 9
    void (PIAPI *SetMask)(KDMDialogRef dialog, int32 mask);                       // 10
    int32 (PIAPI *GetMask)(KDMDialogRef dialog);                                  // 11
    void (PIAPI *SetNotifyProc)(KDMDialogRef dialog, KDMDialogNotifyProc proc);   // 12
    KDMReservedProc reserved13;
    void (PIAPI *DefaultNotify)(KDMDialogRef dialog, KDMNotifierRef notifier);    // 14
    KDMReservedProc reserved15[8];
    void* (PIAPI *GetUserData)(KDMDialogRef dialog);                              // 23
    KDMReservedProc reserved24[3];
    void* (PIAPI *GetWindow)(KDMDialogRef dialog);                                // 27: its HWND
    KDMReservedProc reserved28[4];
    void (PIAPI *SetDefaultItem)(KDMDialogRef dialog, int32 itemId);              // 32
    KDMReservedProc reserved33;
    void (PIAPI *EnableDefaultItem)(KDMDialogRef dialog, int32 enable);           // 34
    KDMReservedProc reserved35[12];
    void (PIAPI *InvalidateRect)(KDMDialogRef dialog, const KDMRect* rect);       // 47: NULL the whole dialog
    KDMReservedProc reserved48;
    void (PIAPI *SetCursor)(KDMDialogRef dialog, int32 resting, int32 temporary); // 49
    void (PIAPI *GetCursor)(KDMDialogRef dialog, int32* resting, int32* temporary);  // 50
    KDMReservedProc reserved51[17];
    KDMItemRef (PIAPI *GetItem)(KDMDialogRef dialog, int32 itemId);               // 68: NULL when none
    KDMReservedProc reserved69[4];
    void (PIAPI *SetInitialFocus)(KDMDialogRef dialog, int32 firstItem);          // 73
    KDMReservedProc reserved74[3];
    void (PIAPI *EndWithResult)(KDMDialogRef dialog, int32 result);               // 77
};

// ---- Item ------------------------------------------------------------------------

struct KDMItemSuite {
    // 0: a new item of the type in the dialog, bounds in dialog pixels.
    KDMItemRef (PIAPI *Create)(KDMDialogRef dialog, int32 reserved, const char* typeName, const KDMRect* bounds,
                               int32 reserved4, int32 reserved5);
    KDMReservedProc reserved1;
    void (PIAPI *SetDrawProc)(KDMItemRef item, KDMItemDrawProc proc);             // 2
    KDMReservedProc reserved3[2];
    void (PIAPI *SetTrackProc)(KDMItemRef item, KDMItemTrackProc proc);           // 5
    KDMReservedProc reserved6;
    void (PIAPI *DefaultTrack)(KDMItemRef item, KDMTrackerRef tracker);           // 7
    KDMReservedProc reserved8[2];
    void (PIAPI *SetNotifyProc)(KDMItemRef item, KDMItemNotifyProc proc);         // 10
    KDMReservedProc reserved11;
    void (PIAPI *DefaultNotify)(KDMItemRef item, KDMNotifierRef notifier);        // 12
    KDMReservedProc reserved13[9];
    int32 (PIAPI *GetId)(KDMItemRef item);                                        // 22
    KDMDialogRef (PIAPI *GetDialog)(KDMItemRef item);                             // 23
    KDMReservedProc reserved24;
    KDMListRef (PIAPI *GetList)(KDMItemRef item);                                 // 25: NULL unless a list
    KDMReservedProc reserved26[3];
    void (PIAPI *SetItemType)(KDMItemRef item, const char* typeName);             // 29
    KDMReservedProc reserved30;
    void (PIAPI *SetFieldKind)(KDMItemRef item, int32 kind);                      // 31
    KDMReservedProc reserved32;
    void (PIAPI *Show)(KDMItemRef item, Boolean shown);                           // 33
    KDMReservedProc reserved34;
    void (PIAPI *Enable)(KDMItemRef item, Boolean enabled);                       // 35
    Boolean (PIAPI *IsEnabled)(KDMItemRef item);                                  // 36
    void (PIAPI *Activate)(KDMItemRef item, int32 active);                        // 37: 1 takes the focus
    KDMReservedProc reserved38[4];
    void (PIAPI *GetLocalRect)(KDMItemRef item, KDMRect* rect);                   // 42
    KDMReservedProc reserved43;
    void (PIAPI *GetBounds)(KDMItemRef item, KDMRect* rect);                      // 44
    KDMReservedProc reserved45[7];
    void (PIAPI *Invalidate)(KDMItemRef item);                                    // 52
    KDMReservedProc reserved53;
    void (PIAPI *Update)(KDMItemRef item);                                        // 54: paints what is invalid now
    KDMReservedProc reserved55[2];
    void (PIAPI *ScrollText)(KDMItemRef item, int32 lines);                       // 57
    KDMReservedProc reserved58[3];
    void (PIAPI *SetPicture)(KDMItemRef item, int32 iconId);                      // 61
    KDMReservedProc reserved62[8];
    void (PIAPI *SetFont)(KDMItemRef item, int32 font);                           // 70
    KDMReservedProc reserved71;
    void (PIAPI *SetText)(KDMItemRef item, const char* text);                     // 72
    int32 (PIAPI *GetText)(KDMItemRef item, char* buffer, int32 size);            // 73: characters stored
    KDMReservedProc reserved74;
    void (PIAPI *SetMaxTextLength)(KDMItemRef item, int32 length);                // 75
    KDMReservedProc reserved76;
    void (PIAPI *SelectAll)(KDMItemRef item);                                     // 77
    KDMReservedProc reserved78[4];
    void (PIAPI *SetBoundsMode)(KDMItemRef item, int32 mode);                     // 82
    KDMReservedProc reserved83;
    void (PIAPI *SetPrecision)(KDMItemRef item, int32 places);                    // 84
    KDMReservedProc reserved85;
    void (PIAPI *SetBoolean)(KDMItemRef item, Boolean value);                     // 86
    Boolean (PIAPI *GetBoolean)(KDMItemRef item);                                 // 87
    void (PIAPI *SetInteger)(KDMItemRef item, int32 value);                       // 88
    int32 (PIAPI *GetInteger)(KDMItemRef item);                                   // 89
    KDMReservedProc reserved90[2];
    void (PIAPI *SetFloat)(KDMItemRef item, double value);                        // 92
    double (PIAPI *GetFloat)(KDMItemRef item);                                    // 93
    void (PIAPI *SetMinInteger)(KDMItemRef item, int32 value);                    // 94
    KDMReservedProc reserved95[3];
    void (PIAPI *SetMaxInteger)(KDMItemRef item, int32 value);                    // 98
    KDMReservedProc reserved99;
    void (PIAPI *SetMinFloat)(KDMItemRef item, double value);                     // 100
    KDMReservedProc reserved101[3];
    void (PIAPI *SetMaxFloat)(KDMItemRef item, double value);                     // 104
};

// ---- Notifier, List, Entry, Tracker ---------------------------------------------------

struct KDMNotifierSuite {
    KDMItemRef (PIAPI *GetItem)(KDMNotifierRef notifier);                         // 0
    KDMReservedProc reserved1;
    Boolean (PIAPI *IsType)(KDMNotifierRef notifier, const char* type);           // 2
    void (PIAPI *GetTypeText)(KDMNotifierRef notifier, char* buffer, int32 size); // 3
};

struct KDMListSuite {
    int32 (PIAPI *FillFromMenu)(KDMListRef list, int32 menuId);                   // 0: 0 or -1 without the menu
    KDMReservedProc reserved1[22];
    KDMEntryRef (PIAPI *EntryByMenuItemId)(KDMListRef list, int32 menuItemId);    // 23: NULL when none
    KDMEntryRef (PIAPI *EntryByIndex)(KDMListRef list, int32 index);              // 24: NULL when none
    KDMReservedProc reserved25[2];
    KDMEntryRef (PIAPI *ActiveEntry)(KDMListRef list);                            // 27: NULL when none
};

struct KDMEntrySuite {
    KDMReservedProc reserved0[6];
    int32 (PIAPI *GetIndex)(KDMEntryRef entry);                                   // 6
    KDMReservedProc reserved7[5];
    void (PIAPI *Select)(KDMEntryRef entry, Boolean selected);                    // 12
    KDMReservedProc reserved13[27];
    void (PIAPI *GetText)(KDMEntryRef entry, char* buffer, int32 size);           // 40
};

struct KDMTrackerSuite {
    KDMReservedProc reserved0;
    int32 (PIAPI *GetAction)(KDMTrackerRef tracker);                              // 1
};

// ---- Drawer ----------------------------------------------------------------------

struct KDMDrawerSuite {
    KDMReservedProc reserved0;
    void (PIAPI *Begin)(KDMDrawerRef drawer);                                     // 1: colour 0, font 0, clip to the item
    KDMReservedProc reserved2[13];
    void (PIAPI *SetRGBColour)(KDMDrawerRef drawer, const uint16* rgb);           // 15: red, green, blue
    int32 (PIAPI *GetColour)(KDMDrawerRef drawer);                                // 16
    void (PIAPI *SetColour)(KDMDrawerRef drawer, int32 index);                    // 17
    KDMReservedProc reserved18[3];
    void (PIAPI *SetFont)(KDMDrawerRef drawer, int32 font);                       // 21
    void (PIAPI *DrawLine)(KDMDrawerRef drawer, const KDMPoint* from, const KDMPoint* to);  // 22
    KDMReservedProc reserved23[2];
    void (PIAPI *FrameRect)(KDMDrawerRef drawer, const KDMRect* rect);            // 25: one pixel inside rect
    void (PIAPI *FillRect)(KDMDrawerRef drawer, const KDMRect* rect);             // 26
    void (PIAPI *MapItemRect)(KDMDrawerRef drawer, KDMRect* rect);                // 27: item-local to drawing
    void (PIAPI *GetItemRect)(KDMDrawerRef drawer, KDMRect* rect);                // 28
    KDMReservedProc reserved29[5];
    void (PIAPI *DrawImage)(KDMDrawerRef drawer, const KDMPixelImage* image, const Fixed* matrix, int32 flags);  // 34
    KDMReservedProc reserved35[13];
    void (PIAPI *DrawTextCentred)(KDMDrawerRef drawer, const char* text, const KDMRect* rect);  // 48
};

// ---- offsets ----------------------------------------------------------------------

#define KDM_SLOT(suite, field, slot) static_assert(offsetof(suite, field) == 4 * (slot), #suite " slot " #slot)
KDM_SLOT(KDMBasicSuite, GetIndexedString, 0);
KDM_SLOT(KDMBasicSuite, ErrorAlert, 2);
KDM_SLOT(KDMBasicSuite, WarningAlert, 3);
KDM_SLOT(KDMBasicSuite, ChooseFileToOpen, 10);
KDM_SLOT(KDMBasicSuite, ChooseFolder, 11);
KDM_SLOT(KDMBasicSuite, ChooseFileToSave, 12);
KDM_SLOT(KDMBasicSuite, AboutAlert, 20);
static_assert(sizeof(KDMBasicSuite) == 4 * 21, "KDMBasicSuite slots");

KDM_SLOT(KDMDialogSuite, Modal, 1);
KDM_SLOT(KDMDialogSuite, SetDrawProc, 4);
KDM_SLOT(KDMDialogSuite, DefaultDraw, 6);
KDM_SLOT(KDMDialogSuite, SetTrackProc, 7);
KDM_SLOT(KDMDialogSuite, DefaultTrack, 9);
KDM_SLOT(KDMDialogSuite, SetMask, 10);
KDM_SLOT(KDMDialogSuite, GetMask, 11);
KDM_SLOT(KDMDialogSuite, SetNotifyProc, 12);
KDM_SLOT(KDMDialogSuite, DefaultNotify, 14);
KDM_SLOT(KDMDialogSuite, GetUserData, 23);
KDM_SLOT(KDMDialogSuite, GetWindow, 27);
KDM_SLOT(KDMDialogSuite, SetDefaultItem, 32);
KDM_SLOT(KDMDialogSuite, EnableDefaultItem, 34);
KDM_SLOT(KDMDialogSuite, InvalidateRect, 47);
KDM_SLOT(KDMDialogSuite, SetCursor, 49);
KDM_SLOT(KDMDialogSuite, GetCursor, 50);
KDM_SLOT(KDMDialogSuite, GetItem, 68);
KDM_SLOT(KDMDialogSuite, SetInitialFocus, 73);
KDM_SLOT(KDMDialogSuite, EndWithResult, 77);
static_assert(sizeof(KDMDialogSuite) == 4 * 78, "KDMDialogSuite slots");

KDM_SLOT(KDMItemSuite, Create, 0);
KDM_SLOT(KDMItemSuite, SetDrawProc, 2);
KDM_SLOT(KDMItemSuite, SetTrackProc, 5);
KDM_SLOT(KDMItemSuite, DefaultTrack, 7);
KDM_SLOT(KDMItemSuite, SetNotifyProc, 10);
KDM_SLOT(KDMItemSuite, DefaultNotify, 12);
KDM_SLOT(KDMItemSuite, GetId, 22);
KDM_SLOT(KDMItemSuite, GetDialog, 23);
KDM_SLOT(KDMItemSuite, GetList, 25);
KDM_SLOT(KDMItemSuite, SetItemType, 29);
KDM_SLOT(KDMItemSuite, SetFieldKind, 31);
KDM_SLOT(KDMItemSuite, Show, 33);
KDM_SLOT(KDMItemSuite, Enable, 35);
KDM_SLOT(KDMItemSuite, IsEnabled, 36);
KDM_SLOT(KDMItemSuite, Activate, 37);
KDM_SLOT(KDMItemSuite, GetLocalRect, 42);
KDM_SLOT(KDMItemSuite, GetBounds, 44);
KDM_SLOT(KDMItemSuite, Invalidate, 52);
KDM_SLOT(KDMItemSuite, Update, 54);
KDM_SLOT(KDMItemSuite, ScrollText, 57);
KDM_SLOT(KDMItemSuite, SetPicture, 61);
KDM_SLOT(KDMItemSuite, SetFont, 70);
KDM_SLOT(KDMItemSuite, SetText, 72);
KDM_SLOT(KDMItemSuite, GetText, 73);
KDM_SLOT(KDMItemSuite, SetMaxTextLength, 75);
KDM_SLOT(KDMItemSuite, SelectAll, 77);
KDM_SLOT(KDMItemSuite, SetBoundsMode, 82);
KDM_SLOT(KDMItemSuite, SetPrecision, 84);
KDM_SLOT(KDMItemSuite, SetBoolean, 86);
KDM_SLOT(KDMItemSuite, GetBoolean, 87);
KDM_SLOT(KDMItemSuite, SetInteger, 88);
KDM_SLOT(KDMItemSuite, GetInteger, 89);
KDM_SLOT(KDMItemSuite, SetFloat, 92);
KDM_SLOT(KDMItemSuite, GetFloat, 93);
KDM_SLOT(KDMItemSuite, SetMinInteger, 94);
KDM_SLOT(KDMItemSuite, SetMaxInteger, 98);
KDM_SLOT(KDMItemSuite, SetMinFloat, 100);
KDM_SLOT(KDMItemSuite, SetMaxFloat, 104);
static_assert(sizeof(KDMItemSuite) == 4 * 105, "KDMItemSuite slots");

KDM_SLOT(KDMNotifierSuite, GetItem, 0);
KDM_SLOT(KDMNotifierSuite, IsType, 2);
KDM_SLOT(KDMNotifierSuite, GetTypeText, 3);
static_assert(sizeof(KDMNotifierSuite) == 4 * 4, "KDMNotifierSuite slots");

KDM_SLOT(KDMListSuite, FillFromMenu, 0);
KDM_SLOT(KDMListSuite, EntryByMenuItemId, 23);
KDM_SLOT(KDMListSuite, EntryByIndex, 24);
KDM_SLOT(KDMListSuite, ActiveEntry, 27);
static_assert(sizeof(KDMListSuite) == 4 * 28, "KDMListSuite slots");

KDM_SLOT(KDMEntrySuite, GetIndex, 6);
KDM_SLOT(KDMEntrySuite, Select, 12);
KDM_SLOT(KDMEntrySuite, GetText, 40);
static_assert(sizeof(KDMEntrySuite) == 4 * 41, "KDMEntrySuite slots");

KDM_SLOT(KDMTrackerSuite, GetAction, 1);
static_assert(sizeof(KDMTrackerSuite) == 4 * 2, "KDMTrackerSuite slots");

KDM_SLOT(KDMDrawerSuite, Begin, 1);
KDM_SLOT(KDMDrawerSuite, SetRGBColour, 15);
KDM_SLOT(KDMDrawerSuite, GetColour, 16);
KDM_SLOT(KDMDrawerSuite, SetColour, 17);
KDM_SLOT(KDMDrawerSuite, SetFont, 21);
KDM_SLOT(KDMDrawerSuite, DrawLine, 22);
KDM_SLOT(KDMDrawerSuite, FrameRect, 25);
KDM_SLOT(KDMDrawerSuite, FillRect, 26);
KDM_SLOT(KDMDrawerSuite, MapItemRect, 27);
KDM_SLOT(KDMDrawerSuite, GetItemRect, 28);
KDM_SLOT(KDMDrawerSuite, DrawImage, 34);
KDM_SLOT(KDMDrawerSuite, DrawTextCentred, 48);
static_assert(sizeof(KDMDrawerSuite) == 4 * 49, "KDMDrawerSuite slots");
#undef KDM_SLOT

// ---- Dialog Group ------------------------------------------------------------------
// Acquired by the wizard modules beside the others; they call none of its slots.
struct KDMDialogGroupSuite {
    KDMReservedProc reserved[16];
};
