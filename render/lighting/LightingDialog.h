// What the lighting dialog's units share: resource and control ids, the
// slider control, the work area's window classes, the style presets, and
// the dialog's syncing of controls and preview. Win32.
#pragma once

#include <windows.h>

#include "render/lighting/Lighting.h"

// ---- resources ---------------------------------------------------------------

enum : int {
    kAboutDialog = 101,
    kLightingDialog = 102,
    kColorTemplate = 106,
    kSaveAsDialog = 107,
    kIconDirectional = 108,
    kCarryCursor = 109,
    kIconOmni = 110,
    kIconSpot = 111,
    kIconLightWell = 112,
    kBitmapTrashClosed = 113,
    kBitmapTrashOpen = 114,
    kBitmapLightWell = 115,
    kBitmapLightWellOff = 117,
};

// Control ids of dialog 102 (and 107).
enum : int {
    idStyleSave = 1002,
    idStyleList = 1004,
    idTextureList = 1005,
    idKindList = 1006,
    idOK = 1007,
    idCancel = 1008,
    idWorkArea = 1009,
    idPreviewArea = 1010,
    idStyleDelete = 1011,
    idWhiteIsHigh = 1019,
    idHeight = 1020,
    idLightOn = 1021,
    idAmbientColor = 1025,
    idExposure = 1026,
    idGloss = 1027,
    idMaterial = 1028,
    idAmbience = 1029,
    idIntensity = 1030,
    idFocus = 1031,
    idLightColor = 1032,
    idSaveName = 1035,
    idSaveOK = 1036,
    idSaveCancel = 1037,
    idKindLabel = 1046,
    idPropertiesLabel = 1049,
    idStyleLabel = 1050,
    idTextureLabel = 1051,
    idGroupStyle = 1052,
    idGroupLight = 1053,
    idGroupProperties = 1054,
    idGroupTexture = 1055,
    idLightWell = 1056,
    idTrash = 1057,
    idPreviewOn = 1058,
};

// Strings of the module's table the dialog units use.
enum : int {
    strNone = 3,
    strDirectional = 4,      // 4..6: the light-type list
    strSliderTexts = 7,      // 7..20: left and right texts of the sliders
    strLightNote = 21,
    strLightLast = 22,
    strStyleFolder = 25,
    strSaveErrorTitle = 26,
    strSaveError = 27,
    strLoadErrorTitle = 28,
    strLoadError = 29,
    strDefaultStyle = 30,
    strReplaceQuestion = 31,
    strSaveTitle = 32,
    strDeleteQuestion = 33,
    strDeleteTitle = 34,
    strPickAmbient = 35,
    strPickLight = 36,
    strSaveReadOnlyTitle = 37,
    strSaveReadOnly1 = 38,
    strSaveReadOnly2 = 39,
    strDeleteReadOnlyTitle = 40,
    strDeleteReadOnly1 = 41,
    strDeleteReadOnly2 = 42,
};

HINSTANCE LightingInstance();
LightSet* DialogSet(HWND dialog);   // the set in the dialog's user data

// ---- slider (Slider.cpp) ---------------------------------------------------------

extern const char kSliderClass[];
LRESULT CALLBACK SliderProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Gives the slider window its record (label from the window's own text).
bool InitSlider(HWND window, const char* leftText, const char* rightText, int minimum, int maximum, int value,
                int labelWidth, HFONT font, bool percent);
int GetSliderValue(HWND dialog, int id);
void SetSliderValue(HWND dialog, int id, int value);   // no repaint: the caller redraws

// ---- work area (WorkArea.cpp) ------------------------------------------------------

bool RegisterLightingClasses();
void UnregisterLightingClasses();
// Marks the light well enabled when fewer than 16 lights exist, and redraws it.
void UpdateLightWell(HWND dialog, const LightSet* set);

// ---- styles (Styles.cpp) -------------------------------------------------------------

// Fills the list; true when it has entries.
bool FillStyleList(HWND dialog, int listId);
bool LoadStyle(const char* name, LightSet* set);
// Loads string 30's style or, failing that, the first entry; selects the
// loaded entry and stores its index in styleIndex (-1 when none loaded).
void LoadDefaultStyle(HWND dialog, LightSet* set);
void SaveStyleFlow(HWND dialog, LightSet* set);
void DeleteStyleFlow(HWND dialog, LightSet* set);
void UpdateDeleteButton(HWND dialog);

// ---- dialog (Dialog.cpp) --------------------------------------------------------------

void SyncGlobalControls(HWND dialog, LightSet* set);
void SyncLightControls(HWND dialog, LightSet* set);
void UpdatePreview(HWND dialog, LightSet* set);
// Applies the texture rule of the dialog's start: a channel beyond the list
// is dropped, a set one is fetched. Nonzero: the fetch's error.
OSErr ApplyTextureChannel(HWND dialog, LightSet* set);
