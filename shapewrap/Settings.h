// The filter's tunable values: string-table entries of four fields separated
// by ";" ("u;Camera;DefaultFov;35"); only field 3 is parsed. Nothing is ever
// stored back: phase 1 of each run reads the table again.
#pragma once

#include <string>
#include <vector>

// One setting's string by id, or null when the table has none.
typedef const char* (*SettingText)(int id);

// Runs of delimiters separate tokens; a trailing run gives one final empty
// token, a leading run none.
void Tokenize(const char* text, const char* delimiters, std::vector<std::string>& tokens);
int TokenCount(const char* text, const char* delimiters);

// Field 3 of an entry, parsed by the type's rule; a value that does not
// parse (or a missing field) leaves the destination unchanged.
bool ReadSettingInt(SettingText table, int id, int& value);
bool ReadSettingDouble(SettingText table, int id, double& value);
bool ReadSettingRect(SettingText table, int id, int rect[4]);      // x, y, width, height
bool ReadSettingDoubles4(SettingText table, int id, double values[4]);
bool ReadSettingString(SettingText table, int id, std::string& value);
bool ReadSettingBool(SettingText table, int id, bool& value);

// Ids of the string table.
enum SettingId {
    kDefaultFovId = 801, kPipSizeId = 808, kSnapRadiusId = 809, kMoveRadiusId = 810,
    kRenderCurveFidelityId = 816, kScreenCurveFidelityId = 817, kNumUndoId = 818,
    kMaxProxyBytesId = 823, kGhostColorId = 828, kBackgroudVisibleId = 829, kShowGhostId = 830,
    kAntiAliasAmountId = 832, kRotateGearId = 833,
    kLargeFontNameId = 878, kLargeFontHeightId = 879, kSmallFontNameId = 880, kSmallFontHeightId = 881,
    kFidelityNamesId = 570, kAntiAliasNamesId = 571,
};

struct GlobalSettings {
    int PipSize = 7;
    double SnapRadius = 4;
    double MoveRadius = 2;
    double GhostColor[4] = {.666, .666, .666, 1};
    double DefaultFov = 35;
    bool BackgroudVisible = true;
    int NumUndo = 1;
    bool ShowGhost = false;
    int AntiAliasAmount = 1;
    int ScreenCurveFidelity = 1;
    int RenderCurveFidelity = 1;
    double RotateGear = .5;

    // Set by the setters during a run; phase 1 clears them.
    bool antiAliasChanged = false, screenFidelityChanged = false, renderFidelityChanged = false,
         backgroundChanged = false;
    // Update bits the setters request (curve fidelity changed: 8192); the
    // editor collects them.
    unsigned requestedUpdates = 0;
};

GlobalSettings& Settings();

// Phase 1: every global setting read and clamped, in the table's order.
void LoadGlobalSettings(SettingText table);

// Setters of the options dialog, the reset command and the scripting
// parameters; they clamp to the number of names of strings 570 and 571.
void SetAntiAliasAmount(SettingText table, int n);
void SetScreenCurveFidelity(SettingText table, int n);
void SetRenderCurveFidelity(SettingText table, int n);
void SetBackgroudVisible(bool visible);

// The writers format the value and keep nothing: the module has no lasting
// store for its settings.
void WriteSetting(int id, int value);
void WriteSetting(int id, double value);
void WriteSetting(int id, const int rect[4]);
